// The settings and about panel: a card over the full view with the settings
// on the left and the about text on the right. Drawing fills the panel's
// rectangles in the layout record, which the hit test reads. GUI thread only.
//
// Index
//   [SECTION] Texts     version_line, the third-party credits
//   [SECTION] Painting  draw_settings and its two columns
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gfx/theme.h"
#include "platform/env.h"
#include "platform/i18n.h"
#include "ui/dialogs.h"
#include "ui/maker.h"
#include "ui/painters.h"
#include "ui/state.h"
#include "version.h"

namespace ui {
namespace {

// The libraries the program links, with their licences.
constexpr const char* kThirdParty =
    "libsodium — ISC · SDL2 — zlib · cairo — LGPL-2.1 / MPL-1.1 · "
    "pango — LGPL-2.0-or-later · libpulse — LGPL-2.1-or-later";

constexpr float kMargin = 18;  // card to window edge
constexpr float kInner = 28;   // card edge to column
constexpr float kRow = 34;
constexpr float kMaxHeight = 520;  // the card in a tall window
constexpr float kColumnHeight = 418;  // the settings column with every box below the other

// SNAP_REVISION is shown only when it looks like one: 1 to 11 digits or "x".
bool plausible_revision(const char* v) {
  if (!v) return false;
  const size_t n = std::strlen(v);
  if (n < 1 || n > 11) return false;
  for (size_t i = 0; i < n; ++i)
    if (!(v[i] >= '0' && v[i] <= '9') && v[i] != 'x') return false;
  return true;
}

}  // namespace

// ============================================================================
// [SECTION] Texts
// ============================================================================

std::string version_line() {
  std::string build = version::kBuild;
  const char* rev = std::getenv(env::kSnapRevision);
  if (plausible_revision(rev)) build += std::string(", Snap Rev. ") + rev;
  char buf[256];
  std::snprintf(buf, sizeof buf, i18n::T("about_version"), version::kVersion, build.c_str());
  return buf;
}

// ============================================================================
// [SECTION] Painting
// ============================================================================

namespace {

void settings_column(const gfx::Rect& col) {
  const auto& c = theme::colors();
  float y = col.y;
  gfx::text({col.x, y, col.w, 26}, i18n::T("settings"), 18, c[8], gfx::Align::Left, true);
  y += 40;
  g_ui.layout.autostart_row = {col.x, y, col.w, kRow};
  lamp_button(g_ui.layout.autostart_row, i18n::T("autostart"), g_ui.autostart, g_ui.hover == kTargetAutostart,
              false, 0);
  y += kRow + 8;
  g_ui.layout.fx_on_start_row = {col.x, y, col.w, kRow};
  lamp_button(g_ui.layout.fx_on_start_row, i18n::T("fx_on_start"), g_ui.settings->active_on_start,
              g_ui.hover == kTargetFxOnStart, false, 0);
  y += kRow + 8;
  g_ui.layout.on_top_row = {col.x, y, col.w, kRow};
  lamp_button(g_ui.layout.on_top_row, i18n::T("on_top"), g_ui.settings->compact_on_top,
              g_ui.hover == kTargetOnTop, false, 0);
  y += kRow + 8;
  g_ui.layout.keep_limiting_row = {col.x, y, col.w, kRow};
  lamp_button(g_ui.layout.keep_limiting_row, i18n::T("keep_limiting"), g_ui.settings->keep_limiting,
              g_ui.hover == kTargetKeepLimiting, false, 0);
  y += kRow + 18;

  // In a short card (the folded view) the kept-out programs' box goes beside
  // the language box, each with its label over it, so the column keeps its
  // height; in a tall one it goes below.
  const bool beside = col.h < kColumnHeight;
  const float box_w = beside ? std::min((col.w - 12) / 2, 260.0f) : std::min(col.w, 260.0f);
  gfx::text({col.x, y, box_w, 18}, ellipsize(i18n::T("language"), false, 12, box_w), 12, c[7]);
  y += 20;
  g_ui.layout.language_box = {col.x, y, box_w, 36};
  button_bg(g_ui.layout.language_box, g_ui.hover == kTargetLanguage);
  std::string lang = i18n::T("language_auto");
  for (const i18n::Language& l : i18n::languages())
    if (l.code == g_ui.settings->language) lang = l.native_name;
  const gfx::Rect lb = g_ui.layout.language_box;
  gfx::text({lb.x + 12, lb.y, lb.w - 40, lb.h}, ellipsize(lang, false, 14, lb.w - 40), 14, c[6]);
  chevron(lb.x + lb.w - 16, lb.y + lb.h / 2, c[7]);
  if (!beside) y += 36 + 18 + 20;

  // The programs kept out of the limiter; the box's list forgets one.
  const float ex = beside ? col.x + box_w + 12 : col.x;
  gfx::text({ex, y - 20, box_w, 18}, ellipsize(i18n::T("excluded_title"), false, 12, box_w), 12, c[7]);
  g_ui.layout.excluded_box = {ex, y, box_w, 36};
  button_bg(g_ui.layout.excluded_box, g_ui.hover == kTargetExcluded);
  std::string kept;
  for (const std::string& id : g_ui.settings->excluded) kept += (kept.empty() ? "" : ", ") + id;
  if (kept.empty()) kept = i18n::T("excluded_none");
  const gfx::Rect eb = g_ui.layout.excluded_box;
  gfx::text({eb.x + 12, eb.y, eb.w - 40, eb.h}, ellipsize(kept, false, 14, eb.w - 40), 14,
            g_ui.settings->excluded.empty() ? c[7] : c[6]);
  chevron(eb.x + eb.w - 16, eb.y + eb.h / 2, c[7]);
  y += 36 + 18;

  gfx::text({col.x, y, col.w, 18}, i18n::T("appearance"), 12, c[7]);
  y += 20;
  const bool dark = theme::dark();
  g_ui.layout.theme_dark_btn = {col.x, y, 92, 32};
  g_ui.layout.theme_light_btn = {col.x + 100, y, 92, 32};
  button_bg(g_ui.layout.theme_dark_btn, g_ui.hover == kTargetThemeDark);
  button_bg(g_ui.layout.theme_light_btn, g_ui.hover == kTargetThemeLight);
  gfx::text(g_ui.layout.theme_dark_btn, ellipsize(i18n::T("theme_dark"), dark, 14, 84), 14,
            dark ? c[8] : c[6], gfx::Align::Center, dark);
  gfx::text(g_ui.layout.theme_light_btn, ellipsize(i18n::T("theme_light"), !dark, 14, 84), 14,
            dark ? c[6] : c[8], gfx::Align::Center, !dark);
}

// One centred link line; the link's rectangle is its text's width.
gfx::Rect link(const gfx::Rect& col, float y, const std::string& text, bool hot) {
  const auto& c = theme::colors();
  const std::string shown = ellipsize(text, false, 12, col.w);
  const float w = std::min(col.w, gfx::text_width(shown, 12) + 8);
  const gfx::Rect r{col.x + (col.w - w) / 2, y, w, 18};
  gfx::text(r, shown, 12, hot ? c[9] : theme::mix(c[9], c[6], 0.35f), gfx::Align::Center);
  if (hot) gfx::line(r.x + 4, r.y + 16, r.x + r.w - 4, r.y + 16, c[9], 1);
  return r;
}

void about_column(const gfx::Rect& col, float bottom) {
  const auto& c = theme::colors();
  float y = col.y;
  gfx::text({col.x, y, col.w, 26}, kProductName, 19, c[8], gfx::Align::Center, true);
  y += 28;
  gfx::text({col.x, y, col.w, 16}, version_line(), 12, c[7], gfx::Align::Center);
  y += 22;
  y += gfx::text_wrapped({col.x, y, col.w, bottom - y}, i18n::T("about_tagline"), 12, c[6],
                         gfx::Align::Center) + 6;
  gfx::text({col.x, y, col.w, 16}, ellipsize(maker::kCredit, false, 12, col.w), 12, c[7],
            gfx::Align::Center);
  y += 24;
  gfx::text({col.x, y, col.w, 16}, i18n::T("about_report_bug"), 12, c[7], gfx::Align::Center);
  y += 17;
  g_ui.layout.mail_link = link(col, y, maker::kBugMail, g_ui.hover == kTargetMailLink);
  y += 20;
  g_ui.layout.web_link = link(col, y, maker::kWebPage, g_ui.hover == kTargetWebLink);
  y += 24;
  // The Linux packages line is a link of its own, wrapped.
  const char* pk = i18n::T("about_linux_packages");
  const float pw = std::min(col.w, gfx::text_width(pk, 12) + 8);
  const float ph = gfx::wrapped_height(pk, 12, pw);
  g_ui.layout.linux_link = {col.x + (col.w - pw) / 2, y, pw, ph};
  const bool hot = g_ui.hover == kTargetLinuxLink;
  gfx::text_wrapped(g_ui.layout.linux_link, pk, 12, hot ? c[9] : theme::mix(c[9], c[6], 0.35f),
                    gfx::Align::Center);
  y += ph + 12;

  gfx::text({col.x, y, col.w, 15}, i18n::T("third_party"), 10.5f, c[7], gfx::Align::Left, true);
  y += 17;
  y += gfx::text_wrapped({col.x, y, col.w, std::max(0.0f, bottom - y)}, kThirdParty, 12, c[6]) + 10;

  // The disclaimer takes the height that is left, or stays out.
  const char* dis = i18n::T("about_disclaimer");
  const float dh = gfx::wrapped_height(dis, 10.5f, col.w);
  if (y + 17 + dh <= bottom) {
    gfx::text({col.x, y, col.w, 15}, i18n::T("about_disclaimer_title"), 10.5f, c[7],
              gfx::Align::Left, true);
    y += 17;
    gfx::text_wrapped({col.x, y, col.w, dh + 2}, dis, 10.5f, c[7]);
  }
}

}  // namespace

void draw_settings(float W, float H) {
  const auto& c = theme::colors();
  scrim(W, H);
  const float cw = std::min(W - 2 * kMargin, 980.0f);
  const float ch = std::min(H - 2 * kMargin, kMaxHeight);
  const gfx::Rect card{std::round((W - cw) / 2), std::round((H - ch) / 2), cw, ch};
  g_ui.layout.settings_panel = card;
  ui::card(card);

  const float split = card.x + std::round(card.w * 0.42f);
  gfx::line(split, card.y + 24, split, card.y + card.h - 24, c[4], 1);
  settings_column({card.x + kInner, card.y + 24, split - card.x - 2 * kInner, card.h - 48});

  const float cbw = gfx::text_width(i18n::T("close"), 14, true) + 40;
  g_ui.layout.settings_close_btn = {card.x + card.w - 24 - cbw, card.y + card.h - 54, cbw, 36};
  const gfx::Rect about{split + kInner, card.y + 24, card.x + card.w - kInner - split - kInner,
                        card.h - 48};
  about_column(about, g_ui.layout.settings_close_btn.y - 8);

  button_bg(g_ui.layout.settings_close_btn, g_ui.hover == kTargetSettingsClose);
  gfx::text(g_ui.layout.settings_close_btn, i18n::T("close"), 14, c[8], gfx::Align::Center, true);
}

}  // namespace ui
