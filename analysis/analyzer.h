#pragma once
// Spectrum analyser and meter ballistics for the spectrum display.
//
// A block of kFftSize samples becomes kBands levels in dB, one band per sixth
// of an octave from 20 Hz, tilted by +1.5 dB per octave around 1 kHz so that
// typical music looks flat. Any thread may call compute/compute2 (scratch
// memory is per thread; nothing is allocated after a thread's first call).
// Ballistics objects are not synchronised: each belongs to one thread.

namespace analyzer {

inline constexpr int kFftSize = 4096;  // samples per analysed block
inline constexpr int kBands = 61;      // 20 Hz ... 20.5 kHz in sixth octaves
inline constexpr float kFloorDb = -72.0f;  // lowest level the ballistics show

// x: kFftSize samples, out: kBands levels in dB. Returns the last band's level.
float compute(const float* x, float rate, float* out);
// Both spectra for the price of one transform.
void compute2(const float* x, const float* y, float rate, float* out_x, float* out_y);

float band_freq(int i);          // centre frequency of band i, Hz
const char* band_label(int i);   // axis label ("1k"), "" for unlabelled bands
float to_db(float a);            // 20·log10(a); -140 for a <= 1e-7

// Meter-like motion per band: fast rise, 30 dB/s fall, peaks held 0.9 s and
// then falling at 15 dB/s, everything floored at kFloorDb.
struct Ballistics {
  float level[kBands];  // displayed level, dB
  float peak[kBands];   // held peak, dB
  float hold[kBands];   // remaining hold time of the peak, s

  Ballistics();
  void update(const float* levels, float dt);  // dt in seconds
  void decay(float dt);                        // update with every band at the floor
};

}  // namespace analyzer
