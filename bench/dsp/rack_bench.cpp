// fx::Rack::process at 48 kHz stereo in 480-frame blocks (the audio engine's
// fragment): true peak off and on on hard-driven programme-like material,
// and true peak on on the hard material of the true-peak tests (a second of
// each kind, driven 12 dB into -1 dBFS). Reports µs per block and "xRT"
// (seconds of audio per second of CPU).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/presets.h"
#include "dsp/rack.h"
#include "tests/dsp/hard_material.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 480;

// Ten seconds of clicks, smoothed noise and bass bursts, so that both stages
// work and the detection is never idle.
std::vector<float> material() {
  const int frames = 10 * kRate;
  std::vector<float> s(2 * frames);
  uint32_t x = 1;
  double nl = 0, nr = 0;
  for (int i = 0; i < frames; ++i) {
    const double t = double(i) / kRate;
    x = x * 1664525u + 1013904223u;
    nl += 0.2 * (double(x >> 8) / 8388608.0 - 1 - nl);
    x = x * 1664525u + 1013904223u;
    nr += 0.2 * (double(x >> 8) / 8388608.0 - 1 - nr);
    const double k = (i % 12001) <= 2 ? 1.8 : 0.0;
    const double b = std::fmod(t, 0.5) < 0.06 ? 1.6 * std::sin(2 * M_PI * 55 * t) : 0.0;
    s[2 * i] = float((b + nl) * 0.5 + k);
    s[2 * i + 1] = float((1.3 * nr + b) * 0.5 - k);
  }
  return s;
}

std::vector<float> hard_material() {
  std::vector<float> all;
  for (hard::Kind k : hard::kKinds) {
    std::vector<float> s = hard::make(k, kRate, 1.0);
    for (float& v : s) v *= 0.8912509f;  // -1 dBFS
    all.insert(all.end(), s.begin(), s.end());
  }
  return all;
}

void run_blocks(benchmark::State& state, const std::vector<float>& source, const fx::Params& p) {
  fx::Rack rack;
  rack.set_format(kRate);
  rack.set_params(p);
  // Processed in place through a working copy that is refreshed, untimed,
  // once it has been used up.
  std::vector<float> work = source;
  size_t pos = 0;
  for (auto _ : state) {
    if (pos == work.size()) {
      state.PauseTiming();
      work = source;
      pos = 0;
      state.ResumeTiming();
    }
    rack.process(work.data() + pos, kBlock);
    benchmark::DoNotOptimize(work.data() + pos);
    pos += 2 * kBlock;
  }
  state.counters["guard_blocks"] = double(rack.guard_blocks()) / double(state.iterations());
  // One iteration is 10 ms of audio: xRT = 0.01 s / time per iteration.
  state.counters["xRT"] = benchmark::Counter(0.01 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void process_480(benchmark::State& state) {
  static const std::vector<float> source = material();
  fx::Params p = fx::standard_params();
  p.true_peak = state.range(0) != 0;
  p.knob[fx::kGain] = p.knob[fx::kKnobsPerChannel + fx::kGain] = fx::v_gain(12);
  run_blocks(state, source, p);
  state.SetLabel(p.true_peak ? "true peak on" : "true peak off");
}

void process_480_hard_material(benchmark::State& state) {
  static const std::vector<float> source = hard_material();
  // The standard setting driven 12 dB into -1 dBFS.
  run_blocks(state, source, fx::params_of({12, -1, 1, 60, 0.5, 0, 1, 0.6, true}));
  state.SetLabel("true peak on, hard material");
}

}  // namespace

BENCHMARK(process_480)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(process_480_hard_material)->Unit(benchmark::kMicrosecond);
