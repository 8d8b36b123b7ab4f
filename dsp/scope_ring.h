#pragma once
// The scope's hand-over from the audio thread to the interface, one way for
// the limiter and for the engine's pass-through meter. The audio side writes
// a ring of kScopeLen frames per channel and counts the frames written since
// the last hand-over; when the hand-over mutex is free (try-lock only) it
// copies just those frames into a mirror at the same places and notes the
// write index. The interface, under the same mutex, reads the mirror in time
// order from that index.
#include <algorithm>
#include <cstring>

#include "dsp/rack.h"

namespace fx {

// Audio thread, hand-over mutex held: the `unsent` newest frames of `ring`
// (ending just before index `end`, possibly wrapping) into `mirror`.
inline void mirror_newest(const float* ring, float* mirror, int end, int unsent) {
  unsent = std::min(unsent, kScopeLen);
  const int start = ((end - unsent) % kScopeLen + kScopeLen) % kScopeLen;
  const int first = std::min(unsent, kScopeLen - start);
  std::memcpy(mirror + start, ring + start, sizeof(float) * first);
  std::memcpy(mirror, ring, sizeof(float) * (unsent - first));
}

// Interface thread, hand-over mutex held: the mirror in time order, oldest
// first, into `out` (kScopeLen floats); `end` is the index after the newest.
inline void unroll(const float* mirror, int end, float* out) {
  const int tail = kScopeLen - end;
  std::memcpy(out, mirror + end, sizeof(float) * tail);
  std::memcpy(out + tail, mirror, sizeof(float) * end);
}

}  // namespace fx
