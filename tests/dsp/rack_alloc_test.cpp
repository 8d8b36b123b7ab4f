// The limiter's audio-thread calls allocate nothing: processing (with the
// leveller and the loudness meter), a changed
// parameter record, the non-finite guard's recovery and reset, at several
// rates (every buffer is sized when the rate is set). The audio engine's
// allocation test cannot reach the recovery, since no real player sends NaN.
//
// This executable replaces the global operator new, which is where the
// limiter's containers take their memory; it is built without the
// sanitizers, which bring their own allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "dsp/presets.h"
#include "dsp/rack.h"
#include "hard_material.h"

namespace {
bool g_counting = false;  // only the test's thread runs the limiter
long g_allocs = 0;
}  // namespace

void* operator new(std::size_t n) {
  if (g_counting) ++g_allocs;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(RackAllocation, ProcessRecoveryAndResetAllocateNothing) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    fx::Rack rack;
    rack.set_format(float(rate));
    fx::Params p = fx::standard_params();
    p.knob[fx::kGain] = p.knob[fx::kKnobsPerChannel + fx::kGain] = fx::v_gain(12);
    rack.set_params(p);
    hard::Signal music = hard::make(hard::Kind::DenseMusic, rate, 0.5);
    hard::Signal poisoned = music;
    poisoned[2 * 1000] = NAN;
    poisoned[2 * 1001 + 1] = INFINITY;  // in the same block
    const int frames = int(music.size() / 2), block = int(rate / 100);
    auto play = [&](hard::Signal s) {  // copied before counting starts
      g_counting = true;
      for (int done = 0; done < frames; done += block)
        rack.process(s.data() + 2 * done, std::min(block, frames - done));
      g_counting = false;
    };

    g_allocs = 0;
    play(music);
    p.true_peak = !p.true_peak;  // the other detector, and new targets
    p.knob[fx::kAttack] = 0.9f;
    g_counting = true;
    rack.set_params(p);
    rack.set_leveller(true, -16);  // and the leveller before it from now on
    g_counting = false;
    play(poisoned);
    play(music);
    g_counting = true;
    rack.reset();
    g_counting = false;
    play(music);
    EXPECT_EQ(g_allocs, 0) << rate << " Hz";
    EXPECT_EQ(rack.resets(), 1u) << rate << " Hz";
  }
}

}  // namespace
