// "Auto level" on programme material of its own, offline at 48 kHz through
// the whole limiter (fx::Rack, "Protection only": no drive, -1 dBFS, so the
// output's loudness is the leveller's doing):
//   1. quiet speech (-30 LUFS), loud music (-8 LUFS), the speech again, 15 s
//      each, target -16: each part's short-term loudness from 3 s after its
//      start on (worst distance to the target), and the loudest 400 ms window
//      over the target around each change (from 1 s before to 4 s after),
//      beside the loudest from 5 s into the part on (the programme's own
//      loud words at its settled gain, for comparison);
//      and through "Night mode" with the Auto level it brings;
//   2. steady music at -16 LUFS driven 8 dB into the "Loud" preset: the
//      pumping (2-20 Hz band of the gain curve, tests/dsp/tone_measure.h)
//      with the leveller on and with the limiter alone;
//   3. this program's loudness meter against libebur128 on the output of 1:
//      the largest difference of M and S over all 100 ms blocks, I and LRA;
//   4. CPU of the meter's audio side and the leveller together, per 480-frame
//      block, as a share of one core at 48 kHz (best of five runs).
// Writes the material and the output as 32-bit float WAV files when given a
// folder: leveller_measure [FOLDER].
#include <ebur128.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/leveller.h"
#include "dsp/loudness.h"
#include "dsp/presets.h"
#include "dsp/rack.h"
#include "tests/dsp/tone_measure.h"

namespace {

constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;
using Signal = std::vector<float>;

struct Rng {
  uint64_t s;
  double next() {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return double(s >> 11) / double(1ull << 53) * 2 - 1;
  }
};

// Block powers of a signal, 100 ms each.
std::vector<double> blocks_of(const Signal& s) {
  fx::LoudnessBlocks b;
  fx::loudness_init(&b, kRate);
  std::vector<double> p;
  for (long i = 0; i < long(s.size() / 2); i += 480)
    if (fx::loudness_feed(&b, s.data() + 2 * i, 480, nullptr) > 0) p.push_back(b.last);
  return p;
}

double integrated(const Signal& s) {
  auto* m = new fx::LoudnessMeter;
  fx::loudness_clear(m);
  for (double p : blocks_of(s)) fx::loudness_add(m, p);
  const double i = fx::loudness_read(*m).integrated;
  delete m;
  return i;
}

void scale_to(Signal* s, double lufs) {
  const float g = float(std::pow(10.0, (lufs - integrated(*s)) / 20));
  for (float& v : *s) v *= g;
}

// Speech-like: a voiced buzz (120-200 Hz, gliding) through two moving
// formant resonators plus breath noise, in syllables of 120-300 ms, words of
// 2-5 syllables and pauses of 150-600 ms between words.
Signal speech(double seconds, uint64_t seed) {
  Rng r{seed};
  const long n = long(seconds * kRate);
  Signal s(size_t(2 * n));
  double ph = 0, f1y1 = 0, f1y2 = 0, f2y1 = 0, f2y2 = 0;
  long i = 0;
  while (i < n) {
    const int syll = 2 + int((r.next() + 1) * 1.6);
    for (int k = 0; k < syll && i < n; ++k) {
      const long len = long((0.12 + 0.09 * (r.next() + 1)) * kRate);
      const double f0 = 150 + 40 * r.next(), fa = 500 + 250 * r.next(), fb = 1500 + 600 * r.next();
      for (long j = 0; j < len && i < n; ++j, ++i) {
        const double env = std::sin(kPi * double(j) / double(len));
        ph += 2 * kPi * f0 * (1 + 0.05 * double(j) / double(len)) / kRate;
        const double src = (std::fmod(ph, 2 * kPi) < 0.6 ? 1.0 : -0.1) + 0.15 * r.next();
        auto res = [&](double f, double& y1, double& y2) {
          const double rr = 0.97, c = 2 * rr * std::cos(2 * kPi * f / kRate);
          const double y = (1 - rr) * src + c * y1 - rr * rr * y2;
          y2 = y1, y1 = y;
          return y;
        };
        const double v = env * (res(fa, f1y1, f1y2) + 0.6 * res(fb, f2y1, f2y2));
        s[2 * i] = float(v), s[2 * i + 1] = float(0.9 * v);
      }
    }
    i += long((0.15 + 0.225 * (r.next() + 1)) * kRate);
  }
  return s;
}

// Loud, dense music: a chord of saw-like tones, a kick and a snare on a
// 124 bpm grid, and hats of noise.
Signal music(double seconds, uint64_t seed) {
  Rng r{seed};
  const long n = long(seconds * kRate);
  Signal s(size_t(2 * n));
  const double notes[4] = {110, 138.6, 164.8, 220};
  const double beat = 60.0 / 124;
  double lp = 0;
  for (long i = 0; i < n; ++i) {
    const double t = double(i) / kRate, tb = std::fmod(t, beat), bar = std::fmod(t, 4 * beat);
    double chord = 0;
    for (int k = 0; k < 4; ++k)
      for (int h = 1; h <= 6; ++h) chord += std::sin(2 * kPi * notes[k] * (bar < 2 * beat ? 1 : 1.189) * h * t) / h;
    const double kick = std::exp(-tb * 18) * std::sin(2 * kPi * (50 + 90 * std::exp(-tb * 30)) * tb);
    const double snare_t = std::fmod(t + beat, 2 * beat);
    const double noise = r.next();
    lp += 0.3 * (noise - lp);
    const double snare = snare_t < 0.2 ? std::exp(-snare_t * 20) * lp : 0.0;
    const double hat = std::fmod(t, beat / 2) < 0.04 ? (noise - lp) * 0.3 : 0.0;
    const double v = 0.12 * chord + 0.9 * kick + 0.5 * snare + hat;
    s[2 * i] = float(v + 0.05 * std::sin(2 * kPi * 0.3 * t) * chord * 0.1);
    s[2 * i + 1] = float(0.92 * v);
  }
  return s;
}

Signal run_rack(const Signal& in, const fx::Params& p, bool level, double target) {
  fx::Rack rack;
  rack.set_format(kRate);
  rack.set_params(p);
  rack.set_leveller(level, float(target));
  Signal out = in;
  for (long i = 0; i < long(out.size() / 2); i += 480) rack.process(out.data() + 2 * i, 480);
  return out;
}

double window_lufs(const std::vector<double>& p, size_t k, size_t len) {
  if (k + 1 < len) return fx::kNoLoudness;
  double m = 0;
  for (size_t j = k + 1 - len; j <= k; ++j) m += p[j] / double(len);
  return fx::loudness_of(m);
}

void write_wav(const std::string& path, const Signal& s) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  const uint32_t data = uint32_t(s.size() * 4), rate = kRate, byte_rate = kRate * 8;
  const uint16_t fmt = 3, ch = 2, align = 8, bits = 32;
  const uint32_t riff = 36 + data, fmt_len = 16;
  std::fwrite("RIFF", 1, 4, f), std::fwrite(&riff, 4, 1, f), std::fwrite("WAVEfmt ", 1, 8, f);
  std::fwrite(&fmt_len, 4, 1, f), std::fwrite(&fmt, 2, 1, f), std::fwrite(&ch, 2, 1, f);
  std::fwrite(&rate, 4, 1, f), std::fwrite(&byte_rate, 4, 1, f), std::fwrite(&align, 2, 1, f);
  std::fwrite(&bits, 2, 1, f), std::fwrite("data", 1, 4, f), std::fwrite(&data, 4, 1, f);
  std::fwrite(s.data(), 4, s.size(), f);
  std::fclose(f);
}

double seconds_now() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  const double target = -16, part_s = 15;
  const fx::Params safety = fx::params_of({0, -1, 2, 150, 0, 0, 1, 1, true});

  // 1. Speech, music, speech.
  Signal a = speech(part_s, 11), b = music(part_s, 12), c = speech(part_s, 13);
  scale_to(&a, -30), scale_to(&b, -8), scale_to(&c, -30);
  Signal in = a;
  in.insert(in.end(), b.begin(), b.end());
  in.insert(in.end(), c.begin(), c.end());
  const Signal out = run_rack(in, safety, true, target);
  const std::vector<double> p = blocks_of(out), p_in = blocks_of(in);
  std::printf("1. speech -30, music -8, speech -30 LUFS (%.0f s each), target %.0f LUFS, through \"Protection only\"\n",
              part_s, target);
  std::printf("   %-7s %-6s %-36s %-12s %s\n", "part", "input", "short-term from 3 s on (worst)", "from 5 s on",
              "loudest 400 ms around its start, over the target");
  const char* names[3] = {"speech", "music", "speech"};
  const double levels[3] = {-30, -8, -30};
  for (int part = 0; part < 3; ++part) {
    double worst = 0, worst5 = 0, lo = 1e9, hi = -1e9, over = -1e9, over5 = -1e9, in_lo = 1e9, in_hi = -1e9;
    const size_t first = size_t(part * part_s * 10);
    for (size_t k = first + 30; k < first + size_t(part_s * 10); ++k) {
      const double st = window_lufs(p, k, 30);
      worst = std::max(worst, std::fabs(st - target)), lo = std::min(lo, st), hi = std::max(hi, st);
      if (k >= first + 50) {
        worst5 = std::max(worst5, std::fabs(st - target));
        over5 = std::max(over5, window_lufs(p, k, 4) - target);
      }
      in_lo = std::min(in_lo, window_lufs(p_in, k, 30)), in_hi = std::max(in_hi, window_lufs(p_in, k, 30));
    }
    for (size_t k = first >= 10 ? first - 10 : 0; k < first + 40; ++k) over = std::max(over, window_lufs(p, k, 4) - target);
    std::printf("   %-7s %-6.0f %5.1f...%5.1f LUFS (%5.2f LU)         %5.2f LU     %+.2f LU (from 5 s on %+.2f)"
                "   (its input's own short-term spread: %.1f LU)\n",
                names[part], levels[part], lo, hi, worst, worst5, over, over5, in_hi - in_lo);
  }

  // 1b. The same through the night preset with its Auto level.
  {
    const fx::Preset& night = fx::presets()[size_t(fx::find_preset("preset_night"))];
    const std::vector<double> pn = blocks_of(run_rack(in, night.params, true, night.auto_level));
    std::printf("   through \"Night mode\" (Auto level at %.0f LUFS, its +14 dB into -6 dBFS), short-term from 3 s on:",
                double(night.auto_level));
    for (int part = 0; part < 3; ++part) {
      double lo = 1e9, hi = -1e9;
      const size_t first = size_t(part * part_s * 10);
      for (size_t k = first + 30; k < first + size_t(part_s * 10); ++k)
        lo = std::min(lo, window_lufs(pn, k, 30)), hi = std::max(hi, window_lufs(pn, k, 30));
      std::printf(" %s %.1f...%.1f%s", names[part], lo, hi, part < 2 ? "," : " LUFS\n");
    }
  }

  // 2. Pumping on steady music.
  Signal steady = music(30, 21);
  scale_to(&steady, -16);
  const fx::Params loud = fx::params_of({8, -0.5, 1.5, 100, 1, 0, 1, 0.8, true});
  fx::Rack probe;
  const int lat = probe.latency();
  const Signal alone = run_rack(steady, loud, false, target), levelled = run_rack(steady, loud, true, target);
  // The pumping is measured on the gain from the limiter's input to its
  // output; with the leveller on, the leveller's slow gain is part of it.
  std::printf("2. steady music at -16 LUFS into \"Loud\" (+8 dB): pumping %.3f dB alone, %.3f dB with the leveller (%+.3f)\n",
              tone::pumping_db(steady, alone, kRate, lat), tone::pumping_db(steady, levelled, kRate, lat),
              tone::pumping_db(steady, levelled, kRate, lat) - tone::pumping_db(steady, alone, kRate, lat));

  // 3. The meter against libebur128 on the output of 1.
  ebur128_state* st = ebur128_init(2, kRate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA);
  auto* meter = new fx::LoudnessMeter;
  fx::loudness_clear(meter);
  double worst_m = 0, worst_s = 0;
  for (size_t k = 0; k < p.size(); ++k) {
    ebur128_add_frames_float(st, out.data() + 2 * k * 4800, 4800);
    fx::loudness_add(meter, p[k]);
    const fx::LoudnessReading r = fx::loudness_read(*meter);
    double m = 0, s = 0;
    ebur128_loudness_momentary(st, &m);
    ebur128_loudness_shortterm(st, &s);
    if (k >= 3 && m > -70) worst_m = std::max(worst_m, std::fabs(r.momentary - m));
    if (k >= 29 && s > -70) worst_s = std::max(worst_s, std::fabs(r.short_term - s));
  }
  double i = 0, lra = 0;
  ebur128_loudness_global(st, &i);
  ebur128_loudness_range(st, &lra);
  ebur128_destroy(&st);
  const fx::LoudnessReading r = fx::loudness_read(*meter);
  delete meter;
  std::printf("3. meter against libebur128 on the output of 1: M within %.4f LU, S within %.4f LU over %zu blocks; "
              "I %.3f (%.3f) LUFS, LRA %.3f (%.3f) LU\n",
              worst_m, worst_s, p.size(), r.integrated, i, r.range, lra);

  // 4. CPU: the meter's audio side and the leveller on 45 s of 1's input.
  double best = 1e9;
  for (int rep = 0; rep < 5; ++rep) {
    Signal w = in;
    fx::Leveller v;
    fx::leveller_init(&v, kRate);
    fx::leveller_set(&v, true, target);
    fx::LoudnessBlocks lb;
    fx::loudness_init(&lb, kRate);
    fx::LoudnessRing ring;
    double sink[4];
    const double t0 = seconds_now();
    for (long k = 0; k < long(w.size() / 2); k += 480) {
      fx::leveller_process(&v, w.data() + 2 * k, 480);
      fx::loudness_feed(&lb, w.data() + 2 * k, 480, &ring);
      fx::loudness_pop(&ring, sink, 4);
    }
    best = std::min(best, seconds_now() - t0);
  }
  const double audio_s = double(in.size() / 2) / kRate;
  std::printf("4. CPU of meter (audio side) and leveller: %.2f us per 480-frame block, %.4f %% of one core at 48 kHz\n",
              best / (audio_s * 100) * 1e6, 100 * best / audio_s);

  if (argc > 1) {
    const std::string dir = argv[1];
    write_wav(dir + "/leveller_in.wav", in);
    write_wav(dir + "/leveller_out.wav", out);
    std::printf("wrote %s/leveller_in.wav and leveller_out.wav\n", dir.c_str());
  }
  return 0;
}
