// The program on the session bus: its name, the control object, and the tray
// icon with its menu.
//
// Index
//   [SECTION] State        the one record of the bus side
//   [SECTION] Interfaces   introspection of the three objects
//   [SECTION] Icon         the tray pixmaps, drawn from the logo
//   [SECTION] Control      the control object's properties and methods
//   [SECTION] Item         the status-notifier item
//   [SECTION] Menu         the item's menu (the dbusmenu interface)
//   [SECTION] Watcher      registration with the tray's watcher and its hosts
//   [SECTION] Publish      comparing the model with what the bus was shown
//   [SECTION] Without      a verb that came the lock file's way
//   [SECTION] Lifetime     start, pump, stop
//
// Main thread only. The bus library delivers replies, calls and signals to
// the default main context, which pump() alone iterates (never blocking), so
// every handler below runs on the main thread between two passes of the
// window's loop. The library's worker thread sleeps in poll() while the bus
// is quiet: an idle program gets no extra wake-up from here.
//
// What a handler may do: edit the interface's model (ui::outside_*), show or
// end the window (shell), and answer. It never calls the engine.
//
// Lifecycle of the tray (a small state machine):
//   no bus --start()--> connecting --connected--> on the bus (name asked)
//   on the bus --watcher appears--> registering --reply ok--> registered
//   registered --host registered--> shown in the tray
//   any --watcher vanishes--> on the bus (a hidden window comes back)
#include "shell/tray.h"

#include <gio/gio.h>

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "assets/tray_badge.h"
#include "gfx/gfx.h"
#include "platform/control_file.h"
#include "platform/i18n.h"
#include "platform/logger.h"
#include "platform/session_bus.h"
#include "settings/settings.h"
#include "shell/internal.h"
#include "ui/ui.h"
#include "version.h"

namespace tray {
namespace {

// ---- [SECTION] State --------------------------------------------------------------------

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";
constexpr uint64_t kLookMs = 100;  // the model is compared at most this often
constexpr int kCallMs = 5000;      // every call we make is answered within this

// Menu item ids. Presets follow from kMenuPresets on, in the model's order.
enum MenuId : int {
  kMenuRoot = 0,
  kMenuActive = 1,
  kMenuMute = 2,
  kMenuShow = 3,
  kMenuQuit = 4,
  kMenuSep1 = 5,
  kMenuSep2 = 6,
  kMenuBuiltinHead = 7,
  kMenuUserHead = 8,
  kMenuPresets = 100,
};

// The bus side of the program (main thread).
struct Bus {
  GCancellable* cancel = nullptr;
  GDBusConnection* conn = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint objects[3] = {};
  guint own = 0, watch = 0, host_signal = 0;
  bool registered = false;  // the watcher took our item
  bool host = false;        // and a tray host shows items
  ui::Outside shown;        // what the bus was last told
  bool told = false;
  uint32_t menu_revision = 1;
  uint64_t next_look = 0;
  bool look_now = false;  // a request changed the model
};
Bus g_bus;

// ---- [SECTION] Interfaces ---------------------------------------------------------------

// The control interface is named by the application id, filled in at start.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="@IFACE@">
    <property name="Active" type="b" access="read"/>
    <property name="Muted" type="b" access="read"/>
    <property name="Preset" type="s" access="read"/>
    <property name="OutputDevice" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <method name="SetActive"><arg name="on" type="b" direction="in"/></method>
    <method name="SetMuted"><arg name="on" type="b" direction="in"/></method>
    <method name="SetPreset"><arg name="name" type="s" direction="in"/></method>
    <method name="Show"/>
    <method name="Quit"/>
  </interface>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// ---- [SECTION] Icon ---------------------------------------------------------------------

// One pixmap of the item: the logo with the state's badge in its lower right
// corner, as big-endian ARGB without premultiplication (what the item's
// pixmaps are).
GVariant* pixmap(int size, const std::string& status) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  gfx::set_context(cr);
  ui::paint_logo(float(size));
  gfx::set_context(nullptr);
  tray_badge::draw(cr, size, tray_badge::look_of(status).colour);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  std::vector<unsigned char> px(size_t(size) * size * 4);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      uint32_t v;
      std::memcpy(&v, data + y * stride + x * 4, 4);
      const uint32_t a = v >> 24;
      auto un = [a](uint32_t c) { return a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0; };
      unsigned char* o = &px[(size_t(y) * size + x) * 4];
      o[0] = static_cast<unsigned char>(a);
      o[1] = static_cast<unsigned char>(un((v >> 16) & 255));
      o[2] = static_cast<unsigned char>(un((v >> 8) & 255));
      o[3] = static_cast<unsigned char>(un(v & 255));
    }
  cairo_surface_destroy(s);
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, px.data(), px.size(), 1);
  return g_variant_new("(ii@ay)", size, size, bytes);
}

GVariant* pixmaps(const std::string& status) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (int size : {22, 32, 48}) g_variant_builder_add_value(&b, pixmap(size, status));
  return g_variant_builder_end(&b);
}

// The item's Status: a problem asks for attention; an item that is off stays.
const char* item_status(const std::string& status) {
  return status == "problem" ? "NeedsAttention" : "Active";
}

std::string tooltip_text(const ui::Outside& o) {
  std::string t = o.preset_label;
  if (!o.device_label.empty()) t += "\n" + o.device_label;
  if (o.muted) t += std::string("\n") + i18n::T("tray_mute");
  if (!o.status_line.empty()) t += "\n" + o.status_line;
  return t;
}

// ---- [SECTION] Control ------------------------------------------------------------------

void request_done() { g_bus.look_now = true; }

GVariant* control_property(const ui::Outside& o, const char* name) {
  if (!std::strcmp(name, "Active")) return g_variant_new_boolean(o.active);
  if (!std::strcmp(name, "Muted")) return g_variant_new_boolean(o.muted);
  if (!std::strcmp(name, "Preset")) return g_variant_new_string(o.preset.c_str());
  if (!std::strcmp(name, "OutputDevice")) return g_variant_new_string(o.output.c_str());
  if (!std::strcmp(name, "Status")) return g_variant_new_string(o.status.c_str());
  return nullptr;
}

void control_call(GDBusMethodInvocation* inv, const char* method, GVariant* params) {
  if (!std::strcmp(method, "SetActive") || !std::strcmp(method, "SetMuted")) {
    gboolean on = FALSE;
    g_variant_get(params, "(b)", &on);
    if (method[3] == 'A')
      ui::outside_set_active(on);
    else
      ui::outside_set_muted(on);
  } else if (!std::strcmp(method, "SetPreset")) {
    const gchar* name = nullptr;
    g_variant_get(params, "(&s)", &name);
    std::string valid;
    if (!ui::outside_choose_preset(name, &valid)) {
      const std::string error = session_bus::name() + session_bus::kUnknownPresetError;
      const std::string text = "Unknown preset \"" + settings::clean_name(name) + "\". " + session_bus::kValidPresets + valid;
      g_dbus_method_invocation_return_dbus_error(inv, error.c_str(), text.c_str());
      return;
    }
  } else if (!std::strcmp(method, "Show")) {
    shell::show_window();
  } else if (!std::strcmp(method, "Quit")) {
    shell::quit_program();
  }
  request_done();
  g_dbus_method_invocation_return_value(inv, nullptr);
}

// ---- [SECTION] Item ---------------------------------------------------------------------

GVariant* item_property(const char* name) {
  const ui::Outside& o = g_bus.shown;
  if (!std::strcmp(name, "Category")) return g_variant_new_string("Hardware");
  if (!std::strcmp(name, "Id")) return g_variant_new_string(version::kAppId);
  if (!std::strcmp(name, "Title")) return g_variant_new_string("Brimwall");
  if (!std::strcmp(name, "Status")) return g_variant_new_string(item_status(o.status));
  if (!std::strcmp(name, "WindowId")) return g_variant_new_int32(0);
  if (!std::strcmp(name, "IconName")) return g_variant_new_string(tray_badge::look_of(o.status).icon);
  if (!std::strcmp(name, "IconPixmap")) return pixmaps(o.status);
  if (!std::strcmp(name, "OverlayIconName") || !std::strcmp(name, "AttentionIconName"))
    return g_variant_new_string("");
  if (!std::strcmp(name, "ToolTip")) {
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
    return g_variant_new("(sa(iiay)ss)", tray_badge::look_of(o.status).icon, &none, "Brimwall", tooltip_text(o).c_str());
  }
  if (!std::strcmp(name, "ItemIsMenu")) return g_variant_new_boolean(FALSE);
  if (!std::strcmp(name, "Menu")) return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

void item_call(GDBusMethodInvocation* inv, const char* method, GVariant* params) {
  if (!std::strcmp(method, "Activate")) {
    // A click on the icon: the window comes or goes.
    if (shell::window_hidden())
      shell::show_window();
    else
      shell::hide_window();
  } else if (!std::strcmp(method, "SecondaryActivate")) {
    ui::outside_set_muted(!g_bus.shown.muted);
  } else if (!std::strcmp(method, "Scroll")) {
    (void)params;  // nothing to scroll
  }
  request_done();
  g_dbus_method_invocation_return_value(inv, nullptr);
}

// ---- [SECTION] Menu ---------------------------------------------------------------------

// A label as the menu shows it: "_" marks a mnemonic there, so a literal one
// is doubled.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

std::string quit_label() {
  char buf[256];
  std::snprintf(buf, sizeof buf, i18n::T("menu_quit"), "Brimwall");
  return buf;
}

void add_prop(GVariantBuilder* b, const char* key, GVariant* v) { g_variant_builder_add(b, "{sv}", key, v); }

// The properties of one item; false for an id the menu does not hold.
bool item_props(int id, GVariantBuilder* b) {
  const ui::Outside& o = g_bus.shown;
  auto check = [&](const char* label, bool on, const char* kind) {
    add_prop(b, "label", g_variant_new_string(menu_label(label).c_str()));
    add_prop(b, "toggle-type", g_variant_new_string(kind));
    add_prop(b, "toggle-state", g_variant_new_int32(on ? 1 : 0));
  };
  switch (id) {
    case kMenuRoot: add_prop(b, "children-display", g_variant_new_string("submenu")); return true;
    case kMenuActive: check(i18n::T("power_on"), o.active, "checkmark"); return true;
    case kMenuMute: check(i18n::T("tray_mute"), o.muted, "checkmark"); return true;
    case kMenuShow: add_prop(b, "label", g_variant_new_string(menu_label(i18n::T("tray_show")).c_str())); return true;
    case kMenuQuit: add_prop(b, "label", g_variant_new_string(menu_label(quit_label()).c_str())); return true;
    case kMenuSep1:
    case kMenuSep2: add_prop(b, "type", g_variant_new_string("separator")); return true;
    case kMenuBuiltinHead:
    case kMenuUserHead:
      add_prop(b, "label", g_variant_new_string(menu_label(i18n::T(id == kMenuBuiltinHead ? "presets_builtin" : "presets_user")).c_str()));
      add_prop(b, "enabled", g_variant_new_boolean(FALSE));
      return true;
    default: break;
  }
  const size_t i = size_t(id - kMenuPresets);
  if (id < kMenuPresets || i >= o.presets.size()) return false;
  check(o.presets[i].label.c_str(), o.presets[i].name == o.preset, "radio");
  return true;
}

std::vector<int> menu_children() {
  std::vector<int> ids = {kMenuActive, kMenuMute, kMenuSep1, kMenuBuiltinHead};
  const auto& p = g_bus.shown.presets;
  bool user_head = false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (!p[i].builtin && !user_head) ids.push_back(kMenuUserHead), user_head = true;
    ids.push_back(kMenuPresets + int(i));
  }
  ids.insert(ids.end(), {kMenuSep2, kMenuShow, kMenuQuit});
  return ids;
}

GVariant* layout_of(int id, int depth) {
  GVariantBuilder props, children;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  item_props(id, &props);
  if (id == kMenuRoot && depth != 0)
    for (int c : menu_children()) g_variant_builder_add(&children, "v", layout_of(c, depth - 1));
  return g_variant_new("(ia{sv}av)", id, &props, &children);
}

void menu_event(int id, const char* event) {
  if (std::strcmp(event, "clicked") != 0) return;
  const ui::Outside& o = g_bus.shown;
  switch (id) {
    case kMenuActive: ui::outside_set_active(!o.active); break;
    case kMenuMute: ui::outside_set_muted(!o.muted); break;
    case kMenuShow: shell::show_window(); break;
    case kMenuQuit: shell::quit_program(); break;
    default:
      if (id >= kMenuPresets && size_t(id - kMenuPresets) < o.presets.size())
        ui::outside_choose_preset(o.presets[size_t(id - kMenuPresets)].name, nullptr);
      break;
  }
  request_done();
}

bool menu_has(int id) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  const bool has = item_props(id, &b);
  g_variant_unref(g_variant_ref_sink(g_variant_builder_end(&b)));
  return has;
}

GVariant* menu_property(const char* name) {
  if (!std::strcmp(name, "Version")) return g_variant_new_uint32(3);
  if (!std::strcmp(name, "TextDirection")) return g_variant_new_string(i18n::rtl() ? "rtl" : "ltr");
  if (!std::strcmp(name, "Status")) return g_variant_new_string("normal");
  if (!std::strcmp(name, "IconThemePath")) return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

void menu_call(GDBusMethodInvocation* inv, const char* method, GVariant* params) {
  if (!std::strcmp(method, "GetLayout")) {
    gint32 parent = 0, depth = -1;
    g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
    if (!menu_has(parent)) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", "no such menu item");
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", g_bus.menu_revision,
                                                               layout_of(parent, depth)));
  } else if (!std::strcmp(method, "GetGroupProperties")) {
    GVariantIter* ids = nullptr;
    g_variant_get(params, "(aias)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
      if (item_props(id, &props))
        g_variant_builder_add(&out, "(ia{sv})", id, &props);
      else
        g_variant_builder_clear(&props);
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &out));
  } else if (!std::strcmp(method, "GetProperty")) {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    GVariant* dict = item_props(id, &props) ? g_variant_ref_sink(g_variant_builder_end(&props)) : nullptr;
    if (!dict) g_variant_builder_clear(&props);
    GVariant* v = dict ? g_variant_lookup_value(dict, name, nullptr) : nullptr;
    if (dict) g_variant_unref(dict);
    if (!v) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", "no such property");
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
    g_variant_unref(v);
  } else if (!std::strcmp(method, "Event")) {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    menu_event(id, event);
    g_dbus_method_invocation_return_value(inv, nullptr);
  } else if (!std::strcmp(method, "EventGroup")) {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const gchar* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (menu_has(id))
        menu_event(id, event);
      else
        g_variant_builder_add(&errors, "i", id);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errors));
  } else if (!std::strcmp(method, "AboutToShow")) {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
  } else if (!std::strcmp(method, "AboutToShowGroup")) {
    GVariantBuilder none, errors;
    g_variant_builder_init(&none, G_VARIANT_TYPE("ai"));
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    g_dbus_method_invocation_return_value(inv, g_variant_new("(aiai)", &none, &errors));
  } else {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// ---- Dispatch of the three objects ----------------------------------------------------------

// Called for a method call on one of our objects (main thread).
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method,
             GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  if (!std::strcmp(iface, kItemIface))
    item_call(inv, method, params);
  else if (!std::strcmp(iface, kMenuIface))
    menu_call(inv, method, params);
  else
    control_call(inv, method, params);
}

// Called for a property read on one of our objects (main thread).
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* name, GError** error,
                 gpointer) {
  GVariant* v = !std::strcmp(iface, kItemIface)   ? item_property(name)
                : !std::strcmp(iface, kMenuIface) ? menu_property(name)
                                                  : control_property(g_bus.shown, name);
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return v;
}

const GDBusInterfaceVTable kVTable = {on_call, on_get, nullptr, {}};

// ---- [SECTION] Watcher ------------------------------------------------------------------

void emit(const char* path, const char* iface, const char* signal, GVariant* args) {
  if (g_bus.conn) g_dbus_connection_emit_signal(g_bus.conn, nullptr, path, iface, signal, args, nullptr);
}

// Called with the watcher's answer whether a host shows items (main thread).
void on_host_answer(GObject* src, GAsyncResult* res, gpointer) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
  if (!r) {
    g_error_free(err);
    return;
  }
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  const bool host = g_variant_get_boolean(v);
  g_variant_unref(v);
  g_variant_unref(r);
  const bool lost = g_bus.host && !host;
  if (host != g_bus.host) logger::info(host ? "Im Infobereich angezeigt" : "Kein Infobereich mehr da");
  g_bus.host = host;
  if (lost && shell::window_hidden()) shell::show_window();
}

void ask_host() {
  g_dbus_connection_call(g_bus.conn, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMs, g_bus.cancel,
                         on_host_answer, nullptr);
}

// Called with the watcher's answer to our registration (main thread).
void on_registered(GObject* src, GAsyncResult* res, gpointer) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
  if (!r) {
    if (!g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      logger::warn(std::string("Infobereich nimmt das Symbol nicht an: ") + err->message);
    g_error_free(err);
    return;
  }
  g_variant_unref(r);
  g_bus.registered = true;
  ask_host();
}

// Called when a tray watcher comes onto the bus (main thread).
void on_watcher(GDBusConnection* conn, const gchar*, const gchar*, gpointer) {
  g_dbus_connection_call(conn, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", g_dbus_connection_get_unique_name(conn)), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMs, g_bus.cancel, on_registered, nullptr);
}

// Called when the watcher leaves the bus, and at the start when there is
// none (main thread): a window hidden to a tray that went comes back. (A
// hidden start that no tray ever shows comes back after a while: window.cpp.)
void on_watcher_gone(GDBusConnection*, const gchar*, gpointer) {
  const bool lost = g_bus.registered && g_bus.host;
  if (lost) logger::info("Kein Infobereich mehr da");
  g_bus.registered = g_bus.host = false;
  if (lost && shell::window_hidden()) shell::show_window();
}

// Called for the watcher's host signals (main thread).
void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {
  if (g_bus.registered) ask_host();
}

// ---- [SECTION] Publish ------------------------------------------------------------------

// The control object's properties that differ between was and now (all of
// them the first time), as one PropertiesChanged signal.
void changed_properties(const ui::Outside& was, const ui::Outside& now) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  bool any = false;
  for (const char* name : {"Active", "Muted", "Preset", "OutputDevice", "Status"}) {
    GVariant* a = g_variant_ref_sink(control_property(was, name));
    GVariant* c = g_variant_ref_sink(control_property(now, name));
    if (!g_bus.told || !g_variant_equal(a, c)) {
      g_variant_builder_add(&b, "{sv}", name, c);
      any = true;
    }
    g_variant_unref(a);
    g_variant_unref(c);
  }
  if (!any) {
    g_variant_builder_clear(&b);
    return;
  }
  const std::string iface = session_bus::name();
  GVariantBuilder none;
  g_variant_builder_init(&none, G_VARIANT_TYPE("as"));
  emit(session_bus::object_path().c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
       g_variant_new("(sa{sv}as)", iface.c_str(), &b, &none));
}

void publish(const ui::Outside& now) {
  const ui::Outside was = g_bus.shown;
  const bool first = !g_bus.told;
  if (!first && now == was) return;
  changed_properties(was, now);
  g_bus.shown = now;
  g_bus.told = true;
  if (first) return;
  if (now.status != was.status) {
    emit(kItemPath, kItemIface, "NewIcon", nullptr);
    if (std::strcmp(item_status(now.status), item_status(was.status)) != 0)
      emit(kItemPath, kItemIface, "NewStatus", g_variant_new("(s)", item_status(now.status)));
  }
  if (tooltip_text(now) != tooltip_text(was) || now.status != was.status)
    emit(kItemPath, kItemIface, "NewToolTip", nullptr);
  if (now.active != was.active || now.muted != was.muted || now.preset != was.preset ||
      now.presets != was.presets || now.language != was.language) {
    ++g_bus.menu_revision;
    emit(kMenuPath, kMenuIface, "LayoutUpdated", g_variant_new("(ui)", g_bus.menu_revision, 0));
  }
}

// ---- [SECTION] Without ------------------------------------------------------------------

// The verb words of `brimwall ctl` that come this way; show and quit come as
// the second start's signals instead, and this answers them as well.
int carry_out(const std::string& verb, const std::string& name, std::string* valid) {
  const bool active = ui::outside().active;
  if (verb == "on" || verb == "off")
    ui::outside_set_active(verb == "on");
  else if (verb == "toggle")
    ui::outside_set_active(!active);
  else if (verb == "mute" || verb == "unmute")
    ui::outside_set_muted(verb == "mute");
  else if (verb == "preset")
    return ui::outside_choose_preset(name, valid) ? 0 : 1;
  else if (verb == "show")
    shell::show_window();
  else if (verb == "quit")
    shell::quit_program();
  else if (verb != "status")
    return 2;
  return 0;
}

// ---- Connection ---------------------------------------------------------------------------

// Called when the name is ours, or when it is not to be had (main thread).
void on_name(GDBusConnection*, const gchar* name, gpointer) { logger::info(std::string("Auf dem Sitzungsbus als ") + name); }
void on_name_lost(GDBusConnection* conn, const gchar* name, gpointer) {
  if (conn) logger::warn(std::string("Name auf dem Sitzungsbus nicht zu haben: ") + name);
}

// Called when the connection to the session bus is made, or failed (main
// thread): the objects go up, the name is asked for and the tray watched.
void on_connected(GObject*, GAsyncResult* res, gpointer) {
  GError* err = nullptr;
  GDBusConnection* conn = g_dbus_connection_new_for_address_finish(res, &err);
  if (!conn) {
    if (!g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      logger::warn(std::string("Sitzungsbus nicht erreichbar: ") + err->message);
    g_error_free(err);
    return;
  }
  g_bus.conn = conn;
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  std::string xml = kIntrospection;
  xml.replace(xml.find("@IFACE@"), 7, session_bus::name());
  g_bus.node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
  const std::string path = session_bus::object_path();
  const char* paths[3] = {path.c_str(), kItemPath, kMenuPath};
  for (int i = 0; i < 3; ++i)
    g_bus.objects[i] = g_dbus_connection_register_object(conn, paths[i], g_bus.node->interfaces[i], &kVTable,
                                                         nullptr, nullptr, nullptr);
  g_bus.own = g_bus_own_name_on_connection(conn, session_bus::name().c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name,
                                           on_name_lost, nullptr, nullptr);
  g_bus.host_signal = g_dbus_connection_signal_subscribe(conn, kWatcherName, kWatcherName, nullptr, kWatcherPath,
                                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, nullptr,
                                                         nullptr);
  g_bus.watch = g_bus_watch_name_on_connection(conn, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher,
                                               on_watcher_gone, nullptr, nullptr);
  g_bus.look_now = true;
}

}  // namespace

// ---- [SECTION] Lifetime -------------------------------------------------------------------

void start() {
  const std::string address = session_bus::address();
  if (address.empty()) {
    logger::info("Kein Sitzungsbus — kein Symbol im Infobereich, Befehle nur ueber die Sperrdatei");
    return;
  }
  g_bus.cancel = g_cancellable_new();
  g_dbus_connection_new_for_address(address.c_str(),
                                    GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                    nullptr, g_bus.cancel, on_connected, nullptr);
}

void pump(uint64_t now) {
  if (!g_bus.cancel) return;
  // Bounded: a flood of calls cannot hold the window's loop.
  for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  if (!g_bus.conn || (now < g_bus.next_look && !g_bus.look_now)) return;
  g_bus.next_look = now + kLookMs;
  g_bus.look_now = false;
  publish(ui::outside());
}

bool shown_in_tray() { return g_bus.registered && g_bus.host; }

void answer_request() {
  std::map<std::string, std::string> req;
  if (!control_file::take(control_file::request_path(), &req)) return;
  std::string valid;
  const int rc = carry_out(req["verb"], req["name"], &valid);
  const ui::Outside o = ui::outside();  // after the edit
  control_file::put(control_file::reply_path(), {{"rc", std::to_string(rc)},
                                                 {"Active", o.active ? "1" : "0"},
                                                 {"Muted", o.muted ? "1" : "0"},
                                                 {"Preset", o.preset},
                                                 {"OutputDevice", o.output},
                                                 {"Status", o.status},
                                                 {"Valid", valid}});
  g_bus.look_now = true;
}

void stop() {
  if (!g_bus.cancel) return;
  g_cancellable_cancel(g_bus.cancel);
  if (g_bus.conn) {
    if (g_bus.watch) g_bus_unwatch_name(g_bus.watch);
    if (g_bus.own) g_bus_unown_name(g_bus.own);
    if (g_bus.host_signal) g_dbus_connection_signal_unsubscribe(g_bus.conn, g_bus.host_signal);
    for (guint id : g_bus.objects)
      if (id) g_dbus_connection_unregister_object(g_bus.conn, id);
    g_dbus_connection_flush_sync(g_bus.conn, nullptr, nullptr);
    g_dbus_connection_close_sync(g_bus.conn, nullptr, nullptr);
    g_object_unref(g_bus.conn);
  }
  // What the cancellation and the close queued runs now, before the record goes.
  for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  if (g_bus.node) g_dbus_node_info_unref(g_bus.node);
  g_object_unref(g_bus.cancel);
  g_bus = Bus{};
}

}  // namespace tray
