// The crash note: offered at the start after a crash, it opens the user's
// mail program with the report (nothing is sent by the program itself) or
// throws the report away. GUI thread only.
//
// Index
//   [SECTION] Mail      url_encode, crash_mail_body, crash_mail_uri
//   [SECTION] Actions   send_crash_report, discard_crash_report
//   [SECTION] Painting  draw_crash
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gfx/theme.h"
#include "platform/crash_handler.h"
#include "platform/i18n.h"
#include "platform/logger.h"
#include "ui/dialogs.h"
#include "ui/host.h"
#include "ui/maker.h"
#include "ui/painters.h"
#include "ui/state.h"
#include "version.h"

namespace ui {
namespace {

constexpr size_t kLogLines = 40;

}  // namespace

// ============================================================================
// [SECTION] Mail
// ============================================================================

std::string url_encode(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (const char ch : s) {
    const unsigned char b = static_cast<unsigned char>(ch);
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      b == '-' || b == '.' || b == '_' || b == '~';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::string crash_mail_body(const std::string& report, const std::vector<std::string>& log) {
  std::string body = report + "\n--- Log ---\n";
  for (const std::string& line : log) body += "\n" + line;
  if (body.size() > kCrashMailBytes) {
    // Cut at a character boundary: a mail program shows a split character
    // as garbage or refuses the whole body as broken UTF-8.
    size_t cut = kCrashMailBytes;
    while (cut > 0 && utf8_continuation(body[cut])) --cut;
    body.resize(cut);
    body += "\n[...]";
  }
  return body;
}

std::string crash_mail_uri(const std::string& report, const std::vector<std::string>& log) {
  const std::string subject = std::string(kProductName) + " " + version::kVersion + " (Build " +
                              version::kBuild + ") crash report";
  return std::string("mailto:") + maker::kBugMail + "?subject=" + url_encode(subject) +
         "&body=" + url_encode(crash_mail_body(report, log));
}

// ============================================================================
// [SECTION] Actions
// ============================================================================

void send_crash_report() {
  host::open_uri(crash_mail_uri(g_ui.crash.report, logger::tail(kLogLines)));
  discard_crash_report();
}

void discard_crash_report() {
  g_ui.crash.shown = false;
  crash_handler::clear_report();
  g_ui.dirty = true;
}

// ============================================================================
// [SECTION] Painting
// ============================================================================

void draw_crash(float W, float H) {
  const auto& c = theme::colors();
  scrim(W, H);
  const float cw = std::min(W - 30, 520.0f);
  const float inner = cw - 48;
  const char* title = i18n::T("crash_title");
  const char* text = i18n::T("crash_text");
  const float title_h = gfx::wrapped_height(title, 17, inner);
  const float text_h = gfx::wrapped_height(text, 13, inner);
  const float ch = 24 + title_h + 12 + text_h + 24 + 36 + 24;
  const gfx::Rect card{std::round((W - cw) / 2), std::round(std::max(10.0f, (H - ch) / 2)), cw, ch};
  g_ui.crash.card = card;
  ui::card(card);

  // The title in bold: wrapped text is regular, so a long title is fitted.
  float y = card.y + 24;
  if (gfx::text_width(title, 17, true) <= inner)
    gfx::text({card.x + 24, y, inner, title_h}, title, 17, c[8], gfx::Align::Left, true);
  else
    text_fit({card.x + 24, y, inner, title_h}, title, c[8], gfx::Align::Left, 17, 11);
  y += title_h + 12;
  gfx::text_wrapped({card.x + 24, y, inner, text_h + 2}, text, 13, c[6]);

  const float by = card.y + card.h - 24 - 36;
  const char* send = i18n::T("crash_send");
  const char* discard = i18n::T("crash_discard");
  const float sw = std::min(inner / 2 - 5, gfx::text_width(send, 14, true) + 40);
  const float dw = std::min(inner / 2 - 5, gfx::text_width(discard, 14) + 40);
  g_ui.crash.send_btn = {card.x + card.w - 24 - sw, by, sw, 36};
  g_ui.crash.discard_btn = {g_ui.crash.send_btn.x - 10 - dw, by, dw, 36};
  gfx::fill_round_rect(g_ui.crash.send_btn, 8,
                       g_ui.hover == kTargetCrashSend ? theme::mix(c[9], 0xffffffff, 0.15f) : c[9]);
  gfx::text(g_ui.crash.send_btn, ellipsize(send, true, 14, sw - 12), 14, 0xff1b1300,
            gfx::Align::Center, true);
  button_bg(g_ui.crash.discard_btn, g_ui.hover == kTargetCrashDiscard);
  gfx::text(g_ui.crash.discard_btn, ellipsize(discard, false, 14, dw - 12), 14, c[6],
            gfx::Align::Center);
}

}  // namespace ui
