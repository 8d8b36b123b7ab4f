// Presets tied to output devices: which tie holds for the device the sound
// reaches, and the switch of the device popup. GUI thread only; the frame
// step brings a tie when the reached device or port changes (frame.cpp).
#include <cmath>

#include "ui/model.h"
#include "ui/state.h"

namespace ui {

int tie_for(const std::vector<DevicePreset>& ties, const std::string& device, const std::string& port) {
  int device_wide = -1;
  for (size_t i = 0; i < ties.size(); ++i) {
    if (ties[i].device != device) continue;
    if (ties[i].port == port) return static_cast<int>(i);
    if (ties[i].port.empty()) device_wide = static_cast<int>(i);
  }
  return device_wide;
}

int device_preset_to_apply(const std::vector<DevicePreset>& ties, const std::string& last_device,
                           const std::string& last_port, const std::string& device, const std::string& port,
                           const std::string& preset, float output) {
  if (device.empty() || (device == last_device && port == last_port)) return -1;
  const int t = tie_for(ties, device, port);
  if (t < 0 || !last_device.empty()) return t;
  const DevicePreset& d = ties[static_cast<size_t>(t)];
  return d.preset != preset || std::fabs(d.output - output) > 1e-6f ? t : -1;
}

bool device_preset_on() {
  if (!g_ui.settings || g_ui.status.device.empty()) return false;
  const std::vector<DevicePreset>& ties = g_ui.settings->device_presets;
  const int t = tie_for(ties, g_ui.status.device, g_ui.status.port);
  return t >= 0 && ties[static_cast<size_t>(t)].preset == g_ui.settings->preset;
}

bool set_device_preset(bool on) {
  if (!g_ui.settings || g_ui.status.device.empty()) return false;
  std::vector<DevicePreset>& ties = g_ui.settings->device_presets;
  const std::string& device = g_ui.status.device;
  const std::string& port = g_ui.status.port;
  if (!on) {
    const int t = tie_for(ties, device, port);
    if (t >= 0) ties.erase(ties.begin() + t);
    g_ui.dirty = true;
    return true;
  }
  if (!selected_params_raw(nullptr, nullptr)) return false;
  DevicePreset d{device, port, g_ui.settings->preset, g_ui.settings->params.knob[fx::kKnobOutput]};
  for (DevicePreset& e : ties)
    if (e.device == device && e.port == port) {
      e = std::move(d);
      g_ui.dirty = true;
      return true;
    }
  if (ties.size() >= settings::kMaxDevicePresets) return false;
  ties.push_back(std::move(d));
  g_ui.dirty = true;
  return true;
}

}  // namespace ui
