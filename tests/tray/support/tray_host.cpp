#include "support/tray_host.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace trayhost {

namespace {
constexpr int kCallMs = 5000;
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

Tray* self_of(gpointer p) { return static_cast<Tray*>(p); }

// Called for a call to the watcher (the tray's thread).
void on_call(GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* inv, gpointer p) {
  Tray* t = self_of(p);
  if (!std::strcmp(method, "RegisterStatusNotifierItem")) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // A path instead of a name means "the caller's name, this path".
    const std::string name = service[0] == '/' ? sender : service;
    {
      std::lock_guard<std::mutex> lock(t->mu_);
      t->items_.push_back(name);
    }
    g_dbus_connection_emit_signal(conn, nullptr, "/StatusNotifierWatcher", kWatcher, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", name.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                 gpointer p) {
  Tray* t = self_of(p);
  std::lock_guard<std::mutex> lock(t->mu_);
  if (!std::strcmp(name, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(t->with_host_);
  if (!std::strcmp(name, "ProtocolVersion")) return g_variant_new_int32(0);
  std::vector<const char*> v;
  for (const std::string& s : t->items_) v.push_back(s.c_str());
  return g_variant_new_strv(v.data(), gssize(v.size()));
}

const GDBusInterfaceVTable kVTable = {on_call, on_get, nullptr, {}};

// Called for every signal on the bus that the tray listens to (its thread).
void on_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface, const gchar* member,
               GVariant* params, gpointer p) {
  Tray* t = self_of(p);
  std::lock_guard<std::mutex> lock(t->mu_);
  t->signals_.push_back(member);
  if (!std::strcmp(member, "PropertiesChanged") && !std::strcmp(iface, "org.freedesktop.DBus.Properties") &&
      std::strcmp(path, "/StatusNotifierWatcher") != 0) {
    GVariantIter* it = nullptr;
    g_variant_get(params, "(&sa{sv}@as)", nullptr, &it, nullptr);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(it, "{&sv}", &key, &value)) {
      gchar* text = g_variant_print(value, FALSE);
      t->changes_.push_back(std::string(key) + "=" + text);
      g_free(text);
      g_variant_unref(value);
    }
    g_variant_iter_free(it);
  }
}

bool wait(const std::function<bool()>& pred, int timeout_ms) { return sound::wait_for(pred, timeout_ms); }

}  // namespace

// ---- The private bus ---------------------------------------------------------------

bool start_bus(Bus* b, const std::string& dir) {
  const std::string socket = dir + "/bus";
  std::ofstream(dir + "/bus.conf") << "<busconfig><type>session</type><listen>unix:path=" << socket
                                   << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                      "<allow own=\"*\"/></policy></busconfig>\n";
  b->daemon = sound::spawn({"dbus-daemon", "--config-file=" + dir + "/bus.conf", "--nofork", "--nopidfile",
                            "--nosyslog"});
  b->address = "unix:path=" + socket;
  return wait(
      [&] {
        struct stat st {};
        return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
      },
      5000);
}

void stop_bus(Bus* b) {
  if (b->daemon.pid > 0) sound::kill_child(&b->daemon);
}

// ---- The stand-in tray -------------------------------------------------------------

gpointer Tray::run(gpointer p) {
  Tray* t = self_of(p);
  g_main_context_push_thread_default(t->ctx_);
  GError* err = nullptr;
  t->conn_ = g_dbus_connection_new_for_address_sync(
      t->address_.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!t->conn_) {
    g_error_free(err);
    std::lock_guard<std::mutex> lock(t->mu_);
    t->failed_ = true;
    return nullptr;
  }
  t->node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  g_dbus_connection_register_object(t->conn_, "/StatusNotifierWatcher", t->node_->interfaces[0], &kVTable, t,
                                    nullptr, nullptr);
  // Everything but the bus daemon's own signals: what items and the control
  // object emit.
  g_dbus_connection_signal_subscribe(t->conn_, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_signal, t, nullptr);
  GVariant* r = g_dbus_connection_call_sync(t->conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kWatcher, 4u),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
  if (r) g_variant_unref(r);
  {
    std::lock_guard<std::mutex> lock(t->mu_);
    t->ready_ = r != nullptr;
    t->failed_ = r == nullptr;
  }
  if (r && t->with_host_)
    g_dbus_connection_emit_signal(t->conn_, nullptr, "/StatusNotifierWatcher", kWatcher,
                                  "StatusNotifierHostRegistered", nullptr, nullptr);
  g_main_loop_run(t->loop_);
  g_dbus_connection_close_sync(t->conn_, nullptr, nullptr);
  g_object_unref(t->conn_);
  g_dbus_node_info_unref(t->node_);
  g_main_context_pop_thread_default(t->ctx_);
  return nullptr;
}

bool Tray::start(const std::string& address, bool with_host) {
  address_ = address;
  with_host_ = with_host;
  ctx_ = g_main_context_new();
  loop_ = g_main_loop_new(ctx_, FALSE);
  thread_ = g_thread_new("stand-in-tray", &Tray::run, this);
  return wait(
      [&] {
        std::lock_guard<std::mutex> lock(mu_);
        return ready_ || failed_;
      },
      5000) &&
         ready_;
}

void Tray::stop() {
  if (!thread_) return;
  g_main_loop_quit(loop_);
  g_thread_join(thread_);
  g_main_loop_unref(loop_);
  g_main_context_unref(ctx_);
  thread_ = nullptr;
}

std::vector<std::string> Tray::items() {
  std::lock_guard<std::mutex> lock(mu_);
  return items_;
}

bool Tray::wait_item(int timeout_ms) {
  return wait([&] { return !items().empty(); }, timeout_ms);
}

int Tray::signals(const std::string& member) {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const std::string& s : signals_) n += s == member;
  return n;
}

std::vector<std::string> Tray::changes() {
  std::lock_guard<std::mutex> lock(mu_);
  return changes_;
}

// ---- The client ------------------------------------------------------------------------

bool Client::connect(const std::string& address) {
  conn_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  return conn_ != nullptr;
}

Client::~Client() {
  if (conn_) g_object_unref(conn_);
}

bool Client::has_owner(const std::string& name) {
  GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
  if (!r) return false;
  gboolean b = FALSE;
  g_variant_get(r, "(b)", &b);
  g_variant_unref(r);
  return b;
}

GVariant* Client::property(const std::string& dest, const std::string& path, const std::string& iface,
                           const std::string& name) {
  GVariant* r = g_dbus_connection_call_sync(conn_, dest.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
                                            "Get", g_variant_new("(ss)", iface.c_str(), name.c_str()),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMs, nullptr,
                                            nullptr);
  if (!r) return nullptr;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  g_variant_unref(r);
  return v;
}

std::string Client::string_property(const std::string& dest, const std::string& path, const std::string& iface,
                                    const std::string& name) {
  GVariant* v = property(dest, path, iface, name);
  if (!v) return "(unreadable)";
  std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "(not text)";
  g_variant_unref(v);
  return s;
}

bool Client::bool_property(const std::string& dest, const std::string& path, const std::string& iface,
                           const std::string& name) {
  GVariant* v = property(dest, path, iface, name);
  const bool b = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
  if (v) g_variant_unref(v);
  return b;
}

std::string Client::call(const std::string& dest, const std::string& path, const std::string& iface,
                         const std::string& method, GVariant* args) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(conn_, dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), args,
                                            nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMs, nullptr, &err);
  if (r) {
    g_variant_unref(r);
    return "";
  }
  gchar* remote = g_dbus_error_get_remote_error(err);
  std::string e = std::string(remote ? remote : "?") + ": " + err->message;
  g_free(remote);
  g_error_free(err);
  return e;
}

namespace {
void collect(GVariant* node, std::vector<MenuItem>* out) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  MenuItem m;
  m.id = id;
  const gchar* s = nullptr;
  if (g_variant_lookup(props, "label", "&s", &s)) m.label = s;
  if (g_variant_lookup(props, "type", "&s", &s)) m.type = s;
  if (g_variant_lookup(props, "toggle-type", "&s", &s)) m.toggle_type = s;
  gint32 state = -1;
  if (g_variant_lookup(props, "toggle-state", "i", &state)) m.toggle_state = state;
  gboolean enabled = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &enabled)) m.enabled = enabled;
  if (id != 0) out->push_back(m);
  GVariantIter it;
  g_variant_iter_init(&it, children);
  GVariant* child = nullptr;
  while ((child = g_variant_iter_next_value(&it))) {
    GVariant* inner = g_variant_get_variant(child);
    collect(inner, out);
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}
}  // namespace

std::vector<MenuItem> Client::menu(const std::string& dest) {
  std::vector<MenuItem> out;
  const std::string path = string_property(dest, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu");
  GVariant* v = property(dest, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu");
  if (!v) return out;
  const std::string menu_path = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  (void)path;
  GVariant* r = g_dbus_connection_call_sync(conn_, dest.c_str(), menu_path.c_str(), "com.canonical.dbusmenu",
                                            "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                            G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMs,
                                            nullptr, nullptr);
  if (!r) return out;
  GVariant* layout = g_variant_get_child_value(r, 1);
  collect(layout, &out);
  g_variant_unref(layout);
  g_variant_unref(r);
  return out;
}

bool Client::click(const std::string& dest, int id) {
  GVariant* v = property(dest, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu");
  if (!v) return false;
  const std::string menu_path = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  return call(dest, menu_path, "com.canonical.dbusmenu", "Event",
              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u))
      .empty();
}

bool Client::tooltip(const std::string& dest, std::string* title, std::string* text) {
  GVariant* v = property(dest, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
  if (!v) return false;
  const gchar* t = nullptr;
  const gchar* d = nullptr;
  g_variant_get(v, "(&s@a(iiay)&s&s)", nullptr, nullptr, &t, &d);
  *title = t;
  *text = d;
  g_variant_unref(v);
  return true;
}

const MenuItem* find(const std::vector<MenuItem>& menu, const std::string& label) {
  for (const MenuItem& m : menu)
    if (m.label == label) return &m;
  return nullptr;
}

}  // namespace trayhost
