// The loudness meter's audio-side share (K-weighting and 100 ms sums of
// 480-frame blocks at 48 kHz stereo), the leveller's (480-frame blocks), and
// the meter reader's share (one block added and the four figures read, which
// the interface does up to ten times a second). "core %" is the share of one
// core at 48 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/leveller.h"
#include "dsp/loudness.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 480;

void feed_480(benchmark::State& state) {
  std::vector<float> s(2 * kRate);
  for (int i = 0; i < kRate; ++i) s[2 * i] = s[2 * i + 1] = float(0.3 * std::sin(0.05 * i) + 0.1 * std::sin(1.3 * i));
  fx::LoudnessBlocks b;
  fx::loudness_init(&b, kRate);
  fx::LoudnessRing ring;
  double sink[4];
  size_t pos = 0;
  for (auto _ : state) {
    fx::loudness_feed(&b, s.data() + pos, kBlock, &ring);
    fx::loudness_pop(&ring, sink, 4);
    pos = (pos + 2 * kBlock) % s.size();
  }
  // One iteration is 10 ms of audio.
  state.counters["core %"] = benchmark::Counter(0.01 / 100.0 * double(state.iterations()),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The leveller on, at work on a tone that keeps its gate open.
void leveller_480(benchmark::State& state) {
  std::vector<float> s(2 * kRate);
  for (int i = 0; i < kRate; ++i) s[2 * i] = s[2 * i + 1] = float(0.05 * std::sin(0.05 * i) + 0.01 * std::sin(1.3 * i));
  fx::Leveller v;
  fx::leveller_init(&v, kRate);
  fx::leveller_set(&v, true, -16);
  std::vector<float> work(2 * kBlock);
  size_t pos = 0;
  for (auto _ : state) {
    std::copy(s.begin() + long(pos), s.begin() + long(pos + 2 * kBlock), work.begin());
    fx::leveller_process(&v, work.data(), kBlock);
    benchmark::DoNotOptimize(work.data());
    pos = (pos + 2 * kBlock) % s.size();
  }
  state.counters["core %"] = benchmark::Counter(0.01 / 100.0 * double(state.iterations()),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void add_and_read(benchmark::State& state) {
  auto* m = new fx::LoudnessMeter;
  fx::loudness_clear(m);
  double p = 0.001;
  for (auto _ : state) {
    p = p * 1.37 > 0.5 ? 1e-6 : p * 1.37;
    fx::loudness_add(m, p);
    benchmark::DoNotOptimize(fx::loudness_read(*m));
  }
  // Ten a second.
  state.counters["core %"] = benchmark::Counter(0.1 / 100.0 * double(state.iterations()),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  delete m;
}

}  // namespace

BENCHMARK(feed_480)->Unit(benchmark::kMicrosecond);
BENCHMARK(leveller_480)->Unit(benchmark::kMicrosecond);
BENCHMARK(add_and_read)->Unit(benchmark::kMicrosecond);
