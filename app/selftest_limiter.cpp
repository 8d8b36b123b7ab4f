// "--selftest", first half: private fx::Rack instances driven with synthetic
// signals, each result measured and judged. No sound server, no window, no
// user data.
//
// Index
//   [SECTION] Signals
//   [SECTION] Measurements
//   [SECTION] Checks 1-18 and the load line
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/con.h"
#include "app/selftest.h"
#include "dsp/presets.h"
#include "dsp/rack.h"

namespace selftest {

namespace {

// Feeds generated stereo signals through fx::Rack, measures what comes out and compares each
// figure with a limit. A signal is built by a generator such as sine() or program(), usually goes
// by value through run(), which gives it a fresh rack, and ends in a measuring helper such as
// peak(), tone() or true_peak(). limiter_checks() has one block per check; the blocks share just
// the reference latency L and the caller's failure counter. The output has the input's length but
// arrives L frames late, so measurements of a settled state begin some tenths of a second in.
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
// 480 frames are 10 ms at kRate.
constexpr int kChunk = 480;

using Signal = std::vector<float>;  // interleaved stereo at kRate

// ---------------------------------------------------------------------------
// [SECTION] Signals
// ---------------------------------------------------------------------------
long frames_of(double seconds) { return std::lround(seconds * kRate); }
long frame_at(double seconds) { return std::lround(seconds * kRate); }

// Both channels alike: f(frame).
template <class F>
Signal stereo(double seconds, F f) {
  // f receives the frame number, not seconds, so each caller divides by kRate itself.
  Signal s(2 * frames_of(seconds));
  for (size_t i = 0; i < s.size() / 2; ++i) s[2 * i] = s[2 * i + 1] = float(f(double(i)));
  return s;
}

Signal sine(double a, double seconds) {
  return stereo(seconds, [a](double i) { return a * std::sin(2 * kPi * 1000 * i / kRate); });
}

// Programme-like material: clicks, smoothed noise and 55 Hz bass bursts.
Signal program(double seconds, uint32_t seed, double a) {
  // The same seed gives the same signal, so a failing check can be repeated exactly.
  Signal s(2 * frames_of(seconds));
  uint32_t x = seed;
  double nl = 0, nr = 0;
  for (size_t i = 0; i < s.size() / 2; ++i) {
    const double t = double(i) / kRate;
    // A three-frame click about every quarter second. 12001 is 25 * 480 + 1, so each click falls
    // one frame later within its processing block than the one before.
    const double k = (i % 12001) <= 2 ? 1.8 : 0.0;
    x = x * 1664525u + 1013904223u;
    // The upper 24 bits scaled by 2^-23 give 0 up to just below 2; the "- 1" below centres that
    // around zero before the one-pole smoothing. Each frame draws twice, so left and right noise
    // differ.
    const double ul = double(x >> 8) * (1.0 / 8388608.0);
    x = x * 1664525u + 1013904223u;
    const double ur = double(x >> 8) * (1.0 / 8388608.0);
    nl += 0.2 * (ul - 1 - nl);
    nr += 0.2 * (ur - 1 - nr);
    const double b = std::fmod(t, 0.5) < 0.06 ? 1.6 * std::sin(2 * kPi * 55 * t) : 0.0;
    // The click is added after the scaling by a and with opposite signs per channel, so it stays
    // 1.8 high even in a quiet programme.
    s[2 * i] = float((b + nl) * a + k);
    s[2 * i + 1] = float((1.3 * nr + b) * a - k);
  }
  return s;
}

fx::Params setting(double gain_db, double ceiling_db, double attack_ms, double release_ms, double knee_db,
                   double hp_hz, double mix, double link, bool tp) {
  // The values are passed on by position and nearly all are doubles, so two swapped arguments
  // would still compile. The order here must match params_of().
  return fx::params_of({gain_db, ceiling_db, attack_ms, release_ms, knee_db, hp_hz, mix, link, tp});
}

void process_chunked(fx::Rack& rack, Signal& s) {
  const int frames = int(s.size() / 2);
  // Works in place. The last block may be shorter than kChunk, which keeps the rack from running
  // past the end of the buffer.
  for (int done = 0; done < frames; done += kChunk) rack.process(s.data() + 2 * done, std::min(kChunk, frames - done));
}

// Takes the signal by value because processing overwrites it; callers can go on using their input
// for comparison or for a second run.
Signal run(const fx::Params& p, Signal s) {
  fx::Rack rack;
  rack.set_format(float(kRate));
  rack.set_params(p);
  process_chunked(rack, s);
  return s;
}

// ---------------------------------------------------------------------------
// [SECTION] Measurements
// ---------------------------------------------------------------------------
// Sine amplitude by the Goertzel detector over frames [from, to) of a channel.
double goertzel(const Signal& s, long from, long to, int channel, double coef) {
  // coef is 2*cos(2*pi*f/kRate). The result is the exact amplitude when [from, to) covers whole
  // periods of f; a partial period would leak into it. A constant delay changes just the phase, so
  // the latency need not be subtracted.
  double s1 = 0, s2 = 0;
  for (long i = from; i < to; ++i) {
    const double v = s[2 * i + channel] + coef * s1 - s2;
    s2 = s1;
    s1 = v;
  }
  const double power = s1 * s1 + s2 * s2 - coef * s1 * s2;
  // Rounding can leave the power of a silent stretch slightly below zero, and the square root
  // would then be NaN.
  return 2 * std::sqrt(std::max(power, 0.0)) / double(to - from);
}

double tone(const Signal& s, double start, int channel) {
  // The coefficient is 2*cos(7.5 degrees), that is 1000 Hz at 48 kHz. Start times in whole
  // milliseconds keep the window at whole periods, 48 frames each.
  return goertzel(s, frame_at(start), long(s.size() / 2), channel, 1.9828897227476208);
}

double peak(const Signal& s, double start = 0) {
  double p = 0;
  for (size_t i = 2 * frame_at(start); i < s.size(); ++i) p = std::max(p, double(std::fabs(s[i])));
  return p;
}

double channel_peak(const Signal& s, int channel) {
  double p = 0;
  for (size_t i = channel; i < s.size(); i += 2) p = std::max(p, double(std::fabs(s[i])));
  return p;
}

// 16-fold oversampled reconstruction (96 windowed-sinc taps) of both channels.
double true_peak(const Signal& s, double start) {
  // Row j of the table interpolates at n + j/16. The taps reach from n - 47 to n + 48, which is
  // why the loop over n stays 48 frames away from both ends. Each frame costs 2 * 16 * 96 = 3072
  // multiplications, so keep signals measured this way short.
  constexpr int kPhases = 16, kBack = 47, kAhead = 48;
  double taps[kPhases][kBack + kAhead + 1];
  for (int j = 0; j < kPhases; ++j)
    for (int t = -kBack; t <= kAhead; ++t) {
      const double g = t - j / double(kPhases);
      const double sinc = std::fabs(g) < 1e-12 ? 1.0 : std::sin(kPi * g) / (kPi * g);
      taps[j][t + kBack] = sinc * (0.5 + 0.5 * std::cos(kPi * g / 48));
    }
  const long frames = long(s.size() / 2);
  double p = 0;
  for (long n = std::max(frame_at(start), 48L); n < frames - 48; ++n)
    for (int c = 0; c < 2; ++c)
      for (int j = 0; j < kPhases; ++j) {
        double acc = 0;
        for (int t = -kBack; t <= kAhead; ++t) acc += s[2 * (n + t) + c] * taps[j][t + kBack];
        p = std::max(p, std::fabs(acc));
      }
  return p;
}

// The floor turns digital silence into -240 dB instead of minus infinity, so it can still be
// printed and compared.
double to_db(double a) { return 20 * std::log10(std::max(a, 1e-12)); }
double over(double peak_value, double ceiling_db) { return to_db(peak_value) - ceiling_db; }

// Largest difference between output sample k and input sample k - 2*delay.
double deviation(const Signal& in, const Signal& out, int delay) {
  // The first delay frames of the output have no matching input and are skipped. Indices count
  // single samples, hence the factor 2.
  double d = 0;
  for (size_t k = 2 * size_t(delay); k < out.size(); ++k)
    d = std::max(d, double(std::fabs(out[k] - in[k - 2 * delay])));
  return d;
}

bool all_finite(const Signal& s) {
  for (float v : s)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Checks 1-18 and the load line
// ---------------------------------------------------------------------------
void limiter_checks(int& failures) {
  // Read from a rack without format or parameters. Check 16 confirms that configured racks report
  // the same number, which the delay comparisons in checks 1 and 2 depend on.
  const int L = fx::Rack().latency();

  {  // 1: bypass is the input, delayed by exactly the latency
    Signal in = program(1, 7, 0.6);
    // The clicks of 1.8 exceed full scale, so the input is clamped first. Near 0.98 neighbouring
    // floats lie about 6e-8 apart, so the limit of 1e-7 leaves room for a single rounding step.
    for (float& v : in) v = std::fmax(-0.98f, std::fmin(0.98f, v));
    const double d = deviation(in, run(fx::clean_params(), in), L);
    con::printf("Bypass: um %d Proben (%.2f ms) verzoegert, groesste Abweichung %.2e", L, L / kRate * 1000, d);
    check(d < 0.0000001, failures);
  }
  {  // 2: below the ceiling the limiter is a delay
    Signal in = sine(0.25, 0.5);
    // 0.25 is -12 dBFS, about 11 dB below the ceiling and far outside the 1.5 dB knee, so no gain
    // reduction may occur although the limiter is active.
    const double d = deviation(in, run(setting(0, -1, 2, 150, 1.5, 0, 1, 0.7, true), in), L);
    con::printf("Unter der Obergrenze (Gain 0, -12 dBFS): groesste Abweichung %.2e", d);
    check(d < 0.000001, failures);
  }
  {  // 3: input gain on a quiet tone
    Signal out = run(setting(6, -1, 2, 150, 0, 0, 1, 0.7, true), sine(0.05, 0.6));
    const double g = to_db(tone(out, 0.3, 0) / 0.05);
    con::printf("Gain +6 dB bei -26 dBFS: %+.3f dB", g);
    check(std::fabs(g - 6) < 0.05, failures);
  }
  {  // 4: a loud sine sits at the ceiling
    Signal out = run(setting(12, -3, 2, 150, 0, 0, 1, 1, false), sine(0.5, 1));
    const double p = to_db(peak(out, 0.3));
    con::printf("Sinus 12 dB ueber -3 dBFS: Spitze %.3f dBFS", p);
    // The band is two-sided: a limiter that turns the tone down too far fails as well as one that
    // lets it through.
    check(std::fabs(p + 3) < 0.1, failures);
  }
  {  // 5: the corners of the knobs, hard driven
    const double attacks[] = {0.1, 1, 10}, releases[] = {5, 2000}, knees[] = {0, 6}, links[] = {0, 1};
    int corner = 0;
    double worst = -1e9;
    for (double a : attacks)
      for (double r : releases)
        for (double k : knees)
          for (double l : links) {
            // 3 * 2 * 2 * 2 = 24 corners, each with its own seed. The peak is taken from the first
            // frame on, so the onset counts too; 0.001 dB is a factor of about 1.0001.
            Signal out = run(setting(24, -1, a, r, k, 0, 1, l, false), program(2, uint32_t(corner + 99), 0.7));
            worst = std::max(worst, over(peak(out), -1));
            ++corner;
          }
    con::printf("%d Reglerecken, Gain +24 dB auf Schlaege: Abtastwerte hoechstens %+.4f dB ueber der Obergrenze",
                corner, worst);
    check(worst < 0.001, failures);
  }
  {  // 6: inter-sample peaks of a 12 kHz sine
    // At four samples per period and 45 degrees, each sample lands at 0.707 of the crest, so
    // sample peaks read 3 dB lower than the waveform.
    auto in = stereo(0.4, [](double i) { return 0.9 * std::sin(2 * kPi * 12000 * i / kRate + kPi / 4); });
    const double without = over(true_peak(run(setting(6, -1, 2, 150, 0, 0, 1, 1, false), in), 0.2), -1);
    const double with = over(true_peak(run(setting(6, -1, 2, 150, 0, 0, 1, 1, true), in), 0.2), -1);
    con::printf("True Peak (12 kHz, 45\xc2\xb0): ohne %+.2f dB, mit %+.2f dB gegen die Obergrenze", without, with);
    // The run without true-peak detection has to overshoot by more than 0.5 dB. Otherwise the
    // signal would not show the effect and the second result would prove nothing.
    check(without > 0.5 && with < 0.15, failures);
  }
  {  // 7: true peaks of hard-driven programme
    const double tp = over(true_peak(run(setting(18, -1, 1, 80, 0, 0, 1, 1, true), program(1, 5, 0.7)), 0.1), -1);
    con::printf("True Peak an Schlaegen (+18 dB): echte Spitze %+.2f dB gegen die Obergrenze", tp);
    check(tp < 0.3, failures);
  }
  {  // 8: the guard stage catches what a high-passed side-chain or a low mix lets through
    auto bass = stereo(1, [](double i) { return 0.6 * std::sin(2 * kPi * 40 * i / kRate); });
    // The 40 Hz tone lies a decade below the side-chain high-pass, so the detector hardly sees it,
    // yet after +18 dB it is about 15.6 dB above the ceiling. In the next run 80 % of the mix is
    // the unreduced signal.
    const double hp = over(peak(run(setting(18, -2, 2, 150, 0, 400, 1, 1, false), bass), 0.2), -2);
    const double mix = over(peak(run(setting(24, -2, 2, 150, 0, 0, 0.2, 1, false), program(1.5, 3, 0.6))), -2);
    con::printf("Waechter: SC-Hochpass 400 Hz auf 40 Hz %+.4f dB, Mix 20 %% %+.4f dB ueber der Obergrenze", hp, mix);
    check(hp < 0.001 && mix < 0.001, failures);
  }
  {  // 9: the attack knob slammed from end to end every block
    fx::Rack rack;
    rack.set_format(float(kRate));
    Signal s = program(3, 11, 0.7);
    const int frames = int(s.size() / 2);
    bool fast = true;
    // run() sets its parameters once, so this check drives the rack itself and changes them
    // between blocks while the signal continues.
    for (int done = 0; done < frames; done += kChunk, fast = !fast) {
      rack.set_params(setting(20, -1, fast ? 0.1 : 10, 50, 0, 0, 1, 0.5, false));
      rack.process(s.data() + 2 * done, std::min(kChunk, frames - done));
    }
    const double o = over(peak(s), -1);
    con::printf("Attack alle 10 ms von Anschlag zu Anschlag: %+.4f dB ueber der Obergrenze", o);
    check(o < 0.001, failures);
  }
  {  // 10: the gain comes back after the loud part
    Signal in = sine(0.9, 2);
    for (size_t i = 2 * frame_at(1); i < in.size(); ++i) in[i] *= 0.05f;
    // The second half has amplitude 0.9 * 0.05 = 0.045, well below the ceiling, so 0 dB means full
    // recovery. Measuring starts 0.6 s after the drop, six times the release setting.
    const double g = 20 * std::log10(tone(run(setting(0, -12, 1, 100, 0, 0, 1, 1, false), in), 1.6, 0) / 0.045);
    con::printf("Release 100 ms: 0,6 s nach dem lauten Teil %+.2f dB", g);
    check(std::fabs(g) < 0.1, failures);
  }
  {  // 11: stereo link
    Signal in(2 * frames_of(1));
    for (size_t i = 0; i < in.size() / 2; ++i) {
      in[2 * i] = float(0.9 * std::sin(2 * kPi * 500 * double(i) / kRate));
      in[2 * i + 1] = float(0.05 * std::sin(2 * kPi * 700 * double(i) / kRate));
    }
    double r[2];
    for (int link = 0; link < 2; ++link) {
      Signal out = run(setting(0, -10, 2, 150, 0, 0, 1, link, false), in);
      // The coefficient belongs to 700 Hz, the right channel's tone, and the window of 0.6 s holds
      // 420 whole periods. The left tone at 500 Hz fits 300 whole periods and so does not add to
      // the reading.
      r[link] = to_db(goertzel(out, 19200, 48000, 1, 1.9916098551493235) / 0.05);
    }
    con::printf("Stereo-Kopplung, L 9 dB ueber der Obergrenze: R getrennt %+.2f dB, gekoppelt %+.2f dB", r[0], r[1]);
    // The left channel needs about 9 dB of reduction. Unlinked, the quiet right channel must stay
    // untouched; fully linked, it must drop along with the left.
    check(std::fabs(r[0]) < 0.05 && r[1] < -8, failures);
  }
  {  // 12: a ceiling per channel
    fx::Params p = setting(6, -6, 2, 150, 0, 0, 1, 0, false);
    // The right channel's knobs follow the left's in the array. The link is 0 here, since a shared
    // reduction would pull the left channel down to the right one's -12 dB.
    p.knob[fx::kKnobsPerChannel + fx::kCeiling] = fx::v_ceiling(-12);
    Signal out = run(p, sine(0.5, 1));
    const double l = to_db(channel_peak(out, 0)), rr = to_db(channel_peak(out, 1));
    con::printf("Obergrenze je Kanal: L %.2f dBFS (soll -6), R %.2f dBFS (soll -12)", l, rr);
    check(std::fabs(l + 6) < 0.1 && std::fabs(rr + 12) < 0.1, failures);
  }
  {  // 13: the output level
    auto in = stereo(1, [](double i) { return 0.1 * std::sin(2 * kPi * 1000 * i / kRate); });
    fx::Params p = setting(0, -1, 2, 150, 0, 0, 1, 1, false);
    const double top = to_db(tone(run(p, in), 0.3, 0) / 0.1);
    p.knob[fx::kKnobOutput] = 0.5f;
    p.bypass_r = true;
    // Half the output knob must give a quarter of the amplitude, 20*log10(0.25) = -12.04 dB. The
    // reading is from the left channel, so it also shows that bypassing the right leaves the
    // left's level alone.
    const double mid = to_db(tone(run(p, in), 0.3, 0) / 0.1);
    p.knob[fx::kKnobOutput] = 0.0f;
    const double low = to_db(tone(run(p, in), 0.3, 0) / 0.1);
    con::printf("Ausgang: oben %+.2f dB, Mitte %+.2f dB (R im Bypass), links %.0f dB", top, mid, low);
    check(std::fabs(top) < 0.05 && std::fabs(mid + 12.04) < 0.1 && low < -100, failures);
  }
  {  // 14: the volume is not part of a preset
    fx::Params a = fx::standard_params(), b = a;
    b.knob[fx::kKnobOutput] = 0.3f;
    con::printf("Lautstaerke zaehlt nicht als Aenderung der Voreinstellung");
    check(fx::same(a, b), failures);
  }
  {  // 15: NaN and infinity in the input
    fx::Rack rack;
    rack.set_format(float(kRate));
    rack.set_params(fx::standard_params());
    Signal first = sine(0.5, 0.1);
    // Both bad values sit in the same frame and must cause exactly one reset over the two
    // process() calls. The second signal is judged from 0.1 s on, so a rack that stayed silent
    // after the reset would fail.
    first[2 * 100] = NAN;
    first[2 * 100 + 1] = INFINITY;
    rack.process(first.data(), int(first.size() / 2));
    Signal second = sine(0.5, 0.2);
    rack.process(second.data(), int(second.size() / 2));
    const unsigned long long resets = rack.resets();
    con::printf("NaN und unendlich im Eingang: zurueckgesetzt (%llu), Ausgang endlich, Ton laeuft weiter", resets);
    check(all_finite(first) && all_finite(second) && resets == 1 && peak(second, 4800 / kRate) > 0.1, failures);
  }
  {  // 16: the latency does not follow the attack
    // 719 frames are just under 15 ms. The loop also switches true-peak detection, on for 3 and 10
    // ms and off for 0.1 ms, so the latency may not depend on that either.
    bool ok = L <= 719;
    for (double attack : {0.1, 3.0, 10.0}) {
      fx::Rack rack;
      rack.set_params(setting(0, -1, attack, 150, 0, 0, 1, 1, attack > 1));
      rack.set_format(float(kRate));
      ok = ok && rack.latency() == L;
    }
    con::printf("Laufzeit fest: %d Proben = %.2f ms", L, L / kRate * 1000);
    check(ok, failures);
  }
  {  // 17: every built-in preset holds its own ceiling
    const auto& list = fx::presets();
    int overs = 0;
    for (const fx::Preset& pr : list) {
      const double ceiling = fx::ceiling_db(pr.params.knob[fx::kCeiling]);
      // The ceiling comes from the first channel's knob while peak() covers both channels, so a
      // built-in preset with a higher second ceiling could be counted here.
      if (over(peak(run(pr.params, program(1.5, 21, 0.8))), ceiling) > 0.001) ++overs;
    }
    con::printf("Voreinstellungen (%zu) mit lautem Ton: %d ueber ihrer Obergrenze", list.size(), overs);
    check(overs == 0, failures);
  }
  {  // 18: knob scales and their inverses
    bool ok = true;
    for (int i = 0; i <= 20; ++i) {
      const float p = i * 0.05f;
      // Converts each knob position to its unit and back, in 21 steps over the whole travel. A
      // scale changed without its inverse shows up here.
      const float back[] = {fx::v_gain(fx::gain_db(p)), fx::v_ceiling(fx::ceiling_db(p)),
                            fx::v_attack(fx::attack_ms(p)), fx::v_release(fx::release_ms(p)),
                            fx::v_schpf(fx::schpf_hz(p))};
      // Below its switch-on point the high-pass is off and comes back as 0.
      const float want[] = {p, p, p, p, fx::schpf_hz(p) > 0 ? p : 0.0f};
      for (int k = 0; k < 5; ++k) ok = ok && std::fabs(back[k] - want[k]) <= 0.0001f;
    }
    ok = ok && fx::schpf_hz(0) == 0 && fx::describe(fx::kSchpf, 0).empty();
    con::printf("Reglerwege: Gain 0\xe2\x80\xa6%.0f dB, Obergrenze %.1f\xe2\x80\xa6%.1f dB, Attack %.1f\xe2\x80\xa6%.0f ms, "
                "Release %.0f\xe2\x80\xa6%.0f ms",
                fx::gain_db(1), fx::ceiling_db(0), fx::ceiling_db(1), fx::attack_ms(0), fx::attack_ms(1),
                fx::release_ms(0), fx::release_ms(1));
    check(ok, failures);
  }
  {  // the processing load, for information
    fx::Params p = fx::standard_params();
    p.knob[fx::kGain] = p.knob[fx::kKnobsPerChannel + fx::kGain] = fx::v_gain(12);
    // Generated before the clock starts, so that only building the rack and processing are timed.
    Signal in = program(20, 1, 0.5);
    const auto t0 = std::chrono::steady_clock::now();
    run(p, std::move(in));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Information only: the result does not touch the failure count. For example, 0.1 s for 20 s
    // of sound is 0.5 %.
    con::printf("        Rechenlast: %.1f %% eines Kerns (20 s Ton in %.2f s)\n", secs / 20 * 100, secs);
  }
}

}  // namespace selftest
