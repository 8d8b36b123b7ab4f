#pragma once
// The limiter's vector kernels, internal to dsp/: peak detection (the sample
// level, or the true peak from an 8-fold polyphase interpolation between the
// detection sample and its newer neighbour) and the dB-to-gain conversion of
// the envelopes and back. Each has a portable reference and processor-specific
// versions chosen once at run time.
namespace fx::kernels {

// True peak in two steps. (1) The midpoint between two neighbouring samples
// from kMidPairs pairs of samples around it (a windowed sinc, flat to about
// 0.475 of the rate): the signal at twice the rate. (2) Three points between
// each pair of neighbours of that signal, at 1/4, 1/2 and 3/4, each from
// kSubTaps of them: together with the samples and midpoints, eight points per
// sample interval. Ages count frames back from the newest sample.
constexpr int kMidPairs = 40;
constexpr int kSubTaps = 16;       // 8 older, 8 newer points of the doubled signal
constexpr int kSubPhases = 3;      // 1/4, 1/2, 3/4
constexpr int kCentre = kMidPairs + kSubTaps / 4;  // age of the detection sample (44)
constexpr int kMidHistory = 8;     // older midpoints the second step reaches back
// Older samples kept: what the detection reaches back, and enough to
// recompute the kMidHistory older midpoints.
constexpr int kHistory = 2 * kMidPairs + kMidHistory;
constexpr int kLanes = 4;          // kernels may read and write this many frames past n

// The taps, built once per process: mid_taps()[k] weighs the pair of samples
// k + 1/2 frames either side of a midpoint (they sum to 1/2); sub_taps()
// [p * kSubTaps + u] is tap u (point u - 7 of the doubled signal, 0 and 1
// being the two neighbours) of the point at (p + 1)/4 (each phase sums to 1).
const double* mid_taps();
const double* sub_taps();

// The interpolation of a BS.1770-4 true-peak meter as well: four-fold, a
// Hann-windowed sinc reaching six samples either side. Near the Nyquist
// frequency such a short filter lets the images of the signal through and
// reads more than the signal holds; the detection takes the larger of both
// readings so that the output also stays under the ceiling by such a meter.
// meter_taps()[p * kMeterTaps + j] weighs the sample j - 5 frames from the
// detection sample (newer positive) for the point at (p + 1)/4.
constexpr int kMeterTaps = 12;
const double* meter_taps();

// Audio thread. For frames i = 0..n-1 whose newest side-chain sample is
// hist[kHistory + i], writes the largest absolute value of the interval from
// the sample of age kCentre to the next one (that sample and seven points
// between it and the next, the next one excluded, and the meter's three) to
// level[i], and the midpoint between the samples of ages kMidPairs and
// kMidPairs - 1 to mid[kMidHistory + i]; mid[0..kMidHistory) are the
// midpoints of the frames before. hist must hold kHistory + n + kTpLanes
// readable values, mid kMidHistory + n + kTpLanes and level n + kTpLanes
// writable ones (values past n are scratch).
//
// Single precision: the level only decides how much to reduce, and 24 bits
// leave it some 10^-6 dB from the exact value; the caller keeps the sample
// itself exact.
constexpr int kTpLanes = 32;
using DetectFn = void (*)(const float* hist, float* mid, int n, float* level);

// The true-peak detector best suited to this processor (chosen once, at the
// first call).
DetectFn true_peak_detector();

// Portable reference of the true-peak detector (sums in double), for tests.
void true_peak_reference(const float* hist, float* mid, int n, float* level);

// Audio thread. gain[i] = 10^(db[i] / 20) for db[i] <= 0 (0 dB gives exactly
// 1; below about -6150 dB the result stays at the smallest normal number
// instead of reaching 0). db and gain hold n + kLanes values (past n: scratch).
using GainFn = void (*)(const double* db, int n, double* gain);
GainFn gain_of_db();
void gain_of_db_reference(const double* db, int n, double* gain);

// Audio thread. db[i] = 20 log10(level[i]) for finite level[i] > 0 (levels
// below the smallest normal number count as that number). Same buffer rules.
using DbFn = void (*)(const double* level, int n, double* db);
DbFn db_of_level();
void db_of_level_reference(const double* level, int n, double* db);

// Every kernel set this processor can run, best first, so that tests can
// hold each of them against the references (the dispatcher uses the first).
struct Variant {
  const char* name;
  DetectFn true_peak;
  GainFn gain_of_db;
  DbFn db_of_level;
};
int variants(Variant* out, int max);

}  // namespace fx::kernels
