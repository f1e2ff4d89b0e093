#include "loop_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavlinor::samples::measure {

PitchEstimate EstimatePitch(std::span<const double> loop, std::size_t centre, int sampleRate) {
  const std::size_t length = loop.size();
  if (length == 0) return {};
  // The window and the stretch one longest period beyond it, unwrapped.
  std::vector<double> x(PitchWindow + LongestPeriod + 1);
  const std::size_t start = (centre % length + length - (PitchWindow / 2) % length) % length;
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = loop[(start + i) % length];

  // Difference function and its cumulative mean normalised form.
  std::vector<double> difference(LongestPeriod + 2, 0.0);
  std::vector<double> normalised(LongestPeriod + 2, 1.0);
  double runningSum = 0.0;
  for (std::size_t lag = 1; lag <= LongestPeriod + 1; ++lag) {
    double sum = 0.0;
    for (std::size_t i = 0; i < PitchWindow; ++i) {
      const double step = x[i] - x[i + lag];
      sum += step * step;
    }
    difference[lag] = sum;
    runningSum += sum;
    normalised[lag] = runningSum > 0.0 ? sum * static_cast<double>(lag) / runningSum : 1.0;
  }

  // The first dip under the threshold, followed down to its bottom; failing
  // that, the deepest dip. Taking the first avoids answering with two periods.
  constexpr double Threshold = 0.1;
  std::size_t lag = 0;
  for (std::size_t candidate = ShortestPeriod; candidate <= LongestPeriod; ++candidate) {
    if (normalised[candidate] < Threshold) {
      lag = candidate;
      while (lag < LongestPeriod && normalised[lag + 1] < normalised[lag]) ++lag;
      break;
    }
  }
  if (lag == 0) {
    lag = ShortestPeriod;
    for (std::size_t candidate = ShortestPeriod; candidate <= LongestPeriod; ++candidate) {
      if (normalised[candidate] < normalised[lag]) lag = candidate;
    }
  }

  // Between samples: the vertex of the parabola through the three values.
  const double before = difference[lag - 1];
  const double at = difference[lag];
  const double after = difference[lag + 1];
  const double curvature = before - 2.0 * at + after;
  const double shift = curvature > 0.0 ? std::clamp(0.5 * (before - after) / curvature, -1.0, 1.0) : 0.0;
  return {sampleRate / (static_cast<double>(lag) + shift), normalised[lag]};
}

std::vector<PitchEstimate> PitchTrack(std::span<const double> loop, std::size_t count, int sampleRate) {
  std::vector<PitchEstimate> track;
  for (std::size_t i = 0; i < count; ++i) {
    track.push_back(EstimatePitch(loop, i * loop.size() / count, sampleRate));
  }
  return track;
}

double BinPower(std::span<const double> loop, std::size_t bin) {
  // Goertzel's recurrence.
  const double omega = 2.0 * std::numbers::pi * static_cast<double>(bin) / static_cast<double>(loop.size());
  const double coefficient = 2.0 * std::cos(omega);
  double previous = 0.0;
  double beforePrevious = 0.0;
  for (double sample : loop) {
    const double current = sample + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

double HarmonicShare(std::span<const double> loop, std::size_t fundamentalBin) {
  const auto length = static_cast<double>(loop.size());
  double mean = 0.0;
  for (double sample : loop) mean += sample;
  mean /= length;
  double total = 0.0;  // sum over all bins but DC of |X|^2, by Parseval
  for (double sample : loop) total += (sample - mean) * (sample - mean);
  total *= length;
  double harmonic = 0.0;
  for (std::size_t bin = fundamentalBin; fundamentalBin > 0 && 2 * bin <= loop.size(); bin += fundamentalBin) {
    // Each bin below the middle has its mirror image above it.
    harmonic += (2 * bin == loop.size() ? 1.0 : 2.0) * BinPower(loop, bin);
  }
  return total > 0.0 ? harmonic / total : 0.0;
}

std::vector<double> ToDouble(std::span<const std::int16_t> samples) {
  std::vector<double> values;
  values.reserve(samples.size());
  for (std::int16_t sample : samples) values.push_back(sample / 32768.0);
  return values;
}

}  // namespace tavlinor::samples::measure
