// The tests' stand-in tray as a program of its own, for figure scripts and
// trying by hand: a status-notifier watcher with a host on the session bus
// of $DBUS_SESSION_BUS_ADDRESS. Prints "ready" once it owns the watcher's
// name and runs until its standard input closes; then prints the items that
// registered, one per line.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/tray_host.h"

int main() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  trayhost::Tray tray;
  if (!address || !tray.start(address)) {
    std::puts("no bus");
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  for (const std::string& item : tray.items()) std::printf("item %s\n", item.c_str());
  tray.stop();
  return 0;
}
