// Every interface language through every view and layer the window draws,
// in both designs and at device scale 1 and 2, with the text-overlap checker
// on: no text may be cut off (CLIP) or run into another (OVERLAP). Each
// layer is one drawing pass as in the window (base layer, overlay); the
// checker works in logical units, so the passes draw into a one-pixel
// surface and cost only the layout and shaping of their texts.
//
// Views (base layer and overlay): the full view on and off, folded, compact
// on and off; in the full view no text may hang out of its rack unit, and in
// the full and the folded view every legend entry of both spectrum panels is
// drawn whole (the reference width is the narrowest the full view is laid
// out at: a larger window only widens the panels). Layers over the full
// view: the settings panel and its language popup, and its list of the
// programs kept out (some, and none), the preset popup with user presets,
// the device popup (no device, and devices with presets tied, one with a
// port), the Auto level popup, the programs popup (a program in each place,
// and none), the status line naming programs kept out (and so while
// muted), the save dialog empty, with a reserved name, with a name to
// overwrite and with 100 presets, the crash note and every status note,
// the notes about the settings file (alone and beside a status note); the
// notes over the compact view as well; the keyboard's value field with its
// hint, the note that brings a deleted preset back, every built-in
// preset's line beside the popup and the tooltips. A layer is opened over
// the base layer of its view and drawn as the overlay pass, as the window
// does after the change.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gfx/check.h"
#include "support/files.h"
#include "dsp/params.h"
#include "ui/keys.h"
#include "ui/model.h"
#include "ui/state.h"
#include "uipaint/textcheck.h"

namespace {

struct View {
  const char* name;
  bool compact, collapsed, active;
};
const View kViews[] = {
    {"full", false, false, true},         {"full off", false, false, false},
    {"folded", false, true, true},        {"compact", true, false, true},
    {"compact off", true, false, false},
};

struct Layer {
  const char* name;
  bool compact;                  // over the compact view, else over the full view
  bool changes_base;             // the base layer is drawn again after opening
  std::function<void()> open;
  std::function<void()> then;    // a second step, drawn as one more overlay pass
};

audio::Status status(audio::State state, bool snap = false, bool select = false) {
  audio::Status st = uipaint::running_status();
  st.state = state;
  st.snap_no_sink = snap;
  st.select_output = select;
  return st;
}

// An engine whose reading lists a program in each place the list shows.
const ui::Engine kPlayingEngine = [] {
  ui::Engine e = ui::kIdleEngine;
  e.devices = [] {
    return std::vector<audio::Device>{{"speakers", "Speakers", "", ""},
                                      {"alsa_output.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo",
                                       "analog-output-headphones", "Headphones"}};
  };
  e.apps = [] {
    using audio::Place;
    return std::vector<audio::App>{{"firefox", "Firefox", "", Place::Limiter, "brimwall", false},
                                   {"zoom", "Zoom Meetings", "", Place::Device, "speakers", true},
                                   {"ardour", "Ardour", "", Place::OwnDevice, "headphones", false},
                                   {"jackd", "JACK Audio Connection Kit", "", Place::Refused, "speakers", false}};
  };
  return e;
}();

std::vector<Layer> layers() {
  using audio::State;
  std::vector<Layer> v = {
      {"settings panel, language popup", false, false, [] { ui::open_settings(); },
       [] { ui::open_languages(); }},
      {"preset popup", false, true,
       [] {
         ui::g_ui.settings->user = {{"Abend am See", {}}, {"Podcast laut", {}}};
         ui::g_ui.settings->preset = "u:Abend am See";
         ui::open_presets();
       },
       nullptr},
      {"device popup", false, false, [] { ui::open_devices(); }, nullptr},
      {"device popup, presets tied", false, false,
       [] {
         ui::g_ui.engine = &kPlayingEngine;
         ui::g_ui.settings->user = {{"Abend am See", {}}};
         ui::g_ui.settings->device_presets = {
             {"alsa_output.pci-0000_00_1f.3.analog-stereo", "analog-output-headphones", "u:Abend am See", 0.5f},
             {"speakers", "", "b:lpreset_safety", 0.5f}};
         ui::g_ui.status.device = "speakers";
         ui::open_devices();
       },
       nullptr},
      {"settings panel, programs kept out", false, false,
       [] {
         ui::g_ui.settings->excluded = {"zoom", "/usr/bin/ardour", "org.mozilla.firefox"};
         ui::open_settings();
       },
       [] { ui::open_excluded(); }},
      {"settings panel, none kept out", false, false, [] { ui::open_settings(); }, [] { ui::open_excluded(); }},
      {"status line, programs kept out", false, true,
       [] { ui::g_ui.status.kept_out = "Zoom Meetings, Ardour"; }, nullptr},
      {"status line, muted", false, true,
       [] {
         ui::g_ui.status.muted = true;
         ui::g_ui.status.kept_out = "Zoom Meetings, Ardour";
       },
       nullptr},
      {"programs popup", false, false,
       [] {
         ui::g_ui.engine = &kPlayingEngine;
         ui::g_ui.settings->excluded = {"zoom"};
         ui::open_apps();
       },
       nullptr},
      {"programs popup, none", false, false,
       [] {
         ui::g_ui.engine = &ui::kIdleEngine;
         ui::open_apps();
       },
       nullptr},
      {"save dialog, empty", false, false,
       [] {
         ui::open_save();
         ui::g_ui.save.name.clear();
       },
       nullptr},
      {"save dialog, reserved name", false, false,
       [] {
         ui::open_save();
         ui::g_ui.save.name = i18n::T("lpreset_safety");
         ui::g_ui.save.replace_on_type = false;
       },
       nullptr},
      {"save dialog, overwrite", false, true,
       [] {
         ui::g_ui.settings->user = {{"Abend am See", {}}};
         ui::open_save();
         ui::g_ui.save.name = "Abend am See";
       },
       nullptr},
      {"save dialog, full", false, true,
       [] {
         for (int i = 0; i < 100; ++i) ui::g_ui.settings->user.push_back({"Preset " + std::to_string(i), {}});
         ui::open_save();
         ui::g_ui.save.name = "Neu";
       },
       nullptr},
      {"auto level popup, on", false, true,
       [] {
         ui::set_auto_level(true);
         ui::open_loudness();
       },
       nullptr},
      {"crash note", false, false, [] { ui::set_crash_report("Signal 11"); }, nullptr},
  };
  struct Note {
    const char* name;
    audio::Status st;
  };
  const Note notes[] = {
      {"status note: connecting", status(State::Connecting)},
      {"status note: no server", status(State::NoServer)},
      {"status note: other instance", status(State::OtherInstance)},
      {"status note: Snap without sink", status(State::Running, true)},
      {"status note: select output", status(State::Running, false, true)},
  };
  // The keyboard's layers: the value field with its hint, the note that
  // brings a deleted preset back, each built-in preset's line beside the
  // popup, and the tooltip of every kind of control.
  v.push_back({"value field, refused", false, false, [] {
                 ui::g_ui.keys.field.open = true;
                 ui::g_ui.keys.field.knob = fx::kCeiling;
                 ui::g_ui.keys.field.text = "-0,3 dB x";
                 ui::g_ui.keys.field.refused = true;
               },
               nullptr});
  v.push_back({"undo note", false, false, [] {
                 ui::g_ui.undo.shown = true;
                 ui::g_ui.undo.preset.name = "Abend am See";
                 ui::g_ui.undo.until = ~uint64_t{0};
               },
               nullptr});
  for (int row = 1; row <= 10; ++row)
    v.push_back({"preset popup, a preset's line", false, false, [row] {
                   ui::open_presets();
                   ui::g_ui.popup.hover = row;
                 },
                 nullptr});
  for (int t : std::initializer_list<int>{
           ui::kTargetPower, ui::kTargetMute, ui::kTargetCompact, ui::kTargetSettings,
           ui::kTargetSave, ui::kTargetPreset, ui::kTargetDevice, ui::kTargetHandle,
           ui::kTargetPeakStrip, ui::kTargetLoudness, ui::kTargetBypassL, ui::kTargetTruePeak, ui::kTargetCouple,
           ui::kTargetKnob + fx::kCeiling, ui::kTargetFader, ui::kTipLegend, ui::kTipLegend + 3})
    v.push_back({"tooltip", false, false, [t] {
                   ui::g_ui.keys.tip_target = t;
                   ui::g_ui.keys.tip_shown = true;
                 },
                 nullptr});
  for (int t : std::initializer_list<int>{ui::kTargetMute, ui::kTargetExpand, ui::kTargetCompactPower})
    v.push_back({"tooltip of the compact view", true, false, [t] {
                   ui::g_ui.keys.tip_target = t;
                   ui::g_ui.keys.tip_shown = true;
                 },
                 nullptr});
  for (bool compact : {false, true}) {
    for (const Note& n : notes) {
      const audio::Status st = n.st;
      v.push_back({n.name, compact, false, [st] { ui::g_ui.status = st; }, nullptr});
    }
    // The notes about the settings file, alone and under a status note.
    v.push_back({"file note: newer kept", compact, false, [] { ui::g_ui.file_note.newer_kept = true; }, nullptr});
    v.push_back({"file note: save failed", compact, false, [] { ui::g_ui.file_note.save_failed = true; }, nullptr});
    v.push_back({"file note: newer kept, connecting", compact, false,
                 [] {
                   ui::g_ui.file_note.newer_kept = true;
                   ui::g_ui.status = status(audio::State::Connecting);
                 },
                 nullptr});
  }
  return v;
}

class LayoutSweep : public uipaint::TextChecked {
 protected:
  LayoutSweep() : TextChecked("bw-sweep") {}

  void SetUp() override {
    TextChecked::SetUp();
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);  // the autostart entry's folder
  }
  void TearDown() override {
    TextChecked::TearDown();
    i18n::set_language("en");
    theme::set_dark(true);
  }

  // A fresh settings record and interface state showing one view.
  void show(bool compact, bool collapsed, bool active) {
    view_.settings = Settings{};
    ui::g_ui.settings = &view_.settings;
    view_.settings.compact = compact;
    view_.settings.collapsed = collapsed;
    view_.settings.active = active;
    ui::g_ui.status = uipaint::running_status();
    close_layers();
    ui::g_ui.layout = {};
  }
  static void close_layers() {
    // The keyboard's state goes, but not where the base layer drew the
    // legend (its tooltips need that).
    ui::Keyboard keys;
    std::copy(&ui::g_ui.keys.legend[0][0], &ui::g_ui.keys.legend[0][0] + 4, &keys.legend[0][0]);
    ui::g_ui.keys = keys;
    ui::g_ui.undo = {};
    ui::g_ui.popup = {};
    ui::g_ui.save = {};
    ui::g_ui.crash = {};
    ui::g_ui.file_note = {};
    ui::g_ui.settings_open = false;
    ui::g_ui.hover = ui::g_ui.drag = 0;
  }

  static void size(int* w, int* h, double scale) {
    ui::reference_size(w, h);
    ui::set_pixel_scale(float(scale));
  }
  static void base_pass(double scale) {
    int w = 0, h = 0;
    size(&w, &h, scale);
    gfxtest::Surface s(1, 1, scale);
    ui::draw_base(w, h);
  }
  static void overlay_pass(double scale) {
    int w = 0, h = 0;
    size(&w, &h, scale);
    gfxtest::Surface s(1, 1, scale);
    ui::draw_overlay(w, h);
  }

  // Opens one layer over the base layer drawn last and draws it.
  void layer_passes(const Layer& layer, double scale) {
    close_layers();
    ui::g_ui.status = uipaint::running_status();
    layer.open();
    if (layer.changes_base) base_pass(scale);
    overlay_pass(scale);
    if (layer.then) {
      layer.then();
      overlay_pass(scale);
    }
  }

  // Texts of the last base pass that begin inside a rack unit but do not end
  // at least 1 unit above its bottom edge: a knob's value under a label that
  // took two lines, or under a label in a face with tall lines (Arabic,
  // Myanmar: 23-24 units against 16 in Latin), hangs out of the unit's
  // bottom edge, which the checker does not see (nothing overlaps).
  static std::string out_of_units(const std::string& where) {
    std::string out;
    const gfx::Rect units[] = {ui::g_ui.layout.unit[0], ui::g_ui.layout.unit[1], ui::g_ui.layout.master};
    for (const auto& ink : gfx::check::items())
      for (const gfx::Rect& u : units)
        if (ink.text != "[Symbol]" && ink.x0 >= u.x && ink.x1 <= u.x + u.w && ink.y0 >= u.y &&
            ink.y0 < u.y + u.h && ink.y1 > u.y + u.h - 1)
          out += where + ": \"" + ink.text + "\" ends " + std::to_string(u.y + u.h - ink.y1) +
                 " above its unit's bottom edge\n";
    return out;
  }

  // Legend entries of the last base pass that are not drawn whole in both
  // spectrum panels: a legend that runs out of room must not lose an entry
  // (the checker sees nothing of a text that is not drawn) nor cut one.
  static std::string legend_faults(const std::string& where) {
    std::string out;
    for (const char* key : {"legend_in", "legend_out", "legend_cut", "legend_boost"}) {
      const std::string text = i18n::T(key);
      int panels = 0;
      for (const gfx::Rect& p : ui::g_ui.layout.panel)
        for (const auto& ink : gfx::check::items())
          if (ink.text == text && ink.x0 >= p.x && ink.x1 <= p.x + p.w && ink.y0 >= p.y &&
              ink.y1 <= ui::g_ui.layout.spectrum[0].y) {
            ++panels;
            break;
          }
      if (panels != 2)
        out += where + ": legend \"" + text + "\" whole in " + std::to_string(panels) +
               " of 2 panels\n";
    }
    return out;
  }

  // The report lines written since the last call, headed by where they came from.
  std::string new_faults(const std::string& where) {
    const std::string all = testsupport::read_file(report_);
    const std::string added = all.substr(std::min(all.size(), seen_));
    seen_ = all.size();
    return added.empty() ? "" : where + ":\n" + added;
  }

  size_t seen_ = 0;
};

TEST_F(LayoutSweep, EveryLanguageViewAndLayerFitsInBothDesignsAtBothScales) {
  const std::vector<Layer> list = layers();
  std::string faults;
  for (const i18n::Language& lang : i18n::languages()) {
    i18n::set_language(lang.code);
    for (bool dark : {true, false}) {
      theme::set_dark(dark);
      for (double scale : {1.0, 2.0}) {
        const std::string at = lang.code + (dark ? " dark" : " light") + " x" +
                               std::to_string(int(scale)) + " ";
        for (const View& v : kViews) {
          show(v.compact, v.collapsed, v.active);
          base_pass(scale);
          if (!v.compact && !v.collapsed) faults += out_of_units(at + v.name);
          if (!v.compact) faults += legend_faults(at + v.name);
          overlay_pass(scale);
          faults += new_faults(at + v.name);
        }
        for (bool compact : {false, true}) {
          show(compact, false, true);
          base_pass(scale);
          for (const Layer& layer : list) {
            if (layer.compact != compact) continue;
            layer_passes(layer, scale);
            faults += new_faults(at + layer.name + (compact ? " (compact)" : ""));
            if (layer.changes_base) show(compact, false, true), base_pass(scale);
          }
        }
      }
    }
  }
  EXPECT_EQ(faults, "");
}

// The sweep sees what it should: every layer it opens is drawn with its
// texts, so a text of it that did not fit would be reported.
TEST_F(LayoutSweep, EveryLayerDrawsItsTexts) {
  struct Want {
    const char* layer;
    const char* key;
  };
  const Want wants[] = {
      {"settings panel, language popup", "language_auto"},
      {"settings panel, language popup", "keep_limiting"},
      {"preset popup", "presets_user"},
      {"device popup", "device_follow"},
      {"device popup", "device_tie"},
      {"device popup, presets tied", "lpreset_safety"},
      {"settings panel, programs kept out", "excluded_title"},
      {"settings panel, none kept out", "excluded_none"},
      {"programs popup", "apps_through"},
      {"programs popup", "apps_refused"},
      {"programs popup, none", "apps_none"},
      {"save dialog, empty", "save_preset"},
      {"save dialog, reserved name", "preset_reserved"},
      {"save dialog, overwrite", "preset_overwrite"},
      {"save dialog, full", "preset_full"},
      {"crash note", "crash_text"},
      {"status note: connecting", "status_connecting"},
      {"status note: select output", "status_select_output"},
      {"file note: newer kept", "note_settings_newer"},
      {"file note: save failed", "note_save_failed"},
      {"value field, refused", "value_invalid"},
      // (the last layer of a name: the legend's "Raised", the compact
      // power button, the last built-in preset)
      {"tooltip", "tip_raised"},
      {"tooltip of the compact view", "tip_power"},
      {"preset popup, a preset's line", "lpreset_safety_desc"},
  };
  i18n::set_language("de");
  const std::vector<Layer> list = layers();
  for (const Want& want : wants)
    for (bool compact : {false, true}) {
      const Layer* layer = nullptr;
      for (const Layer& l : list)
        if (want.layer == std::string(l.name) && l.compact == compact) layer = &l;
      if (!layer) continue;
      SCOPED_TRACE(std::string(want.layer) + (compact ? " (compact)" : ""));
      show(compact, false, true);
      base_pass(1);
      layer_passes(*layer, 1);
      bool drew = false;
      for (const auto& ink : gfx::check::items())
        drew = drew || ink.text.find(i18n::T(want.key)) != std::string::npos;
      std::string seen;
      for (const auto& ink : gfx::check::items()) seen += ink.text + " | ";
      EXPECT_TRUE(drew) << want.key << ": " << seen;
    }
}

}  // namespace
