#pragma once
// The interface's engine port wired to the sound engine: the one place where
// ui/ meets audio/. Header-only, for the program and the benchmarks that run
// the interface on the real engine.
#include "audio/audio.h"
#include "ui/engine.h"

namespace app {

inline const ui::Engine kAudioEngine = {
    audio::status,
    audio::take_meters,
    audio::take_scope,
    audio::devices,
    audio::apps,
    audio::set_params,
    audio::set_active,
    audio::set_output,
    audio::set_mute,
    audio::set_restore_hint,
    audio::set_excluded,
    audio::set_leveller,
    audio::take_loudness,
};

}  // namespace app
