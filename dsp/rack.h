#pragma once
// fx::Rack: the stereo look-ahead limiter with a fixed latency.
//
// Threads: set_params and process belong to the audio thread and never
// allocate. set_format (allocates when the rate changes) and reset (only
// clears) may run on another thread, but never concurrently with process.
// take_meters and take_scope are called from the interface thread; the audio
// side only ever try-locks their mutexes. take_loudness needs no lock.
#include <cstdint>
#include <memory>

#include "dsp/params.h"

namespace fx {

constexpr int kScopeLen = 4096;

struct Meters {
  float in_peak[2] = {};
  float peak[2] = {};
  float out_peak[2] = {};
  float in_rms[2] = {};
  float out_rms[2] = {};
  float gr_db[2] = {};
  bool valid = false;
};

struct Scope {
  float input[2 * kScopeLen] = {};   // left then right, oldest first
  float output[2 * kScopeLen] = {};  // left then right, oldest first
  bool fresh = false;
};

class Rack {
 public:
  Rack();
  ~Rack();
  Rack(const Rack&) = delete;
  Rack& operator=(const Rack&) = delete;

  void set_params(const Params& p);
  // "Auto level" (dsp/leveller.h): off after construction; the target is
  // clamped to -24...-10 LUFS. Audio thread, like set_params.
  void set_leveller(bool on, float target_lufs);
  void set_format(float rate);
  void reset();
  void process(float* frames, int count);  // interleaved stereo, in place
  // The sound while the limiter is bypassed (it plays straight to the
  // device): measured for the output's loudness as it is, nothing changed.
  // Its own filter and ring: it may run on another audio thread than
  // process, though never at the same time as a stream that process serves.
  void measure_bypassed(const float* frames, int count);

  int latency() const;
  uint64_t guard_blocks() const;
  uint64_t resets() const;

  void take_meters(Meters* out);
  bool take_scope(Scope* out);
  // One reader thread (any, but only one): moves up to `cap` powers of the
  // output's finished 100 ms K-weighted blocks, oldest first, into `powers`
  // for an fx::LoudnessMeter (dsp/loudness.h); those of process, then those
  // of measure_bypassed. Lock-free on both sides.
  int take_loudness(double* powers, int cap);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace fx
