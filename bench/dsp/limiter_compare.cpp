// limiter_compare: this program's limiter beside the clean open-source
// look-ahead limiters installed from Debian, on the same material at matched
// settings, measured the same way. Run through bench/dsp/limiter_compare.sh.
//
// Settings: ceiling -1 dBTP (true peak on where a limiter has it), release
// 80 ms, attack 1 ms (ours; a peer whose attack is its look-ahead keeps its
// own default), hard knee, channels fully linked, automatic functions off.
// Every limiter runs offline in blocks of 10 ms, interleaved stereo float,
// one fresh instance per case; plugins through LV2 (lilv) or LADSPA (dlopen).
//
// Measures, per case (material x rate x drive):
//   LUFS@-1   integrated loudness (libebur128) minus max(0, true peak + 1):
//             the loudness the output would have if it were lowered to
//             -1 dBTP;
//   TP        output true peak by the BS.1770-4 meter of libebur128 (dBTP);
//   TP16      the 16-fold, 96-tap reconstruction of the self-test (dBTP);
//   pump      RMS of the 2-20 Hz band of the gain curve in dB (so in dB),
//             g = <out, x> / <x, x> over 1 ms frames of both channels, x the
//             driven input delayed by the limiter's latency;
//   octave    the largest change (dB) of an octave band (31.5 Hz-16 kHz) of
//             the level-matched long-term spectrum, output against input;
//   xRT       seconds of audio per second of CPU for that case.
// Tones (48 kHz, driven 6 dB into the ceiling): THD+N (residual of a
// least-squares fit of the tone and DC, worse channel) of 30 Hz, 50 Hz, 100 Hz,
// 1 kHz and 15 kHz sines, and SMPTE IMD of 60 Hz + 7 kHz at 4:1 (RMS of the
// sidebands 7 kHz +- n 60 Hz, n = 1..4, over the 7 kHz line).
// Speed: the harness's long programme (60 s, +12 dB), median of five runs.
// Hard material: the true-peak tests' kinds, +12 dB into -1, both meters.
#include <dlfcn.h>
#include <ebur128.h>
#include <ladspa.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dsp/presets.h"
#include "dsp/rack.h"
#include "tests/dsp/hard_material.h"
#include "tests/dsp/tone_measure.h"

namespace {

using Signal = std::vector<float>;  // interleaved stereo
constexpr double kPi = 3.14159265358979323846;
constexpr double kCeilingDb = -1.0;
constexpr double kReleaseMs = 80.0;
constexpr double kAttackMs = 1.0;

double db(double a) { return 20 * std::log10(std::max(a, 1e-12)); }
double from_db(double d) { return std::pow(10.0, d / 20); }
double cpu_now() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// ---------------------------------------------------------------------------
// Material
// ---------------------------------------------------------------------------
// The material's free choices. --other takes a second set (other seeds,
// tempo, pitches and sub-bass notes), for checking results on material that
// nothing was tuned on.
struct MaterialChoices {
  uint32_t seed = 0;       // added to every generator's seed
  double step_s = 0.125;   // drums: a sixteenth at 120 bpm
  double pitch = 1.0;      // factor on the tonal parts
  double sub_hz[2] = {36.7, 41.2};
  uint32_t programme_seed = 5;
  double programme_amp = 0.7;
};
MaterialChoices g_material;

struct Rng {
  uint32_t x;
  double next() {  // -1 .. 1
    x = x * 1664525u + 1013904223u;
    return double(x >> 8) * (2.0 / 16777216.0) - 1.0;
  }
};

void normalise(Signal& s) {
  double p = 0;
  for (float v : s) p = std::max(p, double(std::fabs(v)));
  if (p > 0)
    for (float& v : s) v = float(v / p);
}

// The programme of the self-test and of the peer harness (clicks, smoothed
// noise, 55 Hz bursts), not normalised: its clicks reach 1.8.
Signal programme(double seconds, uint32_t seed, double a, int rate) {
  const long n = std::lround(seconds * rate);
  Signal s(2 * n);
  uint32_t x = seed;
  double nl = 0, nr = 0;
  for (long i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    const double k = (i % 12001) <= 2 ? 1.8 : 0.0;
    x = x * 1664525u + 1013904223u;
    nl += 0.2 * (double(x >> 8) * (1.0 / 8388608.0) - 1 - nl);
    x = x * 1664525u + 1013904223u;
    nr += 0.2 * (double(x >> 8) * (1.0 / 8388608.0) - 1 - nr);
    const double b = std::fmod(t, 0.5) < 0.06 ? 1.6 * std::sin(2 * kPi * 55 * t) : 0.0;
    s[2 * i] = float((b + nl) * a + k);
    s[2 * i + 1] = float((1.3 * nr + b) * a - k);
  }
  return s;
}

// A one-pole low-pass, for shaping noise and saws.
struct OnePole {
  double a = 0, y = 0;
  OnePole(double hz, int rate) : a(1 - std::exp(-2 * kPi * hz / rate)) {}
  double run(double x) { return y += a * (x - y); }
};

// A two-pole resonator (formant), unity gain at its centre roughly.
struct Resonator {
  double b0, a1, a2, y1 = 0, y2 = 0;
  Resonator(double hz, double bw, int rate) {
    const double r = std::exp(-kPi * bw / rate);
    a1 = 2 * r * std::cos(2 * kPi * hz / rate);
    a2 = -r * r;
    b0 = 1 - r;
  }
  double run(double x) {
    const double y = b0 * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Drums with sharp transients and bass: kick, snare, hats and a saw bass
// line at 120 bpm.
Signal drums(int rate) {
  const long n = 8L * rate;
  Signal s(2 * n);
  Rng g{11 + g_material.seed};
  OnePole bass_lp(320, rate), hat_lp(7000, rate);
  double phase_b = 0;
  const double step = g_material.step_s;  // sixteenths
  for (long i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    const int st = int(t / step);
    const double ts = t - st * step;
    const int in_bar = st % 16;
    // Kick on 1, the "and" of 2, and 3.
    double kick = 0;
    const int kicks[] = {0, 6, 8};
    for (int k : kicks) {
      const double tk = t - (st - in_bar + k) * step;
      // A sine falling from 165 to 45 Hz (the phase is the integral).
      if (tk >= 0 && tk < 0.4)
        kick += std::sin(2 * kPi * (45 * tk + 120 * 0.03 * (1 - std::exp(-tk / 0.03)))) * std::exp(-tk / 0.18);
    }
    const double nz_l = g.next(), nz_r = g.next();
    double snare = 0;
    if (in_bar == 4 || in_bar == 12)
      snare = (0.7 * nz_l + 0.5 * std::sin(2 * kPi * 190 * ts)) * std::exp(-ts / 0.06);
    const double hat_env = std::exp(-ts / 0.015) * (in_bar % 2 ? 0.25 : 0.4);
    const double hl = nz_l - hat_lp.run(nz_l);
    const double notes[] = {55.0, 55.0, 73.42, 65.41};
    const double fb = notes[(st / 8) % 4] * g_material.pitch;
    phase_b += fb / rate;
    phase_b -= std::floor(phase_b);
    const double bass = bass_lp.run(2 * phase_b - 1) * 0.9;
    s[2 * i] = float(kick + 0.8 * snare + hat_env * hl + bass);
    s[2 * i + 1] = float(kick + 0.8 * snare + hat_env * (nz_r - hl) * 0.7 + bass);
  }
  normalise(s);
  return s;
}

// Speech with plosives: voiced syllables (a pulse train through three
// formants with moving pitch), plosive bursts with a low thump, pauses.
Signal speech(int rate) {
  const long n = 8L * rate;
  Signal s(2 * n, 0.0f);
  Rng g{23 + g_material.seed};
  const double formants[][3] = {{700, 1220, 2600}, {300, 2300, 3000}, {500, 1000, 2500}, {400, 1900, 2550}};
  long i = 0;
  int syl = 0;
  while (i < n) {
    const long len = long((0.14 + 0.08 * ((syl * 7) % 5) / 4.0) * rate);
    const bool plosive = syl % 3 == 0;
    const auto& f = formants[syl % 4];
    Resonator r1(f[0], 90, rate), r2(f[1], 110, rate), r3(f[2], 170, rate);
    double ph = 0;
    for (long k = 0; k < len && i + k < n; ++k) {
      const double tk = double(k) / rate;
      double v = 0;
      if (plosive && tk < 0.012) {
        // The burst and the pop of air on the microphone.
        v += 0.6 * g.next() * std::exp(-tk / 0.004);
        v += 1.4 * std::sin(2 * kPi * 70 * tk) * std::exp(-tk / 0.01);
      }
      const double f0 = (110 + 40 * std::sin(2 * kPi * 1.3 * (double(i + k) / rate)) + 10 * (syl % 3)) * g_material.pitch;
      ph += f0 / rate;
      double pulse = 0;
      if (ph >= 1) {
        ph -= 1;
        pulse = 1;
      }
      const double env = std::sin(kPi * std::min(1.0, double(k) / len));
      const double voiced = r1.run(pulse) * 3 + r2.run(pulse) * 1.5 + r3.run(pulse) * 0.7;
      v += voiced * env;
      s[2 * (i + k)] = s[2 * (i + k) + 1] = float(v);
    }
    i += len;
    ++syl;
    if (syl % 4 == 0) i += long(0.18 * rate);  // a pause between words
  }
  normalise(s);
  return s;
}

// Music with a sustained kick and sub bass: long 808-like kicks, a 41 Hz
// sub line and a detuned saw pad.
Signal sustained(int rate) {
  const long n = 8L * rate;
  Signal s(2 * n);
  OnePole pad_l(1800, rate), pad_r(1800, rate);
  double ph[6] = {}, sub_ph = 0;
  const double pad_f[6] = {220.0, 220.7, 277.2, 276.5, 329.6, 330.4};
  for (long i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    const double tb = std::fmod(t, 1.0);
    const double kick = std::sin(2 * kPi * (50 * tb + 80 * 0.02 * (1 - std::exp(-tb / 0.02)))) * std::exp(-tb / 0.5);
    const double sub_f = g_material.sub_hz[int(t / 2) % 2];
    sub_ph += sub_f / rate;
    const double sub = 0.6 * std::sin(2 * kPi * sub_ph);
    double l = 0, r = 0;
    for (int k = 0; k < 6; ++k) {
      ph[k] += pad_f[k] * g_material.pitch / rate;
      ph[k] -= std::floor(ph[k]);
      (k % 2 ? r : l) += 2 * ph[k] - 1;
    }
    const double pl = pad_l.run(l) * 0.25, pr = pad_r.run(r) * 0.25;
    s[2 * i] = float(kick + sub + pl);
    s[2 * i + 1] = float(kick + sub + pr);
  }
  normalise(s);
  return s;
}

// A dynamic orchestral-like passage: a string chord swelling from far below
// to full, a sudden piano, a tutti hit with timpani and a brass swell.
Signal orchestral(int rate) {
  const long n = 10L * rate;
  Signal s(2 * n);
  Rng g{31 + g_material.seed};
  OnePole str_l(2500, rate), str_r(2500, rate), brass_lp(1500, rate), timp_lp(400, rate);
  const double chord[] = {130.8, 196.0, 261.6, 329.6, 392.0, 523.3};
  double ph[12] = {}, brass_ph = 0;
  for (long i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    double env;
    if (t < 5) env = from_db(-30 + 30 * t / 5);      // crescendo
    else if (t < 6.5) env = from_db(-24);            // subito piano
    else env = 1.0;                                   // tutti
    double l = 0, r = 0;
    for (int k = 0; k < 12; ++k) {
      const double f = chord[k % 6] * g_material.pitch * (1 + (k < 6 ? 0.002 : -0.002) + 0.003 * std::sin(2 * kPi * 5.5 * t + k));
      ph[k] += f / rate;
      ph[k] -= std::floor(ph[k]);
      (k < 6 ? l : r) += 2 * ph[k] - 1;
    }
    double v_l = str_l.run(l) * 0.2 * env, v_r = str_r.run(r) * 0.2 * env;
    if (t >= 6.5) {
      const double tt = t - 6.5;
      const double tb = std::fmod(tt, 0.75);
      const double timp = (timp_lp.run(g.next()) * 2 + std::sin(2 * kPi * 65 * tb)) * std::exp(-tb / 0.35);
      brass_ph += 98.0 / rate;
      brass_ph -= std::floor(brass_ph);
      const double brass = brass_lp.run(2 * brass_ph - 1) * std::min(1.0, tt / 2.5) * 0.6;
      v_l += timp + brass;
      v_r += timp + 0.8 * brass;
    }
    s[2 * i] = float(v_l);
    s[2 * i + 1] = float(v_r);
  }
  normalise(s);
  return s;
}

Signal sine_pair(int rate, double seconds, double f1, double a1, double f2, double a2) {
  const long n = std::lround(seconds * rate);
  Signal s(2 * n);
  for (long i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    s[2 * i] = s[2 * i + 1] = float(a1 * std::sin(2 * kPi * f1 * t) + a2 * std::sin(2 * kPi * f2 * t));
  }
  return s;
}

// ---------------------------------------------------------------------------
// Limiters
// ---------------------------------------------------------------------------
struct Limiter {
  virtual ~Limiter() = default;
  // A fresh instance at this rate driven by drive_db into the ceiling.
  virtual void start(int rate, double drive_db, int max_block) = 0;
  virtual void process(float* io, int frames) = 0;  // interleaved stereo, in place
  virtual void stop() = 0;
  double pregain = 1;  // applied by the host (peers without an input gain)
};

struct Brimwall : Limiter {
  bool tp;
  std::unique_ptr<fx::Rack> rack;
  explicit Brimwall(bool true_peak) : tp(true_peak) {}
  void start(int rate, double drive_db, int) override {
    rack = std::make_unique<fx::Rack>();
    rack->set_format(float(rate));
    rack->set_params(fx::params_of({drive_db, kCeilingDb, kAttackMs, kReleaseMs, 0, 0, 1, 1, tp}));
  }
  void process(float* io, int n) override { rack->process(io, n); }
  void stop() override { rack.reset(); }
};

// Control values are set by a function of (rate, drive) so that a drive in
// dB can become a linear factor where the plugin wants one.
using Controls = std::vector<std::pair<std::string, std::function<float(double drive_db)>>>;

std::string norm(const std::string& s) {
  std::string o;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c))) o += char(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

struct Ladspa : Limiter {
  const LADSPA_Descriptor* d = nullptr;
  LADSPA_Handle h = nullptr;
  Controls controls;
  bool host_drive;
  std::vector<float> ctl;
  std::vector<int> ain, aout;
  std::vector<std::vector<float>> bufs;
  Ladspa(const std::string& lib, const std::string& label, Controls c, bool host_applies_drive)
      : controls(std::move(c)), host_drive(host_applies_drive) {
    void* so = dlopen(("/usr/lib/ladspa/" + lib).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!so) return;
    auto fn = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(so, "ladspa_descriptor"));
    for (unsigned long i = 0; fn && (d = fn(i)); ++i)
      if (label == d->Label) break;
  }
  bool ok() const { return d != nullptr; }
  void start(int rate, double drive_db, int max_block) override {
    h = d->instantiate(d, static_cast<unsigned long>(rate));
    ctl.assign(d->PortCount, 0.0f);
    ain.clear();
    aout.clear();
    bufs.assign(d->PortCount, std::vector<float>(max_block));
    for (unsigned long p = 0; p < d->PortCount; ++p) {
      const auto pd = d->PortDescriptors[p];
      if (LADSPA_IS_PORT_AUDIO(pd)) {
        (LADSPA_IS_PORT_INPUT(pd) ? ain : aout).push_back(int(p));
        d->connect_port(h, p, bufs[p].data());
        continue;
      }
      const auto& r = d->PortRangeHints[p];
      ctl[p] = LADSPA_IS_HINT_BOUNDED_BELOW(r.HintDescriptor) ? r.LowerBound : 0.0f;
      for (auto& [name, value] : controls)
        if (norm(d->PortNames[p]).rfind(norm(name), 0) == 0) ctl[p] = value(drive_db);
      d->connect_port(h, p, &ctl[p]);
    }
    pregain = host_drive ? from_db(drive_db) : 1.0;
    if (d->activate) d->activate(h);
  }
  void process(float* io, int n) override {
    float* l = bufs[ain[0]].data();
    float* r = bufs[ain[1]].data();
    for (int i = 0; i < n; ++i) l[i] = io[2 * i], r[i] = io[2 * i + 1];
    d->run(h, static_cast<unsigned long>(n));
    const float* ol = bufs[aout[0]].data();
    const float* orr = bufs[aout[1]].data();
    for (int i = 0; i < n; ++i) io[2 * i] = ol[i], io[2 * i + 1] = orr[i];
  }
  void stop() override {
    if (d->deactivate) d->deactivate(h);
    d->cleanup(h);
  }
};

std::map<std::string, LV2_URID>& uri_table() {
  static std::map<std::string, LV2_URID> m;
  return m;
}
LV2_URID map_uri(LV2_URID_Map_Handle, const char* uri) {
  auto& m = uri_table();
  auto it = m.find(uri);
  if (it != m.end()) return it->second;
  const LV2_URID id = LV2_URID(m.size() + 1);
  m[uri] = id;
  return id;
}

struct Lv2 : Limiter {
  LilvWorld* world = nullptr;
  const LilvPlugin* plug = nullptr;
  LilvInstance* inst = nullptr;
  Controls controls;
  enum Kind { kAudioIn, kAudioOut, kCtlIn, kCtlOut, kAtom, kOther };
  std::vector<Kind> kind;
  std::vector<std::string> sym;
  std::vector<float> ctl, defaults;
  std::vector<int> ain, aout;
  std::vector<std::vector<float>> bufs;
  std::vector<std::vector<uint64_t>> atoms;
  LV2_URID_Map map{nullptr, map_uri};
  int32_t blk_min = 1, blk_max = 4096;
  float srate = 48000;
  std::vector<LV2_Options_Option> opts;
  LV2_Feature f_map{LV2_URID__map, &map}, f_opts{LV2_OPTIONS__options, nullptr},
      f_bounded{LV2_BUF_SIZE__boundedBlockLength, nullptr};

  Lv2(LilvWorld* w, const std::string& uri, Controls c) : world(w), controls(std::move(c)) {
    LilvNode* u = lilv_new_uri(world, uri.c_str());
    plug = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), u);
    lilv_node_free(u);
    if (!plug) return;
    const uint32_t np = lilv_plugin_get_num_ports(plug);
    kind.assign(np, kOther);
    sym.resize(np);
    std::vector<float> mins(np), maxs(np);
    defaults.resize(np);
    lilv_plugin_get_port_ranges_float(plug, mins.data(), maxs.data(), defaults.data());
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    for (uint32_t p = 0; p < np; ++p) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plug, p);
      sym[p] = lilv_node_as_string(lilv_port_get_symbol(plug, port));
      const bool in = lilv_port_is_a(plug, port, input);
      if (lilv_port_is_a(plug, port, audio)) {
        if ((in ? ain : aout).size() < 2) {
          kind[p] = in ? kAudioIn : kAudioOut;
          (in ? ain : aout).push_back(int(p));
        }
      } else if (lilv_port_is_a(plug, port, control)) {
        kind[p] = in ? kCtlIn : kCtlOut;
        if (std::isnan(defaults[p])) defaults[p] = std::isnan(mins[p]) ? 0.0f : mins[p];
      } else if (lilv_port_is_a(plug, port, atom)) {
        kind[p] = kAtom;
      }
    }
    for (LilvNode* nd : {audio, control, atom, input}) lilv_node_free(nd);
  }
  bool ok() const { return plug != nullptr && ain.size() == 2 && aout.size() == 2; }
  void start(int rate, double drive_db, int max_block) override {
    srate = float(rate);
    blk_max = max_block;
    const LV2_URID t_int = map_uri(nullptr, LV2_ATOM__Int), t_float = map_uri(nullptr, LV2_ATOM__Float);
    opts = {{LV2_OPTIONS_INSTANCE, 0, map_uri(nullptr, LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), t_int, &blk_min},
            {LV2_OPTIONS_INSTANCE, 0, map_uri(nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), t_int, &blk_max},
            {LV2_OPTIONS_INSTANCE, 0, map_uri(nullptr, "http://lv2plug.in/ns/ext/parameters#sampleRate"),
             sizeof(float), t_float, &srate},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    f_opts.data = opts.data();
    const LV2_Feature* feats[] = {&f_map, &f_opts, &f_bounded, nullptr};
    inst = lilv_plugin_instantiate(plug, rate, feats);
    const size_t np = kind.size();
    ctl = defaults;
    bufs.assign(np, std::vector<float>(max_block));
    atoms.assign(np, std::vector<uint64_t>(1024));
    for (size_t p = 0; p < np; ++p) {
      for (auto& [name, value] : controls)
        if (sym[p] == name) ctl[p] = value(drive_db);
      switch (kind[p]) {
        case kCtlIn:
        case kCtlOut: lilv_instance_connect_port(inst, uint32_t(p), &ctl[p]); break;
        case kAtom: {
          auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atoms[p].data());
          seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
          seq->atom.type = map_uri(nullptr, LV2_ATOM__Sequence);
          lilv_instance_connect_port(inst, uint32_t(p), atoms[p].data());
          break;
        }
        default: lilv_instance_connect_port(inst, uint32_t(p), bufs[p].data());
      }
    }
    pregain = 1;
    lilv_instance_activate(inst);
  }
  void process(float* io, int n) override {
    float* l = bufs[ain[0]].data();
    float* r = bufs[ain[1]].data();
    for (int i = 0; i < n; ++i) l[i] = io[2 * i], r[i] = io[2 * i + 1];
    lilv_instance_run(inst, uint32_t(n));
    const float* ol = bufs[aout[0]].data();
    const float* orr = bufs[aout[1]].data();
    for (int i = 0; i < n; ++i) io[2 * i] = ol[i], io[2 * i + 1] = orr[i];
  }
  void stop() override {
    lilv_instance_deactivate(inst);
    lilv_instance_free(inst);
  }
};

struct Entry {
  std::string name;
  std::unique_ptr<Limiter> lim;
  bool ours = false;
};

// Runs a limiter over a copy of `in` (the driven input for host-driven
// peers); returns the output and the CPU seconds of the processing.
Signal run(Limiter& l, const Signal& in, int rate, double drive_db, double* cpu_s = nullptr) {
  const int block = rate / 100;
  l.start(rate, drive_db, block);
  Signal io = in;
  if (l.pregain != 1)
    for (float& v : io) v = float(v * l.pregain);
  const long frames = long(io.size() / 2);
  const double c0 = cpu_now();
  for (long f = 0; f < frames; f += block) l.process(io.data() + 2 * f, int(std::min<long>(block, frames - f)));
  const double c1 = cpu_now();
  l.stop();
  if (cpu_s) *cpu_s = c1 - c0;
  return io;
}

// ---------------------------------------------------------------------------
// Measures
// ---------------------------------------------------------------------------
// The lag (0..max_lag frames) at which out best matches x, by normalised
// cross-correlation over both channels.
int find_latency(const Signal& x, const Signal& out, int max_lag) {
  const long frames = long(x.size() / 2);
  double best = -2;
  int lag_best = 0;
  for (int lag = 0; lag <= max_lag; ++lag) {
    double xy = 0, yy = 0, xx = 0;
    for (long i = 0; i + lag < frames; ++i)
      for (int c = 0; c < 2; ++c) {
        const double a = x[2 * i + c], b = out[2 * (i + lag) + c];
        xy += a * b, xx += a * a, yy += b * b;
      }
    const double r = xy / std::sqrt(std::max(xx * yy, 1e-30));
    if (r > best) best = r, lag_best = lag;
  }
  return lag_best;
}

struct Loudness {
  double lufs = 0, tp_db = 0;
};
Loudness loudness(const Signal& s, int rate) {
  ebur128_state* st = ebur128_init(2, unsigned(rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_float(st, s.data(), s.size() / 2);
  Loudness r;
  ebur128_loudness_global(st, &r.lufs);
  double tp = 0;
  for (unsigned c = 0; c < 2; ++c) {
    double v = 0;
    ebur128_true_peak(st, c, &v);
    tp = std::max(tp, v);
  }
  r.tp_db = db(tp);
  ebur128_destroy(&st);
  return r;
}

// The self-test's 16-fold reconstruction (hard::reference_true_peak), only
// around frames whose neighbourhood comes within 6 dB of the sample peak: a
// crest between samples never rises 6 dB above the samples near it.
double reference_tp_db(const Signal& s) {
  const double sp = hard::sample_peak(s, 0);
  const long frames = long(s.size() / 2);
  Signal near;
  std::vector<long> starts;
  // Collect the regions and measure each through the reference with its
  // own 48-frame margins.
  double peak = 0;
  long i = 48;
  while (i < frames - 48) {
    if (std::max(std::fabs(s[2 * i]), std::fabs(s[2 * i + 1])) < 0.5 * sp) {
      ++i;
      continue;
    }
    const long a = std::max(0L, i - 8 - 48), b = std::min(frames, i + 8 + 48 + 1);
    Signal part(s.begin() + 2 * a, s.begin() + 2 * b);
    peak = std::max(peak, hard::reference_true_peak(part, 48));
    i += 8;
  }
  return db(peak);
}

void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const auto wl = std::polar(1.0, -2 * kPi / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (size_t j = 0; j < len / 2; ++j, w *= wl) {
        const auto u = a[i + j], v = a[i + j + len / 2] * w;
        a[i + j] = u + v, a[i + j + len / 2] = u - v;
      }
    }
  }
}

// Long-term power spectrum of both channels (Hann, 8192, half overlap).
std::vector<double> spectrum(const Signal& s) {
  constexpr size_t kN = 8192;
  std::vector<double> p(kN / 2 + 1, 0.0);
  const long frames = long(s.size() / 2);
  std::vector<std::complex<double>> a(kN);
  for (long st = 0; st + long(kN) <= frames; st += kN / 2)
    for (int c = 0; c < 2; ++c) {
      for (size_t i = 0; i < kN; ++i) a[i] = s[2 * (st + i) + c] * (0.5 - 0.5 * std::cos(2 * kPi * i / kN));
      fft(a);
      for (size_t i = 0; i <= kN / 2; ++i) p[i] += std::norm(a[i]);
    }
  return p;
}

double octave_change_db(const Signal& x, const Signal& out, int rate) {
  const auto px = spectrum(x), po = spectrum(out);
  const double bin = double(rate) / 8192;
  double tx = 0, to = 0;
  for (size_t i = 0; i < px.size(); ++i)
    if (i * bin >= 22 && i * bin <= 22600) tx += px[i], to += po[i];
  const double offset = 10 * std::log10(to / tx);
  double worst = 0;
  for (double fc = 31.5; fc < 17000; fc *= 2) {
    double bx = 0, bo = 0;
    for (size_t i = 0; i < px.size(); ++i)
      if (i * bin >= fc / std::sqrt(2.0) && i * bin < fc * std::sqrt(2.0)) bx += px[i], bo += po[i];
    if (bx <= 0 || bo <= 0) continue;
    worst = std::max(worst, std::fabs(10 * std::log10(bo / bx) - offset));
  }
  return worst;
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------
struct Case {
  std::string name;
  int rate;
  double drive;
  Signal in;  // undriven
};

struct Row {
  std::vector<double> lufs, tp, tp16, pump, octave, xrt;
};

void print_table(const char* title, const std::vector<Entry>& ls, const std::vector<Case>& cases,
                 const std::vector<Row>& rows, std::vector<double> Row::*field, const char* fmt) {
  std::printf("\n%s\n%-20s", title, "limiter");
  for (const Case& c : cases) std::printf(" %8s", c.name.c_str());
  std::printf("\n%-20s", "");
  for (const Case& c : cases) std::printf(" %4.1fk+%-2.0f", c.rate / 1000.0, c.drive);
  std::printf("\n");
  for (size_t l = 0; l < ls.size(); ++l) {
    std::printf("%-20s", ls[l].name.c_str());
    for (double v : rows[l].*field) std::printf(fmt, v);
    std::printf("\n");
  }
}

// The built-in presets as they stand (their own gain, ceiling and times) on
// the drums, the sustained music and the programme at 48 kHz: loudness at
// their own ceiling, pumping and the reductions' depth, for comparing the
// presets' character before and after a change of the envelope.
void presets_table() {
  const int rate = 48000;
  struct Material {
    const char* name;
    Signal s;
  };
  const Material mats[] = {{"drums", drums(rate)}, {"sustain", sustained(rate)}, {"program", programme(10, 5, 0.7, rate)}};
  std::printf("Built-in presets at 48 kHz: loudness (LUFS) / pumping (dB) on each material\n%-22s", "preset");
  for (const Material& m : mats) std::printf(" %16s", m.name);
  std::printf("\n");
  for (const fx::Preset& p : fx::presets()) {
    std::printf("%-22s", p.key);
    for (const Material& m : mats) {
      fx::Rack rack;
      rack.set_format(float(rate));
      rack.set_params(p.params);
      Signal o = m.s;
      for (long f = 0; f < long(o.size() / 2); f += 480)
        rack.process(o.data() + 2 * f, int(std::min<long>(480, long(o.size() / 2) - f)));
      Signal x = m.s;
      const double g = from_db(fx::gain_db(p.params.knob[fx::kGain]));
      for (float& v : x) v = float(v * g);
      std::printf("  %7.2f / %5.2f", loudness(o, rate).lufs, tone::pumping_db(x, o, rate, rack.latency()));
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int a = 1; a < argc; ++a)
    if (std::strcmp(argv[a], "--presets") == 0) {
      presets_table();
      return 0;
    }
  // --quick: shorter programme and speed run; --ours: this limiter alone
  // (for a first look while tuning); --presets: the built-in presets alone;
  // --other: the second set of material choices.
  bool quick = false, ours_only = false;
  for (int a = 1; a < argc; ++a) {
    const bool is_quick = std::strcmp(argv[a], "--quick") == 0;
    const bool is_ours = std::strcmp(argv[a], "--ours") == 0;
    const bool other = std::strcmp(argv[a], "--other") == 0;
    // An option it does not know is refused, not run past: the test script
    // asks every program of bench/ whether it is a benchmark that way, and
    // a whole comparison takes minutes.
    if (!is_quick && !is_ours && !other) {
      std::fprintf(stderr, "usage: %s [--quick] [--ours] [--other] | --presets\n", argv[0]);
      return 2;
    }
    quick |= is_quick;
    ours_only |= is_ours;
    if (other) {
      g_material.seed = 1000;
      g_material.step_s = 0.107;  // 140 bpm
      g_material.pitch = 1.122;   // two semitones up
      g_material.sub_hz[0] = 32.7, g_material.sub_hz[1] = 49.0;
      g_material.programme_seed = 9, g_material.programme_amp = 0.6;
    }
  }
  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);
  std::vector<Entry> ls;
  ls.push_back({"brimwall", std::make_unique<Brimwall>(true), true});
  auto add_lv2 = [&](const char* name, const char* uri, Controls c) {
    if (ours_only) return;
    auto l = std::make_unique<Lv2>(world, uri, std::move(c));
    if (l->ok()) ls.push_back({name, std::move(l)});
    else std::fprintf(stderr, "limiter_compare: %s is not installed, left out\n", name);
  };
  auto add_ladspa = [&](const char* name, const char* lib, const char* label, Controls c, bool host_drive) {
    if (ours_only) return;
    auto l = std::make_unique<Ladspa>(lib, label, std::move(c), host_drive);
    if (l->ok()) ls.push_back({name, std::move(l)});
    else std::fprintf(stderr, "limiter_compare: %s is not installed, left out\n", name);
  };
  const float rel_s = float(kReleaseMs / 1000);
  add_lv2("x42-dpl tp", "http://gareus.org/oss/lv2/dpl#stereo",
          {{"gain", [](double d) { return float(d); }},
           {"threshold", [](double) { return float(kCeilingDb); }},
           {"release", [=](double) { return rel_s; }},
           {"truepeak", [](double) { return 1.0f; }}});
  for (int ovs : {1, 4})
    add_lv2(ovs == 1 ? "calf ovs1" : "calf ovs4", "http://calf.sourceforge.net/plugins/Limiter",
            {{"level_in", [](double d) { return float(from_db(d)); }},
             {"limit", [](double) { return float(from_db(kCeilingDb)); }},
             {"release", [](double) { return float(kReleaseMs); }},
             {"asc", [](double) { return 0.0f; }},
             {"auto_level", [](double) { return 0.0f; }},
             {"oversampling", [=](double) { return float(ovs); }}});
  add_ladspa("zamaximx2", "ZaMaximX2-ladspa.so", "ZaMaximX2",
             {{"Release", [](double) { return float(kReleaseMs); }},
              {"Output Ceiling", [](double) { return float(kCeilingDb); }},
              {"Threshold", [](double) { return float(kCeilingDb); }}},
             true);
  add_ladspa("swh fast-lookahead", "fast_lookahead_limiter_1913.so", "fastLookaheadLimiter",
             {{"Input gain", [](double d) { return float(d); }},
              {"Limit", [](double) { return float(kCeilingDb); }},
              {"Release time", [=](double) { return rel_s; }}},
             false);

  // The latency of each limiter at each rate, by cross-correlation on
  // quiet programme that no limiter touches.
  std::map<std::pair<size_t, int>, int> lat;
  for (int rate : {44100, 48000}) {
    Signal probe = programme(2, 7, 0.6, rate);
    for (float& v : probe) v *= 0.02f;
    for (size_t l = 0; l < ls.size(); ++l) {
      Signal o = run(*ls[l].lim, probe, rate, 6);
      Signal x = probe;
      for (float& v : x) v = float(v * from_db(6));
      lat[{l, rate}] = find_latency(x, o, 2400);
    }
  }

  std::vector<Case> cases;
  for (double drive : {6.0, 12.0})
    for (int rate : {44100, 48000}) {
      cases.push_back({"program", rate, drive, programme(quick ? 4 : 10, g_material.programme_seed, g_material.programme_amp, rate)});
      cases.push_back({"drums", rate, drive, drums(rate)});
      cases.push_back({"speech", rate, drive, speech(rate)});
      cases.push_back({"sustain", rate, drive, sustained(rate)});
      cases.push_back({"orchestra", rate, drive, orchestral(rate)});
    }
  std::vector<Row> rows(ls.size());
  for (const Case& c : cases) {
    Signal x = c.in;
    for (float& v : x) v = float(v * from_db(c.drive));
    for (size_t l = 0; l < ls.size(); ++l) {
      double cpu = 0;
      const Signal o = run(*ls[l].lim, c.in, c.rate, c.drive, &cpu);
      const Loudness ld = loudness(o, c.rate);
      Row& r = rows[l];
      r.lufs.push_back(ld.lufs - std::max(0.0, ld.tp_db - kCeilingDb));
      r.tp.push_back(ld.tp_db);
      r.tp16.push_back(reference_tp_db(o));
      r.pump.push_back(tone::pumping_db(x, o, c.rate, lat[{l, c.rate}]));
      r.octave.push_back(octave_change_db(x, o, c.rate));
      r.xrt.push_back(double(c.in.size() / 2) / c.rate / std::max(cpu, 1e-9));
    }
  }
  std::printf("Matched settings: ceiling %.0f dBTP, release %.0f ms, attack %.0f ms (ours), hard knee, link 100 %%\n",
              kCeilingDb, kReleaseMs, kAttackMs);
  std::printf("latency (frames, 44.1k/48k):");
  for (size_t l = 0; l < ls.size(); ++l)
    std::printf("  %s %d/%d", ls[l].name.c_str(), lat[{l, 44100}], lat[{l, 48000}]);
  std::printf("\n");
  print_table("Loudness at -1 dBTP (LUFS, higher is louder)", ls, cases, rows, &Row::lufs, " %8.2f");
  print_table("Output true peak, BS.1770-4 (dBTP)", ls, cases, rows, &Row::tp, " %8.2f");
  print_table("Output true peak, 16-fold reference (dBTP)", ls, cases, rows, &Row::tp16, " %8.2f");
  print_table("Pumping: 2-20 Hz band of the gain curve (dB RMS, lower is steadier)", ls, cases, rows, &Row::pump,
              " %8.2f");
  print_table("Largest octave-band change of the level-matched spectrum (dB)", ls, cases, rows, &Row::octave,
              " %8.2f");
  print_table("Speed (x real time)", ls, cases, rows, &Row::xrt, " %8.0f");

  // Where ours stands against every clean peer, column by column.
  int louder = 0, steadier = 0;
  for (size_t k = 0; k < cases.size(); ++k) {
    bool lw = true, sw = true;
    for (size_t l = 1; l < ls.size(); ++l) {
      lw = lw && rows[0].lufs[k] > rows[l].lufs[k];
      sw = sw && rows[0].pump[k] < rows[l].pump[k];
    }
    louder += lw, steadier += sw;
  }
  std::printf("\ncolumns where brimwall is louder at -1 dBTP than every peer: %d of %zu\n", louder, cases.size());
  std::printf("columns where brimwall pumps less than every peer: %d of %zu\n", steadier, cases.size());

  // Tones at 48 kHz, driven 6 dB into the ceiling.
  const int rate = 48000;
  const double peak = from_db(kCeilingDb + 6);
  struct Tone {
    const char* name;
    double f1, a1, f2, a2;
  };
  const Tone tones[] = {{"THD+N 30 Hz", 30, peak, 0, 0},
                        {"THD+N 50 Hz", 50, peak, 0, 0},
                        {"THD+N 100 Hz", 100, peak, 0, 0},
                        {"THD+N 1 kHz", 1000, peak, 0, 0},
                        {"THD+N 15 kHz", 15000, peak, 0, 0},
                        {"SMPTE IMD %", 60, peak * 0.8, 7000, peak * 0.2}};
  std::printf("\nTones at 48 kHz driven 6 dB into the ceiling (THD+N dB, IMD %%)\n%-20s", "limiter");
  for (const Tone& t : tones) std::printf(" %13s", t.name);
  std::printf("\n");
  for (size_t l = 0; l < ls.size(); ++l) {
    std::printf("%-20s", ls[l].name.c_str());
    for (const Tone& t : tones) {
      const Signal in = sine_pair(rate, 3, t.f1, t.a1 / from_db(6), t.f2, t.a2 / from_db(6));
      const Signal o = run(*ls[l].lim, in, rate, 6);
      if (t.f2 > 0)
        std::printf(" %13.4f", tone::imd_percent(o, rate, t.f1, t.f2, rate * 3 / 2));
      else
        std::printf(" %13.1f", tone::thdn_db(o, rate, t.f1, rate * 3 / 2, rate * 5 / 2));
    }
    std::printf("\n");
  }

  // Hard material of the true-peak tests, +12 dB into the ceiling.
  std::printf("\nHard material, +12 dB into -1 dBTP: largest true peak over all kinds at 44.1 and 48 kHz\n");
  for (size_t l = 0; l < ls.size(); ++l) {
    double tp = -300, tp16 = -300;
    for (int r : {44100, 48000})
      for (hard::Kind k : hard::kKinds) {
        Signal in = hard::make(k, r, 1.0);
        for (float& v : in) v *= float(from_db(kCeilingDb));
        const Signal o = run(*ls[l].lim, in, r, 12);
        tp = std::max(tp, loudness(o, r).tp_db);
        tp16 = std::max(tp16, reference_tp_db(o));
      }
    std::printf("%-20s BS.1770-4 %+6.2f dBTP   16-fold %+6.2f dBTP\n", ls[l].name.c_str(), tp, tp16);
  }

  // Speed on the harness's long programme: 60 s, +12 dB, median of five.
  std::printf("\nSpeed on 60 s of programme at +12 dB, 48 kHz (x real time, median of 5)\n");
  const Signal lp = programme(quick ? 10 : 60, 1, 0.5, rate);
  auto speed = [&](Limiter& l) {
    std::vector<double> v;
    for (int k = 0; k < 6; ++k) {
      double cpu = 0;
      run(l, lp, rate, 12, &cpu);
      if (k > 0) v.push_back(double(lp.size() / 2) / rate / cpu);
    }
    std::sort(v.begin(), v.end());
    return v[2];
  };
  Brimwall ours_off(false);
  const double s_off = speed(ours_off), s_on = speed(*ls[0].lim);
  std::printf("%-20s %8.0f\n%-20s %8.0f\n", "brimwall tp off", s_off, "brimwall tp on", s_on);
  double x42_on = 0;
  for (size_t l = 1; l < ls.size(); ++l) {
    const double s = speed(*ls[l].lim);
    if (ls[l].name == "x42-dpl tp") x42_on = s;
    std::printf("%-20s %8.0f\n", ls[l].name.c_str(), s);
  }
  Lv2 x42_off(world, "http://gareus.org/oss/lv2/dpl#stereo",
              {{"gain", [](double d) { return float(d); }},
               {"threshold", [](double) { return float(kCeilingDb); }},
               {"release", [=](double) { return rel_s; }},
               {"truepeak", [](double) { return 0.0f; }}});
  if (!ours_only && x42_off.ok()) {
    const double s = speed(x42_off);
    std::printf("%-20s %8.0f\n", "x42-dpl tp off", s);
    std::printf("ratios: tp off %.2fx x42-dpl tp off; tp on %.2fx x42-dpl tp on\n", s_off / s, s_on / x42_on);
  }
  ls.clear();
  lilv_world_free(world);
  return 0;
}
