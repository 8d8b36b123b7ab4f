// The live view from given meter values, the title and the cached looks.
#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "ui/live.h"
#include "ui_fixture.h"

namespace {

using uitest::UiTest;

const ui::Column* column_at(const ui::LiveView& v, const gfx::Rect& r) {
  for (const ui::Column& c : v.columns)
    if (c.rect.x == r.x && c.rect.y == r.y && c.rect.w == r.w && c.rect.h == r.h) return &c;
  return nullptr;
}

class LiveTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ui::layout_full(1180, 800);
    ui::g_ui.status.active = true;
  }
};

TEST_F(LiveTest, MeterColumnsLightTheirSegmentsFromTheBallistics) {
  // A full-view column is 206 high: 41 segments.
  struct Case {
    float level, peak;
    int lit, peak_seg;  // level column
    int gr_lit, gr_peak;  // the same numbers as gain reduction
  } cases[] = {
      {-6, -3, 37, 39, 0, -1},      // 41 * 54/60 = 36.9; GR: nothing reduced
      {0, 0, 41, 40, 0, -1},        // the top marker is the last segment
      {-61, -59.6f, 0, -1, 0, -1},  // marker only above -59.5
      {-59.4f, -59.4f, 0, 0, 0, -1},
      {6, 10, 41, 40, 12, 20},      // GR 6/20 of 41 = 12.3, marker 10/20 -> 20 (truncated)
      {30, 25, 41, 40, 41, 40},     // beyond the scale
      {0.1f, 0.19f, 41, 40, 0, -1}, // GR marker only above 0.2 dB
      {0.3f, 0.3f, 41, 40, 1, 0},
  };
  for (const Case& c : cases) {
    for (int ch = 0; ch < 2; ++ch) {
      ui::g_ui.in[ch] = ui::g_ui.out[ch] = ui::g_ui.vol[ch] = {c.level, c.peak, 0};
      ui::g_ui.gr[ch] = {c.level, c.peak, 0};
    }
    const ui::LiveView v = ui::live_view();
    EXPECT_FALSE(v.compact);
    ASSERT_EQ(v.columns.size(), 8u);
    for (int ch = 0; ch < 2; ++ch) {
      for (const gfx::Rect* r : {&ui::g_ui.layout.columns[ch], &ui::g_ui.layout.columns[4 + ch]}) {
        const ui::Column* col = column_at(v, *r);
        ASSERT_NE(col, nullptr);
        EXPECT_EQ(col->kind, ui::kColLevel);
        EXPECT_EQ(col->lit, c.lit) << c.level;
        EXPECT_EQ(col->peak, c.peak_seg) << c.peak;
      }
      const ui::Column* gr = column_at(v, ui::g_ui.layout.columns[2 + ch]);
      ASSERT_NE(gr, nullptr);
      EXPECT_EQ(gr->kind, ui::kColReduction);
      EXPECT_EQ(gr->lit, c.gr_lit) << c.level;
      EXPECT_EQ(gr->peak, c.gr_peak) << c.peak;
      // The master unit's meter is 146 high: 29 segments.
      const ui::Column* vol = column_at(v, ui::g_ui.layout.out_meter[ch]);
      ASSERT_NE(vol, nullptr);
      EXPECT_EQ(vol->lit, std::lround(29 * std::clamp((c.level + 60) / 60, 0.0f, 1.0f)));
    }
  }
}

TEST_F(LiveTest, CompactViewShowsOutputAndReductionColumnsWhereTheyAreLaidOut) {
  s_.compact = true;
  ui::g_ui.layout.compact_display[0] = {70, 44, 150, 60};
  ui::g_ui.layout.compact_display[1] = {240, 44, 150, 60};
  ui::g_ui.layout.compact_columns[0] = {222, 44, 5, 60};
  ui::g_ui.layout.compact_columns[1] = {228, 44, 5, 60};
  ui::g_ui.layout.compact_columns[2] = {392, 44, 5, 60};
  // The right reduction column is not laid out: skipped.
  ui::g_ui.out[1] = {-30, -20, 0};
  const ui::LiveView v = ui::live_view();
  EXPECT_TRUE(v.compact);
  ASSERT_EQ(v.columns.size(), 3u);
  EXPECT_EQ(v.columns[2].kind, ui::kColLevel);
  EXPECT_EQ(v.columns[2].lit, 6);  // 60 high: 12 segments of 5, half lit
  EXPECT_EQ(v.columns[1].kind, ui::kColReduction);
  ASSERT_EQ(v.spectra.size(), 2u);
  EXPECT_FLOAT_EQ(v.spectra[1].rect.x, 240);
  EXPECT_TRUE(v.histories.empty());
  ASSERT_EQ(v.texts.size(), 1u);  // the short-term loudness alone
  EXPECT_FALSE(ui::title_view().visible);
}

TEST_F(LiveTest, SpectrumCellsShowInputOutputDriveAndHeldPeak) {
  // Left well 339 wide: cells of 5.56, bars of 4 with 55 segments of pitch 3.
  for (int b = 0; b < analyzer::kBands; ++b) {
    ui::g_ui.spec_in[0].level[b] = -42;  // half way up the -78..-6 scale
    ui::g_ui.spec_out[0].level[b] = -30;
    ui::g_ui.spec_out[0].peak[b] = -6;
    ui::g_ui.spec_in[1].level[b] = -72;
  }
  ui::g_ui.spec_out[0].peak[5] = -77.5f;
  ui::g_ui.spec_in[0].level[6] = -71.6f;
  s_.params.knob[0] = 7.0f / 12;  // +14 dB
  struct Case {
    const char* what;
    bool on, engine_on, bypass_l;
    int drive;  // of a band at -42
  } cases[] = {
      {"processing", true, true, false, 38},  // 55 * (14 - 42 + 78)/72 = 38.2
      {"switched off", false, true, false, 28},
      {"engine not processing", true, false, false, 28},
      {"left in bypass", true, true, true, 28},
  };
  for (const Case& c : cases) {
    s_.active = c.on;
    ui::g_ui.status.active = c.engine_on;
    s_.params.bypass_l = c.bypass_l;
    const ui::LiveView v = ui::live_view();
    ASSERT_EQ(v.spectra.size(), 2u);
    const ui::Spectrum& sp = v.spectra[0];
    EXPECT_EQ(sp.channel, 0);
    EXPECT_FLOAT_EQ(sp.cell, 339.0f / 61);
    EXPECT_FLOAT_EQ(sp.geom.bar_w, 4);
    EXPECT_EQ(sp.geom.count, 55);
    EXPECT_EQ(sp.in[0], 28) << c.what;
    EXPECT_EQ(sp.out[0], 37) << c.what;  // 55 * 48/72 = 36.7
    EXPECT_EQ(sp.drive[0], c.drive) << c.what;
    EXPECT_EQ(sp.drive[6], 0) << c.what;  // no drive below -71.5
    EXPECT_EQ(sp.peak[0], 54) << c.what;  // at the top, never beyond the last segment
    EXPECT_EQ(sp.peak[5], -1) << c.what;
    EXPECT_EQ(v.spectra[1].channel, 1);
    EXPECT_EQ(v.spectra[1].in[0], 5) << c.what;  // 55 * 6/72 = 4.6
  }
}

TEST_F(LiveTest, HistoryBarsRunFromTheOldestSlotAtTheHead) {
  ui::g_ui.hist_head = 17;
  ui::g_ui.hist[0][17] = {-24, 0};     // oldest: half-high output bar, no reduction
  ui::g_ui.hist[0][16] = {-48, 9};     // newest: no output bar, reduction half down
  ui::g_ui.hist[0][100] = {10, 40};    // capped at the well
  ui::g_ui.hist[1][50] = {-47.95f, 0.02f};  // below the 0.002 threshold
  const ui::LiveView v = ui::live_view();
  ASSERT_EQ(v.histories.size(), 2u);
  const ui::History& h = v.histories[0];
  const gfx::Rect& r = ui::g_ui.layout.history[0];
  const float u = r.w / 200;
  EXPECT_EQ(h.color, theme::left_color());
  EXPECT_EQ(h.gr_color, 0xffff4a3au);
  ASSERT_EQ(h.out_bars.size(), 2u);
  EXPECT_FLOAT_EQ(h.out_bars[0].x, r.x);
  EXPECT_FLOAT_EQ(h.out_bars[0].y, r.y + r.h / 2);
  EXPECT_FLOAT_EQ(h.out_bars[0].h, r.h / 2);
  EXPECT_FLOAT_EQ(h.out_bars[0].w, u);
  EXPECT_FLOAT_EQ(h.out_bars[1].x, r.x + 83 * u);
  EXPECT_FLOAT_EQ(h.out_bars[1].y, r.y);
  EXPECT_FLOAT_EQ(h.out_bars[1].h, r.h);
  ASSERT_EQ(h.gr_bars.size(), 2u);
  EXPECT_FLOAT_EQ(h.gr_bars[0].x, r.x + 83 * u);
  EXPECT_FLOAT_EQ(h.gr_bars[0].h, r.h);
  EXPECT_FLOAT_EQ(h.gr_bars[1].x, r.x + 199 * u);
  EXPECT_FLOAT_EQ(h.gr_bars[1].y, r.y);
  EXPECT_FLOAT_EQ(h.gr_bars[1].h, r.h / 2);
  EXPECT_TRUE(v.histories[1].out_bars.empty());
  EXPECT_TRUE(v.histories[1].gr_bars.empty());
  EXPECT_EQ(v.histories[1].color, theme::right_color());
}

TEST_F(LiveTest, PeakStripTextsAreCentredOverTheirColumns) {
  ui::g_ui.max_in[0] = -0.05f, ui::g_ui.max_in[1] = -99.5f;
  ui::g_ui.max_gr[0] = -0.0f, ui::g_ui.max_gr[1] = 3.26f;
  ui::g_ui.max_out[0] = -1, ui::g_ui.max_out[1] = -120;
  struct Want {
    const char* text;
    uint32_t colour;
    const gfx::Rect* column;
  } want[6] = {
      {"-0.1", 0xffff4a3a, &ui::g_ui.layout.columns[0]},        {"0.0", 0xff7c8898, &ui::g_ui.layout.columns[2]},
      {"-1.0", theme::left_color(), &ui::g_ui.layout.columns[4]}, {"-inf", 0xffb8c4d2, &ui::g_ui.layout.columns[1]},
      {"3.3", 0xffff8a5a, &ui::g_ui.layout.columns[3]},         {"-inf", theme::right_color(), &ui::g_ui.layout.columns[5]},
  };
  ui::LiveView v;
  for (int pass = 0; pass < 2; ++pass) {  // the second pass reuses the storage
    ui::live_view(&v);
    ASSERT_EQ(v.texts.size(), 10u);  // and the four loudness figures after them
    for (int i = 0; i < 6; ++i) {
      const ui::TextRun& t = v.texts[i];
      std::string text;
      for (const std::string& g : t.glyphs) text += g;
      EXPECT_EQ(text, want[i].text) << i;
      EXPECT_EQ(t.color, want[i].colour) << i;
      EXPECT_FLOAT_EQ(t.size, 9.5f);
      EXPECT_FLOAT_EQ(t.y, ui::g_ui.layout.peak_strip.y + 4);
      const float w = gfx::text_width(text, 9.5f, true);
      EXPECT_NEAR(t.x + w / 2, want[i].column->x + want[i].column->w / 2, 1e-3) << i;
    }
  }
  ui::g_ui.max_gr[0] = 0.04f;  // rounds to 0.0: neutral colour
  ui::live_view(&v);
  EXPECT_EQ(v.texts[1].color, 0xff7c8898u);
  ui::g_ui.layout.peak_strip = {};  // before the first layout: no numbers at the origin
  ui::live_view(&v);
  EXPECT_TRUE(v.texts.empty());
}

// The loudness figures: one decimal, "-inf" for none (the range too while
// nothing passed the gate), each ending where its cell's unit begins; the
// compact strip shows the short-term figure in its title row.
TEST_F(LiveTest, LoudnessFiguresEndBeforeTheirUnits) {
  ui::g_ui.loudness_now = {-16.24f, -15.76f, fx::kNoLoudness, 0.0f};
  ui::LiveView v;
  ui::live_view(&v);
  ASSERT_EQ(v.texts.size(), 10u);
  const char* want[4] = {"-16.2", "-15.8", "-inf", "-inf"};
  for (int k = 0; k < 4; ++k) {
    const ui::TextRun& t = v.texts[6 + size_t(k)];
    std::string text;
    for (const std::string& g : t.glyphs) text += g;
    EXPECT_EQ(text, want[k]) << k;
    const gfx::Rect c = ui::loudness_cell(k);
    EXPECT_NEAR(t.x + t.offsets.back() + t.advances.back(), c.x + c.w - ui::kLoudnessUnitW, 1e-3) << k;
    EXPECT_GE(t.x, c.x + 14) << k;  // clear of its label
  }
  ui::g_ui.loudness_now.integrated = -16.0f, ui::g_ui.loudness_now.range = 4.56f;
  ui::live_view(&v);
  EXPECT_EQ(v.texts[9].glyphs.size(), 3u);  // "4.6"

  s_.compact = true;
  ui::g_ui.layout.compact_loudness = {230, 6, 72, 24};
  ui::live_view(&v);
  ASSERT_EQ(v.texts.size(), 1u);
  std::string text;
  for (const std::string& g : v.texts[0].glyphs) text += g;
  EXPECT_EQ(text, "-15.8");
  EXPECT_LT(v.texts[0].x + v.texts[0].offsets.back() + v.texts[0].advances.back(), 230 + 72 - ui::kLoudnessUnitW);
}

// Japanese digits are wider: "-10.5" over each column of a pair would touch
// its neighbour. The numbers shrink to keep a gap, on the same baseline.
TEST_F(LiveTest, PeakNumbersOfAPairKeepApartInAFaceWithWideDigits) {
  for (const char* lang : {"en", "ja"}) {
    i18n::set_language(lang);
    ui::g_ui.max_in[0] = ui::g_ui.max_in[1] = -10.5f;
    ui::LiveView v;
    ui::live_view(&v);
    ASSERT_GE(v.texts.size(), 6u);
    const ui::TextRun& left = v.texts[0];
    const ui::TextRun& right = v.texts[3];
    const float left_w = left.offsets.back() + left.advances.back();
    EXPECT_GE(right.x - (left.x + left_w), 4 - 1e-3) << lang;
    EXPECT_LE(left.size, 9.5f) << lang;
    EXPECT_GT(left.size, 7.0f) << lang;
  }
  i18n::set_language("en");
}

TEST_F(LiveTest, GlyphRunsSplitWholeCharacters) {
  std::vector<std::string> g;
  std::vector<float> off, adv;
  struct Case {
    const char* text;
    std::vector<std::string> glyphs;
  } cases[] = {
      {"Brimwäll", {"B", "r", "i", "m", "w", "ä", "l", "l"}},
      {"日本€", {"日", "本", "€"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    ui::glyph_run(c.text, 20, &g, &off, &adv);
    EXPECT_EQ(g, c.glyphs) << c.text;
    ASSERT_EQ(off.size(), g.size());
    ASSERT_EQ(adv.size(), g.size());
    for (size_t i = 0; i < g.size(); ++i) {
      EXPECT_GE(adv[i], 1) << c.text << " " << i;
      if (i > 0) EXPECT_FLOAT_EQ(off[i], off[i - 1] + adv[i - 1]) << c.text << " " << i;
    }
    if (!g.empty())
      EXPECT_NEAR(off.back() + adv.back(), gfx::text_width(c.text, 20, true), 1e-3) << c.text;
  }
}

TEST_F(LiveTest, TitleShowsTheProductNameOnceTheHeaderIsLaidOut) {
  EXPECT_FALSE(ui::title_view().visible);
  ui::g_ui.layout.title = {72, 14, 300, 38};
  const ui::TitleView t = ui::title_view();
  EXPECT_TRUE(t.visible);
  EXPECT_FLOAT_EQ(t.x, 72);
  EXPECT_FLOAT_EQ(t.y, 14);
  EXPECT_FLOAT_EQ(t.height, 38);
  EXPECT_FLOAT_EQ(t.size, 20);
  std::string name;
  for (const std::string& g : t.glyphs) name += g;
  EXPECT_EQ(name, ui::kProductName);
  EXPECT_EQ(t.glyphs.size(), std::strlen(ui::kProductName));
}

TEST_F(LiveTest, TitleColoursRunARainbowAlongTheName) {
  struct Case {
    int i, n;
    double t;
    uint32_t dark, light;
  } cases[] = {
      {0, 8, 0, 0xffff3838, 0xffbf2a2a},          // sector 0 start: red
      {7, 8, 0, 0xff38ffff, 0xff2abfbf},          // 1.5 turns along: sector 3
      {0, 1, 1.25, 0xff38ffff, 0xff2abfbf},       // half a turn later, from below zero
      {0, 1, 2.5, 0xffff3838, 0xffbf2a2a},        // one full turn every 2.5 s
      {0, 1, 2.5 * 11 / 12, 0xffff9c38, 0xffbf752a},  // sector 0 half way: a = b = 0.61
      {1, 3, 0, 0xff9c38ff, 0xff752abf},          // h = 0.75 * 6 = 4.5: sector 4 half way
  };
  for (const Case& c : cases) {
    theme::set_dark(true);
    EXPECT_EQ(ui::title_color(c.i, c.n, c.t), c.dark) << c.i << "/" << c.n << " at " << c.t;
    theme::set_dark(false);
    EXPECT_EQ(ui::title_color(c.i, c.n, c.t), c.light) << c.i << "/" << c.n << " at " << c.t;
  }
  theme::set_dark(true);
}

// Pixel colour at (x, y) of an ARGB32 surface (opaque pixels only).
uint32_t pixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  uint32_t v;
  std::memcpy(&v, row + 4 * x, 4);
  return v;
}

TEST_F(LiveTest, PaintedColumnsHaveTheirSchemesPerSegment) {
  struct Case {
    int kind, state;
    bool compact;
    int y;  // a pixel row inside a segment (or a gap)
    uint32_t want;
  } cases[] = {
      {ui::kColLevel, ui::kSegLit, false, 1, 0xffff4a3a},    // top segment: over -3 dB
      {ui::kColLevel, ui::kSegLit, false, 3, 0},             // the gap stays clear
      {ui::kColLevel, ui::kSegLit, false, 201, 0xff1fae6e},  // bottom: green
      {ui::kColLevel, ui::kSegLit, false, 5 * 6 + 1, 0xfff2c94c},  // segment 6: -9 dB
      {ui::kColReduction, ui::kSegLit, false, 1, 0xffffb04a},
      {ui::kColReduction, ui::kSegLit, false, 201, 0xffff4a3a},
      {ui::kColLevel, ui::kSegUnlit, false, 1, theme::mix(0xff141922, 0xffff4a3a, 0.1f)},
      {ui::kColLevel, ui::kSegPeak, false, 1, theme::mix(0xffff4a3a, 0xffffffff, 0.5f)},
      {ui::kColSpecLeft, ui::kSegLit, true, 0, 0xffa6f0ff},   // top of the compact bar
      {ui::kColSpecRight, ui::kSegLit, true, 204, 0xff7a300a},  // bottom (69 segments of 3)
      {ui::kColBoost, ui::kSegLit, true, 100, 0xffe9fff4},
      {ui::kColInput, ui::kSegLit, true, 100, 0xff9aa8ba},
  };
  for (const Case& c : cases) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 13, 206);
    cairo_t* cr = cairo_create(s);
    gfx::set_context(cr);
    ui::paint_column(c.kind, c.state, 13, 206, c.compact);
    gfx::set_context(nullptr);
    EXPECT_EQ(pixel(s, 6, c.y), c.want) << "kind " << c.kind << " state " << c.state << " row " << c.y;
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
}

}  // namespace

namespace {

// Column range [first, last] that holds ink, -1 when none.
std::pair<int, int> inked_columns(cairo_surface_t* s) {
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int first = -1, last = -1;
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y)
      if (pixel(s, x, y) >> 24) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return {first, last};
}

// Row range [first, last] that holds ink, -1 when none.
std::pair<int, int> inked_rows(cairo_surface_t* s) {
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int first = -1, last = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (pixel(s, x, y) >> 24) {
        if (first < 0) first = y;
        last = y;
        break;
      }
  return {first, last};
}

TEST_F(LiveTest, GlyphAndLogoPaintWhereTheCompositorPlacesThem) {
  // A title glyph in a texture of the title's height, as the header lays it
  // out.
  ui::g_ui.layout.title = {72, 14, 300, 38};
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 38);
  cairo_t* cr = cairo_create(s);
  gfx::set_context(cr);
  ui::paint_glyph("H", 20, 2, 0);  // drawn 8 units right of x
  gfx::set_context(nullptr);
  const auto [first, last] = inked_columns(s);
  const float advance = gfx::text_width("H", 20, true);
  EXPECT_GE(first, 10);
  EXPECT_LT(first, 14);
  EXPECT_LE(last, 10 + advance);
  uint32_t brightest = 0;  // the glyph is white; the compositor tints it
  for (int y = 0; y < 38; ++y) brightest = std::max(brightest, pixel(s, first + 1, y));
  EXPECT_EQ(brightest, 0xffffffffu);
  // Centred in the title's height like the header's button texts: the
  // capital's middle within 2 units of the title's middle (its line's top
  // at the title's top would put it 5 units higher).
  const auto [top, foot] = inked_rows(s);
  EXPECT_NEAR((top + foot + 1) / 2.0, 19, 2) << top << ".." << foot;
  cairo_destroy(cr);
  cairo_surface_destroy(s);

  // A peak number's glyph hangs from the top of its 14-unit run, whole.
  s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 14);
  cr = cairo_create(s);
  gfx::set_context(cr);
  ui::paint_glyph("8", 9.5f, 0, 0);
  gfx::set_context(nullptr);
  const auto [n_top, n_foot] = inked_rows(s);
  EXPECT_GE(n_top, 2);
  EXPECT_LE(n_foot, 12);
  cairo_destroy(cr);
  cairo_surface_destroy(s);

  s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
  cr = cairo_create(s);
  gfx::set_context(cr);
  ui::paint_logo(32);
  gfx::set_context(nullptr);
  EXPECT_EQ(pixel(s, 16, 16) >> 24, 0xffu) << "the logo fills its square";
  EXPECT_EQ(pixel(s, 40, 40), 0u) << "and nothing beyond";
  EXPECT_EQ(pixel(s, 16, 40), 0u);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

}  // namespace
