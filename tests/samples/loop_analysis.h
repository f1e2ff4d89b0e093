// Measurements on a loop of samples that repeats without end: the sample after
// the last is the first again, so every window may wrap around the end.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavlinor::samples::measure {

struct PitchEstimate {
  double frequency = 0.0;     // Hz; 0 when no period was found
  double aperiodicity = 1.0;  // 0 for a window that repeats exactly at its period
};

// Window and search range of the pitch estimate (YIN's difference function):
// periods from 20 to 600 samples, that is 80 Hz to 2.4 kHz at 48 kHz.
inline constexpr std::size_t PitchWindow = 1024;
inline constexpr std::size_t ShortestPeriod = 20;
inline constexpr std::size_t LongestPeriod = 600;

// The pitch of the window of PitchWindow samples centred on sample `centre`.
PitchEstimate EstimatePitch(std::span<const double> loop, std::size_t centre, int sampleRate);

// `count` estimates with their windows centred evenly around the loop, the
// first one on the loop point itself.
std::vector<PitchEstimate> PitchTrack(std::span<const double> loop, std::size_t count, int sampleRate);

// |X(bin)|^2 of the loop's discrete Fourier transform over its whole length.
double BinPower(std::span<const double> loop, std::size_t bin);

// The share of the loop's power (DC excluded) that lies in the bins that are
// whole multiples of `fundamentalBin`.
double HarmonicShare(std::span<const double> loop, std::size_t fundamentalBin);

std::vector<double> ToDouble(std::span<const std::int16_t> samples);

}  // namespace tavlinor::samples::measure
