// Pictures of the overlay layer, for checking it by eye:
//   uiinput_overlay_sheet <out dir>
// Paints the base layer and then the overlay of each state (popups, Auto
// level's list unfolded and folded, the save
// dialog with each of its messages, the settings panel unfolded, folded and
// light, its list of the programs kept out, the crash note, the status note with the value bubble, the compact
// view's note) into real cairo surfaces and writes one PNG per state.
// Exits 1 when a picture cannot be written or the overlay reports nothing.
#include <cairo.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

#include "gfx/gfx.h"
#include "gfx/theme.h"
#include "host_stub.h"
#include "platform/i18n.h"
#include "settings/settings.h"
#include "ui/dialogs.h"
#include "ui/model.h"
#include "ui/state.h"
#include "ui/ui_fixture.h"

namespace {

using namespace ui;

Settings g_settings;

void reset(bool collapsed = false) {
  g_settings = Settings{};
  g_settings.collapsed = collapsed;
  uitest::reset_interface();
  g_ui.status.state = audio::State::Running;
  g_ui.status.active = true;
  i18n::set_language("en");
  theme::set_dark(true);
  ui::init(&g_settings, false);
}

bool shot(const std::string& dir, const std::string& name, int w, int h,
          const std::function<void()>& setup) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  gfx::set_context(cr);
  layout_full(static_cast<float>(w), static_cast<float>(h));
  setup();
  draw_base(w, h);
  const bool drew = draw_overlay(w, h);
  gfx::set_context(nullptr);
  cairo_destroy(cr);
  const std::string path = dir + "/" + name + ".png";
  const bool ok = drew && cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.c_str());
  return ok;
}

// Where the full view puts its anchors and wells at 1180 wide (the layout
// fills them once it is there; these stand in for a layout without them).
void anchors(float H, bool collapsed) {
  if (g_ui.layout.preset_box.w <= 0) g_ui.layout.preset_box = {710, 16, 250, 38};
  if (g_ui.layout.device_box.w <= 0) g_ui.layout.device_box = {120, H - 50, 440, 36};
  if (g_ui.layout.top_unit.w <= 0) g_ui.layout.top_unit = {18, 70, 1144, collapsed ? H - 100 : 318};
  if (g_ui.layout.spectrum[0].w <= 0) {
    g_ui.layout.spectrum[0] = {74, 114, 339, 166};
    g_ui.layout.spectrum[1] = {773, 114, 339, 166};
    g_ui.layout.history[0] = {74, 302, 339, 62};
    g_ui.layout.history[1] = {773, 302, 339, 62};
    g_ui.layout.bridge = {459, 86, 262, 286};
  }
  if (g_ui.layout.knobs[6].r <= 0) g_ui.layout.knobs[6] = {880, 494, 21};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out dir>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  ::mkdir(dir.c_str(), 0755);
  if (!gfx::init()) return 1;
  bool ok = true;

  reset();
  ok &= shot(dir, "preset_popup", 1180, 800, [] {
    anchors(800, false);
    for (const char* n : {"Evening", "Podcast, quiet room", "Late night film with dialogue boost"})
      g_settings.user.push_back({n, g_settings.params});
    g_settings.preset = "u:Evening";
    open_presets();
    g_ui.popup.hover = 12;
    g_ui.popup_x = 2000;  // over the delete mark
  });

  reset();
  ok &= shot(dir, "device_popup_upwards", 1180, 800, [] {
    anchors(800, false);
    open_popup(g_ui.layout.device_box,
               {"System default", "Built-in Audio Analog Stereo", "USB headset", "HDMI / DisplayPort 2"},
               2, nullptr);
    g_ui.popup.hover = 1;
  });

  reset();
  ok &= shot(dir, "device_popup_short_window", 1180, 240, [] {
    g_ui.layout.device_box = {120, 120, 440, 36};
    open_popup(g_ui.layout.device_box, {"System default", "One", "Two", "Three", "Four", "Five"}, 0, nullptr);
  });

  // Auto level on, the pointer on a target; folded, the list scrolls.
  for (bool folded : {false, true}) {
    reset(folded);
    ok &= shot(dir, folded ? "auto_level_popup_folded" : "auto_level_popup", 1180, folded ? 420 : 800, [] {
      set_auto_level(true);
      open_loudness();
      g_ui.popup.hover = 6;
    });
  }

  reset();
  ok &= shot(dir, "language_popup_over_settings", 1180, 800, [] {
    anchors(800, false);
    g_ui.settings_open = true;
    // The panel places the language box when it is drawn; draw it once first.
    draw_settings(1180, 800);
    g_settings.language = "de";
    open_languages();
  });

  reset();
  ok &= shot(dir, "save_dialog", 1180, 800, [] {
    anchors(800, false);
    open_save();
  });
  reset();
  ok &= shot(dir, "save_dialog_typed", 1180, 800, [] {
    anchors(800, false);
    open_save();
    on_text("Café ");
    on_text("\xF0\x9F\x8E\xB5");
  });
  reset();
  ok &= shot(dir, "save_dialog_reserved", 1180, 800, [] {
    anchors(800, false);
    open_save();
    on_text("MAXIMUM");
  });
  reset();
  ok &= shot(dir, "save_dialog_overwrite", 1180, 800, [] {
    anchors(800, false);
    g_settings.user.push_back({"Evening", g_settings.params});
    open_save();
    on_text("Evening");
  });
  reset();
  ok &= shot(dir, "save_dialog_full", 1180, 800, [] {
    anchors(800, false);
    for (int i = 0; i < 100; ++i) g_settings.user.push_back({"P" + std::to_string(i), g_settings.params});
    open_save();
  });

  reset();
  ok &= shot(dir, "settings_panel", 1180, 800, [] {
    anchors(800, false);
    g_ui.settings_open = true;
    g_ui.hover = kTargetWebLink;
  });
  reset(true);
  ok &= shot(dir, "settings_panel_folded", 1180, 420, [] {
    anchors(420, true);
    g_settings.excluded = {"zoom", "/usr/bin/ardour"};
    g_ui.settings_open = true;
  });
  reset();
  ok &= shot(dir, "settings_panel_kept_out_list", 1180, 800, [] {
    anchors(800, false);
    g_settings.excluded = {"zoom", "/usr/bin/ardour", "org.mozilla.firefox"};
    g_ui.settings_open = true;
    g_ui.layout.excluded_box = {128, 476, 260, 36};
    open_excluded();
    g_ui.popup.hover = 1;
    g_ui.popup_x = 2000;  // over the delete mark
  });
  reset();
  ok &= shot(dir, "settings_panel_light_de", 1180, 800, [] {
    anchors(800, false);
    theme::set_dark(false);
    i18n::set_language("de");
    g_ui.settings_open = true;
  });

  reset();
  ok &= shot(dir, "crash_note", 1180, 800, [] {
    anchors(800, false);
    ui::set_crash_report("=== Brimwall crash report ===\n");
  });

  reset();
  ok &= shot(dir, "status_note_and_bubble", 1180, 800, [] {
    anchors(800, false);
    g_ui.status.state = audio::State::Connecting;
    g_ui.drag = kTargetKnob + 6;
    g_settings.params.knob[6] = 0.55f;
  });
  reset();
  ok &= shot(dir, "status_note_clickable_hovered", 1180, 800, [] {
    anchors(800, false);
    g_ui.status.snap_no_sink = true;
    g_ui.hover = kTargetStatusNote;
  });

  reset();
  ok &= shot(dir, "compact_status_note", 420, 132, [] {
    g_settings.compact = true;
    g_ui.layout.compact_display[0] = {60, 40, 150, 80};
    g_ui.layout.compact_display[1] = {220, 40, 150, 80};
    g_ui.status.state = audio::State::NoServer;
  });

  gfx::shutdown();
  return ok ? 0 : 1;
}
