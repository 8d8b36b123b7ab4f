// The committed logo is what the project's own generator draws, and the
// embedded copy decodes to the 128 x 128 RGBA image.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "icon_data.h"
#include "support/run_program.h"

namespace {

// Largest per-channel difference between two ARGB32 image surfaces.
int max_difference(cairo_surface_t* a, cairo_surface_t* b) {
  // The size comes from the first image alone, so the second must be at least as large and also
  // use four bytes per pixel.
  const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  int worst = 0;
  for (int y = 0; y < h; ++y) {
    // Rows are stepped by each surface's own stride, which may be larger than 4 * w.
    const unsigned char* ra =
        cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a);
    const unsigned char* rb =
        cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b);
    // The bytes are promoted to int before the subtraction, so a negative difference survives
    // until abs: 10 against 14 counts as 4.
    for (int i = 0; i < 4 * w; ++i) worst = std::max(worst, std::abs(ra[i] - rb[i]));
  }
  return worst;
}

TEST(Logo, CommittedImageIsTheGeneratorsOutput) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/bw-logo-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/logo.png";
  const auto run = testsupport::run_program(BW_MAKE_LOGO, {out});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  cairo_surface_t* fresh = cairo_image_surface_create_from_png(out.c_str());
  cairo_surface_t* committed = cairo_image_surface_create_from_png(BW_LOGO_PNG);
  // On failure cairo returns a surface in an error state, not a null pointer, so the status has to
  // be checked before the size or pixels are used.
  ASSERT_EQ(cairo_surface_status(fresh), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_surface_status(committed), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(committed), 128);
  ASSERT_EQ(cairo_image_surface_get_height(committed), 128);
  EXPECT_EQ(cairo_image_surface_get_format(committed), CAIRO_FORMAT_ARGB32);
  ASSERT_EQ(cairo_image_surface_get_width(fresh), 128);
  // Rasterisers of other cairo versions may round an edge pixel differently.
  EXPECT_LE(max_difference(fresh, committed), 8)
      << "assets/logo.png is stale: rebuild the target 'logo'";
  cairo_surface_destroy(fresh);
  cairo_surface_destroy(committed);
  // The image goes first, since rmdir removes only an empty directory.
  std::remove(out.c_str());
  rmdir(dir);
}

TEST(Logo, GeneratorRejectsBadArguments) {
  // Exit code 2 stands for unusable arguments, 1 for an output path that cannot be written.
  EXPECT_EQ(testsupport::run_program(BW_MAKE_LOGO, {}).exit_code, 2);
  EXPECT_EQ(testsupport::run_program(BW_MAKE_LOGO, {"/tmp/x.png", "3"}).exit_code, 2);
  EXPECT_EQ(testsupport::run_program(BW_MAKE_LOGO, {"/nonexistent-dir/x.png"}).exit_code, 1);
}

TEST(Logo, EmbeddedCopyIsTheCommittedFile) {
  FILE* f = std::fopen(BW_LOGO_PNG, "rb");
  ASSERT_NE(f, nullptr);
  std::string bytes;
  char buf[4096];
  // Appends by count because PNG data contains zero bytes, which would end a C string early.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  // Must stop the test on a mismatch: memcmp below reads bytes.size() bytes from both sides and
  // would run past a shorter array.
  ASSERT_EQ(bytes.size(), sizeof icon_data::kPng);
  EXPECT_EQ(icon_data::kPngSize, sizeof icon_data::kPng);
  EXPECT_EQ(0, std::memcmp(bytes.data(), icon_data::kPng, bytes.size()));
}

}  // namespace
