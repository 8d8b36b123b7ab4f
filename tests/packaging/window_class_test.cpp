// The menu entry's StartupWMClass must be the class the window really
// carries, or the desktop shows the running program as a stranger (no icon,
// a second entry in the dock). Read from the real window under Xvfb.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/gui.h"

namespace {

std::string desktop_value(const std::string& key) {
  std::ifstream in(BRIMWALL_DESKTOP_FILE);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  return "";
}

class PackagingWindowClass : public gui::Fixture {};

TEST_F(PackagingWindowClass, IsTheMenuEntrysStartupWMClass) {
  const std::string wm_class = desktop_value("StartupWMClass");
  ASSERT_FALSE(wm_class.empty()) << BRIMWALL_DESKTOP_FILE << " has no StartupWMClass";
  ASSERT_TRUE(start_program());
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  // WM_CLASS(STRING) = "instance", "class"
  const std::string prop = sound::run("xprop -id " + wid + " WM_CLASS");
  EXPECT_NE(prop.find(", \"" + wm_class + "\""), std::string::npos) << prop;
}

}  // namespace
