// The spectrum of one channel's input and output, as the interface asks for
// it every frame: two 4096-sample blocks through one transform. Goal: < 40 µs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "analysis/analyzer.h"

namespace {

void BM_Compute2(benchmark::State& state) {
  std::vector<float> x(analyzer::kFftSize), y(analyzer::kFftSize);
  for (int i = 0; i < analyzer::kFftSize; ++i) {
    x[i] = 0.5f * std::sin(0.031f * i) + 0.1f * std::sin(1.7f * i);
    y[i] = 0.8f * std::sin(0.013f * i);
  }
  float ox[analyzer::kBands], oy[analyzer::kBands];
  for (auto _ : state) {
    analyzer::compute2(x.data(), y.data(), 48000.0f, ox, oy);
    benchmark::DoNotOptimize(ox);
    benchmark::DoNotOptimize(oy);
  }
}
BENCHMARK(BM_Compute2)->Unit(benchmark::kMicrosecond);

void BM_Compute(benchmark::State& state) {
  std::vector<float> x(analyzer::kFftSize);
  for (int i = 0; i < analyzer::kFftSize; ++i) x[i] = 0.5f * std::sin(0.031f * i);
  float out[analyzer::kBands];
  for (auto _ : state) {
    benchmark::DoNotOptimize(analyzer::compute(x.data(), 48000.0f, out));
  }
}
BENCHMARK(BM_Compute)->Unit(benchmark::kMicrosecond);

}  // namespace
