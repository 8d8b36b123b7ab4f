// The live view, the title view and the looks the compositor caches.
//
// Index
//   [SECTION] Glyph runs   glyph_run: UTF-8 characters and their widths
//   [SECTION] Live view    meter columns, spectra, history strips, peak texts
//   [SECTION] Title        title_view, title_color
//   [SECTION] Painters     paint_column, paint_glyph, paint_logo
//
// GUI thread only. live_view and title_view only read the interface state;
// the compositor calls them every frame after on_frame, so they stay cheap:
// fixed loops, widths from the measuring cache, and with live_view(LiveView*)
// no allocation once the caller's record has grown to size.
#include "ui/live.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gfx/theme.h"
#include "icon_data.h"
#include "ui/state.h"

namespace ui {
namespace {
constexpr float kTitleSize = 20;  // bold
}  // namespace

// ---- [SECTION] Glyph runs ----------------------------------------------------------

void glyph_run(std::string_view text, float size, std::vector<std::string>* glyphs,
               std::vector<float>* offsets, std::vector<float>* advances) {
  glyphs->clear();
  offsets->clear();
  advances->clear();
  glyphs->reserve(text.size());  // at most one glyph a byte
  offsets->reserve(text.size());
  advances->reserve(text.size());
  float before = 0;
  for (size_t i = 0; i < text.size();) {
    size_t j = i + 1;
    while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xc0) == 0x80) ++j;
    const float upto = gfx::text_width(text.substr(0, j), size, true);
    glyphs->emplace_back(text.substr(i, j - i));
    offsets->push_back(before);
    advances->push_back(std::max(upto - before, 1.0f));
    before = upto;
    i = j;
  }
}

// ---- [SECTION] Live view -------------------------------------------------------------

namespace {

constexpr float kRunSize = 9.5f;
constexpr float kPeakGap = 4;  // the least space between the two peak numbers of a pair

// n * clamp(x, 0, 1), rounded.
int segments(int n, float x) { return static_cast<int>(std::lround(n * std::clamp(x, 0.0f, 1.0f))); }

// A level column: -60..0 dBFS over its n segments, lit from the bottom.
Column level_column(const gfx::Rect& r, const MeterBallistics& b) {
  const int n = column_geom(r.w, r.h, false).count;
  Column c{r, kColLevel, segments(n, (b.level + 60) / 60), -1};
  if (b.peak > -59.5f) c.peak = std::min(segments(n, (b.peak + 60) / 60), n - 1);
  return c;
}

// A gain-reduction column: 0..20 dB over its n segments, lit from the top.
Column reduction_column(const gfx::Rect& r, const MeterBallistics& b) {
  const int n = column_geom(r.w, r.h, false).count;
  Column c{r, kColReduction, segments(n, b.level / 20), -1};
  if (b.peak > 0.2f) c.peak = std::min(static_cast<int>(n * b.peak / 20), n - 1);
  return c;
}

void add_column(LiveView* v, const Column& c) {
  if (c.rect.w > 0) v->columns.push_back(c);
}

// -78..-6 dBFS over the n segments of a band bar.
int band_segments(int n, float db) { return segments(n, (db + 78) / 72); }

void spectrum(Spectrum* s, int c, const gfx::Rect& r) {
  s->rect = r;
  s->channel = c;
  s->cell = r.w / analyzer::kBands;
  const float bar = std::max(std::floor(s->cell * 0.74f * g_ui.px) / g_ui.px, 1 / g_ui.px);
  s->geom = column_geom(bar, r.h, true);
  const int n = s->geom.count;
  // The drive shows where the input would stand after the channel's gain,
  // but only while that gain is really applied.
  const bool driven = channel_lit(c) && g_ui.status.active;
  const float gain =
      driven ? fx::gain_db(g_ui.settings->params.knob[c * fx::kKnobsPerChannel + fx::kGain]) : 0.0f;
  const analyzer::Ballistics &in = g_ui.spec_in[c], &out = g_ui.spec_out[c];
  for (int b = 0; b < analyzer::kBands; ++b) {
    s->in[b] = band_segments(n, in.level[b]);
    s->out[b] = band_segments(n, out.level[b]);
    s->drive[b] = in.level[b] > -71.5f ? band_segments(n, gain + in.level[b]) : 0;
    s->peak[b] = out.peak[b] > -77 ? std::min(band_segments(n, out.peak[b]), n - 1) : -1;
  }
}

// Bars of the 200 history slots, oldest (at g_ui.hist_head) to newest.
void history(History* h, int c, const gfx::Rect& r, uint32_t colour) {
  h->rect = r;
  h->color = colour;
  h->gr_color = 0xffff4a3a;
  h->out_bars.clear();
  h->gr_bars.clear();
  const float u = r.w / kHistorySlots;
  for (int j = 0; j < kHistorySlots; ++j) {
    const HistorySlot& s = g_ui.hist[c][(g_ui.hist_head + j) % kHistorySlots];
    const float x = r.x + j * u;
    const float v = (s.out + 48) / 48;  // -48..0 dBFS
    if (v > 0.002f) {
      const float vv = std::min(v, 1.0f);
      h->out_bars.push_back({x, r.y + (1 - vv) * r.h, u, vv * r.h});
    }
    const float g = s.gr / 18;  // 0..18 dB hanging from the top
    if (g > 0.002f) h->gr_bars.push_back({x, r.y, u, std::min(g, 1.0f) * r.h});
  }
}

// A text centred over the column `col` of the bridge, in the peak strip.
// Wider than the pair's column pitch less a gap (a face with wide digits,
// as the CJK ones), it shrinks so that the two numbers of a pair keep apart.
void peak_text(TextRun* t, const char* text, const gfx::Rect& col, uint32_t colour) {
  glyph_run(text, kRunSize, &t->glyphs, &t->offsets, &t->advances);
  float w = t->glyphs.empty() ? 0 : t->offsets.back() + t->advances.back();
  const float room = g_ui.layout.columns[1].x - g_ui.layout.columns[0].x - kPeakGap;
  float size = kRunSize;
  if (room > 0 && w > room) {
    size = kRunSize * room / w;
    glyph_run(text, size, &t->glyphs, &t->offsets, &t->advances);
    w = t->glyphs.empty() ? 0 : t->offsets.back() + t->advances.back();
  }
  t->x = col.x + col.w / 2 - w / 2;
  t->y =
      g_ui.layout.peak_strip.y + 4 + (kRunSize - size) * 0.75f;  // a shrunk number keeps the others' baseline
  t->height = 14;
  t->size = size;
  t->color = colour;
}

void level_text(char (&buf)[32], float db) {
  if (db <= -99.5f)
    std::snprintf(buf, sizeof buf, "-inf");
  else
    std::snprintf(buf, sizeof buf, "%.1f", db);
}

// A loudness figure (LUFS or LU) as the views print it.
void loudness_text(char (&buf)[32], float v) {
  if (!(v > -99.5f))
    std::snprintf(buf, sizeof buf, "-inf");
  else
    std::snprintf(buf, sizeof buf, "%.1f", v);
}

// A number that ends at `right`, centred on the row `row`.
void right_text(TextRun* t, const char* text, float right, const gfx::Rect& row, float size, uint32_t colour) {
  glyph_run(text, size, &t->glyphs, &t->offsets, &t->advances);
  const float w = t->glyphs.empty() ? 0 : t->offsets.back() + t->advances.back();
  t->x = right - w;
  t->height = 14;
  t->y = row.y + (row.h - t->height) / 2;
  t->size = size;
  t->color = colour;
}

// The four figures of the full view's loudness box.
void loudness_texts(LiveView* v) {
  if (g_ui.layout.loudness_box.w < kLoudnessBoxMinW) return;
  const fx::LoudnessReading& r = g_ui.loudness_now;
  const float values[4] = {r.momentary, r.short_term, r.integrated, r.integrated == fx::kNoLoudness ? -100.0f : r.range};
  char buf[32];
  for (int k = 0; k < 4; ++k) {
    const gfx::Rect c = loudness_cell(k);
    loudness_text(buf, values[k]);
    v->texts.emplace_back();
    right_text(&v->texts.back(), buf, c.x + c.w - kLoudnessUnitW, c, 10.5f, 0xffd6dee8);
  }
}

}  // namespace

void live_view(LiveView* v) {
  v->columns.clear();
  v->compact = g_ui.settings && g_ui.settings->compact;
  if (!g_ui.settings) {
    v->spectra.clear(), v->histories.clear(), v->texts.clear();
    return;
  }
  const uint32_t channel_colour[2] = {theme::left_color(), theme::right_color()};

  // Meter columns.
  if (v->compact) {
    for (int c = 0; c < 2; ++c) {
      add_column(v, level_column(g_ui.layout.compact_columns[2 * c], g_ui.out[c]));
      add_column(v, reduction_column(g_ui.layout.compact_columns[2 * c + 1], g_ui.gr[c]));
    }
  } else {
    for (int c = 0; c < 2; ++c) {
      add_column(v, level_column(g_ui.layout.columns[c], g_ui.in[c]));
      add_column(v, reduction_column(g_ui.layout.columns[2 + c], g_ui.gr[c]));
      add_column(v, level_column(g_ui.layout.columns[4 + c], g_ui.out[c]));
      add_column(v, level_column(g_ui.layout.out_meter[c], g_ui.vol[c]));
    }
  }

  // Spectra, in place: a Spectrum is a kilobyte of plain numbers.
  size_t ns = 0;
  for (int c = 0; c < 2; ++c) {
    const gfx::Rect& r = v->compact ? g_ui.layout.compact_display[c] : g_ui.layout.spectrum[c];
    if (!(r.w > 0)) continue;
    if (v->spectra.size() <= ns) v->spectra.emplace_back();
    spectrum(&v->spectra[ns++], c, r);
  }
  v->spectra.resize(ns);

  // History strips and peak texts: full view only; the compact strip shows
  // the short-term loudness.
  if (v->compact) {
    v->histories.clear();
    v->texts.resize(1);
    const gfx::Rect& lb = g_ui.layout.compact_loudness;
    char buf[32];
    loudness_text(buf, g_ui.loudness_now.short_term);
    right_text(&v->texts[0], buf, lb.x + lb.w - kLoudnessUnitW - 2, lb, 11, theme::color(theme::kText));
    return;
  }
  v->histories.resize(2);
  for (int c = 0; c < 2; ++c) history(&v->histories[c], c, g_ui.layout.history[c], channel_colour[c]);

  if (!(g_ui.layout.peak_strip.w > 0)) {  // not laid out yet
    v->texts.clear();
    return;
  }
  v->texts.resize(6);
  char buf[32];
  for (int c = 0; c < 2; ++c) {
    TextRun* t = &v->texts[3 * c];
    level_text(buf, g_ui.max_in[c]);
    peak_text(&t[0], buf, g_ui.layout.columns[c], g_ui.max_in[c] > -0.1f ? 0xffff4a3a : 0xffb8c4d2);
    const float gr = g_ui.max_gr[c] > 0 ? g_ui.max_gr[c] : 0.0f;  // never "-0.0"
    std::snprintf(buf, sizeof buf, "%.1f", gr);
    peak_text(&t[1], buf, g_ui.layout.columns[2 + c], gr > 0.05f ? 0xffff8a5a : 0xff7c8898);
    level_text(buf, g_ui.max_out[c]);
    peak_text(&t[2], buf, g_ui.layout.columns[4 + c], channel_colour[c]);
  }
  loudness_texts(v);
}

LiveView live_view() {
  LiveView v;
  live_view(&v);
  return v;
}

// ---- [SECTION] Title -------------------------------------------------------------------

TitleView title_view() {
  TitleView t;
  if (!g_ui.settings || g_ui.settings->compact || !(g_ui.layout.title.w > 0)) return t;
  t.visible = true;
  t.x = g_ui.layout.title.x;
  t.y = g_ui.layout.title.y;
  t.height = g_ui.layout.title.h;
  t.size = kTitleSize;
  glyph_run(kProductName, t.size, &t.glyphs, &t.offsets, &t.advances);
  return t;
}

// A rainbow along the name that runs once every 2.5 s.
uint32_t title_color(int i, int n, double t) {
  double h = static_cast<double>(i) / std::max(n - 1, 1) * 1.5 - t / 2.5;
  h = std::isfinite(h) ? (h - std::floor(h)) * 6 : 0;
  const int s = std::min(static_cast<int>(h), 5);
  const double f = h - s;
  const double a = 1 - 0.78 * f, b = 1 - 0.78 * (1 - f), lo = 0.22;
  const double rgb[6][3] = {{1, b, lo}, {a, 1, lo}, {lo, 1, b}, {lo, a, 1}, {b, lo, 1}, {1, lo, a}};
  uint32_t c = 0xff000000;
  for (int k = 0; k < 3; ++k) c |= static_cast<uint32_t>(std::lround(rgb[s][k] * 255)) << (16 - 8 * k);
  return theme::dark() ? c : theme::mix(c, 0xff000000, 0.25f);
}

// ---- [SECTION] Painters ----------------------------------------------------------------

namespace {

// Segment colour of a column kind; h is 1 at the top segment, 0 at the bottom.
uint32_t segment_colour(int kind, float h) {
  const float l = 1 - h;
  switch (kind) {
    case kColLevel: {
      const float d = -60 * l;
      if (d > -3) return 0xffff4a3a;
      if (d > -12) return 0xfff2c94c;
      return theme::mix(0xff1fae6e, 0xff2be38b, h);
    }
    case kColReduction:
      return l > 0.6f ? 0xffff4a3a : l > 0.3f ? 0xffff8a3a : 0xffffb04a;
    case kColSpecLeft:
    case kColSpecRight: {
      const bool left = kind == kColSpecLeft;
      const uint32_t m = left ? 0xff1fa2e8 : 0xffe8861f;
      if (h < 0.6f) return theme::mix(left ? 0xff0c3f94 : 0xff7a300a, m, h / 0.6f);
      return theme::mix(m, left ? 0xffa6f0ff : 0xffffe3a0, (h - 0.6f) / 0.4f);
    }
    case kColCut:
      return 0xffff3b30;
    case kColBoost:
      return 0xffe9fff4;
    case kColInput:
      return 0xff9aa8ba;
    default:
      return 0xffffffff;
  }
}

}  // namespace

void paint_column(int kind, int state, float w, float h, bool compact) {
  const ColumnGeom g = column_geom(w, h, compact);
  for (int i = 0; i < g.count; ++i) {
    const uint32_t base = segment_colour(kind, 1 - static_cast<float>(i) / std::max(g.count - 1, 1));
    uint32_t colour = base;
    if (state == kSegUnlit) colour = theme::mix(0xff141922, base, 0.1f);
    if (state == kSegPeak) colour = theme::mix(base, 0xffffffff, 0.5f);
    if (state == kSegLit && kind == kColCut) colour = theme::with_alpha(base, 0.85f);
    gfx::fill_rect({0, i * g.pitch, g.bar_w, g.seg_h}, colour);
  }
}

// The glyph's line box starts at x + 8: glyph textures carry 8 units to the
// left for overhanging ink. The compositor makes a glyph's texture as high as
// its record: a title glyph is centred in the title's height, like the texts
// of the buttons beside it; a peak number's glyph hangs from the top of its
// run, whose place in the peak strip already centres it.
void paint_glyph(const std::string& glyph, float size, float x, float y) {
  const float w = gfx::text_width(glyph, size, true);
  const bool title = size == kTitleSize && g_ui.layout.title.h > 0;
  gfx::text({x + 8, y, w + 8, title ? g_ui.layout.title.h : 2 * size}, glyph, size, 0xffffffff,
            gfx::Align::Left, true, title);
}

void paint_logo(float size) { gfx::image_png(icon_data::kPng, icon_data::kPngSize, {0, 0, size, size}); }

}  // namespace ui
