// bw_probe: the foreign programs of the sound-path tests.
//   bw_probe play APP AMP [DEVICE [FREQ]]
//       plays a sine of amplitude AMP (1 kHz, or FREQ Hz) as application APP
//       until killed; DEVICE "" is the default device
//   bw_probe gaps SOURCE SECONDS FREQ
//       records SOURCE and counts the places where a steady sine of FREQ Hz
//       does not go on as a sine (a block missing, repeated or silent); one
//       line per gap on standard error, then "gaps=N seconds=S level=A"
//   bw_probe record SOURCE SECONDS
//       records SOURCE (10 ms fragments) and writes the raw float samples
//   bw_probe latency SINK_MONITOR
//       plays clicks to the default device and prints the delay until each
//       arrives on the monitor, in ms (one line per click)
//   bw_probe told [DEVICE]
//       plays silence for 1 s (20 ms buffer) and prints the latency in ms that
//       the server tells this player (what a player uses for lip sync)
//   bw_probe firstsound SOURCE FIFO TEXT LEVEL
//       records SOURCE; after 1 s writes TEXT to FIFO and prints the ms until
//       a fragment's peak exceeds LEVEL
#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const pa_sample_spec kSpec{PA_SAMPLE_FLOAT32LE, 48000, 2};
constexpr uint32_t kAuto = static_cast<uint32_t>(-1);

pa_simple* open_play(const char* app, const char* device, uint32_t tlength_bytes) {
  pa_buffer_attr attr{kAuto, tlength_bytes, kAuto, kAuto, kAuto};
  int err = 0;
  pa_simple* s = pa_simple_new(nullptr, app, PA_STREAM_PLAYBACK, device, "tone", &kSpec, nullptr, &attr, &err);
  if (!s) std::fprintf(stderr, "bw_probe: playback: %s\n", pa_strerror(err));
  return s;
}

pa_simple* open_record(const char* source) {
  pa_buffer_attr attr{kAuto, kAuto, kAuto, kAuto, 480 * 8};
  int err = 0;
  pa_simple* s = pa_simple_new(nullptr, "TestRecorder", PA_STREAM_RECORD, source, "record", &kSpec, nullptr, &attr, &err);
  if (!s) std::fprintf(stderr, "bw_probe: record: %s\n", pa_strerror(err));
  return s;
}

int play(const char* app, double amp, const char* device, double freq) {
  pa_simple* s = open_play(app, device && *device ? device : nullptr, kAuto);
  if (!s) return 1;
  std::vector<float> block(480 * 2);
  uint64_t t = 0;
  const double step = freq / 48000.0;  // cycles a sample
  for (;;) {
    for (size_t i = 0; i < 480; ++i, ++t) {
      // 1 kHz is 48 samples a cycle exactly; any other tone keeps its phase
      // in whole cycles so that it stays exact for hours.
      const double cycles = freq == 1000.0 ? static_cast<double>(t % 48) / 48.0
                                           : std::fmod(static_cast<double>(t) * step, 1.0);
      const float v = static_cast<float>(amp * std::sin(2 * M_PI * cycles));
      block[2 * i] = block[2 * i + 1] = v;
    }
    int err = 0;
    if (pa_simple_write(s, block.data(), block.size() * sizeof(float), &err) < 0) return 1;
  }
}

int record(const char* source, double seconds) {
  pa_simple* rec = open_record(source);
  if (!rec) return 1;
  std::vector<float> frag(480 * 2);
  for (long n = static_cast<long>(seconds * 100); n > 0; --n) {
    int err;
    if (pa_simple_read(rec, frag.data(), frag.size() * sizeof(float), &err) < 0) break;
    if (fwrite(frag.data(), sizeof(float), frag.size(), stdout) != frag.size()) break;
  }
  pa_simple_free(rec);
  return 0;
}

// A sine obeys x[n] = 2 cos(w) x[n-1] - x[n-2]; what the recording departs
// from that by more than 2 % of the tone's level is a gap. The departures of
// one gap (its start and end) within 100 ms count once.
int gaps(const char* source, double seconds, double freq) {
  pa_simple* rec = open_record(source);
  if (!rec) return 1;
  const double c = 2 * std::cos(2 * M_PI * freq / 48000.0);
  std::vector<float> frag(480 * 2);
  double x1 = 0, x2 = 0, level = 0;
  int64_t n = 0, last_gap = -1'000'000;
  long count = 0;
  for (long f = static_cast<long>(seconds * 100); f > 0; --f) {
    int err;
    if (pa_simple_read(rec, frag.data(), frag.size() * sizeof(float), &err) < 0) break;
    for (size_t i = 0; i < 480; ++i, ++n) {
      const double x = frag[2 * i];
      level = std::max(std::fabs(x), level * 0.99999);  // a peak that falls by 2 dB a second
      const double r = x - c * x1 + x2;
      if (n >= 2 && level > 1e-3 && std::fabs(r) > 0.02 * level) {
        if (n - last_gap > 4800) {
          ++count;
          std::fprintf(stderr, "gap at %.3f s: departs by %.3f of the level\n", static_cast<double>(n) / 48000.0,
                       std::fabs(r) / level);
        }
        last_gap = n;
      }
      x2 = x1;
      x1 = x;
    }
  }
  pa_simple_free(rec);
  std::printf("gaps=%ld seconds=%.1f level=%.4f\n", count, static_cast<double>(n) / 48000.0, level);
  return 0;
}

// The click goes out on a player thread; the recorder notes the time of the
// fragment where it shows up. Both sides' own buffering is the same with and
// without the limiter, so the difference of two runs is what the limiter adds.
int latency(const char* monitor) {
  pa_simple* rec = open_record(monitor);
  pa_simple* out = open_play("LatencyProbe", nullptr, 480 * 8 * 2);
  if (!rec || !out) return 1;
  std::atomic<int64_t> click_ns{0};
  std::atomic<bool> done{false};
  std::thread player([&] {
    std::vector<float> block(480 * 2, 0.0f);
    for (int n = 0; !done; ++n) {
      const bool click = n % 50 == 25;  // every 0.5 s
      if (click) {
        for (int i = 0; i < 8; ++i) block[2 * i] = block[2 * i + 1] = 0.5f;
        click_ns = Clock::now().time_since_epoch().count();
      }
      int err;
      pa_simple_write(out, block.data(), block.size() * sizeof(float), &err);
      if (click) std::fill(block.begin(), block.end(), 0.0f);
    }
  });
  std::vector<float> frag(480 * 2);
  int64_t last = 0;
  int found = 0;
  const auto end = Clock::now() + std::chrono::seconds(6);
  while (Clock::now() < end && found < 10) {
    int err;
    if (pa_simple_read(rec, frag.data(), frag.size() * sizeof(float), &err) < 0) break;
    const int64_t now = Clock::now().time_since_epoch().count();
    float peak = 0;
    for (float v : frag) peak = std::max(peak, std::fabs(v));
    const int64_t c = click_ns.load();
    if (peak > 0.05f && c != 0 && c != last) {
      last = c;
      ++found;
      std::printf("%.1f\n", static_cast<double>(now - c) / 1e6);
      std::fflush(stdout);
    }
  }
  done = true;
  player.join();
  pa_simple_free(out);
  pa_simple_free(rec);
  return found > 0 ? 0 : 1;
}

int told(const char* device) {
  pa_simple* out = open_play("LatencyAsker", device, 480 * 8 * 2);
  if (!out) return 1;
  std::vector<float> block(480 * 2, 0.0f);
  for (int n = 0; n < 100; ++n) {
    int err;
    if (pa_simple_write(out, block.data(), block.size() * sizeof(float), &err) < 0) return 1;
  }
  int err = 0;
  const pa_usec_t us = pa_simple_get_latency(out, &err);
  pa_simple_free(out);
  if (us == static_cast<pa_usec_t>(-1)) return 1;
  std::printf("%.1f\n", static_cast<double>(us) / 1000.0);
  return 0;
}

// SOURCE must not be the default device's monitor: when our sink becomes the
// default, the server moves recordings of the old default's monitor along.
int firstsound(const char* source, const char* fifo, const char* text, double level) {
  const std::string cmd = std::string("exec 2>/dev/null parec --latency-msec=10 --raw --format=float32le --rate=48000 "
                                      "--channels=2 -d ") + source;
  FILE* rec = popen(cmd.c_str(), "r");
  if (!rec) return 1;
  std::vector<float> frag(480 * 2);
  const auto t0 = Clock::now();
  Clock::time_point sent{};
  bool triggered = false;
  int rc = 1;
  while (Clock::now() - t0 < std::chrono::seconds(10)) {
    if (fread(frag.data(), sizeof(float), frag.size(), rec) != frag.size()) break;
    if (!triggered && Clock::now() - t0 > std::chrono::seconds(1)) {
      const int fd = open(fifo, O_WRONLY);
      if (fd < 0) break;
      const std::string line = std::string(text) + "\n";
      ssize_t w = write(fd, line.data(), line.size());
      (void)w;
      close(fd);
      sent = Clock::now();
      triggered = true;
      continue;
    }
    if (!triggered) continue;
    float peak = 0;
    for (float v : frag) peak = std::max(peak, std::fabs(v));
    if (peak > level) {
      std::printf("%.1f\n", std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      rc = 0;
      break;
    }
  }
  pclose(rec);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "play" && argc >= 4)
    return play(argv[2], std::atof(argv[3]), argc > 4 ? argv[4] : nullptr, argc > 5 ? std::atof(argv[5]) : 1000.0);
  if (cmd == "gaps" && argc >= 5) return gaps(argv[2], std::atof(argv[3]), std::atof(argv[4]));
  if (cmd == "record" && argc >= 4) return record(argv[2], std::atof(argv[3]));
  if (cmd == "latency" && argc >= 3) return latency(argv[2]);
  if (cmd == "told") return told(argc > 2 ? argv[2] : nullptr);
  if (cmd == "firstsound" && argc >= 6) return firstsound(argv[2], argv[3], argv[4], std::atof(argv[5]));
  std::fprintf(stderr, "usage: bw_probe play APP AMP [DEVICE [FREQ]] | gaps SRC SECONDS FREQ | record SRC SECONDS | latency MONITOR | told [DEVICE] | firstsound SRC FIFO TEXT LEVEL\n");
  return 2;
}
