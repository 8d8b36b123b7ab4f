// A steady low tone driven into the ceiling must come out as the same tone,
// only lower: the gain may not move between its crests, whatever the attack
// knob says. Measured on 100 Hz and 50 Hz sines (THD+N) and on the SMPTE
// pair 60 Hz + 7 kHz at 4:1 (the sidebands the low tone would put on the
// high one), driven 6 dB into a -1 dBFS ceiling with true peak on, hard
// knee, 80 ms release, at 44.1 and 48 kHz, after the envelope has settled.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/params.h"
#include "dsp/rack.h"
#include "tests/dsp/tone_measure.h"

namespace {

struct ToneCase {
  const char* name;
  double f1, share1, f2, share2;  // frequencies and shares of the peak
  bool imd;
  double limit;  // THD+N (dB) or IMD (%) at most
};

constexpr ToneCase kCases[] = {
    {"100 Hz", 100, 1.0, 0, 0, false, -140},
    {"50 Hz", 50, 1.0, 0, 0, false, -140},
    {"60 Hz + 7 kHz, 4:1", 60, 0.8, 7000, 0.2, true, 0.010},
};

TEST(RackTone, SteadyLowTonesKeepTheirShapeAtEveryAttack) {
  constexpr double kCeiling = -1, kDrive = 6;
  for (const ToneCase& tc : kCases)
    for (int rate : {44100, 48000})
      for (double attack_ms : {0.1, 1.0, 10.0}) {
        SCOPED_TRACE(std::string(tc.name) + " at " + std::to_string(rate) + " Hz, attack " +
                     std::to_string(attack_ms) + " ms");
        // The tone peaks at the ceiling; the drive puts it 6 dB over.
        const double peak = std::pow(10.0, kCeiling / 20);
        const long frames = 3L * rate;
        std::vector<float> s(2 * frames);
        for (long i = 0; i < frames; ++i) {
          const double t = double(i) / rate;
          s[2 * i] = s[2 * i + 1] = float(peak * (tc.share1 * std::sin(2 * tone::kPi * tc.f1 * t) +
                                                  tc.share2 * std::sin(2 * tone::kPi * tc.f2 * t)));
        }
        fx::Rack rack;
        rack.set_format(float(rate));
        rack.set_params(fx::params_of({kDrive, kCeiling, attack_ms, 80, 0, 0, 1, 1, true}));
        for (long done = 0; done < frames; done += 480)
          rack.process(s.data() + 2 * done, int(std::min<long>(480, frames - done)));
        // One second from 1.5 s on: the reduction has long settled.
        const long from = 3L * rate / 2;
        if (tc.imd)
          EXPECT_LE(tone::imd_percent(s, rate, tc.f1, tc.f2, from), tc.limit);
        else
          EXPECT_LE(tone::thdn_db(s, rate, tc.f1, from, from + rate), tc.limit);
      }
}

}  // namespace
