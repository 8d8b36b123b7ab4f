#pragma once
// The limiter's vector kernels, internal to dsp/: peak detection (the sample
// level, or the true peak from an 8-fold polyphase interpolation between the
// detection sample and its newer neighbour) and the dB-to-gain conversion of
// the envelopes and back. Each has a portable reference and processor-specific
// versions chosen once at run time.
namespace fx::kernels {

constexpr int kTaps = 33;    // taps per phase; tap k multiplies the sample k frames old
constexpr int kPhases = 8;   // phase j estimates the signal 16 - j/8 frames back
constexpr int kCentre = 16;  // the detection sample is 16 frames old
constexpr int kHistory = 32; // older samples a detection window reaches back
constexpr int kLanes = 4;    // detect() may read and write this many frames past n

// The interpolation table, phase-major: table()[j * kTaps + k]. Phase 0 is the
// identity; every phase sums to 1. Built once per process.
const double* table();

// Audio thread. For frames i = 0..n-1 whose newest side-chain sample is
// hist[kHistory + i], writes the detected level to level[i]. hist must hold
// kHistory + n + kLanes readable values and level n + kLanes writable ones
// (values past n are scratch).
using DetectFn = void (*)(const double* hist, int n, double* level);

// The true-peak detector best suited to this processor (chosen once, at the
// first call), and the plain sample-peak detector.
DetectFn true_peak_detector();
void sample_peak(const double* hist, int n, double* level);

// Portable reference of the true-peak detector, for tests.
void true_peak_reference(const double* hist, int n, double* level);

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
