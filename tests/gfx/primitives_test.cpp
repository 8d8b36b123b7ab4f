// Pixels of the primitives where their geometry is fixed: rectangle edges,
// arc angles, stroke inset, gradient ends, clip nesting, images; and the
// colour arithmetic of the theme.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/theme.h"
#include "icon_data.h"
#include "surface.h"

namespace {

using gfx::Rect;
using gfxtest::colour_distance;
using gfxtest::Surface;

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

class Primitives : public ::testing::TestWithParam<double> {
 protected:
  void SetUp() override { ASSERT_TRUE(gfx::init()); }
};

// Point on a circle, angle in degrees clockwise from 12 o'clock.
double px_at(double cx, double r, double deg) { return cx + r * std::sin(deg * M_PI / 180); }
double py_at(double cy, double r, double deg) { return cy - r * std::cos(deg * M_PI / 180); }

TEST_P(Primitives, FilledRectangleCoversExactlyItsArea) {
  const double s = GetParam();
  Surface sf(40, 40, s);
  gfx::fill_rect(Rect{10, 10, 20, 10}, kRed);
  const int x0 = static_cast<int>(10 * s), x1 = static_cast<int>(30 * s);
  const int y0 = static_cast<int>(10 * s), y1 = static_cast<int>(20 * s);
  EXPECT_EQ(sf.pixel(x0, y0), kRed);
  EXPECT_EQ(sf.pixel(x1 - 1, y1 - 1), kRed);
  EXPECT_EQ(sf.pixel(x0 - 1, y0), 0u);
  EXPECT_EQ(sf.pixel(x1, y0), 0u);
  EXPECT_EQ(sf.pixel(x0, y0 - 1), 0u);
  EXPECT_EQ(sf.pixel(x0, y1), 0u);
}

TEST_P(Primitives, EmptyRectanglesDrawNothing) {
  Surface sf(40, 40, GetParam());
  for (const Rect& r : {Rect{20, 20, -10, 10}, Rect{20, 20, 10, -10}, Rect{5, 5, 0, 30}}) {
    gfx::fill_rect(r, kRed);
    gfx::fill_round_rect(r, 4, kRed);
    gfx::stroke_round_rect(r, 4, kRed, 2);
    gfx::fill_rect_vgrad(r, kRed, kBlue);
    gfx::image_png(icon_data::kPng, sizeof icon_data::kPng, r);
  }
  for (int y = 0; y < sf.height(); ++y)
    for (int x = 0; x < sf.width(); ++x) ASSERT_EQ(sf.pixel(x, y), 0u) << x << "," << y;
}

TEST_P(Primitives, StrokedRoundRectStaysInsideItsRectangle) {
  const double s = GetParam();
  Surface sf(60, 50, s);
  const Rect r{10, 10, 40, 30};
  gfx::stroke_round_rect(r, 8, kRed, 4);
  for (int y = 0; y < sf.height(); ++y)
    for (int x = 0; x < sf.width(); ++x) {
      const double lx = (x + 0.5) / s, ly = (y + 0.5) / s;
      const bool inside = lx > r.x && lx < r.x + r.w && ly > r.y && ly < r.y + r.h;
      if (!inside) {
        ASSERT_EQ(sf.pixel(x, y), 0u) << "outside at " << x << "," << y;
      }
    }
  // The straight parts fill the band [edge, edge + width] completely.
  EXPECT_EQ(sf.at(10.2, 25), kRed);
  EXPECT_EQ(sf.at(13.8, 25), kRed);
  EXPECT_EQ(sf.at(49.8, 25), kRed);
  EXPECT_EQ(sf.at(30, 10.2), kRed);
  EXPECT_EQ(sf.at(30, 39.8), kRed);
  EXPECT_EQ(sf.at(30, 25), 0u);      // hollow
  EXPECT_EQ(sf.at(10.5, 10.5), 0u);  // rounded corner
}

TEST_P(Primitives, StrokedRoundRectHugsTheFilledOne) {
  const double s = GetParam();
  Surface filled(60, 50, s), stroked(60, 50, s);
  const Rect r{10, 10, 40, 30};
  gfx::set_context(filled.cr());
  gfx::fill_round_rect(r, 10, kRed);
  gfx::set_context(stroked.cr());
  gfx::stroke_round_rect(r, 10, kRed, 4);
  // Along the antialiased rim of the fill, corners included, the outline
  // covers exactly as much: no sliver of a fill shows outside its outline.
  int rim = 0;
  for (int y = 0; y < filled.height(); ++y)
    for (int x = 0; x < filled.width(); ++x) {
      const int a = static_cast<int>(Surface::alpha(filled.pixel(x, y)));
      if (a == 0 || a == 255) continue;
      ++rim;
      ASSERT_NEAR(static_cast<int>(Surface::alpha(stroked.pixel(x, y))), a, 40) << x << "," << y;
    }
  EXPECT_GT(rim, 8);
}

TEST_P(Primitives, StrokeStyleDoesNotLeakIntoTheNextPrimitive) {
  Surface sf(60, 60, GetParam());
  const float pts[] = {40, 40, 50, 50, 40, 55};
  gfx::polyline(pts, 3, kGreen, 3);  // round joins and caps
  gfx::stroke_round_rect(Rect{10, 10, 20, 20}, 0, kRed, 4);
  EXPECT_EQ(sf.at(10.2, 10.2), kRed);  // a plain rectangle keeps sharp corners
  EXPECT_EQ(sf.at(29.8, 29.8), kRed);
}

TEST_P(Primitives, RoundRectRadiusIsClampedToHalfTheShortSide) {
  Surface sf(60, 40, GetParam());
  // Radius 100 on 40 x 20 becomes 10: a stadium with semicircular ends.
  gfx::fill_round_rect(Rect{10, 10, 40, 20}, 100, kRed);
  EXPECT_EQ(sf.at(30, 10.5), kRed);  // top edge between the arcs
  EXPECT_EQ(sf.at(11, 20), kRed);    // near the leftmost point of the left end
  EXPECT_EQ(sf.at(11, 11), 0u);      // corner cut away
  EXPECT_EQ(sf.at(49, 29), 0u);
  // Radius 0 is a plain rectangle with sharp corners.
  gfx::clear(0);
  gfx::fill_round_rect(Rect{10, 10, 40, 20}, 0, kRed);
  EXPECT_EQ(sf.at(10.2, 10.2), kRed);
  EXPECT_EQ(sf.at(49.8, 29.8), kRed);
}

TEST_P(Primitives, ArcAnglesStartAtTwelveAndRunClockwise) {
  Surface sf(100, 100, GetParam());
  const double cx = 50, cy = 50, r = 30;
  gfx::stroke_arc(cx, cy, r, 0, 90, kRed, 6);
  for (double deg : {10.0, 45.0, 80.0})  // upper-right quarter
    EXPECT_EQ(sf.at(px_at(cx, r, deg), py_at(cy, r, deg)), kRed) << deg;
  for (double deg : {135.0, 180.0, 225.0, 315.0})
    EXPECT_EQ(sf.at(px_at(cx, r, deg), py_at(cy, r, deg)), 0u) << deg;
  // Round caps reach width/2 beyond the ends.
  EXPECT_GT(Surface::alpha(sf.at(cx - 2, cy - r)), 0u);
  EXPECT_EQ(sf.at(cx - 4, cy - r), 0u);

  gfx::clear(0);
  gfx::stroke_arc(cx, cy, r, 90, 90, kRed, 6);  // empty span
  gfx::stroke_arc(cx, cy, r, 90, 10, kRed, 6);  // reversed span
  gfx::stroke_arc(cx, cy, 0, 0, 90, kRed, 6);   // no radius
  EXPECT_EQ(sf.at(px_at(cx, r, 45), py_at(cy, r, 45)), 0u);
}

TEST_P(Primitives, FullArcIsAClosedEvenRing) {
  Surface sf(100, 100, GetParam());
  const double cx = 50, cy = 50, r = 30;
  gfx::stroke_arc(cx, cy, r, 0, 360, 0x80FF0000, 6);
  // Where the ends meet (12 o'clock) the ring looks like everywhere else.
  const uint32_t top = sf.at(cx + 0.3, cy - r), bottom = sf.at(cx + 0.3, cy + r);
  EXPECT_GT(Surface::alpha(top), 100u);
  EXPECT_LE(colour_distance(top, bottom), 2);
  EXPECT_EQ(sf.at(cx, cy - r - 4), 0u);
  EXPECT_EQ(sf.at(cx, cy - r + 4), 0u);
}

TEST_P(Primitives, ArcBandFillsBetweenTheRadii) {
  Surface sf(100, 100, GetParam());
  const double cx = 50, cy = 50;
  gfx::fill_arc_band(cx, cy, 20, 30, 0, 90, kGreen);
  EXPECT_EQ(sf.at(px_at(cx, 25, 45), py_at(cy, 25, 45)), kGreen);
  EXPECT_EQ(sf.at(px_at(cx, 15, 45), py_at(cy, 15, 45)), 0u);  // inside the inner radius
  EXPECT_EQ(sf.at(px_at(cx, 25, 135), py_at(cy, 25, 135)), 0u);
  gfx::clear(0);
  gfx::fill_arc_band(cx, cy, 30, 20, 0, 90, kGreen);  // inner >= outer
  gfx::fill_arc_band(cx, cy, 20, 30, 90, 90, kGreen);
  EXPECT_EQ(sf.at(px_at(cx, 25, 45), py_at(cy, 25, 45)), 0u);
}

TEST_P(Primitives, GradientsEndInTheirColours) {
  Surface sf(100, 100, GetParam());
  gfx::fill_rect_vgrad(Rect{0, 0, 20, 100}, kRed, kBlue);
  EXPECT_LE(colour_distance(sf.at(10, 0.2), kRed), 4);
  EXPECT_LE(colour_distance(sf.at(10, 99.8), kBlue), 4);
  EXPECT_LE(colour_distance(sf.at(10, 50), theme::mix(kRed, kBlue, 0.5f)), 4);

  const uint32_t colours[3] = {kRed, kGreen, kBlue};
  const float stops[3] = {0.0f, 0.5f, 1.0f};
  gfx::fill_round_rect_hstops(Rect{20, 0, 80, 20}, 0, colours, stops, 3);
  EXPECT_LE(colour_distance(sf.at(20.2, 10), kRed), 4);
  EXPECT_LE(colour_distance(sf.at(60, 10), kGreen), 4);
  EXPECT_LE(colour_distance(sf.at(99.8, 10), kBlue), 4);

  gfx::fill_ellipse_radial(60, 60, 30, 15, kRed, kBlue);
  // Sampled pixels lie up to a pixel away from the centre and rim, so the
  // colours are near the ends of the gradient, not on them.
  EXPECT_LE(colour_distance(sf.at(60, 60), kRed), 12);
  EXPECT_LE(colour_distance(sf.at(89, 60), kBlue), 24);    // rim of the wide axis
  EXPECT_LE(colour_distance(sf.at(60, 74.5), kBlue), 24);  // rim of the short axis
  EXPECT_LE(colour_distance(sf.at(75, 60), theme::mix(kRed, kBlue, 0.5f)), 12);
  EXPECT_EQ(sf.at(60, 77), 0u);  // outside the ellipse
}

TEST_P(Primitives, FillUnderRunsFromTheLineToTheBase) {
  Surface sf(100, 100, GetParam());
  const float pts[] = {10, 40, 50, 20, 90, 40};
  gfx::fill_under(pts, 3, 80, kRed, kBlue);
  EXPECT_LE(colour_distance(sf.at(50, 22), kRed), 12);  // near the highest point: top colour
  EXPECT_LE(colour_distance(sf.at(50, 79.8), kBlue), 4);
  EXPECT_EQ(sf.at(50, 18), 0u);  // above the line
  EXPECT_EQ(sf.at(50, 82), 0u);  // below the base
  EXPECT_EQ(sf.at(15, 30), 0u);  // above the rising segment
}

TEST_P(Primitives, ClipsNestAndRestore) {
  Surface sf(60, 60, GetParam());
  gfx::push_clip(Rect{0, 0, 30, 30});
  gfx::push_clip(Rect{20, 20, 30, 30});
  gfx::fill_rect(Rect{0, 0, 60, 60}, kRed);  // only the intersection 20..30
  gfx::pop_clip();
  gfx::fill_rect(Rect{0, 0, 60, 60}, 0x01000000);  // marks the outer clip only
  gfx::fill_rect(Rect{0, 0, 10, 10}, kGreen);
  gfx::pop_clip();
  gfx::fill_rect(Rect{50, 50, 10, 10}, kBlue);  // no clip any more
  EXPECT_LE(colour_distance(sf.at(25, 25), kRed), 2);
  EXPECT_EQ(sf.at(5, 5), kGreen);
  EXPECT_EQ(Surface::alpha(sf.at(35, 25)), 0u);  // red clipped by the outer clip
  EXPECT_EQ(Surface::alpha(sf.at(25, 35)), 0u);
  EXPECT_EQ(Surface::alpha(sf.at(15, 15)), 1u);  // outer clip only
  EXPECT_EQ(sf.at(55, 55), kBlue);
}

TEST_P(Primitives, UnmatchedPopLeavesTheContextUsable) {
  Surface sf(20, 20, GetParam());
  gfx::pop_clip();
  gfx::fill_rect(Rect{0, 0, 20, 20}, kRed);
  EXPECT_EQ(cairo_status(sf.cr()), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(sf.at(10, 10), kRed);
}

TEST_P(Primitives, ClipsLeftOpenAreUndoneWhenThePassEnds) {
  Surface sf(20, 20, GetParam());
  gfx::push_clip(Rect{0, 0, 5, 5});
  gfx::set_context(nullptr);
  cairo_set_source_rgb(sf.cr(), 0, 0, 1);
  cairo_paint(sf.cr());  // the caller's own drawing is no longer clipped
  EXPECT_EQ(sf.at(15, 15), kBlue);
}

TEST_P(Primitives, ClearReplacesEvenWithTransparentColours) {
  Surface sf(20, 20, GetParam());
  gfx::fill_rect(Rect{0, 0, 20, 20}, kRed);
  gfx::clear(0x00000000);
  EXPECT_EQ(sf.at(10, 10), 0u);
  gfx::clear(0x80FFFFFF);
  EXPECT_EQ(Surface::alpha(sf.at(10, 10)), 0x80u);
}

TEST_P(Primitives, LinesPolygonsAndCirclesRespectTheirMinimumCounts) {
  Surface sf(100, 100, GetParam());
  const float tri[] = {10, 10, 90, 10, 50, 90};
  gfx::fill_polygon(tri, 2, kRed);  // two points are no polygon
  gfx::polyline(tri, 1, kRed, 4);   // one point is no line
  gfx::fill_under(tri, 1, 95, kRed, kRed);
  gfx::fill_circle(50, 50, 0, kRed);
  gfx::stroke_circle(50, 50, -1, kRed, 2);
  gfx::fill_ellipse_radial(50, 50, 0, 10, kRed, kRed);
  EXPECT_EQ(sf.at(50, 30), 0u);
  EXPECT_EQ(sf.at(50, 10), 0u);

  gfx::fill_triangle(10, 10, 90, 10, 50, 90, kRed);
  EXPECT_EQ(sf.at(50, 36), kRed);  // centroid
  EXPECT_EQ(sf.at(15, 80), 0u);
  gfx::clear(0);
  gfx::polyline(tri, 3, kGreen, 4);
  EXPECT_EQ(sf.at(50, 10), kGreen);
  EXPECT_EQ(sf.at(50, 36), 0u);  // open line, not filled
  gfx::clear(0);
  gfx::stroke_circle(50, 50, 20, kBlue, 2);
  EXPECT_LE(colour_distance(sf.at(69.2, 50.2), kBlue), 16);
  EXPECT_EQ(sf.at(50, 50), 0u);
}

TEST_P(Primitives, BatchedRectanglesAndLinesDrawEachPieceOnItsOwn) {
  Surface sf(100, 60, GetParam());
  // Two rectangles with a gap, an empty one between, and one overlapping the
  // first (winding: the overlap stays filled).
  const Rect rects[] = {{10, 10, 20, 10}, {40, 10, 0, 10}, {50, 10, 20, 10}, {20, 12, 20, 4}};
  gfx::fill_rects(rects, 0, kRed);
  EXPECT_EQ(sf.at(15, 15), 0u);
  gfx::fill_rects(rects, 4, kRed);
  for (auto [x, y] : {std::pair{15.5, 15.5}, {25.5, 14.5}, {35.5, 14.5}, {60.5, 15.5}})
    EXPECT_EQ(sf.at(x, y), kRed) << x;
  EXPECT_EQ(sf.at(45, 15), 0u);  // the gap
  EXPECT_EQ(sf.at(35.5, 18.5), 0u);
  // Separate segments: no line joins the end of one to the start of the next.
  gfx::clear(0);
  const float segs[] = {10, 40, 30, 40, 60, 40, 90, 40};
  gfx::lines(segs, 2, kBlue, 3);
  EXPECT_EQ(sf.at(20, 40), kBlue);
  EXPECT_EQ(sf.at(75, 40), kBlue);
  EXPECT_EQ(sf.at(45, 40), 0u);
  // A segment of length 0 is a dot of the line's width (round caps).
  gfx::clear(0);
  const float dot[] = {50, 30, 50, 30};
  gfx::lines(dot, 1, kGreen, 4);
  EXPECT_EQ(sf.at(50, 30), kGreen);
  EXPECT_EQ(sf.at(50, 35), 0u);
}

TEST_P(Primitives, LogoImageFillsItsRectangle) {
  const double s = GetParam();
  Surface sf(128, 128, s);
  gfx::image_png(icon_data::kPng, sizeof icon_data::kPng, Rect{0, 0, 128, 128});
  const size_t cached = gfx::image_cache_size();
  gfx::image_png(icon_data::kPng, sizeof icon_data::kPng, Rect{0, 0, 64, 64});
  EXPECT_EQ(gfx::image_cache_size(), cached);  // decoded once
  gfx::clear(0);
  gfx::image_png(icon_data::kPng, sizeof icon_data::kPng, Rect{0, 0, 128, 128});
  // Compare with cairo's own decoding of the same data.
  struct Rd {
    const unsigned char* p;
    size_t left;
  } rd{icon_data::kPng, sizeof icon_data::kPng};
  cairo_surface_t* ref = cairo_image_surface_create_from_png_stream(
      [](void* c, unsigned char* out, unsigned int n) {
        auto* r = static_cast<Rd*>(c);
        if (n > r->left) return CAIRO_STATUS_READ_ERROR;
        std::copy(r->p, r->p + n, out);
        r->p += n;
        r->left -= n;
        return CAIRO_STATUS_SUCCESS;
      },
      &rd);
  ASSERT_EQ(cairo_surface_status(ref), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(ref), 128);
  EXPECT_EQ(cairo_image_surface_get_height(ref), 128);
  const unsigned char* data = cairo_image_surface_get_data(ref);
  const int stride = cairo_image_surface_get_stride(ref);
  for (int y = 8; y < 128; y += 24)
    for (int x = 8; x < 128; x += 24) {
      const uint32_t v = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
      EXPECT_LE(colour_distance(sf.at(x + 0.5, y + 0.5), v), 24) << x << "," << y;
    }
  cairo_surface_destroy(ref);
  EXPECT_EQ(sf.at(0.5, 0.5), 0u);  // transparent corner outside the rounded tile
}

TEST_P(Primitives, BrokenImagesAreNeverDrawn) {
  Surface sf(40, 40, GetParam());
  static const unsigned char kGarbage[64] = {1, 2, 3};
  gfx::image_png(kGarbage, sizeof kGarbage, Rect{0, 0, 40, 40});
  const size_t cached = gfx::image_cache_size();
  gfx::image_png(kGarbage, sizeof kGarbage, Rect{0, 0, 40, 40});
  EXPECT_EQ(gfx::image_cache_size(), cached);  // the failure is remembered
  // A truncated copy of the logo: the reader must stop at the end of the buffer.
  static std::vector<unsigned char> truncated(icon_data::kPng, icon_data::kPng + 200);
  gfx::image_png(truncated.data(), truncated.size(), Rect{0, 0, 40, 40});
  gfx::image_png(nullptr, 100, Rect{0, 0, 40, 40});
  EXPECT_EQ(cairo_status(sf.cr()), CAIRO_STATUS_SUCCESS);
  for (int y = 0; y < sf.height(); ++y)
    for (int x = 0; x < sf.width(); ++x) ASSERT_EQ(sf.pixel(x, y), 0u);
}

INSTANTIATE_TEST_SUITE_P(Scales, Primitives, ::testing::Values(1.0, 2.0),
                         [](const auto& info) { return info.param == 1.0 ? "x1" : "x2"; });

TEST(DrawingWithoutContext, EveryOperationIsSkipped) {
  ASSERT_TRUE(gfx::init());
  gfx::set_context(nullptr);
  EXPECT_FALSE(gfx::begin());
  const float pts[] = {0, 0, 10, 10, 20, 0};
  const uint32_t cols[2] = {kRed, kBlue};
  const float stops[2] = {0, 1};
  const Rect r{0, 0, 10, 10};
  gfx::clear(kRed);
  gfx::fill_rect(r, kRed);
  gfx::fill_round_rect(r, 2, kRed);
  gfx::stroke_round_rect(r, 2, kRed, 1);
  gfx::fill_rect_vgrad(r, kRed, kBlue);
  gfx::fill_round_rect_vgrad(r, 2, kRed, kBlue);
  gfx::fill_round_rect_hstops(r, 2, cols, stops, 2);
  gfx::fill_circle(5, 5, 5, kRed);
  gfx::stroke_circle(5, 5, 5, kRed, 1);
  gfx::fill_ellipse_radial(5, 5, 5, 3, kRed, kBlue);
  gfx::line(0, 0, 5, 5, kRed, 1);
  gfx::polyline(pts, 3, kRed, 1);
  gfx::fill_under(pts, 3, 20, kRed, kBlue);
  gfx::fill_polygon(pts, 3, kRed);
  gfx::fill_triangle(0, 0, 5, 0, 0, 5, kRed);
  gfx::stroke_arc(5, 5, 5, 0, 90, kRed, 1);
  gfx::fill_arc_band(5, 5, 2, 5, 0, 90, kRed);
  gfx::push_clip(r);
  gfx::pop_clip();
  gfx::image_png(icon_data::kPng, sizeof icon_data::kPng, r);
  gfx::text(r, "Gain", 12, kRed);
  EXPECT_EQ(gfx::text_wrapped(r, "Gain", 12, kRed), 0.0f);
  Surface sf(10, 10);
  EXPECT_TRUE(gfx::begin());
}

TEST(Theme, MixRoundsHalfAwayFromZeroAndClampsT) {
  struct Case {
    uint32_t a, b;
    float t;
    uint32_t want;
  } cases[] = {
      {0xFF000000, 0xFFFFFFFF, 0.5f, 0xFF808080},
      {0xFF000000, 0xFFFFFFFF, -1.0f, 0xFF000000},
      {0xFF000000, 0xFFFFFFFF, 2.0f, 0xFFFFFFFF},
      {0x00000000, 0xFF000000, 0.5f, 0x80000000},  // alpha is mixed too
      {0xFFFFFFFF, 0xFF000000, 0.5f, 0xFF808080},  // 127.5 from above rounds up too
      {0x10203040, 0x10203040, 0.3f, 0x10203040},
      {0xFF000000, 0xFFFFFFFF, NAN, 0xFF000000},
  };
  for (const Case& c : cases) EXPECT_EQ(theme::mix(c.a, c.b, c.t), c.want) << c.t;
}

TEST(Theme, WithAlphaReplacesOnlyTheAlphaByte) {
  EXPECT_EQ(theme::with_alpha(0x12345678, 0.5f), 0x80345678u);
  EXPECT_EQ(theme::with_alpha(0x12345678, 1.5f), 0xFF345678u);
  EXPECT_EQ(theme::with_alpha(0x12345678, -1.0f), 0x00345678u);
  EXPECT_EQ(theme::with_alpha(0x12345678, NAN), 0x00345678u);
}

TEST(Theme, PaletteAndChannelColoursFollowTheSelection) {
  theme::set_dark(true);
  EXPECT_TRUE(theme::dark());
  EXPECT_EQ(theme::colors()[0], 0xFF0E1117u);
  EXPECT_EQ(theme::colors()[27], 0xB0000000u);
  EXPECT_EQ(theme::left_color(), 0xFF46D2FFu);
  EXPECT_EQ(theme::right_color(), 0xFFFFB04Au);
  theme::set_dark(false);
  EXPECT_EQ(theme::colors()[0], 0xFFEEF1F5u);
  EXPECT_EQ(theme::colors()[27], 0x80000000u);
  EXPECT_EQ(theme::left_color(), 0xFF0F86B8u);
  EXPECT_EQ(theme::right_color(), 0xFFC46A12u);
  theme::set_dark(true);
}

}  // namespace
