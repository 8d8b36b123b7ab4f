// The settings text: name cleaning, the parameter line and the field rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/presets.h"
#include "settings/settings.h"
#include "settings/settings_text.h"

namespace {

using settings::clean_name;
using settings::text::deserialize;
using settings::text::params_line;
using settings::text::parse_params;

// Checks the text form of the settings without touching a file: name cleaning first, then the
// parameter line, then whole texts with good and hostile fields. Small helpers build long inputs
// and measure UTF-8 results. The parser tests share one pattern: start from known values, feed a
// text, and check that accepted fields changed while refused ones kept what they had. Targets are
// reused on purpose in places, since a refused value must leave the current one and not the
// default.
bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = s[i];
    // The lead byte gives the length: 0xE6 >> 4 is 14, so 3 bytes. A stray continuation byte such
    // as 0x80 matches no form and gives 0.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Counts the bytes that are not continuation bytes, so "\xC3\xBC" is one character.
size_t utf8_chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CleanName, Table) {
  struct Case {
    std::string in, out;
  };
  // Some literals are split, as in "\x80" "b", because a hex escape takes all hex digits that
  // follow and would swallow the b. In the fourth row the broken \xC3 goes but the bracket after
  // it stays: an invalid lead byte does not take its neighbour along.
  const Case cases[] = {
      {"   \t  ", ""},
      {"  a   b  ", "a b"},
      {"a\xC2\xA0\t\xE3\x80\x80" "b", "a b"},  // NBSP, tab, ideographic space fold to one
      {"Normal\xE2\x80\xAEgnp.exe\x01\x7F\xC3(\xF0\x9F\x98\xE2\x80\x8BX", "Normalgnp.exe(X"},
      {"a\xE2\x80\x8B b", "a b"},                  // a dropped character does not end the run
      {"a\xE2\x80\x8B" "b", "ab"},                 // nor separate words
      {"a \xE2\x80\x8B b", "a b"},
      {"line\nbreak\r", "linebreak"},
      {"\xC2\x85\xC2\xAD\xEF\xBB\xBF\xEF\xBF\xB9\xF3\xA0\x80\x81x", "x"},  // NEL, SHY, BOM, U+FFF9, tag
      {"\xE2\x81\xA0\xE2\x81\xAF\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAAy", "y"},
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"},  // ZWJ kept
      {"\xC0\xAF" "a", "a"},                       // overlong 2-byte form
      {"\xE0\x80\xAF" "a", "a"},                   // overlong 3-byte form
      {"\xF0\x80\x80\xAF" "a", "a"},               // overlong 4-byte form
      {"\xED\xA0\x80" "a", "a"},                   // surrogate
      {"\xF4\x90\x80\x80" "a", "a"},               // above U+10FFFF
      {"\xF8\xFF\x80" "a", "a"},
      {"ab\xE6\x97", "ab"},                        // sequence runs past the end
      {"e\xCC\x81 kombiniert", "e\xCC\x81 kombiniert"},
      {"\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D", "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D"},
      {repeat("x", 31) + " y", repeat("x", 31)},   // the space would be the 32nd character
      {repeat("x", 30) + " y", repeat("x", 30) + " y"},
      {repeat("x", 40), repeat("x", 32)},
  };
  for (const Case& c : cases) {
    std::string got = clean_name(c.in);
    EXPECT_EQ(got, c.out) << "input: " << c.in;
    EXPECT_EQ(clean_name(got), got);  // cleaning is idempotent
  }
}

TEST(CleanName, LongNonLatinNameIsCutToValidUtf8) {
  const std::string got = clean_name(repeat("\xE6\x97\xA5", 500));  // 日
  // The limit counts characters, not bytes: 32 of 3 bytes each make 96.
  EXPECT_EQ(got.size(), 96u);
  EXPECT_EQ(utf8_chars(got), 32u);
  EXPECT_TRUE(valid_utf8(got));
  EXPECT_EQ(clean_name(got), got);
}

TEST(CleanName, ArbitraryBytesGiveValidShortNames) {
  uint32_t x = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string in;
    // Lengths run from 0 to 79, so there are empty inputs as well as ones above the limit of 32.
    for (int i = 0; i < round % 80; ++i) {
      // A linear congruential generator with a fixed start, so a failure repeats. Unsigned
      // overflow wraps by definition, and the top byte is used because the low bits of such a
      // generator have short periods.
      x = x * 1664525u + 1013904223u;
      in += static_cast<char>(x >> 24);
    }
    std::string got = clean_name(in);
    ASSERT_TRUE(valid_utf8(got));
    ASSERT_LE(utf8_chars(got), 32u);
    ASSERT_EQ(got.find("  "), std::string::npos);
    if (!got.empty()) {
      ASSERT_TRUE(got.front() != ' ' && got.back() != ' ');
    }
    ASSERT_EQ(clean_name(got), got);
  }
}

// fields(3) gives "0.25,0.25,0.25", without a comma at the end.
std::string fields(int n, const char* value = "0.25") {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(value);
  return s;
}

TEST(ParamsLine, AcceptsAndRejects) {
  struct Case {
    std::string line;
    bool accepted;
  };
  // A line has 19 values, three switches and 16 knobs; the older form lacks the last knob. Except
  // for the trailing comma the count must fit exactly. A token may have up to 32 characters and
  // must start with a finite number.
  const Case cases[] = {
      {fields(19), true},
      {fields(19) + ",", true},  // one trailing comma is tolerated
      {fields(18), true},        // the older form
      {fields(18) + ",", true},
      {fields(19) + ",,", false},
      {fields(20), false},
      {fields(17), false},
      {"", false},
      {",", false},
      {fields(9) + ",," + fields(9), false},  // empty token
      {fields(18) + ",nan", false},
      {fields(18) + ",-inf", false},
      {"1e999," + fields(18), false},
      {fields(18) + "," + std::string(33, '1'), false},
      {fields(18) + "," + std::string(32, '1'), true},
      {fields(18) + ",0.5abc", true},    // trailing characters after the number
      {fields(18) + ",abc", false},
      {fields(18) + ", 0.5", true},      // strtod skips leading blanks
      {fields(18) + ",0x1p-1", true},
  };
  for (const Case& c : cases) {
    fx::Params p = fx::clean_params();
    // A value set by hand makes a reset to the defaults visible too. Some lines are bad only in
    // the last token, so parse_params must not write to the target before the whole line has
    // passed.
    p.knob[3] = 0.77f;
    const std::string before = params_line(p);
    EXPECT_EQ(parse_params(c.line, &p), c.accepted) << c.line;
    if (!c.accepted) {
      EXPECT_EQ(params_line(p), before) << "target changed by " << c.line;
    }
  }
}

TEST(ParamsLine, SwitchesClampingAndOlderForm) {
  fx::Params p;
  ASSERT_TRUE(parse_params("0.5,0.51,7,-5,5,1e300,-1e300,0.123,1,0,0,0,0,0,0,0,0,0,0", &p));
  EXPECT_FALSE(p.bypass_l);
  EXPECT_TRUE(p.bypass_r);
  EXPECT_TRUE(p.true_peak);
  EXPECT_EQ(p.knob[0], 0.0f);
  EXPECT_EQ(p.knob[1], 1.0f);
  EXPECT_EQ(p.knob[2], 1.0f);
  EXPECT_EQ(p.knob[3], 0.0f);
  EXPECT_NEAR(p.knob[4], 0.123f, 1e-7);
  ASSERT_TRUE(parse_params(fields(18, "0"), &p));
  EXPECT_EQ(p.knob[fx::kKnobOutput], fx::knob_default(fx::kKnobOutput));
  EXPECT_EQ(p.knob[fx::kKnobLink], 0.0f);
}

TEST(ParamsLine, WritesSixSignificantDigitsAndReadsThemBack) {
  fx::Params p = fx::clean_params();
  p.bypass_l = true;
  p.bypass_r = false;
  p.true_peak = false;
  // 1/3 needs rounding and 0.00001 switches to exponent form; both must survive the way back.
  const float vals[16] = {0.5f, 0, 1, 1.0f / 3, 0.00001f, 0.123f, 0.999999f, 0.25f,
                          0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f, 0.9f};
  for (int i = 0; i < 16; ++i) p.knob[i] = vals[i];
  const std::string line = params_line(p);
  // These 43 characters are the three switches and the first seven knobs.
  EXPECT_EQ(line.substr(0, 43), "1,0,0,0.5,0,1,0.333333,1e-05,0.123,0.999999");
  fx::Params q;
  ASSERT_TRUE(parse_params(line, &q));
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(q.knob[i], vals[i], 1e-6) << i;
  // Digits are lost only in the first writing; writing the values read back gives the same line,
  // so repeated saves do not drift.
  EXPECT_EQ(params_line(q), line);
}

TEST(SettingsText, DefaultsInFileOrder) {
  const Settings s;
  const std::string expected = "params=" + params_line(fx::standard_params()) +
                               "\npreset=b:lpreset_max\nuser=0\nactive=1\nactive_on_start=1\n"
                               "compact=0\ncompact_on_top=1\noutput=\nlast_default=\ngang=1\n"
                               "language=auto\ntheme=dark\nwin_x=-1\nwin_y=-1\nwin_w=0\nwin_h=0\n"
                               "collapsed=0\nmini_x=-1\nmini_y=-1\nmini_w=0\nmini_h=0\nwin_state=0\n"
                               "keep_limiting=0\nexcluded=0\n"
                               "auto_level=0\nauto_level_target=-16\ndevice_presets=0\n";
  EXPECT_EQ(settings::text::serialize(s), expected);
  Settings back;
  deserialize(expected, &back);
  EXPECT_EQ(settings::text::serialize(back), expected);
}

// "Auto level": a file written before it existed loads it as off at -16
// LUFS; a saved switch and target come back; a target out of range is
// brought into -24...-10, one that is no number leaves the default.
TEST(SettingsText, AutoLevelFields) {
  Settings old;
  deserialize("params=" + params_line(fx::standard_params()) + "\npreset=b:preset_night\nwin_state=0\n", &old);
  EXPECT_FALSE(old.auto_level);
  EXPECT_EQ(old.auto_level_target, -16.0f);

  Settings s;
  s.auto_level = true;
  s.auto_level_target = -21.5f;
  Settings back;
  deserialize(settings::text::serialize(s), &back);
  EXPECT_TRUE(back.auto_level);
  EXPECT_EQ(back.auto_level_target, -21.5f);

  struct Case {
    const char* value;
    float expected;
  };
  const Case cases[] = {{"-12", -12}, {"-30", -24}, {"0", -10}, {"-1e30", -24}, {"nan", -16},
                        {"", -16},    {"loud", -16}, {"-18.25dB", -18.25f}};
  for (const Case& c : cases) {
    Settings t;
    deserialize(std::string("auto_level=1\nauto_level_target=") + c.value + "\n", &t);
    EXPECT_TRUE(t.auto_level);
    EXPECT_EQ(t.auto_level_target, c.expected) << c.value;
  }
}

TEST(SettingsText, HostileValuesChangeNothing) {
  // 3 + 3 + 13 fields make the right count of 19, so the line is refused for its values alone.
  // "compact= 1" fails because of the blank: flags are not trimmed.
  std::string text = "params=1,1,1,nan,-inf,1e999," + fields(13) +
                     "\ngang=7\nwin_x=1e300\nwin_w=-nan\nuser=2147483647\ntheme=<script>\n"
                     "language=deutsch-lang\nactive=true\ncompact= 1\npreset=b:lpreset_max\n";
  // The preset lines are unusable in both forms, and the count of 2147483647 already rules out the
  // list.
  for (int i = 0; i < 300; ++i)
    text += "user" + std::to_string(i) + "=" + (i % 3 ? "nan,1e999,9e99999" : "x") + "\nuser" +
            std::to_string(i) + "_name=Muell " + std::to_string(i) + "\n";
  Settings s;
  deserialize(text, &s);
  const Settings d;
  EXPECT_EQ(params_line(s.params), params_line(d.params));
  EXPECT_TRUE(s.gang);
  EXPECT_EQ(s.win_x, -1);
  EXPECT_EQ(s.win_w, 0);
  EXPECT_TRUE(s.user.empty());
  EXPECT_EQ(s.theme, "dark");
  EXPECT_EQ(s.language, "auto");  // longer than 8 bytes: refused
  EXPECT_TRUE(s.active);
  EXPECT_FALSE(s.compact);
}

TEST(SettingsText, IntegerFields) {
  struct Case {
    const char* value;
    int expected;
  };
  // Values are read as floating point and cut toward zero, so -12.7 gives -12, and text after the
  // number is ignored. Outside -100000..100000 a value is refused, not clamped. Both fields start
  // at -1, so -1 here means the value was not taken.
  const Case cases[] = {{"12.7", 12},   {"-12.7", -12}, {"12abc", 12},     {"", -1},
                        {"-5", -5},     {"1e300", -1},  {"nan", -1},       {"inf", -1},
                        {"100000", 100000}, {"-100000", -100000}, {"100001", -1}, {"abc", -1},
                        {"1e5", 100000}, {"0x10", 16}};
  for (const Case& c : cases) {
    Settings s;
    // The last line has no newline and must still be read.
    deserialize(std::string("win_x=") + c.value + "\nmini_y=" + c.value, &s);
    EXPECT_EQ(s.win_x, c.expected) << c.value;
    EXPECT_EQ(s.mini_y, c.expected) << c.value;
  }
  Settings s;
  deserialize("win_y=" + std::string(31, '0') + "7\nwin_h=" + std::string(32, '0') + "7", &s);
  EXPECT_EQ(s.win_y, 7);  // 32 bytes
  EXPECT_EQ(s.win_h, 0);  // 33 bytes: refused
}

TEST(SettingsText, StringFlagAndKeyRules) {
  Settings s;
  deserialize("theme=light\ntheme=dark\nTHEME=light\n gang=0\ngang=0\nunknown=1\nnoequals\n"
              "output=alsa_output.pci=1\nlast_default=\xC3\xA4x\x7F\ncollapsed=1\n",
              &s);
  EXPECT_EQ(s.theme, "dark");  // the last occurrence wins, keys are exact
  EXPECT_FALSE(s.gang);
  EXPECT_EQ(s.output, "alsa_output.pci=1");
  EXPECT_EQ(s.last_default, "");  // control byte: the current value (empty) stays
  EXPECT_TRUE(s.collapsed);
  EXPECT_EQ(s.preset, "");    // a missing preset line counts as empty
  EXPECT_EQ(s.language, "");  // as does a missing language line
  EXPECT_FALSE(s.keep_limiting);  // a file of an earlier version: closing ends the program, as it did

  for (const auto& [line, want] : {std::pair{"keep_limiting=1\n", true}, {"keep_limiting=yes\n", false}}) {
    Settings k;
    deserialize(line, &k);
    EXPECT_EQ(k.keep_limiting, want) << line;
  }

  Settings t;
  deserialize("preset=u:" + repeat("\xE6\x97\xA5", 42) + "\nlanguage=pt_BR\n", &t);
  EXPECT_EQ(t.preset, "u:" + repeat("\xE6\x97\xA5", 42));  // 128 bytes fit
  EXPECT_EQ(t.language, "pt_BR");
  deserialize("preset=u:" + repeat("\xE6\x97\xA5", 43) + "\n", &t);
  EXPECT_EQ(t.preset, "u:" + repeat("\xE6\x97\xA5", 42));  // 131 bytes: kept the current one
}

TEST(SettingsText, UserPresetRules) {
  const std::string good = fields(19, "0.5");
  // The count is cut to 6, so entries 0 to 5 are looked at and user6 is not.
  std::string text = "user=6.9\n";
  text += "user0_name=  Eins  \nuser0=" + good + "\n";
  text += "user1_name=Eins\nuser1=" + fields(19, "0.1") + "\n";  // duplicate: the first wins
  text += "user2_name=\xE2\x80\x8B\nuser2=" + good + "\n";       // cleans to nothing
  text += "user3_name=Drei\nuser3=" + fields(17) + "\n";         // rejected line
  text += "user4_name=Vier\n";                                   // no parameters
  text += "user5_name=F\xC3\xBCnf\nuser5=" + fields(18) + "\n";
  text += "user6_name=Sechs\nuser6=" + good + "\n";              // beyond the count
  Settings s;
  deserialize(text, &s);
  // Entries 0 and 5 survive. A refused entry leaves no gap, so the second preset in the list comes
  // from user5.
  ASSERT_EQ(s.user.size(), 2u);
  EXPECT_EQ(s.user[0].name, "Eins");
  // 0.5 comes from user0; the later preset of the same name would have given 0.1.
  EXPECT_FLOAT_EQ(s.user[0].params.knob[0], 0.5f);
  EXPECT_EQ(s.user[1].name, "F\xC3\xBCnf");

  // A count out of range or without a number discards the whole list; it is not reduced to what
  // would fit.
  for (const char* count : {"201", "-1", "", "many", "2147483647"}) {
    Settings t;
    deserialize(std::string("user=") + count + "\nuser0_name=a\nuser0=" + good, &t);
    EXPECT_TRUE(t.user.empty()) << count;
  }
}

// The programs kept out of the limiter: a file without them (as every older
// version wrote) excludes none; the lines are cleaned like preset names,
// empty and repeated ones skipped, at most 100 kept, and they come back.
TEST(SettingsText, ExcludedPrograms) {
  Settings none;
  deserialize("gang=0\n", &none);
  EXPECT_TRUE(none.excluded.empty());

  std::string text = "excluded=150\nexcluded0=  /usr/bin/zoom \nexcluded1=\xE2\x80\x8B\nexcluded2=/usr/bin/zoom\n";
  for (int i = 3; i < 150; ++i) text += "excluded" + std::to_string(i) + "=prog" + std::to_string(i) + "\n";
  Settings s;
  deserialize(text, &s);
  ASSERT_EQ(s.excluded.size(), 100u);
  EXPECT_EQ(s.excluded[0], "/usr/bin/zoom");
  EXPECT_EQ(s.excluded[1], "prog3");
  Settings back;
  deserialize(settings::text::serialize(s), &back);
  EXPECT_EQ(back.excluded, s.excluded);

  for (const char* count : {"201", "-1", "", "x"}) {
    Settings t;
    deserialize(std::string("excluded=") + count + "\nexcluded0=a", &t);
    EXPECT_TRUE(t.excluded.empty()) << count;
  }
}

// Presets tied to devices: a file without them (as every older version
// wrote) ties none; ties come back with their port and output level; a tie
// whose preset is gone (a user preset deleted, a key this version does not
// know), one without a device and a second one of the same device and port
// are dropped; the output position is clamped, and one that is no number
// gives the default; at most 100 are kept.
TEST(SettingsText, DevicePresets) {
  Settings none;
  deserialize("gang=0\n", &none);
  EXPECT_TRUE(none.device_presets.empty());

  Settings s;
  s.user = {{"Abend", {}}};
  s.device_presets = {{"alsa_output.pci.analog", "analog-output-headphones", "u:Abend", 0.25f},
                      {"alsa_output.pci.analog", "analog-output-speaker", "b:lpreset_max", 0.5f},
                      {"bluez_sink.00_11", "", "b:lpreset_safety", 1.0f}};
  Settings back;
  deserialize(settings::text::serialize(s), &back);
  EXPECT_EQ(back.device_presets, s.device_presets);

  const std::string text =
      "user=1\nuser0_name=Abend\nuser0=" + params_line(fx::standard_params()) +
      "\ndevice_presets=8\n"
      "device_preset0=u:Gone\ndevice_preset0_device=a\n"                              // deleted user preset
      "device_preset1=b:no_such_key\ndevice_preset1_device=a\n"                      // unknown built-in
      "device_preset2=u:Abend\ndevice_preset2_device=\n"                              // no device
      "device_preset3=u:Abend\ndevice_preset3_device=a\ndevice_preset3_port=p\ndevice_preset3_output=1.7\n"
      "device_preset4=b:lpreset_max\ndevice_preset4_device=a\ndevice_preset4_port=p\n"  // the same device and port
      "device_preset5=b:lpreset_max\ndevice_preset5_device=a\ndevice_preset5_output=nan\n"
      "device_preset6=b:lpreset_max\ndevice_preset6_device=b\x01\n"                  // a control byte
      "device_preset7=b:lpreset_max\ndevice_preset7_device=c\ndevice_preset7_output=-3\n";
  Settings t;
  deserialize(text, &t);
  const std::vector<DevicePreset> want = {{"a", "p", "u:Abend", 1.0f},
                                          {"a", "", "b:lpreset_max", fx::knob_default(fx::kKnobOutput)},
                                          {"c", "", "b:lpreset_max", 0.0f}};
  EXPECT_EQ(t.device_presets, want);

  std::string many = "device_presets=150\n";
  for (int i = 0; i < 150; ++i)
    many += "device_preset" + std::to_string(i) + "=b:lpreset_max\ndevice_preset" + std::to_string(i) +
            "_device=sink" + std::to_string(i) + "\n";
  Settings m;
  deserialize(many, &m);
  EXPECT_EQ(m.device_presets.size(), settings::kMaxDevicePresets);
}

TEST(SettingsText, AtMost100UniqueShortNames) {
  std::string text = "user=150\n";
  for (int i = 0; i < 150; ++i) {
    // Entries 120 to 149 repeat the names of 0 to 29. The number stands in front so that it
    // survives the cut to 32 characters; behind the long run it would be lost and all names would
    // be equal.
    std::string name = std::to_string(i % 120) + " " + repeat("\xD0\xB6", 500);  // 120 distinct
    text += "user" + std::to_string(i) + "_name=" + name + "\nuser" + std::to_string(i) + "=" +
            fields(19) + "\n";
  }
  Settings s;
  deserialize(text, &s);
  // The count of 150 is accepted, but reading stops adding at 100 presets although 120 distinct
  // names are offered.
  ASSERT_EQ(s.user.size(), 100u);
  for (size_t i = 0; i < s.user.size(); ++i) {
    EXPECT_LE(utf8_chars(s.user[i].name), 32u);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(s.user[i].name, s.user[j].name);
  }
}

}  // namespace
