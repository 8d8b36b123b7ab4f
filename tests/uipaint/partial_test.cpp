// The base layer redrawn only where its record of primitives changed must
// give the pixels of a whole redraw, for the changes that happen while the
// window is used: a knob hovered and turned, the fader dragged, a button
// hovered.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fixture.h"

namespace {

using gfxtest::colour_distance;
using gfxtest::Surface;

struct Change {
  const char* what;
  std::function<void()> apply;
};

void draw_full(std::vector<gfx::DrawOp>* ops) {
  gfx::record(ops, true);
  ui::draw_base(1180, 800);
  gfx::record(nullptr, false);
}

TEST(PartialRedraw, GivesTheSamePixelsAsAWholePass) {
  const Change changes[] = {
      {"knob hovered", [] { ui::g_ui.hover = ui::kTargetKnob + 3; }},
      {"knob turned while dragged", [] {
         ui::g_ui.drag = ui::kTargetKnob + 6;
         ui::g_ui.settings->params.knob[6] = 0.31f;
       }},
      {"ceiling turned (its mark on the bridge)", [] { ui::g_ui.settings->params.knob[1] = 0.9f; }},
      {"output fader dragged", [] {
         ui::g_ui.drag = ui::kTargetKnob + 15;
         ui::g_ui.settings->params.knob[fx::kKnobOutput] = 0.42f;
       }},
      {"bypass button hovered", [] { ui::g_ui.hover = ui::kTargetBypassR; }},
      {"preset box hovered", [] { ui::g_ui.hover = ui::kTargetPreset; }},
  };
  for (double scale : {1.0, 1.5}) {
    for (const Change& c : changes) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(scale);
      uipaint::View view;
      Surface part(1180, 800, scale);
      ui::set_pixel_scale(float(scale));
      std::vector<gfx::DrawOp> was, now;
      draw_full(&was);
      c.apply();
      gfx::record_pass(scale, &now, [] { ui::draw_base(1180, 800); });
      std::vector<gfx::PixelRect> parts;
      if (!gfx::differences(was, now, scale, part.width(), part.height(), &parts)) {
        ADD_FAILURE() << "the records cannot be compared";
        continue;
      }
      EXPECT_FALSE(parts.empty());
      long area = 0;
      for (const gfx::PixelRect& r : parts) area += long(r.w) * r.h;
      EXPECT_LT(area * 10, long(part.width()) * part.height()) << "a small change redraws a small part";
      gfx::paint_parts(part.surface(), scale, parts, [] { ui::draw_base(1180, 800); });

      Surface whole(1180, 800, scale);
      ui::draw_base(1180, 800);
      int differing = 0, worst = 0;
      for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) {
          const int d = colour_distance(part.pixel(x, y), whole.pixel(x, y));
          differing += d > 0;
          worst = std::max(worst, d);
        }
      EXPECT_EQ(differing, 0) << "largest difference " << worst;
    }
  }
}

}  // namespace

