#pragma once
// The tray tests' desktop: a private session bus (a dbus-daemon of the test's
// own), a stand-in tray (a status-notifier watcher with a host, the one a
// desktop's panel would run) that records what registers with it, and a
// client that reads the program's item, its menu and its control object and
// clicks menu items, as a panel and a script would.
//
// The stand-in tray answers on a thread of its own (its own main context),
// so that the program's calls to it are served while a test waits; the
// client's calls are blocking and made from the test's thread.
#include <gio/gio.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/sound.h"

namespace trayhost {

// ---- The private bus ---------------------------------------------------------------

struct Bus {
  sound::Child daemon;
  std::string address;  // "unix:path=DIR/bus"
};
// Starts a dbus-daemon listening in dir (no service activation: nothing the
// program asks for can start anything).
bool start_bus(Bus* b, const std::string& dir);
void stop_bus(Bus* b);

// ---- The stand-in tray -------------------------------------------------------------

class Tray {
 public:
  // Owns the watcher's name on the bus; with_host: a host is registered, so
  // items are shown (without it the watcher takes items that nobody shows).
  bool start(const std::string& address, bool with_host = true);
  void stop();
  ~Tray() { stop(); }

  // The bus names that registered an item, in order.
  std::vector<std::string> items();
  bool wait_item(int timeout_ms);
  // Signals seen from registered items' objects, by member name
  // ("NewIcon", "LayoutUpdated", "PropertiesChanged", ...).
  int signals(const std::string& member);
  // The last PropertiesChanged of the control object: its changed
  // properties as text ("Active=false"), newest last.
  std::vector<std::string> changes();

 private:
  static gpointer run(gpointer self);
  GThread* thread_ = nullptr;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::string address_;
  bool ready_ = false, failed_ = false;

 public:  // for the bus callbacks (the tray's thread)
  bool with_host_ = true;
  std::mutex mu_;
  std::vector<std::string> items_;
  std::vector<std::string> signals_;
  std::vector<std::string> changes_;
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
};

// ---- The client ------------------------------------------------------------------------

struct MenuItem {
  int id = 0;
  std::string label, type, toggle_type;
  int toggle_state = -1;
  bool enabled = true;
};

class Client {
 public:
  bool connect(const std::string& address);
  ~Client();

  bool has_owner(const std::string& name);
  // A property of an object; null when it cannot be read (caller unrefs).
  GVariant* property(const std::string& dest, const std::string& path, const std::string& iface,
                     const std::string& name);
  std::string string_property(const std::string& dest, const std::string& path, const std::string& iface,
                              const std::string& name);
  bool bool_property(const std::string& dest, const std::string& path, const std::string& iface,
                     const std::string& name);
  // A method call; "" when it succeeded, else the error's name and message.
  std::string call(const std::string& dest, const std::string& path, const std::string& iface,
                   const std::string& method, GVariant* args);

  // The item's menu as a host reads it (GetLayout of the whole tree), and a
  // click on one of its entries (Event "clicked").
  std::vector<MenuItem> menu(const std::string& dest);
  bool click(const std::string& dest, int id);
  // The tooltip's title and text.
  bool tooltip(const std::string& dest, std::string* title, std::string* text);

 private:
  GDBusConnection* conn_ = nullptr;
};

// The entry of a menu with this label (nullptr when none).
const MenuItem* find(const std::vector<MenuItem>& menu, const std::string& label);

}  // namespace trayhost
