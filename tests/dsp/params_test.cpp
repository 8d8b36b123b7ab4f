// Knob scales, value texts and the built-in presets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "dsp/params.h"
#include "dsp/presets.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using Map = float (*)(float);

TEST(KnobScales, ForwardMappingsClampEveryBadPosition) {
  struct Case {
    const char* name;
    Map f;
    float at0, at1;
  } cases[] = {
      {"gain_db", fx::gain_db, 0.0f, 24.0f},
      {"ceiling_db", fx::ceiling_db, -24.0f, -0.10000038f},
      {"attack_ms", fx::attack_ms, 0.1f, 10.0f},
      {"release_ms", fx::release_ms, 5.0f, 2000.0f},
      {"knee_db", fx::knee_db, 0.0f, 6.0f},
      {"schpf_hz", fx::schpf_hz, 0.0f, 400.0f},
      {"output_gain", fx::output_gain, 0.0f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (float bad : {kNaN, -kNaN, kInf, -kInf, -1.0f, -1e-30f}) EXPECT_EQ(c.f(bad), c.at0) << bad;
    for (float high : {1.0000001f, 2.0f, 1e30f}) EXPECT_EQ(c.f(high), c.at1) << high;
    EXPECT_NEAR(c.f(0.0f), c.at0, std::fabs(c.at0) * 1e-6f);
    EXPECT_NEAR(c.f(1.0f), c.at1, std::fabs(c.at1) * 1e-6f);
  }
}

TEST(KnobScales, InverseMappingsClampTheirResult) {
  struct Case {
    const char* name;
    Map v;
    float low, high;  // units far below and above the knob's range
  } cases[] = {
      {"v_gain", fx::v_gain, -10.0f, 40.0f},     {"v_ceiling", fx::v_ceiling, -60.0f, 3.0f},
      {"v_attack", fx::v_attack, 0.001f, 50.0f}, {"v_release", fx::v_release, 1.0f, 1e5f},
      {"v_schpf", fx::v_schpf, 1.0f, 2000.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.v(c.low), 0.0f);
    EXPECT_EQ(c.v(c.high), 1.0f);
    EXPECT_EQ(c.v(kNaN), 0.0f);
    EXPECT_EQ(c.v(-kInf), 0.0f);
    EXPECT_EQ(c.v(kInf), 0.0f);  // an infinite result counts as bad, like NaN
  }
  EXPECT_EQ(fx::v_attack(0.0f), 0.0f);   // log of 0 is -inf
  EXPECT_EQ(fx::v_release(-5.0f), 0.0f); // log of a negative number is NaN
  EXPECT_EQ(fx::v_schpf(0.0f), 0.0f);
  EXPECT_EQ(fx::v_schpf(-3.0f), 0.0f);
}

TEST(KnobScales, ValuesAtTheEdges) {
  EXPECT_EQ(fx::ceiling_db(1.0f), -0.10000038f);
  EXPECT_EQ(fx::ceiling_db(0.0f), -24.0f);
  EXPECT_EQ(fx::schpf_hz(0.019f), 0.0f);
  EXPECT_FLOAT_EQ(fx::schpf_hz(0.02f), 25.0f);
  EXPECT_FLOAT_EQ(fx::output_gain(0.5f), 0.25f);
  // Positions survive a trip to units and back across the whole range.
  for (int i = 0; i <= 100; ++i) {
    const float p = i / 100.0f;
    EXPECT_NEAR(fx::v_gain(fx::gain_db(p)), p, 1e-5f);
    EXPECT_NEAR(fx::v_ceiling(fx::ceiling_db(p)), p, 1e-5f);
    EXPECT_NEAR(fx::v_attack(fx::attack_ms(p)), p, 1e-5f);
    EXPECT_NEAR(fx::v_release(fx::release_ms(p)), p, 1e-5f);
    if (p >= 0.02f) {
      EXPECT_NEAR(fx::v_schpf(fx::schpf_hz(p)), p, 1e-5f);
    }
  }
}

TEST(KnobScales, DescribeTexts) {
  const std::string minus_inf = "\xe2\x88\x92\xe2\x88\x9e dB";
  ASSERT_EQ(minus_inf.size(), 9u);
  struct Case {
    int index;
    float p;
    const char* want;
  } cases[] = {
      {0, 0.0f, "0.0 dB"},    {0, kNaN, "0.0 dB"},      {0, -1.0f, "0.0 dB"},   {0, 2.0f, "+24.0 dB"},
      {0, 0.5f, "+12.0 dB"},  {0, 0.002f, "0.0 dB"},    {7, 0.25f, "+6.0 dB"},  {1, 1.0f, "-0.1 dB"},
      {1, 0.0f, "-24.0 dB"},  {1, kInf, "-24.0 dB"},     {1, kNaN, "-24.0 dB"},  {2, 0.0f, "0.10 ms"},
      {2, 1.0f, "10.0 ms"},   {2, kNaN, "0.10 ms"},   {2, 3.0f, "10.0 ms"},
      {2, 0.25f, "0.32 ms"},  {3, 1.0f, "2.00 s"},      {3, 0.0f, "5.0 ms"},    {3, 0.1f, "9.1 ms"},
      {3, 0.4147411f, "60 ms"}, {3, 9.0f, "2.00 s"},    {3, -kInf, "5.0 ms"},   {4, 0.25f, "1.5 dB"},
      {11, kNaN, "0.0 dB"},   {5, 0.01f, ""},           {5, 0.0f, ""},          {5, kNaN, ""},
      {5, 2.0f, "400 Hz"},    {5, 1.0f, "400 Hz"},      {5, 0.02f, "25 Hz"},    {6, 1.0f, "100 %"},
      {13, 0.2f, "20 %"},     {6, kNaN, "0 %"},         {14, 0.6f, "60 %"},     {14, 7.0f, "100 %"},
      {15, 0.0f, minus_inf.c_str()}, {15, kNaN, minus_inf.c_str()}, {15, 0.003f, minus_inf.c_str()},
      {15, 1.0f, "0.0 dB"},   {15, 5.0f, "0.0 dB"},     {15, 0.5f, "-12.0 dB"}, {15, 0.999f, "0.0 dB"},
      {16, 0.5f, ""},         {-1, 0.5f, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fx::describe(c.index, c.p), c.want) << c.index << " at " << c.p;
}

TEST(KnobScales, KeysAndDefaults) {
  const char* keys[] = {"knob_gain", "knob_ceiling", "knob_attack", "knob_release",
                        "knob_knee", "knob_schpf",   "knob_mix"};
  for (int i = 0; i < 14; ++i) EXPECT_STREQ(fx::knob_key(i), keys[i % 7]) << i;
  EXPECT_STREQ(fx::knob_key(14), "knob_link");
  EXPECT_STREQ(fx::knob_key(15), "knob_output");
  EXPECT_STREQ(fx::knob_key(16), "");
  EXPECT_STREQ(fx::knob_key(-1), "");
  EXPECT_EQ(fx::knob_default(20), 0.5f);
  EXPECT_EQ(fx::knob_default(-3), 0.5f);
  const float want[] = {0.5833333f, 0.99163187f, 0.5f, 0.4147411f, 0.0833333f, 0.0f, 1.0f};
  for (int i = 0; i < 14; ++i) EXPECT_NEAR(fx::knob_default(i), want[i % 7], 1e-6f) << i;
  EXPECT_NEAR(fx::knob_default(14), 0.6f, 1e-7f);
  EXPECT_EQ(fx::knob_default(15), 1.0f);
}

TEST(KnobScales, SameIgnoresOnlyTheOutputLevel) {
  const fx::Params base = fx::standard_params();
  struct Case {
    const char* what;
    void (*change)(fx::Params&);
    bool same;
  } cases[] = {
      {"output level", [](fx::Params& p) { p.knob[fx::kKnobOutput] = 0.3f; }, true},
      {"within tolerance", [](fx::Params& p) { p.knob[0] += 0.002f; }, true},
      {"beyond tolerance", [](fx::Params& p) { p.knob[0] += 0.0021f; }, false},
      {"link", [](fx::Params& p) { p.knob[fx::kKnobLink] = 0.0f; }, false},
      {"right mix", [](fx::Params& p) { p.knob[13] = 0.5f; }, false},
      {"true peak", [](fx::Params& p) { p.true_peak = !p.true_peak; }, false},
      {"bypass left", [](fx::Params& p) { p.bypass_l = true; }, false},
      {"bypass right", [](fx::Params& p) { p.bypass_r = true; }, false},
      {"NaN knob", [](fx::Params& p) { p.knob[3] = kNaN; }, false},
  };
  for (const auto& c : cases) {
    fx::Params p = base;
    c.change(p);
    EXPECT_EQ(fx::same(base, p), c.same) << c.what;
    EXPECT_EQ(fx::same(p, base), c.same) << c.what;
  }
  const fx::Params clean = fx::clean_params();
  EXPECT_TRUE(clean.bypass_l && clean.bypass_r);
  fx::Params unbypassed = clean;
  unbypassed.bypass_l = unbypassed.bypass_r = false;
  EXPECT_TRUE(fx::same(unbypassed, base));
}

TEST(Presets, ListAndLookup) {
  const auto& list = fx::presets();
  ASSERT_EQ(list.size(), 10u);
  const char* keys[] = {"lpreset_gentle",    "lpreset_transparent", "lpreset_loud",  "lpreset_max",
                        "preset_voice",      "preset_night",        "lpreset_broadcast", "lpreset_bass",
                        "lpreset_pump",      "lpreset_safety"};
  for (int i = 0; i < 10; ++i) {
    EXPECT_STREQ(list[i].key, keys[i]);
    EXPECT_EQ(fx::find_preset(keys[i]), i);
    EXPECT_EQ(list[i].params.knob[fx::kKnobOutput], 1.0f) << keys[i];
    EXPECT_FALSE(list[i].params.bypass_l || list[i].params.bypass_r) << keys[i];
    EXPECT_TRUE(list[i].params.true_peak) << keys[i];
    for (int k = 0; k < 7; ++k) EXPECT_EQ(list[i].params.knob[k], list[i].params.knob[k + 7]) << keys[i] << k;
  }
  for (const char* missing : {"preset_max", "clean", "", "LPRESET_MAX", "lpreset_max "})
    EXPECT_EQ(fx::find_preset(missing), -1) << missing;
  EXPECT_EQ(&fx::presets(), &list);  // built once
}

TEST(Presets, Positions) {
  const fx::Params std_p = fx::standard_params();
  const fx::Params& max = fx::presets()[3].params;
  EXPECT_EQ(std::memcmp(&std_p, &max, sizeof std_p), 0);
  const float want_max[] = {0.5833333f, 0.99163187f, 0.5f, 0.4147411f, 0.0833333f, 0.0f, 1.0f};
  for (int k = 0; k < 7; ++k) EXPECT_NEAR(max.knob[k], want_max[k], 1e-6f) << k;
  EXPECT_NEAR(max.knob[fx::kKnobLink], 0.6f, 1e-7f);

  const fx::Params& pump = fx::presets()[fx::find_preset("lpreset_pump")].params;
  EXPECT_NEAR(pump.knob[2], 0.349485f, 1e-6f);
  EXPECT_NEAR(pump.knob[3], 0.7313782f, 1e-6f);  // 400 ms
  EXPECT_EQ(pump.knob[0], 1.0f);                   // +24 dB
  EXPECT_EQ(pump.knob[4], 0.0f);
  EXPECT_EQ(pump.knob[fx::kKnobLink], 0.0f);

  const fx::Params& night = fx::presets()[fx::find_preset("preset_night")].params;
  EXPECT_NEAR(fx::schpf_hz(night.knob[5]), 60.0f, 0.01f);
  EXPECT_NEAR(fx::ceiling_db(night.knob[1]), -6.0f, 1e-5f);
  EXPECT_NEAR(fx::knee_db(night.knob[4]), 4.0f, 1e-6f);
  EXPECT_NEAR(fx::attack_ms(night.knob[2]), 3.0f, 1e-5f);
  EXPECT_NEAR(fx::release_ms(night.knob[3]), 400.0f, 1e-3f);
}

// Night brings Auto level at -24 LUFS; the others leave it, except that
// leaving Night takes back the Auto level it brought while it is as Night
// set it.
TEST(Presets, AutoLevelComesAndGoesWithThePresetThatUsesIt) {
  const fx::Preset* night = &fx::presets()[fx::find_preset("preset_night")];
  const fx::Preset* loud = &fx::presets()[fx::find_preset("lpreset_loud")];
  for (const fx::Preset& p : fx::presets()) EXPECT_EQ(p.auto_level, &p == night ? -24.0f : 0.0f) << p.key;
  struct Case {
    const char* what;
    const fx::Preset *before, *chosen;
    bool on;
    float target;
    bool want_on;
    float want_target;
  } cases[] = {
      {"night switches it on", loud, night, false, -16, true, -24},
      {"night from none", nullptr, night, true, -12, true, -24},
      {"leaving night takes it back", night, loud, true, -24, false, -24},
      {"a target set since stays", night, loud, true, -20, true, -20},
      {"switched off since stays off", night, loud, false, -24, false, -24},
      {"between others it stays", loud, &fx::presets()[0], true, -24, true, -24},
  };
  for (const Case& c : cases) {
    bool on = c.on;
    float target = c.target;
    fx::preset_leveller(c.before, *c.chosen, &on, &target);
    EXPECT_EQ(on, c.want_on) << c.what;
    EXPECT_EQ(target, c.want_target) << c.what;
  }
}

}  // namespace
