// The sound's path around the limiter (path.h).
#include "dsp/path.h"

#include <algorithm>

namespace fx {

void path_restart(PathState* s, bool muted) {
  s->glide = 0;
  s->mute_gain = muted ? 0.0f : 1.0f;
}

void path_leveller(PathState* s, Rack* rack, bool on, float target_lufs) {
  if (on == s->level_on && target_lufs == s->level_target) return;
  rack->set_leveller(on, target_lufs);
  s->level_on = on;
  s->level_target = target_lufs;
}

namespace {

// The glide's share of the input gain handed to the rack, when the
// parameters are new or the glide still runs.
void take_params(PathState* s, Rack* rack, const Params* fresh, const float* x, int frames) {
  if (fresh) s->params = *fresh;
  const bool gliding = s->glide < kGlideFrames;
  // The glide's clock runs with the sound: a take-over whose players come
  // over a moment later still starts them at 0 dB.
  if (gliding) {
    bool sound = false;
    for (int i = 0; i < 2 * frames && !sound; ++i) sound = x[i] != 0.0f;
    if (sound) s->glide = std::min<int64_t>(kGlideFrames, s->glide + frames);
  }
  if (!fresh && !gliding) return;
  Params p = s->params;
  const float share = static_cast<float>(s->glide) / static_cast<float>(kGlideFrames);
  for (int c = 0; c < 2; ++c) {
    float& k = p.knob[c * kKnobsPerChannel + kGain];
    k = v_gain(gain_db(k) * share);
  }
  rack->set_params(p);
}

// After the limiter: a ramp of kMuteRampFrames towards the wished gain, so
// that neither mute nor unmute clicks.
void mute(PathState* s, bool muted, float* x, int frames) {
  const float want = muted ? 0.0f : 1.0f;
  float& gain = s->mute_gain;
  if (gain == want && want == 1.0f) return;
  constexpr float kStep = 1.0f / kMuteRampFrames;
  for (int i = 0; i < frames; ++i) {
    gain = want > gain ? std::min(want, gain + kStep) : std::max(want, gain - kStep);
    x[2 * i] *= gain;
    x[2 * i + 1] *= gain;
  }
}

}  // namespace

void path_run(PathState* s, Rack* rack, const Params* fresh, bool muted, float* x, int frames) {
  take_params(s, rack, fresh, x, frames);
  rack->process(x, frames);
  mute(s, muted, x, frames);
}

}  // namespace fx
