// fx::Rack against a plain, frame-by-frame reference of the limiter: the same
// algorithm written the slow and obvious way (one frame at a time,
// monotonic queues for the running minima, libm for every dB conversion, the
// true peak straight from the table). The optimised engine computes in
// passes over sub-blocks with vector kernels; it must agree to rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "dsp/kernels.h"
#include "dsp/presets.h"
#include "dsp/rack.h"

namespace {

constexpr int kHold = 1;  // samples a true-peak crest holds on either side

double clamp01(float p) { return (!std::isfinite(p) || p < 0) ? 0.0 : (p > 1 ? 1.0 : p); }

struct RefStage {
  int lookahead = 0, window = 0, request = 0, hold = 0;
  double state = 0, slow = 0, last = 1;
  std::vector<double> levels;  // levels[k]: detected k frames ago
  // Running minima of the target reductions (dB) over window + 1 and over
  // hold + 1 frames, as monotonic queues.
  std::deque<std::pair<long long, double>> queue, long_queue;
  long long t = 0;
  std::vector<double> ring, gdelay, audio, hist;
  int ri = 0, gi = 0, ai = 0, resum = 0;
  double sum = 0;

  void init(int la, int w, int hold_frames) {
    lookahead = la;
    window = request = w;
    hold = hold_frames;
    state = slow = 0;
    last = 1;
    queue.clear();
    long_queue.clear();
    t = 0;
    ring.assign(la + 1, 1.0);
    gdelay.assign(la + 1, 1.0);
    audio.assign(la + fx::kernels::kCentre + kHold, 0.0);
    hist.assign(2 * fx::kernels::kCentre + 2 * fx::kernels::kMidPairs, 0.0);
    levels.assign(2 * kHold + 1, 0.0);
    ri = gi = ai = resum = 0;
    sum = window + 1;
  }
  void ask(int req) {
    if (req == request) return;
    request = req;
    int w = std::min(lookahead, req);
    if (w == window) return;
    window = w;
    queue.clear();
    std::fill(ring.begin(), ring.begin() + w + 1, last);
    std::fill(gdelay.begin(), gdelay.end(), last);
    sum = (w + 1) * last;
    ri = resum = 0;
  }
  double detect(double v, bool tp) {
    using namespace fx::kernels;
    hist.insert(hist.begin(), v);  // hist[k] = k frames old
    hist.pop_back();
    double level = std::fabs(hist[kCentre]);
    if (tp) {
      // The signal at twice the rate around the detection interval: z(h) at
      // h half frames back, midpoints straight from the samples.
      auto z = [&](int h) {
        if (h % 2 == 0) return hist[h / 2];
        const int a = (h + 1) / 2;  // the midpoint between the samples a and a - 1 frames old
        double acc = 0;
        for (int k = 0; k < kMidPairs; ++k) acc += mid_taps()[k] * (hist[a + k] + hist[a - 1 - k]);
        return acc;
      };
      double pts[kSubTaps + 1];  // pts[q] = z(2 kCentre + 7 - q)
      for (int q = 0; q <= kSubTaps; ++q) pts[q] = z(2 * kCentre + 7 - q);
      level = std::max(level, std::fabs(pts[8]));
      for (int sub = 0; sub < 2; ++sub)
        for (int p = 0; p < kSubPhases; ++p) {
          double acc = 0;
          for (int u = 0; u < kSubTaps; ++u) acc += sub_taps()[p * kSubTaps + u] * pts[u + sub];
          level = std::max(level, std::fabs(acc));
        }
      for (int p = 0; p < kSubPhases; ++p) {
        double acc = 0;
        for (int j = 0; j < kMeterTaps; ++j) acc += meter_taps()[p * kMeterTaps + j] * hist[kCentre - (j - 5)];
        level = std::max(level, std::fabs(acc));
      }
    }
    levels.insert(levels.begin(), level);
    levels.pop_back();
    // The sample kHold frames older is limited: with true peak by the
    // loudest interval within kHold samples of it.
    if (!tp) return levels[kHold];
    return *std::max_element(levels.begin(), levels.end());
  }
  // release_frames: the main stage's release time in frames; 0 for the
  // guard, which releases with guard_rc.
  double gain(double level, double c, double knee, double thr, double release_frames, double guard_rc, double rate) {
    double e = 0;
    if (level > thr) {
      double lam = 20 * std::log10(level), over = lam - c;
      if (knee <= 0.000001)
        e = std::min(c - lam, 0.0);
      else if (over <= -knee / 2)
        e = 0;
      else if (over >= knee / 2)
        e = -over;
      else
        e = -(over + knee / 2) * (over + knee / 2) / (2 * knee);
    }
    ++t;
    auto push = [&](std::deque<std::pair<long long, double>>& q, int span) {
      while (!q.empty() && q.back().second >= e) q.pop_back();
      q.push_back({t, e});
      while (q.front().first < t - span) q.pop_front();
      return q.front().second;
    };
    const double ew = push(queue, window);
    if (release_frames > 0) {
      // The main stage: a quick release for transients, and a slow state
      // that charges towards the reduction held over the long hold and
      // recovers in the release time; the deeper of the two counts.
      const double hl = push(long_queue, hold);
      const double cf = std::exp(-1 / (release_frames * 0.04)), cc = std::exp(-1 / (release_frames * 8));
      const double cs = std::exp(-1 / release_frames), step = 5.0 / rate;
      state = std::min(ew, state * cf + ew * (1 - cf));
      if (hl < slow)
        slow = std::max(hl, std::min(slow * cc + hl * (1 - cc), slow - step));
      else
        slow = slow * cs + hl * (1 - cs);
    } else {
      state = ew < state ? ew : ew + (state - ew) * guard_rc;
    }
    const double m = std::pow(10.0, std::min(state, slow) / 20);
    sum += m - ring[ri];
    ring[ri] = m;
    ri = (ri + 1) % (window + 1);
    if (++resum >= 8192) {
      resum = 0;
      sum = 0;
      for (int i = 0; i <= window; ++i) sum += ring[i];
    }
    double avg = std::min(sum / (window + 1), 1.0);
    int delay = lookahead - window;
    if (delay > 0) {
      int len = int(gdelay.size());
      gdelay[gi] = avg;
      avg = gdelay[(gi - delay + len) % len];
      gi = (gi + 1) % len;
    }
    last = avg;
    return avg;
  }
  double delay(double s) {
    double d = audio[ai];
    audio[ai] = s;
    ai = (ai + 1) % int(audio.size());
    return d;
  }
};

struct RefRack {
  double rate;
  fx::Params p;
  bool snapped = false;
  int L, L1, lat;
  RefStage main[2], guard[2];
  std::vector<double> raw[2];
  int rawi = 0;
  double gain[2], ceil[2], mix[2], act[2], link, out;
  struct Hp {
    double f = 0, b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  } hp[2];

  explicit RefRack(double r, const fx::Params& params) : rate(r), p(params) { init(); }
  int attack_req(int c) {
    long a = std::lround(double(fx::attack_ms(p.knob[7 * c + 2])) * 0.001 * rate);
    return a < 1 ? 1 : (a > L ? L : int(a));
  }
  double hp_target(int c) { return fx::schpf_hz(p.knob[7 * c + 5]); }
  void retune(int c) {
    Hp& h = hp[c];
    double f = hp_target(c);
    if (std::fabs(f - h.f) < 0.01) return;
    if (f > 0) {
      double w = 2 * M_PI * f / rate, al = std::sin(w) / 1.4142, cw = std::cos(w), a0 = 1 + al;
      h.b0 = h.b2 = (1 + cw) / 2 / a0;
      h.b1 = -(1 + cw) / a0;
      h.a1 = -2 * cw / a0;
      h.a2 = (1 - al) / a0;
      if (h.f <= 0) h.x1 = h.x2 = h.y1 = h.y2 = 0;
    }
    h.f = f;
  }
  void snap() {
    for (int c = 0; c < 2; ++c) {
      gain[c] = std::pow(10.0, fx::gain_db(p.knob[7 * c]) / 20);
      ceil[c] = fx::ceiling_db(p.knob[7 * c + 1]);
      mix[c] = clamp01(p.knob[7 * c + 6]);
      act[c] = (c ? p.bypass_r : p.bypass_l) ? 0 : 1;
      retune(c);
    }
    link = clamp01(p.knob[fx::kKnobLink]);
    out = fx::output_gain(p.knob[fx::kKnobOutput]);
  }
  void init() {
    L = std::max(1L, std::lround(0.01 * rate));
    L1 = std::max(1L, std::lround(0.001 * rate));
    lat = L + L1 + 2 * (fx::kernels::kCentre + kHold);
    for (int c = 0; c < 2; ++c) {
      main[c].init(L, attack_req(c), 2 * L);
      guard[c].init(L1, L1, L1);
      raw[c].assign(lat, 0.0);
      hp[c] = Hp();
    }
    rawi = 0;
    snap();
  }
  void process(float* f, int n) {
    const int chunk = std::max(64, int(rate / 100));
    for (int done = 0; done < n; done += chunk) block(f + 2 * done, std::min(chunk, n - done));
  }
  void block(float* f, int n) {
    if (!snapped) {
      snap();
      snapped = true;
    }
    const double k15 = 1 - std::exp(-32 / (0.015 * rate)), k30 = 1 - std::exp(-32 / (0.03 * rate));
    for (int s0 = 0; s0 < n; s0 += 32) {
      const int m = std::min(32, n - s0);
      double pg[2], pc[2], pm[2], pa[2], thr1[2], thr2[2], knee[2], rc[2];
      for (int c = 0; c < 2; ++c) {
        pg[c] = gain[c], pc[c] = ceil[c], pm[c] = mix[c], pa[c] = act[c];
        gain[c] += (std::pow(10.0, fx::gain_db(p.knob[7 * c]) / 20) - gain[c]) * k15;
        ceil[c] += (fx::ceiling_db(p.knob[7 * c + 1]) - ceil[c]) * k15;
        mix[c] += (clamp01(p.knob[7 * c + 6]) - mix[c]) * k15;
        if (!(c ? p.bypass_r : p.bypass_l))
          act[c] += (1 - act[c]) * k30;
        else
          act[c] = act[c] < 0.001 ? 0 : act[c] * (1 - k30);
        knee[c] = fx::knee_db(p.knob[7 * c + 4]);
        double lo = std::min(pc[c], ceil[c]);
        thr1[c] = std::pow(10.0, (lo - knee[c] / 2 - 0.01) / 20);
        thr2[c] = std::pow(10.0, (lo - 0.01) / 20);
        rc[c] = double(fx::release_ms(p.knob[7 * c + 3])) * 0.001 * rate;
        main[c].ask(attack_req(c));
      }
      const double pl = link, po = out;
      link += (clamp01(p.knob[fx::kKnobLink]) - link) * k15;
      out += (fx::output_gain(p.knob[fx::kKnobOutput]) - out) * k15;
      for (int c = 0; c < 2; ++c) retune(c);
      const double grc = std::exp(-1 / (0.05 * rate));
      for (int i = 1; i <= m; ++i) {
        const double w = double(i) / m;
        float* fr = f + 2 * (s0 + i - 1);
        double s[2], cc[2], lv[2], g1[2], d[2], y[2], lv2[2];
        for (int c = 0; c < 2; ++c) {
          s[c] = (pg[c] + (gain[c] - pg[c]) * w) * fr[c];
          cc[c] = pc[c] + (ceil[c] - pc[c]) * w;
          double v = s[c];
          if (hp[c].f > 0) {
            Hp& h = hp[c];
            v = h.b0 * s[c] + h.b1 * h.x1 + h.b2 * h.x2 - h.a1 * h.y1 - h.a2 * h.y2;
            h.x2 = h.x1, h.x1 = s[c], h.y2 = h.y1, h.y1 = v;
          }
          lv[c] = main[c].detect(v, p.true_peak);
        }
        const double lk = pl + (link - pl) * w;
        double h = std::max(lv[0], lv[1]);
        for (int c = 0; c < 2; ++c) {
          g1[c] = main[c].gain(lv[c] + (h - lv[c]) * lk, cc[c], knee[c], thr1[c], rc[c], 0, rate);
          d[c] = main[c].delay(s[c]);
          const double mx = pm[c] + (mix[c] - pm[c]) * w;
          y[c] = mx * (d[c] * g1[c] - d[c]) + d[c];
          lv2[c] = guard[c].detect(y[c], p.true_peak);
        }
        h = std::max(lv2[0], lv2[1]);
        for (int c = 0; c < 2; ++c) {
          const double g2 = guard[c].gain(lv2[c] + (h - lv2[c]) * lk, cc[c], 0, thr2[c], 0, grc, rate);
          const double z = guard[c].delay(y[c]) * g2;
          const double r = raw[c][rawi];
          raw[c][rawi] = fr[c];
          const double a = pa[c] + (act[c] - pa[c]) * w;
          double o = std::clamp((z - r) * a + r, -0.9886, 0.9886);
          fr[c] = float(o * (po + (out - po) * w));
        }
        rawi = (rawi + 1) % lat;
      }
    }
  }
};

fx::Params setting(double gain_db, double ceiling_db, double attack_ms, double release_ms, double knee_db,
                   double hp_hz, double mix, double link, bool tp) {
  return fx::params_of({gain_db, ceiling_db, attack_ms, release_ms, knee_db, hp_hz, mix, link, tp});
}

// Clicks, noise and bass bursts, louder on the left, times level.
std::vector<float> material(int frames, double rate, uint32_t seed, double level) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> n(0, 0.15);
  std::vector<float> s(2 * frames);
  for (int i = 0; i < frames; ++i) {
    const double t = i / rate;
    const double bass = std::fmod(t, 0.25) < 0.05 ? 0.9 * std::sin(2 * M_PI * 60 * t) : 0;
    const double click = i % 7001 < 2 ? 1.5 : 0;
    s[2 * i] = float(level * (bass + n(gen) + click));
    s[2 * i + 1] = float(level * (0.6 * bass + n(gen) - click));
  }
  return s;
}

struct Change {
  int block;  // before this 480-frame block
  fx::Params params;
};

void expect_same(double rate, const fx::Params& start, const std::vector<Change>& changes, const char* what,
                 double level = 1.0) {
  SCOPED_TRACE(what);
  const int frames = int(rate) * 2;
  std::vector<float> a = material(frames, rate, 17, level), b = a;
  fx::Rack rack;
  rack.set_format(float(rate));
  rack.set_params(start);
  RefRack ref(rate, start);
  const int chunk = 480;
  size_t next = 0;
  for (int blk = 0, done = 0; done < frames; ++blk, done += chunk) {
    if (next < changes.size() && changes[next].block == blk) {
      rack.set_params(changes[next].params);
      ref.p = changes[next].params;
      ++next;
    }
    const int n = std::min(chunk, frames - done);
    rack.process(a.data() + 2 * done, n);
    ref.process(b.data() + 2 * done, n);
  }
  double worst = 0;
  size_t at = 0;
  for (size_t k = 0; k < a.size(); ++k)
    if (std::fabs(a[k] - b[k]) > worst) worst = std::fabs(a[k] - b[k]), at = k;
  EXPECT_LT(worst, 2e-6) << "frame " << at / 2 << " channel " << at % 2;
}

TEST(RackReference, AgreesWithTheFrameByFrameReference) {
  struct Case {
    const char* what;
    double rate;
    fx::Params p;
    double level = 1.0;
  } cases[] = {
      {"sample peak, hard knee", 48000, setting(12, -1, 2, 150, 0, 0, 1, 1, false)},
      {"true peak, soft knee, partial link", 48000, setting(14, -0.3, 1, 60, 0.5, 0, 1, 0.6, true)},
      {"side-chain high-pass, low mix", 48000, setting(18, -3, 3, 80, 2, 150, 0.3, 0.8, true)},
      {"shortest attack and release, widest knee", 48000, setting(24, -6, 0.1, 5, 6, 0, 1, 0, true)},
      {"longest attack and release", 48000, setting(20, -1, 10, 2000, 0, 400, 1, 1, false)},
      {"44.1 kHz, true peak", 44100, setting(12, -1, 2, 150, 1, 60, 1, 1, true)},
      {"96 kHz", 96000, setting(12, -2, 5, 100, 0, 0, 0.7, 0.5, true)},
      // Below the ceiling throughout: the stages pass unity gain on.
      {"nothing to reduce, short attack", 48000, setting(0, -1, 2, 150, 0, 0, 1, 1, true), 0.3},
      {"nothing to reduce, longest attack", 48000, setting(0, -1, 10, 150, 0, 0, 1, 1, false), 0.3},
  };
  for (const auto& c : cases) expect_same(c.rate, c.p, {}, c.what, c.level);
}

TEST(RackReference, AgreesWhileTheKnobsMove) {
  const fx::Params a = setting(12, -1, 0.1, 50, 0, 0, 1, 0.5, true);
  fx::Params b = setting(20, -6, 10, 300, 3, 200, 0.4, 1, true);
  fx::Params bypassed = b;
  bypassed.bypass_l = true;
  fx::Params quiet = a;
  quiet.knob[fx::kKnobOutput] = 0.4f;
  std::vector<Change> changes;
  for (int blk = 3; blk < 140; blk += 7) changes.push_back({blk, (blk / 7) % 2 ? a : b});
  changes.push_back({150, bypassed});
  changes.push_back({170, quiet});
  // True peak off and on again: the detector picks up where the history is.
  fx::Params sample_peak = quiet;
  sample_peak.true_peak = false;
  changes.push_back({180, sample_peak});
  changes.push_back({185, quiet});
  changes.push_back({186, sample_peak});
  changes.push_back({187, quiet});
  expect_same(48000, a, changes, "attack, ceiling, gain, mix, high-pass, bypass, output, true peak");
}

// Quiet material driven into reduction now and then: the envelopes leave
// and re-enter unity gain, with and without a gain delay.
TEST(RackReference, AgreesWhenReductionComesAndGoes) {
  const fx::Params quiet = setting(0, -1, 2, 5, 0, 0, 1, 1, true);
  const fx::Params loud = setting(12, -1, 2, 5, 0, 0, 1, 1, true);
  fx::Params full_window = quiet;
  full_window.knob[2] = full_window.knob[7 + 2] = fx::v_attack(10);
  std::vector<Change> changes;
  for (int blk = 10; blk < 200; blk += 30) {
    changes.push_back({blk, loud});
    changes.push_back({blk + 3, blk < 100 ? quiet : full_window});
  }
  expect_same(48000, quiet, changes, "gain stepping up and down on quiet material", 0.3);
}

}  // namespace
