// With true peak on, the limiter's output must stay under its ceiling between
// the samples too, on material that is hard on inter-sample detection. Each
// case is measured twice: by a standard BS.1770-4 true-peak meter (libebur128)
// and by the 16-fold reconstruction the self-test uses; sample peaks must not
// pass the ceiling at all (beyond the rounding of the output to float).
#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "dsp/presets.h"
#include "dsp/rack.h"
#include "hard_material.h"

namespace {

using hard::Signal;

// Largest BS.1770-4 true peak of both channels from frame `from` on.
double bs1770_true_peak(const Signal& s, double rate, long from) {
  ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_TRUE_PEAK);
  if (st == nullptr) return INFINITY;
  ebur128_add_frames_float(st, s.data() + 2 * from, s.size() / 2 - size_t(from));
  double p = 0;
  for (unsigned c = 0; c < 2; ++c) {
    double v = 0;
    if (ebur128_true_peak(st, c, &v) != EBUR128_SUCCESS) v = INFINITY;
    p = std::max(p, v);
  }
  ebur128_destroy(&st);
  return p;
}

// The standard setting (release 60 ms, knee 0.5 dB, link 60 %, true peak on)
// with the drive, ceiling and attack of a case.
fx::Params with(double drive_db, double ceiling_db, double attack_ms) {
  return fx::params_of({drive_db, ceiling_db, attack_ms, 60, 0.5, 0, 1, 0.6, true});
}

struct Overs {
  double bs1770, reference, sample;  // dB over the ceiling
};

// The material, its sample peak placed at the ceiling, driven into it.
Overs run_case(hard::Kind kind, double rate, double drive_db, double ceiling_db, double attack_ms) {
  Signal s = hard::make(kind, rate, 0.6);
  const float at_ceiling = float(std::pow(10.0, ceiling_db / 20));
  for (float& v : s) v *= at_ceiling;
  fx::Rack rack;
  rack.set_format(float(rate));
  const fx::Params p = with(drive_db, ceiling_db, attack_ms);
  rack.set_params(p);
  const int frames = int(s.size() / 2);
  for (int done = 0; done < frames; done += 480) rack.process(s.data() + 2 * done, std::min(480, frames - done));
  const long from = rack.latency() + 48;
  // The ceiling as the knob holds it (a float position).
  const double ceiling = fx::ceiling_db(p.knob[fx::kCeiling]);
  return {hard::to_db(bs1770_true_peak(s, rate, from)) - ceiling,
          hard::to_db(hard::reference_true_peak(s, from)) - ceiling, hard::to_db(hard::sample_peak(s, from)) - ceiling};
}

TEST(TruePeak, HardMaterialStaysUnderTheCeilingByBothMeters) {
  struct Drive {
    double drive_db, ceiling_db, attack_ms;
  } drives[] = {{6, -0.3, 1}, {12, -1, 1}, {18, -3, 1}, {18, -6, 0.1}, {12, -0.3, 10}};
  for (hard::Kind kind : hard::kKinds)
    for (double rate : {44100.0, 48000.0})
      for (const Drive& d : drives) {
        const Overs o = run_case(kind, rate, d.drive_db, d.ceiling_db, d.attack_ms);
        SCOPED_TRACE(testing::Message() << hard::name(kind) << " at " << rate << " Hz, +" << d.drive_db << " dB into "
                                        << d.ceiling_db << " dBFS, attack " << d.attack_ms << " ms");
        std::printf("%-28s %6.0f Hz +%2.0f dB %5.1f dBFS %4.1f ms: BS.1770 %+.3f  16-fold %+.3f  sample %+.4f\n",
                    hard::name(kind), rate, d.drive_db, d.ceiling_db, d.attack_ms, o.bs1770, o.reference, o.sample);
        EXPECT_LE(o.bs1770, 0.1);
        EXPECT_LE(o.reference, 0.3);
        EXPECT_LE(o.sample, 0.0001);  // at most the rounding of the output to float
      }
}

}  // namespace
