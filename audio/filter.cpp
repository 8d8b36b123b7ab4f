// The limiter inside the sound server (filter.h).
//
// The region is mapped once per run and never unmapped, so that the
// interface thread may read it at any time through one atomic pointer. The
// wishes have two writers (the interface and, when the region is first
// mapped, the control thread): they write the region's sequence lock under
// one mutex of ours, which the plugin never sees.
#include "audio/filter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <sstream>
#include <vector>

#include "dsp/presets.h"
#include "ladspa/bridge.h"
#include "platform/env.h"
#include "platform/logger.h"

#ifndef BRIMWALL_BUILD_LADSPA
#define BRIMWALL_BUILD_LADSPA ""
#endif

namespace audio::detail::filter {
namespace {

constexpr const char* kPluginFile = "brimwall-limiter.so";

// Control thread (main-loop lock): what this run knows of the plugin.
struct Plugin {
  bool looked = false;
  std::string path;     // "" when there is none
  bool given_up = false;
  bool running = false;  // our filter's output stream plays where it should
};
Plugin g_plugin;

// The region and the wishes last sent.
struct Shared {
  std::atomic<bridge::Region*> region{nullptr};
  std::atomic<bool> in_use{false};
  std::mutex write_mtx;  // the wish's writers, ours only
  bridge::Wish wish;     // under write_mtx
  bool muted = false;    // under write_mtx
  uint32_t scope_seen = 0;  // the reader's: the scope picture last taken
};
Shared g_shared;

bool is_file(const std::string& p) {
  struct stat st {};
  return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The plugin next to the program (prefix/bin/.. /lib/ladspa), in the
// server's LADSPA folders, or in the build tree; QRNC_LADSPA_PLUGIN names
// the one file to use instead ("" or a missing file: none).
std::string find_plugin() {
  if (const char* forced = std::getenv(env::kLadspaPlugin)) return is_file(forced) ? forced : "";
  std::vector<std::string> dirs;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string bin(exe, static_cast<size_t>(n));
    bin = bin.substr(0, bin.rfind('/'));
    dirs.push_back(bin.substr(0, bin.rfind('/')) + "/lib/ladspa");
  }
  if (const char* lp = std::getenv(env::kLadspaPath)) {
    std::stringstream ss(lp);
    for (std::string d; std::getline(ss, d, ':');) dirs.push_back(d);
  }
  for (const char* d : {"/usr/lib/ladspa", "/usr/local/lib/ladspa", BRIMWALL_BUILD_LADSPA}) dirs.emplace_back(d);
  for (const std::string& d : dirs)
    if (!d.empty() && is_file(d + "/" + kPluginFile)) return d + "/" + kPluginFile;
  return "";
}

// Writer mutex held: the whole wish into the region.
void write_wish() {
  bridge::Region* r = g_shared.region.load(std::memory_order_acquire);
  if (!r) return;
  bridge::seq_write(r->wish_seq, [&] { std::memcpy(&r->wish, &g_shared.wish, sizeof r->wish); });
  r->muted.store(g_shared.muted ? 1 : 0, std::memory_order_relaxed);
}

bool pid_alive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// Regions whose program is gone without its guard (killed with it, or a
// test that crashed) are removed before ours is made: nothing else would.
void sweep_regions() {
  const std::string prefix = bridge::region_prefix();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
    const std::string n = e.path().filename().string();
    if (n.compare(0, prefix.size(), prefix) != 0) continue;
    const long pid = std::atol(n.c_str() + prefix.size());
    if (pid > 0 && !pid_alive(pid)) shm_unlink(("/" + n).c_str());
  }
}

}  // namespace

bool wanted() {
  if (!g_plugin.looked) {
    g_plugin.looked = true;
    g_plugin.path = find_plugin();
  }
  return !g_plugin.given_up && !g_plugin.path.empty() && !on_pipewire();
}

std::string module_args(const std::string& master, const std::string& sink_properties) {
  return "sink_name=" + std::string(kSinkName) + " master=" + master + " plugin=" + g_plugin.path +
         " label=" + bridge::kLabel + " control=" + std::to_string(getpid()) +
         " format=float32le rate=48000 channels=2 channel_map=front-left,front-right sink_properties='" +
         sink_properties + " application.process.id=" + std::to_string(getpid()) +
         "' sink_input_properties='application.name=" + kAppName + " application.id=" + kAppId +
         " application.icon_name=" + kIconName + " media.name=Tube'";
}

bool open_region() {
  if (g_shared.region.load(std::memory_order_acquire)) return true;
  sweep_regions();
  const std::string name = bridge::region_name(static_cast<unsigned long>(getpid()));
  const int fd = bridge::open_region_file(name, true);
  if (fd < 0) return false;
  struct stat st {};
  bool fresh = fstat(fd, &st) == 0 && st.st_size != static_cast<off_t>(sizeof(bridge::Region));
  if (fresh && ftruncate(fd, sizeof(bridge::Region)) != 0) {
    close(fd);
    return false;
  }
  void* p = mmap(nullptr, sizeof(bridge::Region), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return false;
  auto* r = static_cast<bridge::Region*>(p);
  if (fresh || !bridge::region_fits(r)) {
    std::memset(p, 0, sizeof(bridge::Region));
    new (r) bridge::Region{};
    r->magic = bridge::kMagic;
    r->layout = bridge::kLayout;
    r->size = sizeof(bridge::Region);
  }
  std::lock_guard<std::mutex> lk(g_shared.write_mtx);
  // Nothing sent yet: the engine's first parameters (version 1).
  if (g_shared.wish.version == 0) {
    g_shared.wish.params = fx::standard_params();
    g_shared.wish.version = 1;
  }
  g_shared.region.store(r, std::memory_order_release);
  write_wish();
  return true;
}

void remove_region() { shm_unlink(bridge::region_name(static_cast<unsigned long>(getpid())).c_str()); }

uint32_t activations() {
  bridge::Region* r = g_shared.region.load(std::memory_order_acquire);
  return r ? r->attached.load(std::memory_order_acquire) : 0;
}

void give_up(const std::string& why) {
  if (!g_plugin.given_up)
    logger::warn("Limiter im Tonserver nicht moeglich (" + why + ") - der Tonweg laeuft ueber eigene Stroeme");
  g_plugin.given_up = true;
}

void set_in_use(bool on) {
  if (g_shared.in_use.exchange(on, std::memory_order_acq_rel) != on && on)
    logger::info("Limiter laeuft im Tonserver (LADSPA-Senke)");
  if (!on) g_plugin.running = false;
}
bool in_use() { return g_shared.in_use.load(std::memory_order_acquire); }

bool is_ours(const SinkInfo& own) { return own.filter && own.pid == getpid(); }

bool is_output(const SinkInfo& own, const InputInfo& in) {
  return own.filter && own.owner_module != PA_INVALID_INDEX && in.owner_module == own.owner_module &&
         (own.pid == getpid() || !pid_alive(own.pid));
}

void keep_output(const Snapshot& snap, const std::string& output) {
  g_plugin.running = false;
  const SinkInfo* own = snap.sink(kSinkName);
  const SinkInfo* out = snap.sink(output);
  if (!own || !out) return;
  for (const auto& in : snap.inputs) {
    if (in.owner_module != own->owner_module) continue;
    g_plugin.running = in.sink == out->index || move_input(in.index, out->index);
    if (in.sink != out->index) note_change();
    return;
  }
}

bool running() { return g_plugin.running; }

void restart() {
  if (bridge::Region* r = g_shared.region.load(std::memory_order_acquire))
    r->restart.fetch_add(1, std::memory_order_acq_rel);
}

void send_params(const fx::Params& p, uint32_t version) {
  std::lock_guard<std::mutex> lk(g_shared.write_mtx);
  g_shared.wish.params = p;
  g_shared.wish.version = version;
  write_wish();
}

void send_leveller(bool on, float target_lufs) {
  std::lock_guard<std::mutex> lk(g_shared.write_mtx);
  g_shared.wish.level_on = on;
  g_shared.wish.level_target = target_lufs;
  write_wish();
}

void send_mute(bool on) {
  std::lock_guard<std::mutex> lk(g_shared.write_mtx);
  g_shared.muted = on;
  write_wish();
}

// One reader (the interface): every record since the last call, merged as
// the rack merges its blocks.
void take_meters(fx::Meters* out) {
  *out = fx::Meters{};
  bridge::Region* r = g_shared.region.load(std::memory_order_acquire);
  if (!r) return;
  double in_sq[2] = {}, out_sq[2] = {}, n = 0;
  bridge::MeterRecord m;
  while (bridge::ring_pop(r->meter_head, r->meter_tail, r->meter, bridge::kMeterRing, &m)) {
    for (int c = 0; c < 2; ++c) {
      out->in_peak[c] = std::max(out->in_peak[c], m.meters.in_peak[c]);
      out->peak[c] = std::max(out->peak[c], m.meters.peak[c]);
      out->out_peak[c] = std::max(out->out_peak[c], m.meters.out_peak[c]);
      out->gr_db[c] = std::max(out->gr_db[c], m.meters.gr_db[c]);
      in_sq[c] += double(m.meters.in_rms[c]) * m.meters.in_rms[c] * m.frames;
      out_sq[c] += double(m.meters.out_rms[c]) * m.meters.out_rms[c] * m.frames;
    }
    n += m.frames;
  }
  if (n <= 0) return;
  for (int c = 0; c < 2; ++c) {
    out->in_rms[c] = float(std::sqrt(in_sq[c] / n));
    out->out_rms[c] = float(std::sqrt(out_sq[c] / n));
  }
  out->valid = true;
}

// One reader: the newest picture when it is new and was not torn.
bool take_scope(fx::Scope* out) {
  bridge::Region* r = g_shared.region.load(std::memory_order_acquire);
  if (!r || r->scope_seq.load(std::memory_order_acquire) == g_shared.scope_seen) return false;
  const uint32_t seq = bridge::seq_read(r->scope_seq, [&] {
    std::memcpy(out->input, r->scope_in, sizeof out->input);
    std::memcpy(out->output, r->scope_out, sizeof out->output);
  });
  if (seq == 0) return false;
  g_shared.scope_seen = seq;
  out->fresh = true;
  return true;
}

int take_loudness(double* powers, int cap) {
  bridge::Region* r = g_shared.region.load(std::memory_order_acquire);
  int n = 0;
  while (r && n < cap && bridge::ring_pop(r->loud_head, r->loud_tail, r->loud, bridge::kLoudRing, &powers[n])) ++n;
  return n;
}

uint64_t guard_blocks() {
  bridge::Region* r = g_shared.region.load(std::memory_order_acquire);
  return r ? r->guard_blocks.load(std::memory_order_relaxed) : 0;
}

uint32_t applied_version() {
  bridge::Region* r = g_shared.region.load(std::memory_order_acquire);
  return r ? r->applied.load(std::memory_order_acquire) : 0;
}

}  // namespace audio::detail::filter
