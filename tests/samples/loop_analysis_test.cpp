// The measuring tools of the sample tests, tried on loops whose answers are known,
// so that a sample test that passes does so because the sound is right.
#include "loop_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <ostream>
#include <vector>

namespace tavlinor::samples::measure {
namespace {

constexpr int Rate = 48000;
constexpr double TwoPi = 2.0 * std::numbers::pi;

// A loop of `length` samples with `cycles` cycles of a tone whose harmonic h has
// amplitude amplitudes[h-1]; with vibrato the pitch swings by `depth` at
// `vibratoCycles` per loop.
std::vector<double> Tone(std::size_t length, double cycles, std::vector<double> amplitudes, double depth = 0.0,
                         int vibratoCycles = 6) {
  std::vector<double> loop(length);
  for (std::size_t n = 0; n < length; ++n) {
    const double t = static_cast<double>(n) / static_cast<double>(length);
    const double phase =
        TwoPi * cycles * t + cycles * depth / vibratoCycles * (1.0 - std::cos(TwoPi * vibratoCycles * t));
    double value = 0.0;
    for (std::size_t h = 1; h <= amplitudes.size(); ++h) {
      value += amplitudes[h - 1] * std::sin(static_cast<double>(h) * phase);
    }
    loop[n] = 0.5 * value;
  }
  return loop;
}

std::vector<double> Sawtooth(int harmonics) {
  std::vector<double> amplitudes;
  for (int h = 1; h <= harmonics; ++h) amplitudes.push_back(1.0 / h);
  return amplitudes;
}

double MeanFrequency(const std::vector<PitchEstimate>& track) {
  double sum = 0.0;
  for (const PitchEstimate& estimate : track) sum += estimate.frequency;
  return sum / static_cast<double>(track.size());
}

struct PitchCase {
  const char* what;
  std::vector<double> amplitudes;
  double cycles;  // per 48000-sample loop, so also Hz
};

void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.what; }

class PitchEstimateTest : public ::testing::TestWithParam<PitchCase> {};

TEST_P(PitchEstimateTest, FindsTheFundamentalEverywhereAroundTheLoop) {
  const PitchCase& c = GetParam();
  const std::vector<double> loop = Tone(Rate, c.cycles, c.amplitudes);
  for (const PitchEstimate& estimate : PitchTrack(loop, 16, Rate)) {
    EXPECT_NEAR(estimate.frequency / c.cycles, 1.0, 0.001) << c.what;
    EXPECT_LT(estimate.aperiodicity, 0.01) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tones, PitchEstimateTest,
    ::testing::Values(PitchCase{"pure tone, lowest note", {1.0}, 110.0},
                      PitchCase{"bright sawtooth", Sawtooth(60), 329.0},
                      PitchCase{"weak fundamental under a strong octave", {0.3, 1.0, 0.2}, 150.0},
                      PitchCase{"odd harmonics only", {1.0, 0.0, 1.0 / 3, 0.0, 1.0 / 5}, 233.0}));

TEST(PitchTrackTest, FollowsAVibratoAndAveragesToItsCentre) {
  const std::vector<double> loop = Tone(Rate, 220.0, Sawtooth(20), 0.02, 6);
  const std::vector<PitchEstimate> track = PitchTrack(loop, 64, Rate);
  const auto [low, high] = std::minmax_element(track.begin(), track.end(),
                                               [](const PitchEstimate& a, const PitchEstimate& b) {
                                                 return a.frequency < b.frequency;
                                               });
  // +-2 %, slightly smoothed by the window.
  EXPECT_GT(high->frequency / low->frequency, 1.035);
  EXPECT_LT(high->frequency / low->frequency, 1.045);
  EXPECT_NEAR(MeanFrequency(track) / 220.0, 1.0, 0.001);
}

TEST(PitchTrackTest, SeesTheBreakOfALoopThatEndsMidCycle) {
  const std::vector<double> loop = Tone(Rate, 220.5, Sawtooth(20));
  const std::vector<PitchEstimate> track = PitchTrack(loop, 16, Rate);
  // The first window sits on the loop point, where half a cycle is missing.
  EXPECT_GT(track.front().aperiodicity, 0.05);
  for (std::size_t i = 1; i < track.size(); ++i) EXPECT_LT(track[i].aperiodicity, 0.01);
}

struct ShareCase {
  const char* what;
  double cycles;
  double lowest;
  double highest;
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.what; }

class HarmonicShareTest : public ::testing::TestWithParam<ShareCase> {};

TEST_P(HarmonicShareTest, MeasuresThePowerOnTheHarmonicsOfTheLoop) {
  const ShareCase& c = GetParam();
  const std::vector<double> loop = Tone(Rate, c.cycles, Sawtooth(40));
  const double share = HarmonicShare(loop, static_cast<std::size_t>(c.cycles));
  EXPECT_GE(share, c.lowest) << c.what;
  EXPECT_LE(share, c.highest) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Loops, HarmonicShareTest,
                         ::testing::Values(ShareCase{"whole cycles", 300.0, 1.0 - 1e-9, 1.0 + 1e-9},
                                           ShareCase{"a quarter cycle short", 299.75, 0.0, 0.9},
                                           ShareCase{"half a cycle short", 299.5, 0.0, 0.6}));

TEST(HarmonicShareTest, CountsPowerFoldedBetweenTheHarmonics) {
  // A sawtooth whose partials run past the top of the band: the ones above
  // fold back between the harmonics of this 110-cycle loop.
  const std::vector<double> loop = Tone(Rate, 110.0, Sawtooth(400));
  EXPECT_LT(HarmonicShare(loop, 110), 0.9995);
  EXPECT_GT(HarmonicShare(Tone(Rate, 110.0, Sawtooth(200)), 110), 1.0 - 1e-9);
}

}  // namespace
}  // namespace tavlinor::samples::measure
