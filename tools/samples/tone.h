// The instrument's voice: a band-limited pulse wave, slightly rounded off at the
// top, rendered as a loop that can repeat without end and without a seam.
//
// The loop holds a whole number of waveform cycles (and of vibrato cycles), and
// every partial stays below the highest frequency the file can carry, even at the
// top of the vibrato swing; the waveform is a sum of those partials and nothing
// else, so it has no DC and does not alias.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace tavlinor::samples {

inline constexpr int SampleRate = 48000;

struct ToneShape {
  double pulseWidth = 0.4;         // part of each cycle the pulse is high
  double cornerHz = 4000.0;        // one-pole low-pass: rounds off the top end
  double vibratoDepth = 0.02;      // the pitch swings this fraction up and down
  double vibratoRateHz = 6.0;      // aimed for; the loop makes it a whole number per loop
  double partialLimitHz = 20000.0; // every partial stays below this (below Nyquist)
  double peakDbfs = -4.5;          // level of the waveform's highest point
};

// A loop of `length` samples holding exactly `cycles` waveform cycles and
// `vibratoCycles` vibrato cycles.
struct LoopPlan {
  int length = 0;
  int cycles = 0;
  int vibratoCycles = 0;

  double Frequency(int sampleRate) const { return static_cast<double>(cycles) * sampleRate / length; }
  double VibratoRate(int sampleRate) const {
    return static_cast<double>(vibratoCycles) * sampleRate / length;
  }
};

// The loop, about one second long, whose whole number of cycles comes closest to
// `frequency`; among equally close ones, the one nearest one second.
LoopPlan PlanLoop(double frequency, double vibratoRateHz, int sampleRate);

// How many harmonics of `highestFundamental` lie below `limitHz` (strictly).
int HarmonicCount(double highestFundamental, double limitHz);

// Complex amplitudes of harmonics 1..count of a note at `fundamental`: the
// waveform at phase p is the sum over h of Im(partial[h-1] * e^(i h p)).
std::vector<std::complex<double>> Partials(double fundamental, int count, const ToneShape& shape);

// One loop of the note as 16-bit samples. Plain and vibrato loops of the same
// plan share their partials and level, so that they differ only in the swing.
std::vector<std::int16_t> RenderLoop(const LoopPlan& plan, int sampleRate, const ToneShape& shape,
                                     bool vibrato);

}  // namespace tavlinor::samples
