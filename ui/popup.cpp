// The list popup (presets, output devices, programs, languages): opening,
// choosing, placing, painting, and the device, programs, kept-out and
// language popups. GUI thread only.
//
// Index
//   [SECTION] Opening     open_popup, open_devices, open_apps, open_excluded,
//                         open_languages
//   [SECTION] Choosing    popup_pick, popup_delete
//   [SECTION] Geometry    popup_width, place_popup, popup_row_at
//   [SECTION] Painting    draw_popup
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/leveller.h"
#include "gfx/theme.h"
#include "platform/i18n.h"
#include "ui/dialogs.h"
#include "ui/model.h"
#include "ui/painters.h"
#include "ui/state.h"

namespace ui {
namespace {

constexpr float kPad = 4;           // above the first row and below the last
constexpr float kMaxNarrow = 380;   // widest popup of a narrow anchor
constexpr float kEdge = 12;         // kept free at the window's top and bottom
constexpr float kSwitchZone = 46;   // a row's switch at its right end
constexpr float kMaxAppName = 170;  // a program's name in the programs list
constexpr float kMaxTag = 150;      // a row's tag (a device's tied preset)
constexpr float kTagGap = 12;       // between a row's text and its tag

// The right and bottom edges count as outside, so two rectangles that touch never both claim a
// point.
bool inside(const gfx::Rect& r, float x, float y) {
  return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

}  // namespace

// ============================================================================
// [SECTION] Opening
// ============================================================================

void open_popup(const gfx::Rect& anchor, std::vector<std::string> items, int selected,
                std::function<void(int)> choose) {
  g_ui.popup = Popup{};
  g_ui.popup.open = true;
  g_ui.popup.anchor = anchor;
  g_ui.popup.items = std::move(items);
  g_ui.popup.selected = selected;
  g_ui.popup.hover = -1;
  g_ui.popup.choose = std::move(choose);
  g_ui.popup.disabled.assign(g_ui.popup.items.size(), false);
  g_ui.popup.deletable.assign(g_ui.popup.items.size(), false);
  g_ui.popup.scroll = std::max(0, selected - 4);
  g_ui.dirty = true;
}

// The devices, each with the preset tied to its active port at its right
// end, and below them the switch that ties the current preset to the device
// the sound reaches now (off while no device is reached, or while nothing is
// tied and the current preset is no preset).
void open_devices() {
  std::vector<audio::Device> devices = engine().devices();
  const std::vector<DevicePreset>& ties = g_ui.settings->device_presets;
  std::vector<std::string> items{i18n::T("device_follow")}, tags{""};
  int selected = 0;
  for (size_t i = 0; i < devices.size(); ++i) {
    const audio::Device& d = devices[i];
    items.push_back(d.port_description.empty() ? d.description : d.description + " (" + d.port_description + ")");
    const int t = tie_for(ties, d.name, d.port);
    tags.push_back(t < 0 ? "" : preset_name(ties[static_cast<size_t>(t)].preset));
    if (d.name == g_ui.settings->output) selected = static_cast<int>(i) + 1;
  }
  const int tie_row = static_cast<int>(items.size());
  items.push_back(i18n::T("device_tie"));
  tags.emplace_back();
  const bool reached = !g_ui.status.device.empty();
  const bool on = reached && device_preset_on();
  const int sw = on ? 1 : reached && selected_params_raw(nullptr, nullptr) ? 0 : -1;
  open_popup(g_ui.layout.device_box, std::move(items), selected, [devices, tie_row](int row) {
    if (row == tie_row)
      set_device_preset(!device_preset_on());
    else
      set_output(row <= 0 ? std::string() : devices[static_cast<size_t>(row - 1)].name);
  });
  g_ui.popup.switches.assign(g_ui.popup.items.size(), -1);
  g_ui.popup.switches[static_cast<size_t>(tie_row)] = sw;
  g_ui.popup.disabled[static_cast<size_t>(tie_row)] = sw < 0;
  g_ui.popup.tags = std::move(tags);
  g_ui.popup.closes.assign(g_ui.popup.items.size(), true);
  g_ui.popup.closes[static_cast<size_t>(tie_row)] = false;
  g_ui.popup.divider = tie_row;
  g_ui.popup.rebuild = open_devices;
}

namespace {

// A text with one %s, filled with a device's description (its name when the
// engine lists none).
std::string with_device(const char* key, const std::string& sink, const std::vector<audio::Device>& devices) {
  std::string shown = sink;
  for (const audio::Device& d : devices)
    if (d.name == sink) shown = d.description;
  char buf[512];
  std::snprintf(buf, sizeof buf, i18n::T(key), shown.c_str());
  return buf;
}

}  // namespace

// The row of one program: its name and where its sound goes; a switch for
// the programs the engine can move (on: through the limiter).
void open_apps() {
  const std::vector<audio::App> apps = engine().apps();
  const std::vector<audio::Device> devices = engine().devices();
  std::vector<std::string> items;
  std::vector<int> switches;
  std::vector<std::string> ids;
  for (const audio::App& a : apps) {
    const bool out = app_excluded(a.identity);
    std::string where;
    int sw = out ? 0 : 1;
    switch (a.place) {
      case audio::Place::Limiter:
      case audio::Place::Device:
        // The switch's state shows at once; the engine follows within a cycle.
        where = out ? with_device("apps_straight", a.place == audio::Place::Device ? a.device : g_ui.status.device, devices)
                    : std::string(i18n::T("apps_through"));
        break;
      case audio::Place::OwnDevice:
        where = with_device("apps_own_device", a.device, devices);
        sw = -1;
        break;
      case audio::Place::Refused:
        where = i18n::T("apps_refused");
        sw = -1;
        break;
    }
    // A long name gives way to where its sound goes.
    items.push_back(ellipsize(a.name, false, 14, kMaxAppName) + " · " + where);
    switches.push_back(sw);
    ids.push_back(a.identity);
  }
  if (items.empty()) {
    items.push_back(i18n::T("apps_none"));
    switches.push_back(-1);
  }
  open_popup(g_ui.layout.apps_btn, std::move(items), -1, [ids](int row) {
    if (row >= 0 && row < static_cast<int>(ids.size()))
      set_app_excluded(ids[static_cast<size_t>(row)], !app_excluded(ids[static_cast<size_t>(row)]));
  });
  for (size_t i = 0; i < switches.size(); ++i) g_ui.popup.disabled[i] = switches[i] < 0;
  g_ui.popup.switches = std::move(switches);
  g_ui.popup.rebuild = open_apps;
}

// Row 0 switches Auto level, row 1 heads the targets, row 2 on are the
// targets from the lowest up in whole LUFS.
void open_loudness() {
  const int lowest = static_cast<int>(fx::kLevellerTargetMin);
  const int highest = static_cast<int>(fx::kLevellerTargetMax);
  std::vector<std::string> items{i18n::T("auto_level"), i18n::T("auto_level_target")};
  std::vector<int> switches{auto_level() ? 1 : 0, -1};
  const int target = static_cast<int>(std::lround(auto_level_target()));
  int selected = -1;
  for (int t = lowest; t <= highest; ++t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d LUFS", t);
    if (t == target) selected = static_cast<int>(items.size());
    items.push_back(buf);
    switches.push_back(-1);
  }
  open_popup(g_ui.layout.loudness_box, std::move(items), selected, [lowest](int row) {
    if (row == 0) set_auto_level(!auto_level());
    else if (row >= 2) set_auto_level_target(static_cast<float>(lowest + row - 2));
  });
  g_ui.popup.disabled[1] = true;
  g_ui.popup.switches = std::move(switches);
  g_ui.popup.rebuild = open_loudness;
  // The switch stays in sight in a short window (the folded view).
  g_ui.popup.scroll = 0;
}

// The programs kept out of the limiter, each with a delete mark that forgets
// it (its sound goes through the limiter again).
void open_excluded() {
  const std::vector<std::string> ids = g_ui.settings->excluded;
  std::vector<std::string> items = ids;
  if (items.empty()) items.push_back(i18n::T("excluded_none"));
  open_popup(g_ui.layout.excluded_box, std::move(items), -1, nullptr);
  for (size_t i = 0; i < ids.size(); ++i) g_ui.popup.deletable[i] = true;
  if (ids.empty()) g_ui.popup.disabled[0] = true;
  g_ui.popup.on_delete = [ids](int row) {
    if (row >= 0 && row < static_cast<int>(ids.size())) set_app_excluded(ids[static_cast<size_t>(row)], false);
  };
  g_ui.popup.rebuild = open_excluded;
}

void open_languages() {
  const std::vector<i18n::Language>& langs = i18n::languages_by_name();
  std::vector<std::string> items{i18n::T("language_auto")};
  int selected = 0;
  for (size_t i = 0; i < langs.size(); ++i) {
    items.push_back(langs[i].native_name);
    if (langs[i].code == g_ui.settings->language) selected = static_cast<int>(i) + 1;
  }
  open_popup(g_ui.layout.language_box, std::move(items), selected, [](int row) {
    const std::vector<i18n::Language>& all = i18n::languages_by_name();
    g_ui.settings->language = row <= 0 ? std::string("auto") : all[static_cast<size_t>(row - 1)].code;
    i18n::set_language(g_ui.settings->language);
    g_ui.dirty = true;
    schedule_save();
  });
}

// ============================================================================
// [SECTION] Choosing
// ============================================================================

void popup_pick(int item) {
  Popup& p = g_ui.popup;
  const bool stays = p.rebuild && !(item < static_cast<int>(p.closes.size()) && p.closes[static_cast<size_t>(item)]);
  if (stays) {
    const int scroll = p.scroll, hover = p.hover;
    if (p.choose) p.choose(item);
    std::function<void()> rebuild = p.rebuild;
    rebuild();
    g_ui.popup.scroll = scroll;
    g_ui.popup.hover = hover;
    g_ui.dirty = true;
    return;
  }
  // The choice may open another popup; take the action out first.
  std::function<void(int)> choose = std::move(p.choose);
  p.open = false;
  g_ui.dirty = true;
  if (choose) choose(item);
}

void popup_delete(int item) {
  if (!g_ui.popup.on_delete) return;
  const int scroll = g_ui.popup.scroll;
  g_ui.popup.on_delete(item);
  std::function<void()> rebuild = g_ui.popup.rebuild;
  if (rebuild)
    rebuild();
  else
    open_presets();
  g_ui.popup.scroll = scroll;
  g_ui.dirty = true;
}

// ============================================================================
// [SECTION] Geometry
// ============================================================================

float popup_width(const Popup& p, float W) {
  float want = p.anchor.w;
  for (size_t i = 0; i < p.items.size(); ++i)
    want = std::max(want, gfx::text_width(p.items[i], 14) + (p.deletable[i] ? 70.0f : 40.0f) +
                              (p.switches.empty() ? 0.0f : p.switches[i] >= 0 ? kSwitchZone + 2 : 2.0f) +
                              (i < p.tags.size() && !p.tags[i].empty() ? std::min(gfx::text_width(p.tags[i], 12), kMaxTag) + kTagGap : 0.0f));
  // A list with switches (the programs) holds a name and a place per row.
  const float narrow = p.switches.empty() ? kMaxNarrow : kMaxNarrow + 220;
  const float w = p.anchor.w < narrow ? std::min(want, narrow) : std::max(p.anchor.w, std::min(want, narrow));
  return std::min(w, W - 20);
}

// Works from its arguments alone and changes no popup state; draw_popup stores the result.
PopupPlace place_popup(const gfx::Rect& a, int count, float width, int scroll, float W, float H) {
  PopupPlace out;
  const float content = count * kRowHeight + 2 * kPad;
  const float below = H - (a.y + a.h) - kEdge;
  const float above = a.y - kEdge;
  // Opens upwards only if the room below is short of both the content and 200 units, and there is
  // more room above. With content 400, 150 below and 300 above it flips; with 250 below it stays
  // down and scrolls.
  out.upwards = below < std::min(200.0f, content) && below < above;
  const float space = out.upwards ? above : below;
  const int fit = static_cast<int>(std::floor((space - 2 * kPad) / kRowHeight));
  int visible = std::min(count, fit);
  float h;
  // In a very low window fit can be zero or negative. The box then still gets the height of one
  // row, and an empty list gets the same box with no visible rows.
  if (visible <= 1) {
    visible = std::min(count, 1);
    h = kRowHeight + 2 * kPad;
  } else {
    h = visible * kRowHeight + 2 * kPad;
  }
  out.visible = visible;
  // Keeps the last page full: 20 items with 8 visible turn a scroll of 15 into 12.
  out.scroll = std::clamp(scroll, 0, std::max(0, count - visible));
  // Lines up with the anchor's left edge unless that would bring the right edge closer than 10
  // units to the window's side.
  const float x = std::min(W - 10 - width, a.x);
  const float y = out.upwards ? a.y - 4 - h : a.y + a.h + 4;
  out.box = {x, y, width, h};
  return out;
}

int popup_row_at(float x, float y) {
  if (!g_ui.popup.open || !inside(g_ui.popup.box, x, y)) return -1;
  const int row = static_cast<int>((y - g_ui.popup.box.y - kPad) / kRowHeight);
  return row >= 0 && row < g_ui.popup.visible ? row : -1;
}

// ============================================================================
// [SECTION] Painting
// ============================================================================

namespace {

// The delete mark: a small cross in the row's rightmost 34 units, on a red
// ground while the pointer is over it.
void delete_mark(const gfx::Rect& row, bool hot) {
  const auto& c = theme::colors();
  const float cx = row.x + row.w - kDeleteZone / 2, cy = row.y + row.h / 2;
  if (hot) gfx::fill_round_rect({cx - 12, cy - 11, 24, 22}, 6, theme::with_alpha(0xffff3b30, 0.8f));
  const uint32_t col = hot ? 0xffffffff : c[7];
  gfx::line(cx - 4, cy - 4, cx + 4, cy + 4, col, 1.6f);
  gfx::line(cx - 4, cy + 4, cx + 4, cy - 4, col, 1.6f);
  gfx::occupy({cx - 6, cy - 6, 12, 12});
}

// A row's switch: a rounded track in the row's rightmost part with its knob
// at the right and in the accent colour when on.
void switch_mark(const gfx::Rect& row, bool on) {
  const auto& c = theme::colors();
  const gfx::Rect track{row.x + row.w - kSwitchZone + 8, row.y + 7, 30, 14};
  gfx::fill_round_rect(track, 7, on ? c[9] : c[4]);
  gfx::fill_circle(on ? track.x + 23 : track.x + 7, track.y + 7, 5, on ? 0xff1b1300 : c[7]);
  gfx::occupy(track);
}

}  // namespace

void draw_popup(float W, float H) {
  Popup& p = g_ui.popup;
  const auto& c = theme::colors();
  const int count = static_cast<int>(p.items.size());
  const PopupPlace at = place_popup(p.anchor, count, popup_width(p, W), p.scroll, W, H);
  p.box = at.box;
  p.visible = at.visible;
  p.scroll = at.scroll;
  const gfx::Rect& b = p.box;

  gfx::fill_round_rect({b.x, b.y + 4, b.w, b.h}, 10, 0x66000000);
  gfx::fill_round_rect(b, 10, theme::mix(c[2], c[3], 0.3f));
  gfx::stroke_round_rect(b, 10, c[4], 1);
  gfx::occlude(b);

  gfx::push_clip(b);
  const float edge = b.x + b.w - kDeleteZone;
  for (int i = 0; i < p.visible; ++i) {
    const int n = p.scroll + i;
    if (n >= count) break;
    const gfx::Rect row{b.x + 4, b.y + kPad + kRowHeight * i, b.w - 8, kRowHeight};
    if (p.disabled[n] && p.switches.empty()) {
      if (i > 0) gfx::line(row.x + 6, row.y + 2, row.x + row.w - 6, row.y + 2, c[4], 1);
      gfx::text({row.x + 10, row.y, row.w - 20, row.h}, ellipsize(p.items[n], true, 10.5f, row.w - 20),
                10.5f, c[7], gfx::Align::Left, true);
      continue;
    }
    if (n == p.divider && i > 0) gfx::line(row.x + 6, row.y + 1, row.x + row.w - 6, row.y + 1, c[4], 1);
    const int sw = p.switches.empty() ? -1 : p.switches[n];
    if (n == p.hover && !p.disabled[n]) gfx::fill_round_rect(row, 6, theme::with_alpha(c[9], 0.25f));
    if (n == p.selected) gfx::fill_circle(row.x + 12, row.y + 14, 3.5f, c[9]);
    float room = row.w - (p.deletable[n] ? 62 : 34) - (sw >= 0 ? kSwitchZone : 0);
    if (n < static_cast<int>(p.tags.size()) && !p.tags[n].empty()) {
      // The tag keeps its room; the row's text gives way first.
      const std::string tag = ellipsize(p.tags[n], false, 12, kMaxTag);
      const float tw = std::min(gfx::text_width(tag, 12), kMaxTag);
      room = std::max(0.0f, room - tw - kTagGap);
      gfx::text({row.x + 24 + room + kTagGap, row.y, tw + 2, row.h}, tag, 12, c[7], gfx::Align::Right);
    }
    gfx::text({row.x + 24, row.y, room, row.h}, ellipsize(p.items[n], false, 14, room), 14,
              n == p.selected ? c[8] : p.disabled[n] ? c[7] : c[6]);
    if (sw >= 0) switch_mark(row, sw == 1);
    if (p.deletable[n]) delete_mark(row, n == p.hover && g_ui.popup_x >= edge);
  }
  gfx::pop_clip();

  if (p.visible < count && count > 0) {
    const float h = b.h;
    const float th = p.visible * h / count - 8;
    const float top = b.y + 4 + p.scroll * (h - p.visible * h / count) / (count - p.visible);
    gfx::fill_round_rect({b.x + b.w - 6, top, 3, th}, 1.5f, c[7]);
  }
}

}  // namespace ui
