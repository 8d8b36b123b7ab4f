// The text-overlap checker: its exact CLIP and OVERLAP lines, the 1-unit
// tolerances, passes, occlusion, and how the file is opened.
#include "gfx/check.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "platform/i18n.h"
#include "surface.h"

namespace {

using gfx::Rect;
namespace check = gfx::check;

class Checker : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/report.txt";
    open_with(path_);
  }
  void TearDown() override {
    check::reset_for_tests();
    unsetenv("QRNC_TEXTCHECK");
  }
  void open_with(const std::string& value) {
    check::reset_for_tests();
    setenv("QRNC_TEXTCHECK", value.c_str(), 1);
  }
  std::vector<std::string> lines() const {
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  bool file_exists() const { return access(path_.c_str(), F_OK) == 0; }

  testsupport::TempDir tmp_{"bw-textcheck"};
  std::string dir_, path_;
};

const Rect kClip{0, 0, 100, 20};

TEST_F(Checker, InkMayLeaveItsClipByOneUnit) {
  ASSERT_TRUE(check::on());
  check::record(10, 5, 91, 10, kClip, "exactly one");  // ends at 101
  EXPECT_EQ(lines().size(), 0u);
  check::new_pass();
  check::record(10, 5, 91.5, 10, kClip, "Ceiling");  // ends at 101.5
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0], "CLIP\t0,0 100x20\ttinte 10,5..102,15\tCeiling");
  check::new_pass();
  check::record(-1.5, -3, 10, 10, kClip, "left and top");
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_EQ(lines()[1], "CLIP\t0,0 100x20\ttinte -2,-3..8,7\tleft and top");
}

TEST_F(Checker, OverlapMustExceedOneUnitBothWays) {
  ASSERT_TRUE(check::on());
  check::record(10, 5, 20, 5, kClip, "A");
  check::record(29, 5, 20, 5, kClip, "B");  // 1 x 5
  EXPECT_EQ(lines().size(), 0u);
  check::record(28, 5, 20, 5, kClip, "C");  // 2 x 5 with A (and 19 x 5 with B)
  const auto l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "OVERLAP\tC\t<->\tA\t(2x5 px)");
  EXPECT_EQ(l[1], "OVERLAP\tC\t<->\tB\t(19x5 px)");
}

TEST_F(Checker, InkOutsideItsClipIsReportedButNeverOverlaps) {
  ASSERT_TRUE(check::on());
  check::record(200, 5, 20, 10, kClip, "gone");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0], "CLIP\t0,0 100x20\ttinte 200,5..220,15\tgone");
  EXPECT_TRUE(check::items().empty());
  const Rect wide{0, 0, 400, 20};
  check::record(200, 5, 20, 10, wide, "here");
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(Checker, RecordsOnlyTheVisiblePartOfTheInk) {
  ASSERT_TRUE(check::on());
  check::record(90, 5, 30, 10, kClip, "cut");
  ASSERT_EQ(check::items().size(), 1u);
  EXPECT_EQ(check::items()[0].x0, 90);
  EXPECT_EQ(check::items()[0].x1, 100);
  // Something right of the clip touches the raw ink, not the visible part.
  check::record(101, 5, 10, 10, Rect{100, 0, 20, 20}, "beside");
  EXPECT_EQ(lines().size(), 1u);  // just the CLIP line of "cut"
  check::record(0, 0, 0, 10, kClip, "no width");
  check::record(0, 0, 10, -1, kClip, "no height");
  EXPECT_EQ(check::items().size(), 2u);
}

TEST_F(Checker, OcclusionAndNewPassesForgetEarlierText) {
  ASSERT_TRUE(check::on());
  check::record(10, 10, 30, 10, Rect{0, 0, 200, 200}, "under the popup");
  check::record(150, 10, 30, 10, Rect{0, 0, 200, 200}, "beside the popup");
  gfx::occlude(Rect{0, 0, 100, 100});
  ASSERT_EQ(check::items().size(), 1u);
  EXPECT_EQ(check::items()[0].text, "beside the popup");
  check::record(12, 12, 30, 10, Rect{0, 0, 200, 200}, "in the popup");
  EXPECT_EQ(lines().size(), 0u);
  {
    ASSERT_TRUE(gfx::init());
    gfxtest::Surface sf(10, 10);  // a new pass starts
    EXPECT_TRUE(check::items().empty());
  }
}

TEST_F(Checker, SymbolsAreRecordedWithAOneUnitMargin) {
  ASSERT_TRUE(check::on());
  gfx::occupy(Rect{10, 10, 8, 8});
  gfx::occupy(Rect{14, 10, 8, 8});
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0], "OVERLAP\t[Symbol]\t<->\t[Symbol]\t(4x8 px)");
}

TEST_F(Checker, DrawnTextIsCheckedThroughTheLayer) {
  i18n::set_language("en");
  ASSERT_TRUE(gfx::init());
  gfxtest::Surface sf(400, 100);
  gfx::text(Rect{10, 10, 120, 20}, "Output level", 13, 0xFF000000);
  gfx::text(Rect{40, 10, 120, 20}, "Gain", 13, 0xFF000000);
  // Centred in a rectangle far too narrow: overhangs both sides evenly.
  gfx::text(Rect{295, 60, 10, 20}, "Stereo link", 13, 0xFF000000, gfx::Align::Center);
  const auto l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].rfind("OVERLAP\tGain\t<->\tOutput level\t(", 0), 0u) << l[0];
  ASSERT_EQ(l[1].rfind("CLIP\t293,52 14x36\ttinte ", 0), 0u) << l[1];
  double x0, y0, x1, y1;  // "tinte x0,y0..x1,y1"
  std::string span = l[1].substr(l[1].find("tinte ") + 6);
  span.replace(span.find(".."), 2, " ");
  ASSERT_EQ(std::sscanf(span.c_str(), "%lf,%lf %lf,%lf", &x0, &y0, &x1, &y1), 4) << span;
  EXPECT_NEAR((x0 + x1) / 2, 300, 1.5);
  EXPECT_TRUE(l[1].ends_with("\tStereo link"));
  // Wrapped text is checked against its own rectangle.
  gfx::text_wrapped(Rect{10, 40, 200, 12}, "Two lines\nof text", 13, 0xFF000000);
  const auto l2 = lines();
  ASSERT_EQ(l2.size(), 3u) << ::testing::PrintToString(l2);
  EXPECT_EQ(l2[2].rfind("CLIP\t10,40 200x12\ttinte ", 0), 0u) << l2[2];
  // The line break inside the text does not split the report line.
  EXPECT_TRUE(l2[2].ends_with("\tTwo lines\\nof text")) << l2[2];
}

TEST_F(Checker, StaysOffWithoutAUsableFile) {
  for (const std::string& value : {std::string(), dir_ + "/missing/report.txt"}) {
    open_with(value);
    EXPECT_FALSE(check::on());
    gfx::occupy(Rect{0, 0, 10, 10});
    gfx::occupy(Rect{0, 0, 10, 10});
    EXPECT_TRUE(check::items().empty());
  }
  EXPECT_FALSE(file_exists());
  unsetenv("QRNC_TEXTCHECK");
  check::reset_for_tests();
  EXPECT_FALSE(check::on());
}

TEST_F(Checker, AppendsAndReadsTheVariableOnlyOnce) {
  { std::ofstream(path_) << "earlier run\n"; }
  gfx::occupy(Rect{0, 0, 10, 10});  // the first record opens the file lazily
  setenv("QRNC_TEXTCHECK", "", 1);  // no longer looked at
  gfx::occupy(Rect{0, 0, 10, 10});
  const auto l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "earlier run");
  EXPECT_EQ(l[1], "OVERLAP\t[Symbol]\t<->\t[Symbol]\t(10x10 px)");
}

}  // namespace
