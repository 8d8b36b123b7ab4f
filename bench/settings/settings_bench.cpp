// settings::save plus settings::load with 100 user presets: the window saves
// 1.2 s after every change, so the pair must stay well under 5 ms. The
// files go to a private directory below /tmp (real fsync included).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "dsp/presets.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "settings/settings_text.h"

namespace {

Settings hundred_presets() {
  Settings s;
  for (int i = 0; i < 100; ++i) {
    UserPreset u;
    u.name = "Voreinstellung Nummer " + std::to_string(i) + " 日本";
    u.params = fx::presets()[static_cast<size_t>(i) % fx::presets().size()].params;
    u.params.knob[i % 16] = 0.123f;
    s.user.push_back(u);
  }
  s.preset = "u:" + s.user[7].name;
  return s;
}

class TempConfig {
 public:
  TempConfig() {
    char tmpl[] = "/tmp/bw-settings-bench-XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    paths::set_config_dir_for_selftest(dir_);
  }
  ~TempConfig() {
    paths::set_config_dir_for_selftest("");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const { return !dir_.empty(); }

 private:
  std::string dir_;
};

void BM_SaveAndLoad100Presets(benchmark::State& state) {
  TempConfig cfg;
  if (!cfg.ok()) return state.SkipWithError("no temporary directory");
  const Settings s = hundred_presets();
  for (auto _ : state) {
    if (!settings::save(s)) return state.SkipWithError("save failed");
    Settings back = settings::load();
    benchmark::DoNotOptimize(back);
    if (back.user.size() != 100) return state.SkipWithError("load lost presets");
  }
}
BENCHMARK(BM_SaveAndLoad100Presets)->Unit(benchmark::kMillisecond);

// The text form alone, without sealing and disk, to show where the time goes.
void BM_TextForm100Presets(benchmark::State& state) {
  const Settings s = hundred_presets();
  for (auto _ : state) {
    Settings back;
    settings::text::deserialize(settings::text::serialize(s), &back);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_TextForm100Presets)->Unit(benchmark::kMicrosecond);

}  // namespace
