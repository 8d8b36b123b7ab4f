// The limiter as a LADSPA plugin, for the sound server's LADSPA sink: the
// sink named after us runs it on the server's own audio thread, so the sound
// needs no trip through this program (no capture and playback streams, no
// wake-ups of ours for every block).
//
// Ports: left and right in, left and right out, and one control input, the
// key of the region shared with the program (ladspa/bridge.h).
//
// Real-time rules for run(): it never allocates, locks (the rack's own
// hand-off mutexes are only ever taken on this thread, so they are never
// contended) or makes a system call; the region is mapped in activate() and
// every buffer is made in instantiate().
#include <fcntl.h>
#include <ladspa.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

#include "dsp/path.h"
#include "dsp/presets.h"
#include "ladspa/bridge.h"

namespace {

enum Port : unsigned long { kInL = 0, kInR, kOutL, kOutR, kKey, kPorts };
constexpr int kChunk = 1024;           // frames per pass through the rack
constexpr uint32_t kScopeFrames = 1600;  // a scope picture every 33 ms of sound
constexpr int kLoudBatch = 16;

struct Instance {
  fx::Rack rack;
  fx::PathState path;
  float scratch[2 * kChunk] = {};
  const LADSPA_Data* in[2] = {};
  LADSPA_Data* out[2] = {};
  const LADSPA_Data* key = nullptr;
  bridge::Region* region = nullptr;
  uint32_t restart = 0;       // the region's restart count last acted on
  uint32_t wish_seq = 0;      // the wish's sequence count last taken
  uint32_t scope_due = 0;     // frames since the last scope picture
  fx::Scope scope;
  bridge::Wish wish;
};

LADSPA_Handle instantiate(const LADSPA_Descriptor*, unsigned long rate) {
  auto* in = new (std::nothrow) Instance();
  if (!in) return nullptr;
  in->path.params = fx::standard_params();
  in->rack.set_format(static_cast<float>(rate));
  return in;
}

void connect_port(LADSPA_Handle h, unsigned long port, LADSPA_Data* data) {
  auto* in = static_cast<Instance*>(h);
  switch (port) {
    case kInL: in->in[0] = data; break;
    case kInR: in->in[1] = data; break;
    case kOutL: in->out[0] = data; break;
    case kOutR: in->out[1] = data; break;
    case kKey: in->key = data; break;
    default: break;
  }
}

void unmap(Instance* in) {
  if (in->region) munmap(in->region, sizeof(bridge::Region));
  in->region = nullptr;
}

// Not on the audio thread: maps the program's region. Without it the plugin
// limits with the standard preset (the program sees no activation and keeps
// its own streams instead).
void activate(LADSPA_Handle h) {
  auto* in = static_cast<Instance*>(h);
  unmap(in);
  if (!in->key || !(*in->key >= 0.0f)) return;
  const std::string name = bridge::region_name(static_cast<unsigned long>(*in->key));
  const int fd = bridge::open_region_file(name, false);
  if (fd < 0) return;
  struct stat st {};
  void* p = MAP_FAILED;
  if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(bridge::Region)))
    p = mmap(nullptr, sizeof(bridge::Region), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return;
  auto* r = static_cast<bridge::Region*>(p);
  if (!bridge::region_fits(r)) {
    munmap(p, sizeof(bridge::Region));
    return;
  }
  in->region = r;
  in->restart = r->restart.load(std::memory_order_acquire);
  in->wish_seq = 0;
  r->latency.store(in->rack.latency(), std::memory_order_relaxed);
  r->attached.fetch_add(1, std::memory_order_acq_rel);
}

// Audio thread: the program's wishes for the next block.
const fx::Params* take_wish(Instance* in, bridge::Region* r, bool* muted) {
  *muted = r->muted.load(std::memory_order_relaxed) != 0;
  const uint32_t restart = r->restart.load(std::memory_order_acquire);
  if (restart != in->restart) {
    in->restart = restart;
    in->rack.reset();
    fx::path_restart(&in->path, *muted);
    in->wish_seq = 0;
  }
  bridge::Wish w;
  const uint32_t seq = bridge::seq_read(r->wish_seq, [&] { std::memcpy(&w, &r->wish, sizeof w); });
  if (seq == 0 || seq == in->wish_seq) return nullptr;
  in->wish_seq = seq;
  in->wish = w;
  fx::path_leveller(&in->path, &in->rack, w.level_on, w.level_target);
  r->applied.store(w.version, std::memory_order_release);
  return &in->wish.params;
}

// Audio thread: what the program shows, after each block.
void hand_back(Instance* in, bridge::Region* r, uint32_t frames) {
  bridge::MeterRecord m;
  in->rack.take_meters(&m.meters);
  m.frames = frames;
  if (m.meters.valid) bridge::ring_push(r->meter_head, r->meter_tail, r->meter, bridge::kMeterRing, m);
  double powers[kLoudBatch];
  for (int n; (n = in->rack.take_loudness(powers, kLoudBatch)) > 0;)
    for (int i = 0; i < n; ++i) bridge::ring_push(r->loud_head, r->loud_tail, r->loud, bridge::kLoudRing, powers[i]);
  in->scope_due += frames;
  if (in->scope_due >= kScopeFrames && in->rack.take_scope(&in->scope)) {
    in->scope_due = 0;
    bridge::seq_write(r->scope_seq, [&] {
      std::memcpy(r->scope_in, in->scope.input, sizeof r->scope_in);
      std::memcpy(r->scope_out, in->scope.output, sizeof r->scope_out);
    });
  }
  r->frames.fetch_add(frames, std::memory_order_relaxed);
  r->guard_blocks.store(in->rack.guard_blocks(), std::memory_order_relaxed);
}

void run(LADSPA_Handle h, unsigned long count) {
  auto* in = static_cast<Instance*>(h);
  bridge::Region* r = in->region;
  bool muted = false;
  const fx::Params* fresh = r ? take_wish(in, r, &muted) : nullptr;
  for (unsigned long done = 0; done < count;) {
    const int n = static_cast<int>(std::min<unsigned long>(kChunk, count - done));
    for (int i = 0; i < n; ++i) {
      in->scratch[2 * i] = in->in[0][done + i];
      in->scratch[2 * i + 1] = in->in[1][done + i];
    }
    fx::path_run(&in->path, &in->rack, fresh, muted, in->scratch, n);
    fresh = nullptr;
    for (int i = 0; i < n; ++i) {
      in->out[0][done + i] = in->scratch[2 * i];
      in->out[1][done + i] = in->scratch[2 * i + 1];
    }
    done += static_cast<unsigned long>(n);
  }
  if (r) hand_back(in, r, static_cast<uint32_t>(count));
}

void cleanup(LADSPA_Handle h) {
  auto* in = static_cast<Instance*>(h);
  unmap(in);
  delete in;
}

const LADSPA_PortDescriptor kPortKinds[kPorts] = {
    LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,  LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
    LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO, LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
    LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
};
const char* const kPortNames[kPorts] = {"In L", "In R", "Out L", "Out R", "Key"};
const LADSPA_PortRangeHint kPortHints[kPorts] = {
    {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
    {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_0, 0, 0},
};

const LADSPA_Descriptor kDescriptor = {
    bridge::kPluginId,
    bridge::kLabel,
    LADSPA_PROPERTY_HARD_RT_CAPABLE,
    "Brimwall look-ahead limiter",
    "Brimwall",
    "see the copyright file of the Brimwall package",
    kPorts,
    kPortKinds,
    kPortNames,
    kPortHints,
    nullptr,
    instantiate,
    connect_port,
    activate,
    run,
    nullptr,
    nullptr,
    nullptr,
    cleanup,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
  return index == 0 ? &kDescriptor : nullptr;
}
