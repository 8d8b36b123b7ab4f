// The save dialog's naming rules, the popup's geometry and the crash mail,
// without a window.
#include <string>
#include <vector>

#include "dsp/params.h"
#include "dsp/presets.h"
#include "fixture.h"

namespace {

using namespace ui;

// True when s is well-formed UTF-8 (no broken or cut sequence).
bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (int k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string url_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// ---- Typing --------------------------------------------------------------------

TEST_F(UiTest, TypedTextRules) {
  struct Case {
    const char* what;
    std::string name;  // already typed
    std::string text;  // one text-input event
    bool accepted;
  };
  const std::string e_acute = "\xC3\xA9";
  const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, outside the BMP
  const Case cases[] = {
      {"a letter", "", "a", true},
      {"a blank at the end of the name (more may follow)", "My", " ", true},
      {"a second blank (folded into one when saved)", "My ", " ", true},
      {"a tab", "My", "\t", false},
      {"a line break", "", "a\nb", false},
      {"a control byte", "", "\x01", false},
      {"DEL", "", "\x7F", false},
      {"a right-to-left mark", "", "\xE2\x80\x8F", false},
      {"a right-to-left override inside text", "", "ab\xE2\x80\xAE" "cd", false},
      {"a zero-width space", "", "\xE2\x80\x8B", false},
      {"a byte order mark", "", "\xEF\xBB\xBF", false},
      {"a stray continuation byte", "", "\x80", false},
      {"a cut sequence", "", "\xC3", false},
      {"an overlong slash", "", "\xC0\xAF", false},
      {"a surrogate", "", "\xED\xA0\x80", false},
      {"binary junk", "", std::string("\xFF\xFE\x00\x01junk", 8), false},
      {"a zero-width joiner is kept", "", "a\xE2\x80\x8D" "b", true},
      {"64 bytes at once", "", repeat("\xE2\x82\xAC", 21) + "a", true},
      {"65 bytes at once (22 characters)", "", repeat("\xE2\x82\xAC", 21) + e_acute, false},
      {"32 two-byte characters, 64 bytes", "", repeat(e_acute, 32), true},
      {"the 32nd character", std::string(31, 'a'), "b", true},
      {"the 33rd character", std::string(32, 'a'), "b", false},
      {"\"é\" counts as one character", std::string(31, 'a'), e_acute, true},
      {"a character outside the BMP counts as one", std::string(31, 'a'), clef, true},
      {"two of them after 31", std::string(31, 'a'), clef + clef, false},
      {"a paste of 32 characters into the empty field", "", std::string(32, 'x'), true},
      {"a paste of 31 with a blank inside", "", std::string(15, 'x') + " " + std::string(15, 'y'),
       true},
      {"a paste of 32 with a double blank", "", std::string(15, 'x') + "  " + std::string(15, 'y'),
       false},
      {"a paste of 32 with a tab at the end", "", std::string(31, 'x') + "\t", false},
      {"10 000 characters", "", std::string(10000, 'a'), false},
      {"empty", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_acceptable(c.name, c.text), c.accepted);
  }
}

TEST_F(UiTest, TypingReplacesTheProposalThenAppends) {
  open_save();
  ASSERT_TRUE(g_ui.save.replace_on_type);
  on_text("\t");  // refused, but the proposal is gone
  EXPECT_EQ(g_ui.save.name, "");
  on_text("Über");
  on_text(" ");
  on_text("\xF0\x9F\x8E\xB5");  // U+1F3B5
  EXPECT_EQ(g_ui.save.name, "Über \xF0\x9F\x8E\xB5");
  EXPECT_EQ(utf8_chars(g_ui.save.name), 6u);
  on_text(std::string("\x00\x1B[2J", 5));  // pasted terminal junk
  EXPECT_EQ(g_ui.save.name, "Über \xF0\x9F\x8E\xB5");
}

// ---- Reserved names -----------------------------------------------------------------

TEST_F(UiTest, ReservedNamesFollowTheLanguage) {
  struct Case {
    const char* lang;
    const char* name;
    bool reserved;
  };
  const Case cases[] = {
      {"en", "Maximum", true},
      {"en", "MAXIMUM", true},
      {"en", "  maximum  ", true},  // cleaned first
      {"en", "Custom", true},
      {"en", "Voice and podcast", true},
      {"en", "Voice  and\tpodcast", true},
      {"en", "Maximum 2", false},
      {"en", "Sanft", false},
      {"en", "", false},
      {"de", "Sanft", true},
      {"de", "NUR SCHUTZ", true},
      {"de", "Gentle", false},
      {"de", "Custom", false},
      {"de", "Maximum", true},  // the same word in both
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.name);
    i18n::set_language(c.lang);
    EXPECT_EQ(name_reserved(c.name), c.reserved);
  }
  i18n::set_language("de");
  EXPECT_TRUE(name_reserved(i18n::T("preset_custom")));
}

// ---- Saving --------------------------------------------------------------------------

TEST_F(UiTest, SavingAtAndBelowTheLimit) {
  struct Case {
    const char* what;
    int existing;
    std::string name;
    size_t want_count;
    bool saved;
  };
  const Case cases[] = {
      {"99 presets: a new name is saved", 99, "New", 100, true},
      {"100 presets: a new name is refused", 100, "New", 100, false},
      {"100 presets: an existing name is overwritten", 100, "P57", 100, true},
      {"a reserved name is refused", 3, "maximum", 3, false},
      {"a name of control characters is refused", 3, "\x01\x02\x03", 3, false},
      {"a name of right-to-left marks is refused", 3, "\xE2\x80\x8F\xE2\x80\x8E", 3, false},
      {"a name of blanks is refused", 3, "   ", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s_ = Settings{};
    add_presets(c.existing);
    s_.params.knob[3] = 0.123f;
    s_.params.bypass_r = true;
    open_save();
    g_ui.save.name = c.name;
    commit_save();
    EXPECT_EQ(s_.user.size(), c.want_count);
    EXPECT_EQ(g_ui.save.open, !c.saved);
    if (!c.saved) {
      EXPECT_EQ(s_.preset, "b:lpreset_max");
      continue;
    }
    const std::string stored = settings::clean_name(c.name);
    EXPECT_EQ(s_.preset, "u:" + stored);
    int found = 0;
    for (const UserPreset& u : s_.user) {
      if (u.name != stored) continue;
      ++found;
      EXPECT_FLOAT_EQ(u.params.knob[3], 0.123f);
      EXPECT_FALSE(u.params.bypass_r);  // a preset never stores a bypass
    }
    EXPECT_EQ(found, 1);
  }
}

TEST_F(UiTest, ALongNameIsStoredCleanedToItsLimit) {
  open_save();
  g_ui.save.name = std::string(10000, 'n');  // not typable, but a proposal could be anything
  commit_save();
  ASSERT_EQ(s_.user.size(), 1u);
  EXPECT_EQ(s_.user[0].name, std::string(32, 'n'));
  EXPECT_EQ(s_.preset, "u:" + std::string(32, 'n'));
}

TEST_F(UiTest, SaveDuringAGlideStoresItsEnd) {
  g_ui.glide.active = true;
  g_ui.glide.from = s_.params;
  g_ui.glide.to = s_.params;
  g_ui.glide.to.knob[2] = 0.9f;
  s_.params.knob[2] = 0.6f;  // half way
  open_save();
  g_ui.save.name = "Glide";
  commit_save();
  ASSERT_EQ(s_.user.size(), 1u);
  EXPECT_FLOAT_EQ(s_.user[0].params.knob[2], 0.9f);
  EXPECT_FALSE(g_ui.glide.active);
}

TEST_F(UiTest, ProposedNames) {
  s_.user.push_back({"My setting 1", s_.params});
  s_.user.push_back({"My setting 2", s_.params});
  open_save();
  EXPECT_EQ(g_ui.save.name, "My setting 3");
  EXPECT_TRUE(g_ui.save.replace_on_type);

  s_.preset = "u:My setting 2";
  open_save();
  EXPECT_EQ(g_ui.save.name, "My setting 2");

  s_.preset = "u:Deleted meanwhile";
  open_save();
  EXPECT_EQ(g_ui.save.name, "My setting 3");

  i18n::set_language("de");
  s_.preset = "b:lpreset_max";
  open_save();
  EXPECT_EQ(g_ui.save.name, "Meine Einstellung 1");
}

// ---- A stored reference that no longer resolves -----------------------------------------

TEST_F(UiTest, DeletedPresetReferenceShowsCustomAndKeepsTheRest) {
  Settings saved;
  saved.user.push_back({"Kept", fx::standard_params()});
  saved.preset = "u:Deleted";
  saved.params.knob[6] = 0.42f;
  saved.gang = false;
  saved.language = "de";
  saved.win_x = 33;
  ASSERT_TRUE(settings::save(saved));
  s_ = settings::load();
  ASSERT_EQ(s_.preset, "u:Deleted");
  EXPECT_EQ(preset_label(), "Custom");
  fx::Params p;
  EXPECT_FALSE(selected_params_raw(&p, nullptr));
  g_ui.layout.preset_box = {600, 16, 250, 38};
  open_presets();
  EXPECT_EQ(g_ui.popup.selected, -1);
  EXPECT_EQ(g_ui.popup.scroll, 0);
  EXPECT_FLOAT_EQ(s_.params.knob[6], 0.42f);
  EXPECT_FALSE(s_.gang);
  EXPECT_EQ(s_.language, "de");
  EXPECT_EQ(s_.win_x, 33);
  ASSERT_EQ(s_.user.size(), 1u);
  EXPECT_EQ(s_.user[0].name, "Kept");
}

TEST_F(UiTest, PresetLabelMarksChangesButNotBypassOrVolume) {
  EXPECT_EQ(preset_label(), "Maximum");
  s_.params.bypass_l = true;
  s_.params.knob[fx::kKnobOutput] = 0.3f;
  EXPECT_EQ(preset_label(), "Maximum");
  s_.params.knob[4] += 0.01f;
  EXPECT_EQ(preset_label(), "Maximum · modified");
  g_ui.glide.active = true;
  EXPECT_EQ(preset_label(), "Maximum");
  s_.preset = "";
  EXPECT_EQ(preset_label(), "Custom");
  s_.preset = "b:no_such_key";
  EXPECT_EQ(preset_label(), "Custom");
}

// ---- Popup geometry --------------------------------------------------------------------

TEST(PopupPlace, OpensWhereThereIsRoom) {
  struct Case {
    const char* what;
    gfx::Rect anchor;
    int count;
    float H;
    bool upwards;
    int visible;
    float y, h;
  };
  const Case cases[] = {
      {"plenty of room below", {100, 16, 250, 38}, 11, 800, false, 11, 58, 11 * 28 + 8},
      {"near the bottom of a tall window: upwards", {120, 750, 440, 36}, 5, 800, true, 5,
       750 - 4 - (5 * 28 + 8), 5 * 28 + 8},
      {"more rows than fit above: scrolls", {120, 750, 440, 36}, 40, 800, true, 26,
       750 - 4 - (26 * 28 + 8), 26 * 28 + 8},
      {"a short window with two rows of space: one row at a time",
       {120, 50, 200, 30}, 6, 50 + 30 + 12 + 2 * 28, false, 1, 84, 36},
      {"below is small but above is smaller: stays below", {120, 20, 200, 30}, 20, 170, false, 3,
       54, 3 * 28 + 8},
      {"200 below is enough even for a long list", {120, 100, 200, 30}, 40, 100 + 30 + 12 + 200,
       false, 6, 134, 6 * 28 + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PopupPlace p = place_popup(c.anchor, c.count, 300, 0, 1180, c.H);
    EXPECT_EQ(p.upwards, c.upwards);
    EXPECT_EQ(p.visible, c.visible);
    EXPECT_FLOAT_EQ(p.box.y, c.y);
    EXPECT_FLOAT_EQ(p.box.h, c.h);
  }
}

TEST(PopupPlace, ScrollAndSidewaysClamp) {
  const gfx::Rect a{1000, 16, 150, 38};
  PopupPlace p = place_popup(a, 10, 300, 99, 1180, 800);
  EXPECT_EQ(p.scroll, 0);                 // all rows visible
  EXPECT_FLOAT_EQ(p.box.x, 1180 - 10 - 300);  // pushed back into the window
  p = place_popup(a, 40, 300, 99, 1180, 200);
  EXPECT_EQ(p.scroll, 40 - p.visible);
  p = place_popup(a, 40, 300, -3, 1180, 200);
  EXPECT_EQ(p.scroll, 0);
}

TEST_F(UiTest, PopupWidthRules) {
  Popup p;
  p.items = {"a", "b"};
  p.disabled = p.deletable = {false, false};
  p.anchor = {0, 0, 250, 38};
  EXPECT_FLOAT_EQ(popup_width(p, 1180), 250);  // short texts: the anchor's width
  p.items[1] = std::string(200, 'W');
  EXPECT_FLOAT_EQ(popup_width(p, 1180), 380);  // a narrow anchor grows to at most 380
  EXPECT_FLOAT_EQ(popup_width(p, 300), 280);   // never wider than the window allows
  p.anchor.w = 440;
  EXPECT_FLOAT_EQ(popup_width(p, 1180), 440);  // a wide anchor keeps its width
  p.items[1] = "Mittel";
  p.anchor.w = 40;
  const float plain = popup_width(p, 1180);
  p.deletable[1] = true;
  EXPECT_FLOAT_EQ(popup_width(p, 1180), plain + 30);  // room for the delete mark
}

// ---- Crash mail ------------------------------------------------------------------------------

TEST(CrashMail, UrlEncoding) {
  EXPECT_EQ(url_encode("Az09-._~"), "Az09-._~");
  EXPECT_EQ(url_encode("a b"), "a%20b");
  EXPECT_EQ(url_encode("é/&?=+%\n"), "%C3%A9%2F%26%3F%3D%2B%25%0A");
  EXPECT_EQ(url_encode(std::string("\x00\xff", 2)), "%00%FF");
}

TEST(CrashMail, LongReportIsCutAtACharacterBoundary) {
  struct Case {
    const char* what;
    std::string report;
  };
  // 10 000 bytes whose multi-byte characters straddle byte 6000 in every way.
  const Case cases[] = {
      {"ASCII", std::string(10000, 'r')},
      {"two-byte characters, cut in the middle", std::string(1, 'r') + repeat("\xC3\xA9", 5000)},
      {"three-byte characters", std::string(2, 'r') + repeat("\xE2\x82\xAC", 3333)},
      {"four-byte characters, cut after the first byte",
       std::string(3, 'r') + repeat("\xF0\x9F\x8E\xB5", 2500)},
  };
  const std::vector<std::string> log{"12:00:00 INFO  one", "12:00:01 WARN  two"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = crash_mail_body(c.report, log);
    const std::string tail = "\n[...]";
    ASSERT_GT(body.size(), tail.size());
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
    const std::string kept = body.substr(0, body.size() - tail.size());
    EXPECT_LE(kept.size(), kCrashMailBytes);
    EXPECT_GT(kept.size(), kCrashMailBytes - 4);
    EXPECT_TRUE(valid_utf8(kept));
    EXPECT_EQ(c.report.substr(0, kept.size()), kept);

    const std::string uri = crash_mail_uri(c.report, log);
    const size_t at = uri.find("&body=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(url_decode(uri.substr(at + 6)), body);
  }
  const std::string short_body = crash_mail_body("report", log);
  EXPECT_EQ(short_body, "report\n--- Log ---\n\n12:00:00 INFO  one\n12:00:01 WARN  two");
}

}  // namespace
