// A knob drag from the pointer to the limiter, and the frames it costs:
//   input_drag_latency [--moves N] [any --benchmark_* flag is ignored]
// Starts a private sound server (BW_SOUND_SERVER, default PulseAudio) and
// the real audio engine routing through its sink, lays the full view out,
// presses on the left mix knob and moves the pointer up one pixel at a time.
// For every move it measures
//   - the time from the move event (ui::on_mouse_move) until the audio
//     callback has applied that parameter version (the limiter then glides
//     to it), against the 10 ms fragment the callback runs on; the move
//     reaches the engine through the frame of the same pass (on_frame's
//     send), as in the window's loop, which runs it right after the events
//     (waiting first for the frame interval while something moves);
//   - the interface's work for the frame that follows: on_frame, the base
//     and overlay redraws the move asks for (into a 1180 x 800 image
//     surface), and the live view.
// Prints median, 99th percentile and worst of both. Without a sound server
// or routing it says so and gives no figures (exit code 0: the test suite,
// not this program, judges the sound path).
#include <cairo.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/audio_port.h"
#include "audio/audio.h"
#include "audio/engine_internal.h"
#include "gfx/gfx.h"
#include "settings/settings.h"
#include "support/sound.h"
#include "ui/state.h"
#include "ui/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
  std::printf("%-34s median %7.3f ms   p99 %7.3f ms   worst %7.3f ms   (%zu moves)\n", what, at(0.5),
              at(0.99), v.back(), v.size());
}

bool wait_until(const std::function<bool()>& f, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

}  // namespace

int main(int argc, char** argv) {
  int moves = 200;  // at most 222 change the knob
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--moves") == 0) moves = std::max(1, atoi(argv[i + 1]));

  char home[] = "/tmp/bw-drag.XXXXXX";
  if (!mkdtemp(home)) return 0;
  setenv("XDG_CONFIG_HOME", home, 1);
  sound::Server server;
  if (!sound::start(&server)) {
    std::printf("input_drag_latency: no figures, no private sound server\n");
    return 0;
  }
  Settings s;
  audio::set_params(s.params);
  audio::set_active(true);
  if (!audio::start(true) ||
      !wait_until([] { return audio::status().active && audio::detail::applied_params_version() != 0; },
                  10000)) {
    std::printf("input_drag_latency: no figures, the engine does not route\n");
  } else {
    gfx::init();
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1180, 800);
    cairo_t* cr = cairo_create(surf);
    ui::init(&s, false);
    ui::connect_engine(app::kAudioEngine, "");
    gfx::set_context(cr);
    ui::draw_base(1180, 800);  // lays the view out
    ui::draw_overlay(1180, 800);
    gfx::set_context(nullptr);

    const ui::KnobCircle mix = ui::g_ui.layout.knobs[fx::kMix];
    s.params.knob[fx::kMix] = 0.0f;
    ui::on_mouse_down(mix.cx, mix.cy);
    std::vector<double> to_audio, frame, base, overlay;
    ui::LiveView live;
    for (int i = 1; i <= moves; ++i) {
      const Clock::time_point t0 = Clock::now();
      // 0.9 px a move: every move turns the knob (200 moves stay below the top).
      const uint32_t before = audio::detail::params_version();
      ui::on_mouse_move(mix.cx, mix.cy - 0.9f * float(i));
      const Clock::time_point f0 = Clock::now();
      ui::on_frame();
      const Clock::time_point f1 = Clock::now();
      const uint32_t want = audio::detail::params_version();
      if (want == before) std::printf("input_drag_latency: move %d did not reach the engine\n", i);
      while (int32_t(audio::detail::applied_params_version() - want) < 0)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      to_audio.push_back(ms(Clock::now() - t0));

      // The frame's work: on_frame above, then the layers and the live view
      // (the wait for the audio side is not part of it).
      const Clock::time_point d0 = Clock::now();
      if (ui::take_dirty()) {
        gfx::set_context(cr);
        const Clock::time_point b0 = Clock::now();
        ui::draw_base(1180, 800);
        base.push_back(ms(Clock::now() - b0));
        const Clock::time_point o0 = Clock::now();
        ui::draw_overlay(1180, 800);
        overlay.push_back(ms(Clock::now() - o0));
        gfx::set_context(nullptr);
      }
      ui::live_view(&live);
      frame.push_back(ms(f1 - f0) + ms(Clock::now() - d0));
      // The next move comes a little later, as from a hand.
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    ui::on_mouse_up();
    report("pointer move -> limiter", to_audio);
    report("frame while dragging (interface)", frame);
    report("  of it: base layer", base);
    report("  of it: overlay layer", overlay);
    std::printf("audio fragment: 10 ms\n");
    cairo_destroy(cr);
    cairo_surface_destroy(surf);
  }
  audio::stop();
  sound::stop(&server);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
