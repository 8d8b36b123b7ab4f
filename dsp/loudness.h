#pragma once
// Loudness of a stereo stream after ITU-R BS.1770-4 and EBU R 128:
// momentary (400 ms), short-term (3 s), gated integrated loudness and the
// loudness range, in LUFS and LU.
//
// It is split where the threads meet:
// - LoudnessBlocks runs on the audio thread: the K-weighting filter and the
//   mean power of each 100 ms block (the gating step), a few multiplications
//   a sample, no allocation, no lock;
// - LoudnessRing carries the finished blocks' powers from the audio thread
//   to one reader without locks (single producer, single consumer);
// - LoudnessMeter, on the reader's thread, turns blocks into the four
//   figures. Its histograms are fixed arrays, so an hour of programme costs
//   no more memory than a second.
#include <atomic>
#include <cstdint>
#include <limits>

namespace fx {

// The figure of a measure that has no blocks (yet) or only silence.
constexpr float kNoLoudness = -std::numeric_limits<float>::infinity();

// Audio side: K-weighting of both channels and the 100 ms power sum.
struct LoudnessBlocks {
  double coef[2][5] = {};     // per stage (shelf, high-pass): b0 b1 b2 a1 a2
  double z[2][2][2] = {};     // [channel][stage] transposed direct form II state
  double sum = 0;             // K-weighted square sum of the running block, both channels
  int fill = 0;               // frames in the running block
  int block = 4800;           // frames per 100 ms block
  double last = 0;            // mean power of the last block completed
};

// Sets the filter for `rate` (Hz) and clears the state. Not real-time:
// call it with the format, not from the audio callback.
void loudness_init(LoudnessBlocks* b, double rate);
void loudness_clear(LoudnessBlocks* b);

// Loudness in LUFS of a mean power (channel powers summed, BS.1770 weights
// 1 for left and right).
double loudness_of(double power);

// Lock-free hand-over of block powers. Capacity 1024 blocks (102 s): a
// reader that falls further behind loses the oldest unread blocks' figures
// and `lost` counts them.
struct LoudnessRing {
  static constexpr uint32_t kCap = 1024;
  double power[kCap] = {};
  std::atomic<uint32_t> head{0};  // written by the producer only
  std::atomic<uint32_t> tail{0};  // written by the consumer only
  std::atomic<uint64_t> lost{0};
};

// Audio thread: filters `frames` interleaved stereo frames and pushes the
// power of every block that completes into `ring` (null: keeps nothing).
// Returns the number of blocks completed.
int loudness_feed(LoudnessBlocks* b, const float* x, int frames, LoudnessRing* ring);

// Consumer: moves up to `cap` block powers, oldest first, into `out`.
int loudness_pop(LoudnessRing* ring, double* out, int cap);

// Reader side.
struct LoudnessMeter {
  // Gating histograms: 0.02 LU bins from -70 LUFS (the absolute gate) up to
  // +10; louder blocks fall into the last bin (their power still counts
  // exactly, only the relative gate's bin edge is 0.02 LU coarse).
  static constexpr int kBins = 4000;
  static constexpr double kBinLu = 0.02;
  static constexpr double kFloor = -70.0;

  double recent[30] = {};     // the last 30 block powers (3 s), a ring
  int recent_pos = 0;
  int recent_n = 0;
  double gate_power[kBins] = {};  // 400 ms windows (momentary, 100 ms hop): summed power per bin
  uint32_t gate_count[kBins] = {};
  double range_power[kBins] = {}; // 3 s windows (short-term, 1 s hop)
  uint32_t range_count[kBins] = {};
  uint64_t blocks = 0;
};

struct LoudnessReading {
  float momentary = kNoLoudness;   // LUFS, last 400 ms
  float short_term = kNoLoudness;  // LUFS, last 3 s
  float integrated = kNoLoudness;  // LUFS, gated, since the last clear
  float range = 0;                 // LU, since the last clear
};

void loudness_clear(LoudnessMeter* m);
// Adds one 100 ms block's power; the momentary and short-term windows slide
// by one block.
void loudness_add(LoudnessMeter* m, double power);
// The four figures now. Integrated and range scan the histograms (a few
// thousand additions): once a frame is fine, not once a sample.
LoudnessReading loudness_read(const LoudnessMeter& m);

}  // namespace fx
