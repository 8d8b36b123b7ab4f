// The command line's verbs, acting on the running instance.
//
// Index
//   [SECTION] Verbs     the table and the usage line
//   [SECTION] Bus       calls to the instance's control object
//   [SECTION] Without   the lock file's way, where no bus is
//   [SECTION] Run       ctl::run
//
// A verb is a short-lived client: it connects, asks, prints and ends, all on
// the main thread with blocking calls bounded by kCallMs.
#include "app/ctl.h"

#include <gio/gio.h>
#include <signal.h>

#include <time.h>

#include <cstring>
#include <map>
#include <string>

#include "app/con.h"
#include "app/instance.h"
#include "platform/control_file.h"
#include "platform/session_bus.h"

namespace ctl {
namespace {

// ---- [SECTION] Verbs ----------------------------------------------------------------------

constexpr int kCallMs = 5000;

enum class Verb { On, Off, Toggle, Mute, Unmute, Preset, Show, Quit, Status };

struct VerbWord {
  const char* word;
  Verb verb;
};
constexpr VerbWord kVerbs[] = {
    {"on", Verb::On},         {"off", Verb::Off},   {"toggle", Verb::Toggle}, {"mute", Verb::Mute},
    {"unmute", Verb::Unmute}, {"preset", Verb::Preset}, {"show", Verb::Show}, {"quit", Verb::Quit},
    {"status", Verb::Status},
};

void print_usage() {
  con::print("Aufruf: brimwall ctl on|off|toggle|mute|unmute|preset <name>|show|quit|status\n");
}

void print_not_running() { con::print("Brimwall laeuft nicht.\n"); }

// What `status` prints, however it was read.
struct Shown {
  bool active = false, muted = false;
  std::string preset, output, status;
};

int print_status(const Shown& s) {
  con::printf("Brimwall laeuft.\nAktiv: %s\nStumm: %s\nVoreinstellung: %s\nAusgabegeraet: %s\nZustand: %s\n",
              s.active ? "ja" : "nein", s.muted ? "ja" : "nein",
              s.preset.empty() ? "(eigene Einstellung)" : s.preset.c_str(), s.output.c_str(), s.status.c_str());
  return kDone;
}

int print_unknown(const std::string& name, const std::string& valid) {
  con::printf("Unbekannte Voreinstellung: %s\nBekannt sind: %s\n", name.c_str(), valid.c_str());
  return kRefused;
}

// ---- [SECTION] Bus ------------------------------------------------------------------------

struct Bus {
  GDBusConnection* conn = nullptr;
  std::string name, path;
};

// A call to the control object; the reply, or null with *err set.
GVariant* call(const Bus& b, const char* iface, const char* method, GVariant* args, const char* reply,
               GError** err) {
  return g_dbus_connection_call_sync(b.conn, b.name.c_str(), b.path.c_str(), iface, method, args,
                                     reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                     kCallMs, nullptr, err);
}

bool has_owner(const Bus& b) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(b.conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner",
                                            g_variant_new("(s)", b.name.c_str()), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &err);
  if (!r) {
    g_error_free(err);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

// All properties of the control object; null when it does not answer.
GVariant* properties(const Bus& b, GError** err) {
  GVariant* r = call(b, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", b.name.c_str()),
                     "(a{sv})", err);
  if (!r) return nullptr;
  GVariant* all = g_variant_get_child_value(r, 0);
  g_variant_unref(r);
  return all;
}

bool flag(GVariant* all, const char* key) {
  gboolean v = FALSE;
  g_variant_lookup(all, key, "b", &v);
  return v;
}

std::string text(GVariant* all, const char* key) {
  const gchar* v = nullptr;
  return g_variant_lookup(all, key, "&s", &v) && v ? v : "";
}

Shown shown_of(GVariant* all) { return {flag(all, "Active"), flag(all, "Muted"), text(all, "Preset"), text(all, "OutputDevice"), text(all, "Status")}; }

// An error of the instance: an unknown preset names the valid ones.
int refused(GError* err, const std::string& name) {
  int rc = kRefused;
  gchar* remote = g_dbus_error_get_remote_error(err);
  const std::string unknown = session_bus::name() + session_bus::kUnknownPresetError;
  if (remote && unknown == remote) {
    const std::string msg = err->message;
    const size_t at = msg.find(session_bus::kValidPresets);
    print_unknown(name, at == std::string::npos ? "" : msg.substr(at + std::strlen(session_bus::kValidPresets)));
  } else if (g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
             g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    print_not_running();
    rc = kNotRunning;
  } else {
    con::printf("Brimwall antwortet nicht: %s\n", err->message);
  }
  g_free(remote);
  g_error_free(err);
  return rc;
}

int on_bus(const Bus& b, Verb verb, const std::string& name) {
  const std::string iface = b.name;
  GError* err = nullptr;
  GVariant* r = nullptr;
  switch (verb) {
    case Verb::Status: {
      GVariant* all = properties(b, &err);
      if (!all) return refused(err, name);
      const int rc = print_status(shown_of(all));
      g_variant_unref(all);
      return rc;
    }
    case Verb::Toggle: {
      GVariant* all = properties(b, &err);
      if (!all) return refused(err, name);
      const bool active = flag(all, "Active");
      g_variant_unref(all);
      r = call(b, iface.c_str(), "SetActive", g_variant_new("(b)", !active), nullptr, &err);
      break;
    }
    case Verb::On:
    case Verb::Off:
      r = call(b, iface.c_str(), "SetActive", g_variant_new("(b)", verb == Verb::On), nullptr, &err);
      break;
    case Verb::Mute:
    case Verb::Unmute:
      r = call(b, iface.c_str(), "SetMuted", g_variant_new("(b)", verb == Verb::Mute), nullptr, &err);
      break;
    case Verb::Preset:
      r = call(b, iface.c_str(), "SetPreset", g_variant_new("(s)", name.c_str()), nullptr, &err);
      break;
    case Verb::Show: r = call(b, iface.c_str(), "Show", nullptr, nullptr, &err); break;
    case Verb::Quit: r = call(b, iface.c_str(), "Quit", nullptr, nullptr, &err); break;
  }
  if (!r) return refused(err, name);
  g_variant_unref(r);
  return kDone;
}

// ---- [SECTION] Without --------------------------------------------------------------------

constexpr int kReplyWaitMs = 5000;

// The request file and SIGUSR2 (platform/control_file.h); the reply, or
// false when none came in time.
bool ask_by_file(pid_t pid, const std::string& verb, const std::string& name,
                 std::map<std::string, std::string>* reply) {
  ::unlink(control_file::reply_path().c_str());  // a late answer to an earlier verb
  if (!control_file::put(control_file::request_path(), {{"verb", verb}, {"name", name}})) return false;
  if (::kill(pid, SIGUSR2) != 0) return false;
  for (int waited = 0; waited < kReplyWaitMs; waited += 20) {
    if (control_file::take(control_file::reply_path(), reply)) return true;
    const timespec step{0, 20 * 1000000L};
    nanosleep(&step, nullptr);
  }
  return false;
}

// No bus, or an instance that is not on it: the lock file names the process.
// show and quit are the second start's signals; the others go through the
// request file.
int without_bus(const VerbWord& v, const std::string& name) {
  pid_t pid = 0;
  if (!instance::running(&pid)) {
    print_not_running();
    return kNotRunning;
  }
  if (pid <= 1) {
    con::print("Brimwall laeuft, ist aber nicht erreichbar.\n");
    return kRefused;
  }
  if (v.verb == Verb::Show || v.verb == Verb::Quit) {
    if (::kill(pid, v.verb == Verb::Show ? SIGUSR1 : SIGTERM) == 0) return kDone;
    con::print("Brimwall laeuft, ist aber nicht erreichbar.\n");
    return kRefused;
  }
  std::map<std::string, std::string> r;
  if (!ask_by_file(pid, v.word, name, &r)) {
    con::print("Brimwall laeuft, antwortet aber nicht.\n");
    return kRefused;
  }
  if (r["rc"] == "1") return print_unknown(name, r["Valid"]);
  if (r["rc"] != "0") {
    con::print("Brimwall laeuft, antwortet aber nicht.\n");
    return kRefused;
  }
  if (v.verb == Verb::Status)
    return print_status({r["Active"] == "1", r["Muted"] == "1", r["Preset"], r["OutputDevice"], r["Status"]});
  return kDone;
}

}  // namespace

// ---- [SECTION] Run ------------------------------------------------------------------------

bool is_verb(const std::vector<std::string>& args) { return !args.empty() && args[0] == "ctl"; }

int run(const std::vector<std::string>& args) {
  const VerbWord* found = nullptr;
  if (args.size() >= 2)
    for (const VerbWord& v : kVerbs)
      if (args[1] == v.word) found = &v;
  const size_t words = found && found->verb == Verb::Preset ? 3 : 2;
  if (!found || args.size() != words || (words == 3 && args[2].empty())) {
    print_usage();
    return kUsage;
  }
  const std::string name = words == 3 ? args[2] : "";

  const std::string address = session_bus::address();
  if (address.empty()) return without_bus(*found, name);
  GError* err = nullptr;
  Bus b;
  b.conn = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!b.conn) {
    g_error_free(err);
    return without_bus(*found, name);
  }
  b.name = session_bus::name();
  b.path = session_bus::object_path();
  const int rc = has_owner(b) ? on_bus(b, found->verb, name) : without_bus(*found, name);
  g_dbus_connection_flush_sync(b.conn, nullptr, nullptr);
  g_object_unref(b.conn);
  return rc;
}

}  // namespace ctl
