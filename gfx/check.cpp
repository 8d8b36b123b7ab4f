// Text-overlap checker. GUI thread only; the state below is not locked.
// The output file is opened at most once per run and never closed: the
// process end closes it, and every written line is flushed at once, so a
// crash loses nothing.
#include "gfx/check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/env.h"

namespace gfx::check {
namespace {

std::FILE* g_out = nullptr;
bool g_tried = false;
std::vector<Ink> g_inks;  // items of the current drawing pass, in drawing order

// How far ink may stray over its clip, and how much two items may touch,
// before it counts as a fault (antialiasing and rounding of ink extents).
constexpr double kSlack = 1.0;

// The report is one fault per line with tab-separated fields; a line break or
// tab inside a text (wrapped texts may hold them) is written as \n, \r or \t
// so that it cannot split a report line.
std::string printable(const std::string& text) {
  if (text.find_first_of("\t\n\r") == std::string::npos) return text;
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

bool on() {
  if (!g_tried) {
    g_tried = true;
    const char* path = std::getenv(env::kTextCheck);
    if (path && *path) g_out = std::fopen(path, "a");
  }
  return g_out != nullptr;
}

void record(double x, double y, double w, double h, const gfx::Rect& clip,
            const std::string& text) {
  if (!g_out || !(w > 0) || !(h > 0)) return;
  const double x0 = x, y0 = y, x1 = x + w, y1 = y + h;
  const double cx0 = clip.x, cy0 = clip.y, cx1 = clip.x + clip.w, cy1 = clip.y + clip.h;
  if (x0 < cx0 - kSlack || y0 < cy0 - kSlack || x1 > cx1 + kSlack || y1 > cy1 + kSlack) {
    std::fprintf(g_out, "CLIP\t%.0f,%.0f %.0fx%.0f\ttinte %.0f,%.0f..%.0f,%.0f\t%s\n",
                 static_cast<double>(clip.x), static_cast<double>(clip.y),
                 static_cast<double>(clip.w), static_cast<double>(clip.h), x0, y0, x1, y1,
                 printable(text).c_str());
    std::fflush(g_out);
  }
  Ink ink{std::max(x0, cx0), std::max(y0, cy0), std::min(x1, cx1), std::min(y1, cy1), text};
  if (!(ink.x1 > ink.x0) || !(ink.y1 > ink.y0)) return;
  for (const Ink& earlier : g_inks) {
    const double ow = std::min(ink.x1, earlier.x1) - std::max(ink.x0, earlier.x0);
    const double oh = std::min(ink.y1, earlier.y1) - std::max(ink.y0, earlier.y0);
    if (ow > kSlack && oh > kSlack)
      std::fprintf(g_out, "OVERLAP\t%s\t<->\t%s\t(%.0fx%.0f px)\n", printable(ink.text).c_str(),
                   printable(earlier.text).c_str(), ow, oh);
  }
  g_inks.push_back(std::move(ink));
  std::fflush(g_out);
}

void new_pass() { g_inks.clear(); }

void occlude(const gfx::Rect& r) {
  const double rx1 = static_cast<double>(r.x) + r.w, ry1 = static_cast<double>(r.y) + r.h;
  std::erase_if(g_inks,
                [&](const Ink& i) { return i.x1 > r.x && i.x0 < rx1 && i.y1 > r.y && i.y0 < ry1; });
}

const std::vector<Ink>& items() { return g_inks; }

void reset_for_tests() {
  if (g_out) std::fclose(g_out);
  g_out = nullptr;
  g_tried = false;
  g_inks.clear();
}

}  // namespace gfx::check
