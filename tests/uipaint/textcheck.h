#pragma once
// A test fixture that draws the views offscreen with the text checker on,
// reporting into a private file for the whole test; faults() reads what the
// checker found.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "fixture.h"
#include "gfx/check.h"
#include "support/files.h"

namespace uipaint {

class TextChecked : public ::testing::Test {
 protected:
  explicit TextChecked(const char* dir_prefix) : dir_{dir_prefix} {}

  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    report_ = dir_.path() + "/textcheck.txt";
    setenv("QRNC_TEXTCHECK", report_.c_str(), 1);
    gfx::check::reset_for_tests();
    ASSERT_TRUE(gfx::check::on());
  }
  void TearDown() override {
    gfx::check::reset_for_tests();
    unsetenv("QRNC_TEXTCHECK");
  }

  std::string faults() const { return testsupport::read_file(report_); }

  View view_;
  testsupport::TempDir dir_;
  std::string report_;
};

}  // namespace uipaint
