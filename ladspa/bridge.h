#pragma once
// The limiter inside the sound server (ladspa/plugin.cpp) and this program
// share one memory region, named after a key the program hands the plugin as
// its control port (the program's process id): the program writes its wishes, the plugin
// hands back meters, scope, loudness blocks and counters. Two processes, so
// only lock-free ways cross it:
//   - the wish (parameters, leveller) under a sequence lock: the program is
//     the only writer, the plugin takes a copy whose sequence number was even
//     and unchanged around the copy, or waits for its next block;
//   - meters and loudness in single-producer single-consumer rings;
//   - the scope under a sequence lock the other way round (the plugin
//     writes, the program reads and drops a copy that was torn);
//   - single values as atomics.
// The program removes the region's name when it stops, its guard when it
// died; a mapping stays valid until its holder lets go. The layout number
// changes whenever the layout does, and a plugin that finds another number
// stays off the region (the program then keeps its own streams).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "dsp/params.h"
#include "dsp/rack.h"

namespace bridge {

constexpr uint32_t kMagic = 0x4257'4c4d;  // "BWLM"
constexpr uint32_t kLayout = 1;
constexpr uint32_t kMeterRing = 256;   // records; one per server block, ~2.5 s
constexpr uint32_t kLoudRing = 256;    // 100 ms blocks, 25 s
constexpr unsigned long kPluginId = 4257001;
inline constexpr const char* kLabel = "brimwall";

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the region is shared between processes");

struct Wish {
  fx::Params params;
  uint32_t version = 0;  // the program's parameter version
  bool level_on = false;
  float level_target = -16.0f;
};

struct MeterRecord {
  fx::Meters meters;
  uint32_t frames = 0;  // the sound it covers
};

struct Region {
  uint32_t magic;
  uint32_t layout;
  uint32_t size;
  // Program to plugin.
  std::atomic<uint32_t> wish_seq;  // odd while the program writes
  Wish wish;
  std::atomic<uint32_t> restart;   // a new count: fresh limiter state and a take-over glide
  std::atomic<uint32_t> muted;     // the mute of our own path
  // Plugin to program.
  std::atomic<uint32_t> attached;  // counts the plugin's activations
  std::atomic<uint32_t> applied;   // the parameter version it runs with
  std::atomic<int32_t> latency;    // frames
  std::atomic<uint64_t> frames;    // processed
  std::atomic<uint64_t> guard_blocks;
  std::atomic<uint32_t> meter_head, meter_tail;
  MeterRecord meter[kMeterRing];
  std::atomic<uint32_t> loud_head, loud_tail;
  double loud[kLoudRing];
  std::atomic<uint32_t> scope_seq;  // odd while the plugin writes
  float scope_in[2 * fx::kScopeLen];
  float scope_out[2 * fx::kScopeLen];
};

// Names in /dev/shm: the prefix, then the key. The prefix carries the user:
// shared memory names are one namespace for every user of the machine.
inline std::string region_prefix() { return "brimwall-limiter-" + std::to_string(geteuid()) + "-"; }
inline std::string region_name(unsigned long key) { return "/" + region_prefix() + std::to_string(key); }

// The region's file, read and write, only when it is this user's own and no
// one else may open it: another user can make a file of that name first (the
// key is a process id, easy to guess), and one that could write the region
// would set the limiter's parameters, one that could read it would listen to
// the meters. `create` makes a missing one (mode 0600). -1 when there is none
// or it is not safe to use; the file is then left as it is.
inline int open_region_file(const std::string& name, bool create) {
  int fd = create ? shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600) : -1;
  if (fd < 0 && (!create || errno == EEXIST)) fd = shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool region_fits(const Region* r) {
  return r->magic == kMagic && r->layout == kLayout && r->size == sizeof(Region);
}

// Single producer: false when the ring is full (the record is dropped; the
// reader has not looked for a while).
template <typename T>
bool ring_push(std::atomic<uint32_t>& head, const std::atomic<uint32_t>& tail, T* slots, uint32_t cap, const T& v) {
  const uint32_t h = head.load(std::memory_order_relaxed);
  if (h - tail.load(std::memory_order_acquire) >= cap) return false;
  slots[h % cap] = v;
  head.store(h + 1, std::memory_order_release);
  return true;
}

// Single consumer: false when the ring is empty.
template <typename T>
bool ring_pop(const std::atomic<uint32_t>& head, std::atomic<uint32_t>& tail, const T* slots, uint32_t cap, T* v) {
  const uint32_t t = tail.load(std::memory_order_relaxed);
  if (t == head.load(std::memory_order_acquire)) return false;
  *v = slots[t % cap];
  tail.store(t + 1, std::memory_order_release);
  return true;
}

// Sequence lock, the one writer's side: `write` changes the data between an
// odd and the next even count.
template <typename F>
void seq_write(std::atomic<uint32_t>& seq, F write) {
  seq.store(seq.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  write();
  seq.store(seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// A reader's side: the count the copy was taken at, or 0 when the copy was
// torn or a write was under way (nothing to take now). `read` copies.
template <typename F>
uint32_t seq_read(const std::atomic<uint32_t>& seq, F read) {
  const uint32_t s1 = seq.load(std::memory_order_acquire);
  if (s1 & 1u) return 0;
  read();
  std::atomic_thread_fence(std::memory_order_acquire);
  return seq.load(std::memory_order_relaxed) == s1 ? s1 : 0;
}

}  // namespace bridge
