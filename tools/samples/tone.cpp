#include "tone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace tavlinor::samples {

namespace {

constexpr double TwoPi = 2.0 * std::numbers::pi;

// Sum of Im(partial[h-1] * e^(i h phase)) for h = 1..count, by Horner's rule in
// plain doubles: this is the generator's inner loop, run for every partial of
// every sample, and it stays quick in unoptimised builds this way.
double Evaluate(const std::vector<std::complex<double>>& partials, double phase) {
  const double zReal = std::cos(phase);
  const double zImag = std::sin(phase);
  // A std::complex<double> is laid out as {real, imaginary}.
  const double* partial = reinterpret_cast<const double*>(partials.data());
  double sumReal = 0.0;
  double sumImag = 0.0;
  for (std::size_t h = partials.size(); h-- > 0;) {
    const double real = sumReal + partial[2 * h];
    const double imag = sumImag + partial[2 * h + 1];
    sumReal = real * zReal - imag * zImag;
    sumImag = real * zImag + imag * zReal;
  }
  return sumImag;
}

// The highest |value| of the waveform over one cycle, looked for on a grid much
// finer than any partial, so that no sample of any loop of this waveform (with
// or without vibrato, which only moves along the same cycle) comes out higher.
double WaveformPeak(const std::vector<std::complex<double>>& partials) {
  const int points = 64 * static_cast<int>(partials.size()) + 4096;
  double peak = 0.0;
  for (int i = 0; i < points; ++i) {
    const double phase = TwoPi * i / points;
    peak = std::max(peak, std::abs(Evaluate(partials, phase)));
  }
  return peak;
}

}  // namespace

LoopPlan PlanLoop(double frequency, double vibratoRateHz, int sampleRate) {
  LoopPlan best;
  double bestError = 0.0;
  const int shortest = sampleRate - sampleRate / 20;
  const int longest = sampleRate + sampleRate / 20;
  for (int length = shortest; length <= longest; ++length) {
    const int cycles = static_cast<int>(std::lround(frequency * length / sampleRate));
    if (cycles < 1) continue;
    const double error = std::abs(static_cast<double>(cycles) * sampleRate / length - frequency);
    const bool closer = best.length == 0 || error < bestError ||
                        (error == bestError && std::abs(length - sampleRate) < std::abs(best.length - sampleRate));
    if (closer) {
      best.length = length;
      best.cycles = cycles;
      bestError = error;
    }
  }
  best.vibratoCycles =
      std::max(1, static_cast<int>(std::lround(vibratoRateHz * best.length / sampleRate)));
  return best;
}

int HarmonicCount(double highestFundamental, double limitHz) {
  if (!(highestFundamental > 0.0) || !(limitHz > highestFundamental)) return 0;
  return static_cast<int>(std::ceil(limitHz / highestFundamental)) - 1;
}

std::vector<std::complex<double>> Partials(double fundamental, int count, const ToneShape& shape) {
  std::vector<std::complex<double>> partials;
  partials.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int h = 1; h <= count; ++h) {
    // A pulse centred on phase 0: cosine harmonics of amplitude 2 sin(h pi w) / (h pi).
    const double pulse = 2.0 * std::sin(h * std::numbers::pi * shape.pulseWidth) / (h * std::numbers::pi);
    // Through a one-pole low-pass, 1 / (1 + i f / corner), amplitude and phase.
    const std::complex<double> lowPass = 1.0 / std::complex<double>(1.0, h * fundamental / shape.cornerHz);
    // cos(x) = Im(i e^(ix)).
    partials.push_back(std::complex<double>(0.0, pulse) * lowPass);
  }
  return partials;
}

std::vector<std::int16_t> RenderLoop(const LoopPlan& plan, int sampleRate, const ToneShape& shape,
                                     bool vibrato) {
  const double fundamental = plan.Frequency(sampleRate);
  // Both loops of a note get the partials that fit under the limit at the top of the swing.
  const int count = HarmonicCount(fundamental * (1.0 + shape.vibratoDepth), shape.partialLimitHz);
  const std::vector<std::complex<double>> partials = Partials(fundamental, count, shape);
  const double peak = WaveformPeak(partials);
  const double fullScale = 32768.0;
  const double gain = peak > 0.0 ? std::pow(10.0, shape.peakDbfs / 20.0) * fullScale / peak : 0.0;

  // Pitch f (1 + d sin(2 pi r t)) integrates to the phase
  //   2 pi f t + (f d / r) (1 - cos(2 pi r t)),
  // where f t = cycles n / length and f / r = cycles / vibratoCycles. Both terms
  // come back to a whole number of turns at n = length: the loop closes exactly.
  // The products are reduced modulo the length in integers, so the phase keeps
  // full precision to the end of the loop.
  const double swing =
      vibrato ? static_cast<double>(plan.cycles) * shape.vibratoDepth / plan.vibratoCycles : 0.0;
  const std::int64_t length = plan.length;
  std::vector<std::int16_t> samples(static_cast<std::size_t>(plan.length));
  for (std::int64_t n = 0; n < length; ++n) {
    const double turn = static_cast<double>(plan.cycles * n % length) / static_cast<double>(length);
    const double vibratoTurn =
        static_cast<double>(plan.vibratoCycles * n % length) / static_cast<double>(length);
    const double phase = TwoPi * turn + swing * (1.0 - std::cos(TwoPi * vibratoTurn));
    const double value = gain * Evaluate(partials, phase);
    const long rounded = std::clamp(std::lround(value), -32768L, 32767L);
    samples[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(rounded);
  }
  return samples;
}

}  // namespace tavlinor::samples
