#pragma once
// The interface's model and the edits that change it. Every writer of the
// model (pointer, keys and popups, and any other way in such as a tray menu,
// a bus call or a command-line verb) calls these on the GUI thread and
// nothing else: none of them talks to the engine or saves. Once per frame the
// frame step sends what changed since it last sent (parameters, on/off,
// output, mute) and schedules the save of what is stored.
//
// The model is the Settings record bound by init, plus the wishes of this run
// that are not stored (the output when a start option chose one, the mute).
// Every edit marks the view for a redraw; an edit of the knobs or of a
// channel's bypass ends a running preset glide where it was heading.
#include <string>

namespace ui {

// ---- Reading ---------------------------------------------------------------------
bool active();                // the limiter is switched on
bool muted();                 // the output is muted, as asked or as last reported
const std::string& preset();  // "b:" + built-in key, "u:" + user name, "" custom
const std::string& output();  // the output of this run; "" follows the default
bool auto_level();            // "Auto level" is on
float auto_level_target();    // its target, LUFS

// ---- Editing ---------------------------------------------------------------------
void set_active(bool on);
void set_mute(bool on);
// Glides the knobs to the preset's values (the output level stays where the
// user put it); its switches change at once. False, and nothing changes, when
// the reference names no preset.
bool choose_preset(const std::string& ref);
// "" follows the default device. Stored, and the output of this run.
void set_output(const std::string& name);
// Knob k (0..15) to position v with the knob rules: clamped to 0..1, gain
// snapped to 0.5 dB and ceiling to 0.1 dB (fine: to 0.05 and 0.01 dB, for
// Shift and typed values), and with channel coupling on the same knob of the
// other channel too.
void set_knob(int k, float v, bool fine = false);
void set_bypass(int channel, bool on);  // channel 0 left, 1 right
void set_true_peak(bool on);
// Coupling; switched on, the right channel takes the left channel's knobs.
void set_gang(bool on);
// Keeps a program (audio::App::identity) out of the limiter, or lets it
// through again. Stored; at most 100 programs are kept out (a further one is
// refused: false).
bool set_app_excluded(const std::string& identity, bool excluded);
bool app_excluded(const std::string& identity);
// "Auto level" and its target, stored. The target is rounded to whole LUFS
// and clamped to fx::kLevellerTargetMin...kLevellerTargetMax (a non-finite
// one leaves it as it is).
void set_auto_level(bool on);
void set_auto_level_target(float lufs);
// "Use this preset on this device": whether the device (and port) the sound
// reaches now has the current preset tied to it, and the switch. On ties the
// current preset with the output level to that device and port (replacing
// its earlier tie); off unties it. Stored. False, and nothing changes, while
// no device is reached, or when switched on without a current preset or
// with 100 devices tied already.
bool device_preset_on();
bool set_device_preset(bool on);

}  // namespace ui
