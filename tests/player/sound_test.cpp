// From file bytes to a sound in the device's format, and reading the files.
#include "sound.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numbers>
#include <numeric>
#include <soxr.h>
#include <string>
#include <string_view>

#include "voice_mixer.h"
#include "wav_bytes.h"
#include "temporary_folder.h"
#include "named_cases.h"

namespace tavlinor {
namespace {

using testing::PrintTo;

using Bytes = std::vector<std::uint8_t>;
constexpr DeviceFormat Mono48k{48000, 1};

std::optional<Sound> Decode(const Bytes& file, const DeviceFormat& device) { return DecodeSound(file, device); }

// The frames a sound plays each time round once it loops: the whole file's,
// converted (after its first few frames, its start out of silence).
double LoopFrames(const Sound& sound) { return static_cast<double>(sound.Frames() - sound.loopStart); }

// How a sound of `frames` frames at `rate`, converted to 48 kHz, loops: the
// times its loop holds the file over (a short loop is taken several times,
// to span a whole number of frames), and the pitch that costs, in cents.
struct LoopFit {
  double copies, cents;
};
LoopFit FitOf(const Sound& sound, double frames, double rate) {
  const double once = frames * 48000 / rate;
  const double copies = std::max(1.0, std::round(LoopFrames(sound) / once));
  return {copies, 1200 * std::log2(LoopFrames(sound) / (copies * once))};
}

// The sound loops the whole file, as long as it is at 48 kHz (within 2
// frames), its pitch within a tenth of a cent.
void ExpectLoopsTheWholeFile(const Sound& sound, double frames, double rate, const std::string& what = {}) {
  const LoopFit fit = FitOf(sound, frames, rate);
  EXPECT_NEAR(LoopFrames(sound) / fit.copies, frames * 48000 / rate, 2.0) << what;
  EXPECT_LE(std::abs(fit.cents), 0.1) << what;
}

Bytes Raw(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

wav::Format Pcm(std::uint16_t bits, std::uint16_t tag = 1) {
  wav::Format f;
  f.tag = tag;
  f.bits = bits;
  return f;
}

// 65 frames of IMA ADPCM in one block: the first sample is 1000 and every
// step is zero, so all frames decode to 1000.
Bytes ImaAdpcmFile() {
  wav::Format f;
  f.tag = 0x11;
  f.bits = 4;
  f.blockAlign = 36;
  f.extra = Raw({2, 0, 65, 0});  // two more bytes: 65 frames a block
  Bytes block(36, 0);
  block[0] = 1000 & 0xFF;
  block[1] = 1000 >> 8;
  return wav::File(f, block);
}

struct DecodeCase {
  const char* name;
  Bytes file;
  DeviceFormat device;
  std::vector<float> expected;  // interleaved, in the device's channels
};

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, GivesEveryFrameInTheDeviceFormat) {
  const DecodeCase& c = GetParam();
  const std::optional<Sound> sound = Decode(c.file, c.device);
  ASSERT_TRUE(sound.has_value());
  EXPECT_EQ(sound->channels, c.device.channels);
  ASSERT_EQ(sound->samples.size(), c.expected.size());
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_NEAR(sound->samples[i], c.expected[i], 1e-6) << "sample " << i;
  }
}

const std::int16_t Halves[] = {0, 16384, -16384, 32767, -32768};

INSTANTIATE_TEST_SUITE_P(
    Sound, Decoding,
    ::testing::Values(
        DecodeCase{"Pcm16", wav::Pcm16File(Halves), Mono48k, {0, 0.5f, -0.5f, 32767 / 32768.0f, -1}},
        DecodeCase{"Pcm8", wav::File(Pcm(8), Raw({128, 192, 64, 255, 0})), Mono48k,
                   {0, 0.5f, -0.5f, 127 / 128.0f, -1}},
        DecodeCase{"Pcm24", wav::File(Pcm(24), Raw({0, 0, 0, 0, 0, 0x40, 0, 0, 0xC0})), Mono48k,
                   {0, 0.5f, -0.5f}},
        DecodeCase{"Pcm32", wav::File(Pcm(32), Raw({0, 0, 0, 0x40, 0, 0, 0, 0xC0})), Mono48k,
                   {0.5f, -0.5f}},
        DecodeCase{"Float32", wav::File(Pcm(32, 3), Raw({0, 0, 0x80, 0x3E, 0, 0, 0, 0xBE})), Mono48k,
                   {0.25f, -0.125f}},
        // G.711: mu-law 0xFF is zero and 0x80/0x00 are +-32124; A-law 0xD5/0x55
        // are +-8 and 0xAA/0x2A are +-32256.
        DecodeCase{"MuLaw", wav::File(Pcm(8, 7), Raw({0xFF, 0x80, 0x00})), Mono48k,
                   {0, 32124 / 32768.0f, -32124 / 32768.0f}},
        DecodeCase{"ALaw", wav::File(Pcm(8, 6), Raw({0xD5, 0x55, 0xAA, 0x2A})), Mono48k,
                   {8 / 32768.0f, -8 / 32768.0f, 32256 / 32768.0f, -32256 / 32768.0f}},
        DecodeCase{"ImaAdpcm", ImaAdpcmFile(), Mono48k, std::vector<float>(65, 1000 / 32768.0f)},
        DecodeCase{"StereoFileOnAMonoDevice",
                   wav::Pcm16File(std::vector<std::int16_t>{16384, -8192, -16384, -16384}, 48000, 2),
                   Mono48k, {0.125f, -0.5f}},
        DecodeCase{"MonoFileOnAStereoDevice", wav::Pcm16File(std::vector<std::int16_t>{16384, -8192}),
                   DeviceFormat{48000, 2}, {0.5f, 0.5f, -0.25f, -0.25f}}),
    testing::CaseName{});

TEST(Sound, IsResampledWholeToTheDeviceRate) {
  // 0.1 s of a 1 kHz sine at 44.1 kHz becomes 0.1 s at 48 kHz, tail included.
  std::vector<std::int16_t> samples(4410);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(16384 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 44100.0));
  const std::optional<Sound> sound = Decode(wav::Pcm16File(samples, 44100), Mono48k);
  ASSERT_TRUE(sound.has_value());
  ExpectLoopsTheWholeFile(*sound, 4410, 44100);
  float peak = 0;
  for (float s : sound->samples) {
    ASSERT_TRUE(std::isfinite(s));
    peak = std::max(peak, std::abs(s));
  }
  EXPECT_NEAR(peak, 0.5f, 0.03f);
}

// A float file's samples past full scale play at full scale, and those that
// are no number as silence, at the file's own rate and converted: a sample
// of 1e37 resampled would otherwise overflow to infinity in the resampler's
// filter, and the samples around it with it.
TEST(Sound, FloatSamplesPastFullScalePlayAtFullScale) {
  const float values[] = {NAN, INFINITY, 1e37f, -1e37f, 2.0f, 0.5f};
  Bytes data;
  for (int repeat = 0; repeat < 100; ++repeat) {
    for (const float v : values) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      wav::Put(data, bits, 4);
    }
  }
  const std::optional<Sound> same = Decode(wav::File(Pcm(32, 3), data), Mono48k);
  ASSERT_TRUE(same.has_value());
  ASSERT_EQ(same->Frames(), 600u);
  EXPECT_EQ(std::vector<float>(same->samples.begin(), same->samples.begin() + 6),
            (std::vector<float>{0, 0, 1, -1, 1, 0.5f}));

  wav::Format at96k = Pcm(32, 3);
  at96k.rate = 96000;
  const std::optional<Sound> converted = Decode(wav::File(at96k, data), Mono48k);
  ASSERT_TRUE(converted.has_value());
  for (const float s : converted->samples) {
    ASSERT_TRUE(std::isfinite(s));
    ASSERT_LE(std::abs(s), 1.2f);  // full scale, and the filter's ringing at a step
  }
}

// Every recording of up to ten minutes that passes the file limit fits the
// memory budget once converted, whatever its format; the file's size is
// worked out here too,
// so that each row is a file the player would open.
struct Recording {
  const char* name;
  int rate;
  int channels;
  int bitsPerSample;
};

class TenMinutes : public ::testing::TestWithParam<Recording> {};

TEST_P(TenMinutes, FitsTheMemoryBudget) {
  const Recording& r = GetParam();
  const std::size_t frames = std::size_t{600} * static_cast<std::size_t>(r.rate);
  const std::size_t fileBytes = 44 + frames * static_cast<std::size_t>(r.channels * r.bitsPerSample) / 8;
  ASSERT_LE(fileBytes, MaxSoundFileBytes) << "not a file the player opens";
  const std::optional<std::size_t> bytes = ConvertedBytes(frames, r.rate, Mono48k);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_NEAR(static_cast<double>(*bytes), 600.0 * 48000 * sizeof(float), 64.0);
}

INSTANTIATE_TEST_SUITE_P(
    Sound, TenMinutes,
    ::testing::Values(Recording{"Pcm16Mono48k", 48000, 1, 16}, Recording{"Pcm16Stereo22k", 22050, 2, 16},
                      Recording{"Pcm8Stereo44k", 44100, 2, 8}, Recording{"Pcm8Mono96k", 96000, 1, 8},
                      Recording{"Pcm24Mono32k", 32000, 1, 24}, Recording{"Pcm8Mono8k", 8000, 1, 8},
                      Recording{"ImaAdpcmStereo48k", 48000, 2, 4}, Recording{"ImaAdpcm6Channels22k", 22050, 6, 4},
                      Recording{"Float64Mono8k", 8000, 1, 64}),
    testing::CaseName{});

TEST(Sound, BudgetRefusesAbsurdRatesAndOversizedSounds) {
  // A file of 1.3 kB that claims 1 Hz: 628 frames, ten and a half minutes.
  EXPECT_FALSE(ConvertedBytes(628, 1, Mono48k).has_value());
  EXPECT_FALSE(ConvertedBytes(10, MinSoundRate - 1, Mono48k).has_value());
  EXPECT_TRUE(ConvertedBytes(10, MinSoundRate, Mono48k).has_value());
  // Just past the budget, at the device's rate and at a lower one.
  const std::size_t maxFrames = MaxSoundBytes / sizeof(float);
  EXPECT_TRUE(ConvertedBytes(maxFrames - 1, 48000, Mono48k).has_value());
  EXPECT_FALSE(ConvertedBytes(maxFrames, 48000, Mono48k).has_value());
  EXPECT_FALSE(ConvertedBytes(maxFrames / 2 + 1, 24000, Mono48k).has_value());
  EXPECT_FALSE(ConvertedBytes(std::size_t{1} << 62, 48000, Mono48k).has_value()) << "no overflow";
  EXPECT_FALSE(ConvertedBytes(maxFrames / 2, 48000, DeviceFormat{48000, 2}).has_value());
}

TEST(Sound, ARecordingOverAMinutePlays) {
  const std::vector<std::int16_t> samples(61 * 48000, 1000);
  const std::optional<Sound> sound = Decode(wav::Pcm16File(samples), Mono48k);
  ASSERT_TRUE(sound.has_value());
  EXPECT_EQ(sound->Frames(), samples.size());
}

TEST(Sound, ATinyFileClaimingOneHertzIsRefused) {
  const std::vector<std::int16_t> samples(628, 1000);
  const Bytes file = wav::Pcm16File(samples, 1);
  ASSERT_LE(file.size(), 1300u);
  EXPECT_FALSE(Decode(file, Mono48k).has_value());
}

// The lowest rate a file may claim is 1 kHz: 999 Hz is refused, 1000 Hz
// plays, and plays at its length.
TEST(Sound, TheLowestRateThatPlaysIsOneKilohertz) {
  const struct {
    std::uint32_t rate;
    bool plays;
  } cases[] = {{999, false}, {1000, true}, {8000, true}};
  const std::vector<std::int16_t> samples(100, 8000);
  for (const auto& c : cases) {
    const std::optional<Sound> sound = Decode(wav::Pcm16File(samples, c.rate), Mono48k);
    ASSERT_EQ(sound.has_value(), c.plays) << c.rate << " Hz";
    if (sound) {
      ExpectLoopsTheWholeFile(*sound, 100, c.rate, std::to_string(c.rate) + " Hz");
    }
  }
}

// IMA ADPCM, silent, at 48 kHz: `channels` channels in blocks of 2041
// frames, `seconds` long (rounded up to a block).
Bytes ImaAdpcmRecording(double seconds, std::uint16_t channels = 1) {
  wav::Format f;
  f.tag = 0x11;
  f.bits = 4;
  f.channels = channels;
  f.blockAlign = static_cast<std::uint16_t>(1024 * channels);
  f.extra = Raw({2, 0, 2041 & 0xFF, 2041 >> 8});
  const auto blocks = static_cast<std::size_t>(seconds * 48000 / 2041) + 1;
  return wav::File(f, Bytes(blocks * f.blockAlign, 0));
}

// Headers that claim more than the file holds, as recorders and copies leave
// them: one second of a 440 Hz sine at 48 kHz, at half of full scale.
struct ClaimingMore {
  const char* name;
  Bytes file;
};

std::vector<ClaimingMore> FilesClaimingMore() {
  std::vector<std::int16_t> samples(48000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] =
        static_cast<std::int16_t>(16384 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000));
  const Bytes data = wav::Pcm16(samples);
  return {
      {"streamed: RIFF and data sizes left at 0xFFFFFFFF", wav::AsStreamed(wav::File(Pcm(16), data))},
      {"a data chunk claiming 1 GiB", wav::File(Pcm(16), data, 1u << 30)},
      {"truncated: a 10-minute recording cut after a second", wav::File(Pcm(16), data, 600 * 48000 * 2)},
  };
}

// What such a file must give: the second it holds, and sound in it.
void ExpectTheSecondItHolds(const std::optional<Sound>& sound, const char* what) {
  ASSERT_TRUE(sound.has_value()) << what;
  EXPECT_EQ(sound->Frames(), 48000u) << what;
  double sum = 0;
  for (float s : sound->samples) sum += double{s} * s;
  EXPECT_NEAR(std::sqrt(sum / static_cast<double>(sound->samples.size())), 0.5 / std::numbers::sqrt2, 0.01) << what;
}

Bytes GoodFile();
Bytes FmtOf(const wav::Format& f);

TEST(Sound, HeadersClaimingMoreGiveTheFramesThatAreThere) {
  for (const ClaimingMore& c : FilesClaimingMore()) ExpectTheSecondItHolds(Decode(c.file, Mono48k), c.name);
}

// Samples of a test signal in a WAV sample format: a sine in each channel at
// its own pitch, with a little of a ramp that never repeats.
struct SampleFormat {
  const char* name;
  std::uint16_t tag, bits;
};
void PutSample(Bytes& out, const SampleFormat& f, double v) {
  const auto scaled = [&](double full) { return static_cast<std::int64_t>(std::lround(v * full)); };
  if (f.tag == 3) {
    const float x = static_cast<float>(v);
    std::uint32_t u = 0;
    std::memcpy(&u, &x, sizeof u);
    wav::Put(out, u, 4);
  } else if (f.bits == 8) {
    out.push_back(static_cast<std::uint8_t>(128 + scaled(127)));
  } else {
    wav::Put(out, static_cast<std::uint32_t>(scaled(std::ldexp(1.0, f.bits - 1) - 1)), f.bits / 8);
  }
}

Bytes TestSignal(int rate, const SampleFormat& sf, std::uint16_t channels, std::size_t frames) {
  Bytes data;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int ch = 0; ch < channels; ++ch) {
      const double t = static_cast<double>(i) / rate;
      PutSample(data, sf, 0.6 * std::sin(2 * std::numbers::pi * (440.0 + 110 * ch) * t) +
                               0.3 * static_cast<double>((i * 7919 + ch * 104729) % 1000) / 1000);
    }
  }
  wav::Format f;
  f.tag = sf.tag;
  f.bits = sf.bits;
  f.channels = channels;
  f.rate = static_cast<std::uint32_t>(rate);
  return wav::File(f, data);
}

// What SDL's own WAV loader gives for `file`, converted by SDL to float mono
// at the file's own rate (one SDL_AudioCVT, the way SDL's documentation
// shows it): the decoder the player used before, for comparing.
std::optional<std::vector<float>> SdlDecodes(const Bytes& file, int& rate) {
  SDL_AudioSpec spec{};
  Uint8* decoded = nullptr;
  Uint32 length = 0;
  if (SDL_LoadWAV_RW(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())), 1, &spec, &decoded,
                     &length) == nullptr) {
    return std::nullopt;
  }
  rate = spec.freq;
  SDL_AudioCVT cvt{};
  std::vector<Uint8> work;
  if (SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_F32SYS, 1, spec.freq) >= 0) {
    work.resize(std::size_t{length} * static_cast<std::size_t>(std::max(cvt.len_mult, 1)));
    std::memcpy(work.data(), decoded, length);
    cvt.buf = work.data();
    cvt.len = static_cast<int>(length);
  }
  SDL_FreeWAV(decoded);
  if (cvt.buf == nullptr || SDL_ConvertAudio(&cvt) != 0) return std::nullopt;
  std::vector<float> samples(static_cast<std::size_t>(cvt.len_cvt) / sizeof(float));
  std::memcpy(samples.data(), work.data(), samples.size() * sizeof(float));
  return samples;
}

// How alike two signals are: their normalised correlation (1: the same
// shape), over the frames both have.
double Correlation(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ab += double{a[i]} * b[i];
    aa += double{a[i]} * a[i];
    bb += double{b[i]} * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : (aa == bb ? 1.0 : 0.0);
}

// Every file SDL's loader plays decodes the same through libsndfile: in
// every sample format SDL decodes, mono and stereo sample for sample (both
// mix stereo down to the mean of its sides); in 6 channels, which SDL mixes
// down with weights of its own and the player as the mean of all, to the
// same shape.
TEST(Sound, DecodesWhatSdlsLoaderPlaysTheSame) {
  const SampleFormat formats[] = {{"u8", 1, 8}, {"s16", 1, 16}, {"s24", 1, 24}, {"s32", 1, 32}, {"f32", 3, 32}};
  for (const int rate : {8000, 44100}) {
    for (const SampleFormat& format : formats) {
      for (const std::uint16_t channels : std::initializer_list<std::uint16_t>{1, 2, 6}) {
        const Bytes file = TestSignal(rate, format, channels, static_cast<std::size_t>(rate) / 4 + 7);
        const std::string what = std::to_string(rate) + " Hz " + format.name + " " + std::to_string(channels) +
                                 " channels";
        int sdlRate = 0;
        const std::optional<std::vector<float>> sdl = SdlDecodes(file, sdlRate);
        ASSERT_TRUE(sdl.has_value()) << what << ": " << SDL_GetError();
        const std::optional<Sound> sound = Decode(file, DeviceFormat{sdlRate, 1});
        ASSERT_TRUE(sound.has_value()) << what;
        ASSERT_EQ(sound->samples.size(), sdl->size()) << what;
        if (channels <= 2) {
          for (std::size_t i = 0; i < sdl->size(); ++i) {
            ASSERT_NEAR(sound->samples[i], (*sdl)[i], 1e-6) << what << ", sample " << i;
          }
        } else {
          EXPECT_GT(Correlation(sound->samples, *sdl), 0.95) << what;
        }
      }
    }
  }
}

// The conversion to the device's rate is faithful: 0.25 s of a 440 Hz sine
// (100 Hz at 1 kHz, well inside the band a rate that low holds) at each rate
// becomes 0.25 s at 48 kHz that differs from the exact sine by
// less than -80 dB (RMS, 50 ms away from the ends, where the resampler's filter
// meets the silence around the sound), at common rates, odd ones and the
// lowest.
TEST(Sound, ResamplesToTheDeviceRateFaithfully) {
  for (const int rate : {MinSoundRate, 8000, 11025, 22050, 37800, 44100, 44101, 96000}) {
    const auto frames = static_cast<std::size_t>(rate) / 4;
    const double pitch = rate < 8000 ? 100.0 : 440.0;
    Bytes data;
    for (std::size_t i = 0; i < frames; ++i) {
      PutSample(data, SampleFormat{"f32", 3, 32},
                0.5 * std::sin(2 * std::numbers::pi * pitch * static_cast<double>(i) / rate));
    }
    wav::Format f = Pcm(32, 3);
    f.rate = static_cast<std::uint32_t>(rate);
    const std::optional<Sound> sound = Decode(wav::File(f, data), Mono48k);
    ASSERT_TRUE(sound.has_value()) << rate << " Hz";
    ExpectLoopsTheWholeFile(*sound, static_cast<double>(frames), rate, std::to_string(rate) + " Hz");
    // At the pitch its loop was given.
    const double played = pitch * std::exp2(-FitOf(*sound, static_cast<double>(frames), rate).cents / 1200);
    double error = 0, power = 0;
    for (std::size_t i = 2400; i + 2400 < sound->Frames(); ++i) {
      const double exact = 0.5 * std::sin(2 * std::numbers::pi * played * static_cast<double>(i) / 48000);
      error += (sound->samples[i] - exact) * (sound->samples[i] - exact);
      power += exact * exact;
    }
    EXPECT_LT(10 * std::log10(error / power), -80.0) << rate << " Hz";
  }
}

// How far a loop's seam departs from a pure tone: over 0.1 s either side
// of the seam (the loop's end running into its start, as the player plays
// it), one sine at `hz` (and an offset) fitted by least squares, then the
// worst 2 ms of what is left, against the sine's level, in dB.
double SeamResidualDb(const Sound& sound, double hz) {
  const std::vector<float> loop(sound.samples.begin() + static_cast<std::ptrdiff_t>(sound.loopStart), sound.samples.end());
  constexpr std::size_t Side = 4800, Window = 96;
  std::vector<double> x;  // Side frames up to the loop's start, Side from there on, round the loop
  for (std::size_t i = 0; i < 2 * Side; ++i) x.push_back(loop[(i + loop.size() - Side % loop.size()) % loop.size()]);
  // Normal equations for a*sin + b*cos + c.
  double m[3][4] = {};
  const auto basis = [&](std::size_t i, double (&v)[3]) {
    const double t = 2 * std::numbers::pi * hz * static_cast<double>(i) / 48000;
    v[0] = std::sin(t), v[1] = std::cos(t), v[2] = 1;
  };
  for (std::size_t i = 0; i < x.size(); ++i) {
    double v[3];
    basis(i, v);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += v[r] * v[c];
      m[r][3] += v[r] * x[i];
    }
  }
  for (int p = 0; p < 3; ++p) {  // Gauss-Jordan; the matrix is well conditioned
    for (int r = 0; r < 3; ++r) {
      if (r == p) continue;
      const double f = m[r][p] / m[p][p];
      for (int c = 0; c < 4; ++c) m[r][c] -= f * m[p][c];
    }
  }
  const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], c = m[2][3] / m[2][2];
  std::vector<double> residual(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    double v[3];
    basis(i, v);
    residual[i] = x[i] - (a * v[0] + b * v[1] + c);
  }
  double worst = 0;
  for (std::size_t at = 0; at + Window <= x.size(); at += Window / 4) {
    double sum = 0;
    for (std::size_t i = at; i < at + Window; ++i) sum += residual[i] * residual[i];
    worst = std::max(worst, sum / Window);
  }
  return 10 * std::log10(worst / ((a * a + b * b) / 2));
}

// A loop that is seamless at its file's rate stays seamless at 48 kHz: one
// second of 441 Hz, exactly 441 cycles, in 16 bits, loops as cleanly
// converted from 8, 22.05, 44.1 and 96 kHz as written at 48 kHz (where
// what is left is the 16 bits' own noise), and in a file's own loop as in a
// whole file; at its own pitch. So does a loop of a single period (at 22.05
// and 44.1 kHz, where one is a whole number of frames), taken several times
// over to span whole frames, at the pitch that gives it.
TEST(Sound, ASeamlessLoopStaysSeamlessAtEveryRate) {
  const auto file = [](int rate, bool ownLoop) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>(
          std::lround(16384 * std::sin(2 * std::numbers::pi * 441.0 * static_cast<double>(i) / rate)));
    }
    if (!ownLoop) return wav::Pcm16File(samples, static_cast<std::uint32_t>(rate));
    // The same second after 0.3 s of another tone, and before 0.2 s of silence.
    std::vector<std::int16_t> all(static_cast<std::size_t>(rate) * 3 / 10);
    for (std::size_t i = 0; i < all.size(); ++i) {
      all[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 300.0 * static_cast<double>(i) / rate));
    }
    const auto start = static_cast<std::uint32_t>(all.size());
    all.insert(all.end(), samples.begin(), samples.end());
    all.resize(all.size() + static_cast<std::size_t>(rate) / 5, 0);
    wav::Format f;
    f.rate = static_cast<std::uint32_t>(rate);
    return wav::Riff({wav::Chunk("fmt ", FmtOf(f)), wav::Chunk("data", wav::Pcm16(all)),
                      wav::Chunk("smpl", wav::Sampler({{0, start, start + static_cast<std::uint32_t>(rate) - 1}}))});
  };
  for (const bool ownLoop : {false, true}) {
    const std::optional<Sound> reference = Decode(file(48000, ownLoop), Mono48k);
    ASSERT_TRUE(reference.has_value());
    const double clean = SeamResidualDb(*reference, 441.0);
    EXPECT_LT(clean, -85.0) << "16 bits' noise";
    for (const int rate : {8000, 22050, 44100, 96000}) {
      const std::string what = std::to_string(rate) + " Hz" + (ownLoop ? ", the file's own loop" : ", the whole file");
      const std::optional<Sound> sound = Decode(file(rate, ownLoop), Mono48k);
      ASSERT_TRUE(sound.has_value()) << what;
      EXPECT_EQ(LoopFrames(*sound), 48000) << what << ": one second, whole at 48 kHz: no pitch moved";
      const double seam = SeamResidualDb(*sound, 441.0);
      EXPECT_LT(seam, clean + 3.0) << what << " (at 48 kHz: " << clean << " dB)";
    }
  }
  const std::optional<Sound> reference = Decode(file(48000, false), Mono48k);
  ASSERT_TRUE(reference.has_value());
  const double clean = SeamResidualDb(*reference, 441.0);
  for (const int rate : {22050, 44100}) {
    const std::string what = "one period at " + std::to_string(rate) + " Hz";
    Bytes one = file(rate, false);
    const std::uint32_t period = static_cast<std::uint32_t>(rate) / 441;
    const Bytes sampler = wav::Chunk("smpl", wav::Sampler({{0, 4 * period, 5 * period - 1}}));
    one.insert(one.end(), sampler.begin(), sampler.end());
    const std::uint32_t riff = static_cast<std::uint32_t>(one.size() - 8);
    for (int i = 0; i < 4; ++i) one[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riff >> (8 * i));
    const std::optional<Sound> sound = Decode(one, Mono48k);
    ASSERT_TRUE(sound.has_value()) << what;
    const LoopFit fit = FitOf(*sound, period, rate);
    EXPECT_GT(fit.copies, 1.0) << what;
    EXPECT_LE(std::abs(fit.cents), 0.1) << what;
    const double seam = SeamResidualDb(*sound, 441.0 * std::exp2(-fit.cents / 1200));
    EXPECT_LT(seam, clean + 3.0) << what << " (at 48 kHz: " << clean << " dB)";
  }
}

// A file's own loop, as a player hears it: a file of 4000 frames (each
// sample its own) with a smpl chunk, played as its note is held, against
// the frames the file holds played by hand: those before the loop once,
// then the loop's over and over (forward, or forward and back without its
// turning frames twice); or the whole file over and over.
struct OwnLoop {
  const char* name;
  std::vector<wav::Loop> loops;          // the smpl chunk's; none: no chunk
  std::optional<wav::Loop> played = {};  // the loop that plays; none: the whole file
  std::uint32_t rate = 48000;
};

constexpr std::size_t OwnLoopFileFrames = 4000;

// The frame of the file a player hears at `i`.
std::size_t PlayedByHand(const OwnLoop& c, std::size_t i) {
  if (!c.played) return i % OwnLoopFileFrames;
  const std::size_t start = c.played->start, frames = c.played->end - start + 1;
  if (i < start) return i;
  const std::size_t cycle = c.played->type == 1 ? 2 * frames - 2 : frames;
  const std::size_t j = (i - start) % cycle;
  return start + (j < frames ? j : cycle - j);
}

class OwnLoops : public ::testing::TestWithParam<OwnLoop> {};

TEST_P(OwnLoops, PlayAsTheFileHoldsThem) {
  const OwnLoop& c = GetParam();
  std::vector<std::int16_t> samples(OwnLoopFileFrames);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / c.rate;  // smooth where converted, each frame its own where not
    samples[i] = static_cast<std::int16_t>(c.rate == 48000 ? static_cast<int>(i * 61 % 2000) * 16 - 16000
                                                           : std::lround(9000 * std::sin(2 * std::numbers::pi * 700 * t) +
                                                                         5000 * std::sin(2 * std::numbers::pi * 2300 * t)));
  }
  wav::Format f;
  f.rate = c.rate;
  Bytes sampler;
  for (const wav::Loop& l : c.loops) {
    const Bytes one = wav::Sampler({l});
    if (sampler.empty()) {
      sampler = one;
    } else {
      sampler.insert(sampler.end(), one.end() - 24, one.end());
    }
  }
  if (!sampler.empty()) sampler[28] = static_cast<std::uint8_t>(c.loops.size());
  const Bytes file = sampler.empty() ? wav::File(f, wav::Pcm16(samples))
                                     : wav::Riff({wav::Chunk("fmt ", FmtOf(f)), wav::Chunk("data", wav::Pcm16(samples)),
                                                  wav::Chunk("smpl", sampler)});
  const std::optional<Sound> sound = Decode(file, Mono48k);
  ASSERT_TRUE(sound.has_value());
  VoiceMixer mixer(1, 0);  // no fade in: the frames as they are
  mixer.Replace(sound->samples, sound->loopStart);
  std::vector<float> heard(20000);
  for (std::size_t at = 0; at < heard.size(); at += 100) mixer.Render(std::span<float>(heard).subspan(at, 100));

  // By hand, at the file's rate; converted to 48 kHz in one go where the
  // file is at another.
  const std::size_t byHandFrames = heard.size() * c.rate / 48000 + 1000;
  std::vector<float> byHand(byHandFrames);
  for (std::size_t i = 0; i < byHand.size(); ++i) byHand[i] = samples[PlayedByHand(c, i)] / 32768.0f;
  if (c.rate != 48000) {
    std::vector<float> converted(heard.size());
    std::size_t done = 0;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    ASSERT_EQ(soxr_oneshot(c.rate, 48000, 1, byHand.data(), byHand.size(), nullptr, converted.data(), converted.size(),
                           &done, &io, &quality, nullptr),
              nullptr);
    ASSERT_EQ(done, converted.size());
    byHand = converted;
  }
  for (std::size_t i = 0; i < heard.size(); ++i) {
    ASSERT_NEAR(heard[i], byHand[i], c.rate == 48000 ? 0.0 : 1e-5) << "frame " << i << " of what is heard";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sound, OwnLoops,
    ::testing::Values(
        OwnLoop{"Forward", {{0, 300, 599}}, wav::Loop{0, 300, 599}},
        OwnLoop{"Alternating", {{1, 300, 599}}, wav::Loop{1, 300, 599}},
        OwnLoop{"AtTheLastFrame", {{0, 3900, 3999}}, wav::Loop{0, 3900, 3999}},
        OwnLoop{"TheWholeFile", {{0, 0, 3999}}},
        OwnLoop{"PastTheEnd", {{0, 3900, 4000}}},
        OwnLoop{"ZeroLength", {{0, 500, 500}}},
        OwnLoop{"ShorterThanEightFrames", {{0, 500, 506}}},
        OwnLoop{"Backward", {{2, 300, 599}}},
        OwnLoop{"TheFirstUsableOfSeveral", {{2, 100, 199}, {0, 300, 599}, {0, 700, 799}}, wav::Loop{0, 300, 599}},
        OwnLoop{"NoLoop", {}},
        // 2,940 frames at 44.1 kHz are 3,200 at 48 kHz: no pitch moved.
        OwnLoop{"At44kHz", {{0, 300, 3239}}, wav::Loop{0, 300, 3239}, 44100},
        OwnLoop{"AlternatingAt44kHz", {{1, 300, 1770}}, wav::Loop{1, 300, 1770}, 44100}),
    testing::CaseName{});

// A file that claims a rate past any recorder's (here 768 kHz) is converted
// as it is, its loop of its own or not: it loops whole from its first frame,
// rather than have its loop converted as a circle, at a cost that grows
// with the rate (see MaxCircleRate).
TEST(Sound, AFileFasterThanAnyRecorderLoopsWholeAsConverted) {
  std::vector<std::int16_t> samples(7680, 1000);
  wav::Format f;
  f.rate = 768000;
  for (const bool ownLoop : {false, true}) {
    const Bytes file = ownLoop ? wav::Riff({wav::Chunk("fmt ", FmtOf(f)), wav::Chunk("data", wav::Pcm16(samples)),
                                            wav::Chunk("smpl", wav::Sampler({{0, 1000, 4999}}))})
                               : wav::File(f, wav::Pcm16(samples));
    const std::optional<Sound> sound = Decode(file, Mono48k);
    ASSERT_TRUE(sound.has_value()) << ownLoop;
    EXPECT_EQ(sound->loopStart, 0u) << ownLoop;
    EXPECT_NEAR(static_cast<double>(sound->Frames()), 480.0, 2.0) << ownLoop;
  }
}

// An organ pipe as a sampled instrument holds it: an attack of 0.25 s, a
// steady tone, a release from 1.2 s to silence at 1.4 s; its loop, 13
// periods of the tone (53 ms) in the steady part. In 16-bit stereo at
// 44.1 kHz, so converted. Held for 4 s, it sounds its attack once, then
// its tone for as long as it is held: from 1 s on, its level (RMS over
// 20 ms) within 0.5 dB. Looped whole, the release and the attack would come
// round every 1.4 s, swinging by some 90 dB.
TEST(Sound, AnOrganPipeHeldSoundsItsAttackOnceThenItsToneSteady) {
  constexpr int Rate = 44100;
  constexpr double Hz = 245.0;  // 180 frames a period
  const auto frames = static_cast<std::size_t>(1.4 * Rate);
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / Rate;
    const double envelope = t < 0.25 ? t / 0.25 : t < 1.2 ? 1.0 : std::max(0.0, (1.4 - t) / 0.2);
    for (const double side : {0.0, 0.3}) {
      const double w = 2 * std::numbers::pi * Hz * t;
      const double tone = 0.5 * std::sin(w + side) + 0.25 * std::sin(2 * w) + 0.1 * std::sin(3 * w + side);
      samples.push_back(static_cast<std::int16_t>(std::lround(16000 * envelope * tone)));
    }
  }
  constexpr std::uint32_t LoopStart = 22050, LoopFrames = 13 * 180;
  wav::Format f;
  f.rate = Rate;
  f.channels = 2;
  const Bytes file = wav::Riff({wav::Chunk("fmt ", FmtOf(f)), wav::Chunk("data", wav::Pcm16(samples)),
                                wav::Chunk("smpl", wav::Sampler({{0, LoopStart, LoopStart + LoopFrames - 1}}))});
  const std::optional<Sound> sound = Decode(file, Mono48k);
  ASSERT_TRUE(sound.has_value());
  VoiceMixer mixer(1, 144);
  mixer.Replace(sound->samples, sound->loopStart);
  std::vector<float> heard(4 * 48000);
  for (std::size_t at = 0; at < heard.size(); at += 480) mixer.Render(std::span<float>(heard).subspan(at, 480));
  double quietest = 1e9, loudest = -1e9;
  for (std::size_t at = 48000; at + 960 <= heard.size(); at += 480) {
    double sum = 0;
    for (std::size_t i = at; i < at + 960; ++i) sum += double{heard[i]} * heard[i];
    const double db = 10 * std::log10(sum / 960 + 1e-30);
    quietest = std::min(quietest, db);
    loudest = std::max(loudest, db);
  }
  EXPECT_LT(loudest - quietest, 0.5) << "from " << quietest << " dB to " << loudest << " dB";
  EXPECT_GT(quietest, -20.0) << "its tone, not its release";
}

Bytes GoodPcm() {
  std::vector<std::int16_t> samples(64);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(100 * (i + 1));
  return wav::Pcm16(samples);
}

Bytes GoodFile() { return wav::File(Pcm(16), GoodPcm()); }

// Sets the 32-bit little-endian size at `at` (in a file of wav::File's, the
// RIFF chunk's is at 4, the data chunk's at 40).
void SetLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// SDL's default rules: a file cut short inside its header is no sound; one
// cut inside its data plays the whole frames that are there.
TEST(Sound, ATruncatedFilePlaysTheFramesItHolds) {
  const Bytes whole = GoodFile();
  const std::optional<Sound> full = Decode(whole, Mono48k);
  ASSERT_TRUE(full.has_value());
  constexpr std::size_t Header = 44;
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const std::span<const std::uint8_t> cut(whole.data(), size);
    const std::optional<Sound> sound = Decode(Bytes(cut.begin(), cut.end()), Mono48k);
    const std::size_t frames = size <= Header ? 0 : (size - Header) / 2;
    if (frames == 0) {
      EXPECT_FALSE(sound.has_value()) << "cut to " << size << " bytes";
      continue;
    }
    ASSERT_TRUE(sound.has_value()) << "cut to " << size << " bytes";
    ASSERT_EQ(sound->Frames(), frames) << "cut to " << size << " bytes";
    EXPECT_TRUE(std::equal(sound->samples.begin(), sound->samples.end(), full->samples.begin()))
        << "cut to " << size << " bytes";
  }
}

// Files SDL's default loader plays, which recorders and editors do write.
struct OddButGood {
  const char* name;
  Bytes file;
};

class Accepting : public ::testing::TestWithParam<OddButGood> {};

TEST_P(Accepting, GivesEveryFrameThatIsThere) {
  const std::optional<Sound> expected = Decode(GoodFile(), Mono48k);
  const std::optional<Sound> sound = Decode(GetParam().file, Mono48k);
  ASSERT_TRUE(expected.has_value());
  ASSERT_TRUE(sound.has_value());
  ASSERT_EQ(sound->Frames(), expected->Frames());
  EXPECT_TRUE(std::equal(sound->samples.begin(), sound->samples.end(), expected->samples.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Sound, Accepting,
    ::testing::Values(
        OddButGood{"SizesLeftAtTheMaximum", wav::AsStreamed(GoodFile())},
        OddButGood{"DataClaimsAFewBytesMore", wav::File(Pcm(16), GoodPcm(), 128 + 6)},
        OddButGood{"DataClaimsFarMore", wav::File(Pcm(16), GoodPcm(), 1u << 30)},
        // A RIFF size too small for the chunks: they are found past it.
        OddButGood{"RiffSizeShortOfTheData", [] { Bytes b = GoodFile(); SetLe32(b, 4, 4 + 24); return b; }()},
        // A writer that never finished its header: the RIFF size 8, the data
        // size 0; the data runs to the file's end.
        OddButGood{"UnfinishedHeader", [] {
                     Bytes b = GoodFile();
                     SetLe32(b, 4, 8);
                     SetLe32(b, 40, 0);
                     return b;
                   }()},
        // RF64, the WAV of files over 4 GiB: its sizes in a ds64 chunk, the
        // 32-bit ones left at 0xFFFFFFFF.
        OddButGood{"Rf64", [] {
                     const Bytes plain = GoodFile();
                     Bytes b{'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'd', 's', '6', '4', 28, 0, 0, 0};
                     for (const std::uint64_t size : {plain.size() - 8 + 36, std::uint64_t{128}, std::uint64_t{64}}) {
                       wav::Put(b, static_cast<std::uint32_t>(size), 4);
                       wav::Put(b, static_cast<std::uint32_t>(size >> 32), 4);
                     }
                     wav::Put(b, 0, 4);                                  // no table
                     b.insert(b.end(), plain.begin() + 12, plain.begin() + 40);  // fmt, "data"
                     wav::Put(b, 0xFFFFFFFF, 4);
                     b.insert(b.end(), plain.begin() + 44, plain.end());
                     return b;
                   }()}),
    testing::CaseName{});

struct BadBytes {
  const char* name;
  Bytes file;
};

class Rejecting : public ::testing::TestWithParam<BadBytes> {};

TEST_P(Rejecting, GivesNoSound) { EXPECT_FALSE(Decode(GetParam().file, Mono48k).has_value()); }

Bytes Text() {
  const std::string text = "RIFF is where a sound file starts; this is text.\n";
  return Bytes(text.begin(), text.end());
}

INSTANTIATE_TEST_SUITE_P(
    Sound, Rejecting,
    ::testing::Values(
        BadBytes{"Empty", {}},
        BadBytes{"Text", Text()},
        BadBytes{"Aiff", [] {
                   Bytes b = Raw({'F', 'O', 'R', 'M', 0, 0, 0, 46, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 18,
                                  0, 1, 0, 0, 0, 4, 0, 16, 0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0,
                                  'S', 'S', 'N', 'D', 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0});
                   for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(i * 16));
                   return b;
                 }()},
        BadBytes{"UndecodableFormatTag", wav::File(Pcm(16, 0x1234), Bytes(64, 1))},
        BadBytes{"NoChannels", [] { auto f = Pcm(16); f.channels = 0; return wav::File(f, Bytes(64, 1)); }()},
        BadBytes{"NoSampleRate", [] { auto f = Pcm(16); f.rate = 0; return wav::File(f, Bytes(64, 1)); }()},
        BadBytes{"ClaimsOneHertz", wav::File([] { auto f = Pcm(16); f.rate = 1; return f; }(), Bytes(64, 1))},
        BadBytes{"NoFrames", wav::File(Pcm(16), Bytes{})},
        // A data size of 0 says the file holds no sound, unless the RIFF size
        // is 8 too, as a writer that never finished leaves both
        // (Accepting.UnfinishedHeader, RealWorldFiles.UnfinishedHeader).
        BadBytes{"DataSizeZero", wav::File(Pcm(16), GoodPcm(), 0)},
        BadBytes{"LessThanOneFrame", wav::File(Pcm(16), Bytes{7})}),
    testing::CaseName{});

// The fmt chunk's bytes wav::File writes for `f`.
Bytes FmtOf(const wav::Format& f) {
  const Bytes file = wav::File(f, Bytes{});
  return Bytes(file.begin() + 20, file.begin() + 20 + 16 + static_cast<std::ptrdiff_t>(f.extra.size()));
}

// One block of MS ADPCM in one channel, 64 bytes: predictor 1, its header's
// two samples, then small steps up and down (none near full scale, where
// decoders may clip otherwise).
Bytes MsAdpcmBlock() {
  Bytes block = Raw({1, 16, 0, 0xE8, 0x03, 0x4C, 0x04});  // predictor, delta 16, samples 1000 and 1100
  for (std::size_t i = 0; block.size() < 64; ++i) block.push_back(Raw({0x12, 0xEF, 0x21, 0xFE})[i % 4]);
  return block;
}

// MS ADPCM in blocks of 64 bytes, with the standard coefficients, whose
// samples per block are left 0.
wav::Format MsAdpcmLeftZero() {
  wav::Format f;
  f.tag = 2;
  f.bits = 4;
  f.rate = 22050;
  f.blockAlign = 64;
  f.extra = Raw({32, 0, 0, 0, 7, 0});  // 32 more bytes; 0 samples a block; 7 coefficient pairs
  for (const int c : {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232}) {
    wav::Put(f.extra, static_cast<std::uint16_t>(c), 2);
  }
  return f;
}

// Files SDL's default loader played, whose damage libsndfile on its own does
// not read past (or reads otherwise): each plays as that loader played it.
struct Damaged {
  const char* name;
  Bytes file;
};

class DamagedButPlayed : public ::testing::TestWithParam<Damaged> {};

TEST_P(DamagedButPlayed, PlaysAsSdlsLoaderPlayedIt) {
  const Bytes& file = GetParam().file;
  int rate = 0;
  const std::optional<std::vector<float>> sdl = SdlDecodes(file, rate);
  ASSERT_TRUE(sdl.has_value()) << SDL_GetError();
  const std::optional<Sound> sound = Decode(file, DeviceFormat{rate, 1});
  ASSERT_TRUE(sound.has_value());
  ASSERT_EQ(sound->samples.size(), sdl->size());
  for (std::size_t i = 0; i < sdl->size(); ++i) ASSERT_NEAR(sound->samples[i], (*sdl)[i], 1e-6) << "frame " << i;
}

const Bytes GoodFmt = FmtOf(Pcm(16));

INSTANTIATE_TEST_SUITE_P(
    Sound, DamagedButPlayed,
    ::testing::Values(
        // A file that starts at its form, with no RIFF header.
        Damaged{"NoRiffHeader", [] {
                  const Bytes riff = wav::Riff({wav::Chunk("fmt ", GoodFmt), wav::Chunk("data", GoodPcm())});
                  return Bytes(riff.begin() + 8, riff.end());
                }()},
        // A chunk whose name is not text, stepped over by its size.
        Damaged{"AChunkNamedInBinary",
                wav::Riff({wav::Chunk("fmt ", GoodFmt), wav::Chunk(std::string_view("\xA3\0ST", 4), Bytes(17, 0x55)),
                          wav::Chunk("data", GoodPcm())})},
        // Zeros between two chunks: empty chunks of no name.
        Damaged{"ZerosBetweenChunks",
                wav::Riff({wav::Chunk("fmt ", GoodFmt), Bytes(16, 0), wav::Chunk("data", GoodPcm())})},
        // The first data chunk is the sound; libsndfile takes the last.
        Damaged{"ASecondDataChunk",
                wav::Riff({wav::Chunk("fmt ", GoodFmt), wav::Chunk("data", GoodPcm()),
                           wav::Chunk("data", Bytes(101, 0x40))})},
        // A fmt chunk of an odd size, 17 bytes (a stray byte after the PCM
        // format), padded to an even size before the data chunk.
        Damaged{"AnOddSizedFormatChunk",
                wav::Riff({wav::Chunk("fmt ", [] { Bytes f = GoodFmt; f.push_back(0x5A); return f; }()),
                           wav::Chunk("data", GoodPcm())})},
        // 16-bit stereo in blocks of one sample: the samples one after the other.
        Damaged{"BlocksSmallerThanAFrame",
                wav::File([] { auto f = Pcm(16); f.channels = 2; f.blockAlign = 2; return f; }(), GoodPcm())},
        // MS ADPCM with 0 samples a block: as many as fit (116 of 64 bytes).
        Damaged{"MsAdpcmWithoutItsSamplesPerBlock", [] {
                  Bytes data = MsAdpcmBlock();
                  const Bytes second = MsAdpcmBlock();
                  data.insert(data.end(), second.begin(), second.end());
                  return wav::File(MsAdpcmLeftZero(), data);
                }()},
        // IMA ADPCM with no samples per block in its format: as many as fit
        // (65 of 36 bytes).
        Damaged{"ImaAdpcmWithoutItsSamplesPerBlock", [] {
                  wav::Format f;
                  f.tag = 0x11;
                  f.bits = 4;
                  f.blockAlign = 36;
                  Bytes block(36, 0x35);
                  block[0] = 1000 & 0xFF;
                  block[1] = 1000 >> 8;
                  block[2] = 10;
                  block[3] = 0;
                  return wav::File(f, block);
                }()}),
    testing::CaseName{});

TEST(Sound, NeedsAUsableDeviceFormat) {
  EXPECT_FALSE(Decode(GoodFile(), DeviceFormat{48000, 0}).has_value());
  EXPECT_FALSE(Decode(GoodFile(), DeviceFormat{0, 1}).has_value());
}

// Reading files: only whole regular files, never waiting on anything else.
class SoundFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }
  std::string Path(const char* name) const { return (folder_.path() / name).string(); }

  testing::TemporaryFolder folder_{"sound"};
};

TEST_F(SoundFiles, LoadsARegularFileAsItsBytesDecode) {
  const Bytes bytes = GoodFile();
  const std::optional<Sound> expected = Decode(bytes, Mono48k);
  ASSERT_TRUE(expected.has_value());
  ASSERT_TRUE(wav::Write(Path("a.wav"), bytes));
  std::filesystem::create_symlink("a.wav", Path("link.wav"));
  for (const char* name : {"a.wav", "link.wav"}) {
    const std::optional<Sound> sound = LoadSound(Path(name), Mono48k);
    ASSERT_TRUE(sound.has_value()) << name << ": a symlink to a file is that file";
    ASSERT_EQ(sound->Frames(), expected->Frames()) << name;
    EXPECT_TRUE(std::equal(sound->samples.begin(), sound->samples.end(), expected->samples.begin())) << name;
  }
  const std::optional<SoundFile> file = SoundFile::Open(Path("a.wav"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->Size(), bytes.size());
  ASSERT_TRUE(wav::Write(Path("empty.wav"), {}));
  EXPECT_TRUE(SoundFile::Open(Path("empty.wav")).has_value()) << "an empty file opens";
  EXPECT_FALSE(LoadSound(Path("empty.wav"), Mono48k).has_value()) << "but holds no sound";
}

TEST_F(SoundFiles, OpensNothingButRegularFilesOfASaneSize) {
  std::filesystem::create_directory(Path("folder.wav"));
  ASSERT_EQ(::mkfifo(Path("fifo.wav").c_str(), 0644), 0);
  std::filesystem::create_symlink("nowhere.wav", Path("dangling.wav"));
  std::filesystem::create_symlink("loop.wav", Path("loop.wav"));
  {
    std::filesystem::path big = Path("big.wav");
    wav::Write(big.string(), GoodFile());
    std::filesystem::resize_file(big, MaxSoundFileBytes + 1);  // sparse: costs no disk
  }
  for (const std::string& path : {Path("missing.wav"), Path("folder.wav"), Path("fifo.wav"),
                                  Path("dangling.wav"), Path("loop.wav"), Path("big.wav"),
                                  std::string("/dev/zero"), std::string()}) {
    EXPECT_FALSE(SoundFile::Open(path).has_value()) << "'" << path << "'";
    EXPECT_FALSE(LoadSound(path, Mono48k).has_value()) << "'" << path << "'";
  }
  EXPECT_FALSE(SoundFile::Open(std::string("a\0b", 3)).has_value()) << "a name with a NUL is no path";
}

// A load that is no longer wanted gives up, at whichever step it learns so,
// and gives nothing; one never told to stop gives the sound.
TEST_F(SoundFiles, ALoadGivesUpWhenCancelled) {
  // Resampled, and long enough to be read in several pieces.
  std::vector<std::int16_t> samples(3 * 44100 * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 1000);
  ASSERT_TRUE(wav::Write(Path("long.wav"), wav::Pcm16File(samples, 44100, 2)));
  int asked = 0;
  const std::optional<Sound> whole = LoadSound(Path("long.wav"), Mono48k, [&] { return ++asked < 0; });
  ASSERT_TRUE(whole.has_value());
  ExpectLoopsTheWholeFile(*whole, 3 * 44100, 44100);
  ASSERT_GT(asked, 3) << "asks between its steps";
  for (int after = 0; after < asked; ++after) {
    int calls = 0;
    EXPECT_FALSE(LoadSound(Path("long.wav"), Mono48k, [&] { return calls++ >= after; }).has_value())
        << "cancelled at question " << after;
  }
}

// The bytes this process has read from files so far (/proc/self/io).
std::size_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::size_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A file is read a megabyte at a time, and a load that is no longer wanted
// reads no further.
TEST_F(SoundFiles, ALoadCancelledWhileReadingReadsNoFurther) {
  const std::vector<std::int16_t> samples(3 << 20, 1000);  // 6 MiB
  ASSERT_TRUE(wav::Write(Path("long.wav"), wav::Pcm16File(samples, 48000, 2)));
  if (BytesReadSoFar() == 0) GTEST_SKIP() << "no /proc/self/io here: the kernel does not count this process's reads";
  const std::size_t before = BytesReadSoFar();
  int asked = 0;
  // The first question comes after opening the file, the second after judging its header.
  EXPECT_FALSE(LoadSound(Path("long.wav"), Mono48k, [&] { return ++asked > 1; }).has_value());
  EXPECT_EQ(asked, 2);
  EXPECT_LT(BytesReadSoFar() - before, std::size_t{2} << 20);
}

// The same files, from disk, heard in a process whose address space is
// limited to 1 GiB, as on a machine with little memory and swap, or with
// strict overcommit: a reservation of what the header claims would fail
// there, and the file would play as silence.
TEST_F(SoundFiles, HeadersClaimingMorePlayInALimitedAddressSpace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "AddressSanitizer and ThreadSanitizer reserve terabytes of shadow memory, so no load can "
                  "run under an address-space limit; the plain build runs this test";
#else
  const std::vector<ClaimingMore> files = FilesClaimingMore();
  for (std::size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(wav::Write(Path(std::to_string(i).c_str()), files[i].file));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(60);  // a child that hangs ends, and the test fails
    const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(100);
    int failed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::optional<Sound> sound = LoadSound(Path(std::to_string(i).c_str()), Mono48k);
      double sum = 0;
      for (float s : sound ? sound->samples : std::span<const float>{}) sum += double{s} * s;
      const bool heard = sound && sound->Frames() == 48000 && sum / 48000 > 0.1;
      if (!heard) failed |= 1 << i;
    }
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  ASSERT_NE(WEXITSTATUS(status), 100) << "could not limit the address space";
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(WEXITSTATUS(status) & (1 << i), 0) << files[i].name << ": not heard under a 1 GiB address space";
  }
#endif
}

// A sound is handed to `started` once its first piece is decoded, with
// frames there but not yet whole, sharing its storage with the load, which
// decodes the rest into it: once the load returns, the sound started is
// whole, the same as the sound returned. A short sound is started once. A
// load cancelled after the start leaves the started sound as far as it got,
// never whole (the player plays what is there, and never loops it).
TEST_F(SoundFiles, ALongSoundIsStartedBeforeItIsWhole) {
  std::vector<std::int16_t> samples(30 * 44100 * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 1000);
  ASSERT_TRUE(wav::Write(Path("long.wav"), wav::Pcm16File(samples, 44100, 2)));
  ASSERT_TRUE(wav::Write(Path("short.wav"), GoodFile()));

  std::optional<Sound> started;
  std::uint64_t atStart = 0;
  const std::optional<Sound> whole = LoadSound(Path("long.wav"), Mono48k, {}, [&](Sound s) {
    atStart = s.progress ? s.progress->state.load() : SoundProgress::State(s.Frames(), true);
    started = std::move(s);
  });
  ASSERT_TRUE(whole.has_value());
  ASSERT_TRUE(started.has_value());
  EXPECT_GT(atStart >> 1, 0u) << "frames there";
  EXPECT_LT(atStart >> 1, whole->Frames()) << "not all of them";
  EXPECT_EQ(atStart & 1, 0u) << "not whole";
  ASSERT_TRUE(started->progress);
  EXPECT_EQ(started->progress->state.load(), SoundProgress::State(whole->Frames(), true, whole->loopStart));
  EXPECT_EQ(started->storage.get(), whole->storage.get()) << "one storage";
  EXPECT_GE(started->samples.size(), whole->samples.size()) << "room for the whole sound";
  EXPECT_TRUE(whole->progress == nullptr) << "the sound returned is whole";

  int calls = 0;
  std::optional<Sound> shortStarted;
  const std::optional<Sound> shortSound = LoadSound(Path("short.wav"), Mono48k, {}, [&](Sound s) {
    ++calls;
    shortStarted = std::move(s);
  });
  ASSERT_TRUE(shortSound.has_value());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(!shortStarted->progress ||
              shortStarted->progress->state.load() ==
                  SoundProgress::State(shortSound->Frames(), true, shortSound->loopStart));

  started.reset();
  bool go = true;
  EXPECT_FALSE(LoadSound(Path("long.wav"), Mono48k, [&] { return !go; }, [&](Sound s) {
    started = std::move(s);
    go = false;
  }).has_value());
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->progress->state.load() & 1, 0u) << "cancelled after the start: never whole";
}

// A sound file in memory, read as a load reads a file, that tells a test
// each read and each request to read ahead as it happens.
class WatchedSource final : public SoundSource {
 public:
  explicit WatchedSource(const Bytes& bytes) : bytes_(bytes) {}
  std::function<void(std::size_t at, std::size_t n)> onRead = [](std::size_t, std::size_t) {};
  std::function<void()> onReadAhead = [] {};

  std::size_t Size() const override { return bytes_.Size(); }
  std::size_t ReadAt(std::size_t at, std::uint8_t* to, std::size_t n) override {
    const std::size_t got = bytes_.ReadAt(at, to, n);
    onRead(at, got);
    return got;
  }
  void ReadAhead() override { onReadAhead(); }

 private:
  MemorySource bytes_;
};

// 48 kHz mono 16-bit samples, none of them 0, and no two neighbours alike:
// played at the device's own rate, they are the sound's samples exactly.
std::vector<std::int16_t> NonZeroRamp(std::size_t frames) {
  std::vector<std::int16_t> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) samples[i] = static_cast<std::int16_t>(1 + i % 30000);
  return samples;
}

// What a started sound's progress claims is there, is there: at every read
// of the file after the start (the render thread may look at any moment),
// the frames the progress counts hold the file's samples, never storage the
// decoder has yet to write (which the render thread would play as noise).
TEST(Sound, ProgressNeverClaimsFramesNotYetWritten) {
  const std::vector<std::int16_t> samples = NonZeroRamp(5 * 48000);
  const Bytes file = wav::Pcm16File(samples);
  WatchedSource source(file);
  std::optional<Sound> started;
  int checks = 0, wrong = 0;
  const auto check = [&] {
    const std::size_t frames = started->progress->state.load(std::memory_order_acquire) >> 1;
    ++checks;
    if (frames > started->Frames()) {
      ++wrong;
      return;
    }
    // The last frames claimed, where a claim past the storage written shows.
    for (std::size_t i = frames - std::min<std::size_t>(frames, 256); i < frames; ++i) {
      if (started->samples[i] != samples[i] / 32768.0f) ++wrong;
    }
  };
  source.onRead = [&](std::size_t, std::size_t) {
    if (started) check();
  };
  const std::optional<Sound> whole = LoadSound(source, Mono48k, {}, [&](Sound s) {
    started = std::move(s);
    ASSERT_TRUE(started->progress);
    check();
  });
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->Frames(), samples.size());
  EXPECT_GT(checks, 4) << "looked at the progress between pieces";
  EXPECT_EQ(wrong, 0) << "frames claimed before they were written";
}

// The file is read ahead of its decoding once its sound has started, never
// before: until the start, the note waits for every byte read, so only the
// header and the first piece are read (a fraction of the 10 MB file), and
// the source is not told to read ahead; from the start on, it is told so
// again and again, until the file's end has been read.
TEST(Sound, AFileIsReadAheadOnlyOnceItsSoundHasStarted) {
  const Bytes file = wav::Pcm16File(NonZeroRamp(60 * 48000), 48000, 2);
  WatchedSource source(file);
  bool started = false;
  std::size_t readBeforeStart = 0, aheadBeforeStart = 0, aheadAfterStart = 0, furthest = 0,
              furthestAtLastAhead = 0;
  source.onRead = [&](std::size_t at, std::size_t n) {
    if (!started) readBeforeStart += n;
    furthest = std::max(furthest, at + n);
  };
  source.onReadAhead = [&] {
    ++(started ? aheadAfterStart : aheadBeforeStart);
    furthestAtLastAhead = furthest;
  };
  ASSERT_TRUE(LoadSound(source, Mono48k, {}, [&](const Sound&) { started = true; }).has_value());
  ASSERT_TRUE(started);
  EXPECT_EQ(aheadBeforeStart, 0u) << "read ahead before the sound started";
  EXPECT_LT(readBeforeStart, std::size_t{512} << 10) << "read before the sound started, of " << file.size();
  EXPECT_GT(aheadAfterStart, 10u) << "told to read ahead as the decoding goes";
  EXPECT_GT(furthestAtLastAhead, file.size() * 9 / 10) << "told to read ahead until the file is nearly read";
}

// A file saved anew while its sound loads (written beside it and renamed
// over it, as editors save) plays as it was when its note was asked for.
TEST_F(SoundFiles, AFileReplacedWhileItLoadsPlaysAsItWasAskedFor) {
  const std::vector<std::int16_t> samples = NonZeroRamp(20 * 48000);
  const Bytes file = wav::Pcm16File(samples);
  ASSERT_TRUE(wav::Write(Path("note.wav"), file));
  const std::optional<Sound> sound = LoadSound(Path("note.wav"), Mono48k, {}, [&](const Sound&) {
    ASSERT_TRUE(wav::Write(Path("saved.wav"), wav::Pcm16File(std::vector<std::int16_t>(1000, -5))));
    std::filesystem::rename(Path("saved.wav"), Path("note.wav"));
  });
  ASSERT_TRUE(sound.has_value());
  ASSERT_EQ(sound->Frames(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(sound->samples[i], samples[i] / 32768.0f) << "frame " << i;
}

// The piece that holds a sound's last frames makes it whole as it tells
// them: a sound handed over never stands with all its frames there but not
// yet whole, where the player would wait in silence at the end of its loop
// for the loader to look once more. A sound of one piece is started whole; a
// longer one is whole with its last piece, whether its header's frames end
// it or the file ends early (it shrinks while it decodes: the test cuts it
// at the first look between pieces). `cancelled` is asked between pieces,
// so it sees every progress the player could find the sound in there.
TEST_F(SoundFiles, TheLastPieceMakesTheSoundWhole) {
  constexpr std::size_t Long = 10 * 48000;
  constexpr std::size_t Cut = 3 * 48000;
  const std::vector<std::int16_t> tenSeconds(Long, 1000);
  const struct {
    const char* name;
    Bytes file;
    std::size_t frames;  // the sound's frames, once whole
    bool onePiece;
    bool shrinks;
  } cases[] = {
      {"one piece", GoodFile(), 64, true, false},
      {"several pieces", wav::Pcm16File(tenSeconds), Long, false, false},
      {"shrinks while it decodes", wav::Pcm16File(tenSeconds), Cut, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("sound.wav");
    ASSERT_TRUE(wav::Write(path, c.file));
    std::optional<Sound> started;
    std::uint64_t atStart = 0;
    std::vector<std::uint64_t> between;  // the progress at each look between pieces, once started
    const auto look = [&] {
      if (!started) return false;
      between.push_back(started->progress ? started->progress->state.load() : SoundProgress::State(started->Frames(), true));
      if (c.shrinks && between.size() == 1) std::filesystem::resize_file(path, 44 + 2 * Cut);
      return false;
    };
    const std::optional<Sound> whole = LoadSound(path, Mono48k, look, [&](Sound s) {
      atStart = s.progress ? s.progress->state.load() : SoundProgress::State(s.Frames(), true);
      started = std::move(s);
    });
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->Frames(), c.frames);
    if (c.onePiece) {
      EXPECT_EQ(atStart, SoundProgress::State(c.frames, true)) << "started whole";
    } else {
      EXPECT_FALSE(between.empty()) << "started before it was whole";
    }
    for (const std::uint64_t state : between) {
      EXPECT_FALSE(SoundProgress::Whole(state)) << "whole only once the load ends";
      EXPECT_LT(SoundProgress::Frames(state), c.frames) << "every frame there, but not yet whole";
    }
  }
}

// A file of exactly the largest size the player opens plays, whole: 16-bit
// stereo at 48 kHz, 5.8 minutes (one byte more is refused when opened).
TEST_F(SoundFiles, AFileOfExactlyTheLargestSizePlays) {
  constexpr std::size_t Header = 44;
  const std::size_t frames = (MaxSoundFileBytes - Header) / 4;
  Bytes data(frames * 4);
  for (std::size_t i = 0; i < frames; ++i) data[i * 4 + 1] = static_cast<std::uint8_t>(i % 64);  // a ramp, left
  wav::Format f = Pcm(16);
  f.channels = 2;
  Bytes file = wav::File(f, data);
  ASSERT_EQ(file.size(), MaxSoundFileBytes);
  ASSERT_TRUE(wav::Write(Path("largest.wav"), file));
  const std::optional<Sound> sound = LoadSound(Path("largest.wav"), Mono48k);
  ASSERT_TRUE(sound.has_value());
  ASSERT_EQ(sound->Frames(), frames);
  for (const std::size_t i : {std::size_t{0}, std::size_t{63}, frames / 2, frames - 1}) {
    EXPECT_EQ(sound->samples[i], static_cast<float>((i % 64) * 256) / 32768 / 2) << "frame " << i;
  }
}

// A file that shrinks after it was opened and its header judged (rewritten
// by an editor meanwhile) plays what was read: its first frames, exactly,
// and never bytes the file no longer held.
TEST_F(SoundFiles, AFileThatShrinksWhileItLoadsPlaysWhatWasRead) {
  std::vector<std::int16_t> samples(48000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 2000 - 1000);
  const Bytes file = wav::Pcm16File(samples);
  constexpr std::size_t Kept = 1000;  // frames left in the file
  ASSERT_TRUE(wav::Write(Path("shrinks.wav"), file));
  int asked = 0;
  // The second question comes once the header is judged, before the data is read.
  const std::optional<Sound> sound = LoadSound(Path("shrinks.wav"), Mono48k, [&] {
    if (++asked == 2) std::filesystem::resize_file(Path("shrinks.wav"), 44 + 2 * Kept);
    return false;
  });
  ASSERT_GE(asked, 2);
  ASSERT_TRUE(sound.has_value());
  ASSERT_EQ(sound->Frames(), Kept);
  for (std::size_t i = 0; i < Kept; ++i) ASSERT_EQ(sound->samples[i], samples[i] / 32768.0f) << "frame " << i;
}

// A sound past the budget is refused from its header: loading it reads
// about its header, not its data (12 minutes of IMA ADPCM, 14 MiB).
TEST_F(SoundFiles, ASoundOverTheBudgetCostsOnlyItsHeader) {
  const Bytes over = ImaAdpcmRecording(12 * 60);
  ASSERT_TRUE(wav::Write(Path("over.wav"), over));
  if (BytesReadSoFar() == 0) GTEST_SKIP() << "no /proc/self/io here: the kernel does not count this process's reads";
  std::size_t before = BytesReadSoFar();
  EXPECT_FALSE(LoadSound(Path("over.wav"), Mono48k).has_value());
  EXPECT_LT(BytesReadSoFar() - before, std::size_t{64} << 10);
  // What the count sees of a file that plays: all of it.
  const Bytes playable = ImaAdpcmRecording(10);
  ASSERT_TRUE(wav::Write(Path("ten-seconds.wav"), playable));
  before = BytesReadSoFar();
  EXPECT_TRUE(LoadSound(Path("ten-seconds.wav"), Mono48k).has_value());
  EXPECT_GE(BytesReadSoFar() - before, playable.size());
}

// Files as users have them, in every kind of WAV the player plays, each
// decoded by the player at its own rate and compared sample by sample with
// an independent decode: sox's, of the files sox writes, and the samples
// written, of those made here (sox reads neither 12- nor 20-bit PCM). Each
// must also play through LoadSound at the player's rate. Where SDL's loader
// (the player's decoder before) plays a file too, it must decode the same.
struct RealWorld {
  const char* name;
  // The sox options that turn the source (see below) into this file; empty
  // for a file made here by `make`.
  std::string sox;
  const char* source = "stereo";   // "stereo": 0.25 s at 44.1 kHz; "ten": 10 channels at 48 kHz
  double tolerance = 1e-6;         // per sample, full scale 1
  std::function<Bytes()> make = {};
  std::vector<float> expected = {};  // mono, at the file's rate, for files made here
  // Changes the file sox wrote: a header left unfinished or lying (sox
  // decodes the file as it wrote it: the frames it holds), a file cut short
  // (sox decodes what is left).
  std::function<void(Bytes&)> change = {};
  bool cut = false;
  // Frames a codec decodes a block at a time: the player drops a last block
  // that the file holds only in part, as SDL's loader did, where sox decodes
  // the frames that are there; the player may give up to this many fewer.
  std::size_t block = 0;
};

class RealWorldFiles : public SoundFiles, public ::testing::WithParamInterface<RealWorld> {
 protected:
  // Runs a shell command; true if it succeeded.
  static bool Run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }
  static std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
      ::pclose(p);
    }
    return out;
  }
  static Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_P(RealWorldFiles, DecodeAsAnIndependentDecoderDoes) {
  const RealWorld& c = GetParam();
  const std::string file = Path("file.wav");
  std::vector<float> expected = c.expected;
  int rate = 0;
  Bytes bytes;
  if (c.make) {
    bytes = c.make();
    rate = static_cast<int>(bytes[24] | bytes[25] << 8 | bytes[26] << 16);
  } else {
    if (!Run("command -v sox >/dev/null")) GTEST_SKIP() << "sox is not installed (scripts/install-deps.sh test)";
    const std::string source = Path("source.wav");
    const std::string synth = std::string(c.source) == "ten"
                                  ? "-r 48000 -c 10 " + source + " synth 0.25 sine 300 sine 410 sine 520 sine 630 "
                                    "sine 740 sine 850 sine 960 sine 1070 sine 1180 sine 1290 gain -12"
                                  : "-r 44100 -c 2 " + source + " synth 0.25 sine 440 sine 660 gain -3";
    ASSERT_TRUE(Run("sox -n " + synth));
    ASSERT_TRUE(Run("sox " + source + " " + c.sox + " " + file)) << c.sox;
    bytes = ReadAll(file);
    if (c.change && c.cut) {
      c.change(bytes);
      ASSERT_TRUE(wav::Write(file, bytes));
    }
    // sox's decode: 32-bit float in the file's channels, at its rate.
    rate = std::atoi(Output("soxi -r " + file).c_str());
    const int channels = std::atoi(Output("soxi -c " + file).c_str());
    ASSERT_GT(rate, 0);
    ASSERT_GT(channels, 0);
    ASSERT_TRUE(Run("sox " + file + " -t f32 " + Path("reference.f32")));
    const Bytes raw = ReadAll(Path("reference.f32"));
    std::vector<float> all(raw.size() / sizeof(float));
    std::memcpy(all.data(), raw.data(), all.size() * sizeof(float));
    for (std::size_t i = 0; i + static_cast<std::size_t>(channels) <= all.size(); i += static_cast<std::size_t>(channels)) {
      double sum = 0;
      for (int ch = 0; ch < channels; ++ch) sum += all[i + static_cast<std::size_t>(ch)];
      expected.push_back(static_cast<float>(sum / channels));
    }
    if (c.change && !c.cut) c.change(bytes);
  }
  ASSERT_FALSE(expected.empty());
  const std::optional<Sound> sound = Decode(bytes, DeviceFormat{rate, 1});
  ASSERT_TRUE(sound.has_value()) << c.name << " does not decode";
  ASSERT_LE(sound->Frames(), expected.size());
  ASSERT_GE(sound->Frames() + c.block, expected.size());
  for (std::size_t i = 0; i < sound->Frames(); ++i) {
    ASSERT_NEAR(sound->samples[i], expected[i], c.tolerance) << "frame " << i;
  }
  ASSERT_TRUE(wav::Write(file, bytes));
  const std::optional<Sound> played = LoadSound(file, Mono48k);
  ASSERT_TRUE(played.has_value()) << "does not play";
  ExpectLoopsTheWholeFile(*played, static_cast<double>(sound->Frames()), rate);

  int sdlRate = 0;
  if (const std::optional<std::vector<float>> sdl = SdlDecodes(bytes, sdlRate)) {
    ASSERT_EQ(sound->Frames(), sdl->size()) << "as SDL's loader decodes it";
    EXPECT_GT(Correlation(sound->samples, *sdl), 0.9999)
        << "as SDL's loader decodes it";
  }
}

// 12-bit PCM in 16-bit containers and 20-bit in 24-bit ones, mono at
// 44.1 kHz: a sine whose samples are known exactly.
RealWorld HandMadePcm(const char* name, std::uint16_t bits) {
  const std::uint16_t container = bits <= 16 ? 16 : 24;
  Bytes data;
  std::vector<float> expected;
  for (int i = 0; i < 1000; ++i) {
    const auto v = static_cast<std::int32_t>(std::lround(std::sin(i / 10.0) * ((1 << (bits - 1)) - 1)));
    const std::int32_t stored = v * (1 << (container - bits));  // the valid bits on top
    wav::Put(data, static_cast<std::uint32_t>(stored), container / 8);
    expected.push_back(static_cast<float>(stored) / static_cast<float>(1 << (container - 1)));
  }
  wav::Format f = Pcm(bits);
  f.rate = 44100;
  f.blockAlign = container / 8;
  return RealWorld{name, "", "", 1e-6, [f, data] { return wav::File(f, data); }, expected};
}

// WAVE_FORMAT_EXTENSIBLE with the ambisonic B-format GUID: 4 channels of
// 16-bit PCM at 48 kHz.
RealWorld AmbisonicBFormat() {
  Bytes data;
  std::vector<float> expected;
  for (int i = 0; i < 1000; ++i) {
    double sum = 0;
    for (int ch = 0; ch < 4; ++ch) {
      const auto v = static_cast<std::int16_t>(std::lround(8000 * std::sin(i / (10.0 + ch))));
      wav::Put(data, static_cast<std::uint16_t>(v), 2);
      sum += v / 32768.0;
    }
    expected.push_back(static_cast<float>(sum / 4));
  }
  wav::Format f = Pcm(16, 0xFFFE);
  f.channels = 4;
  // cbSize 22, 16 valid bits, no channel mask, then the GUID
  // 00000001-0721-11D3-8644-C8C1CA000000.
  f.extra = Raw({22, 0, 16, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0, 0, 0});
  return RealWorld{"WavexAmbisonicBFormat", "", "", 1e-6, [f, data] { return wav::File(f, data); }, expected};
}

INSTANTIATE_TEST_SUITE_P(
    Sound, RealWorldFiles,
    ::testing::Values(
        RealWorld{"Pcm8", "-b 8"},
        RealWorld{"Pcm16", "-b 16"},
        RealWorld{"WavexPcm24", "-b 24"},
        RealWorld{"WavexPcm32", "-e signed -b 32"},
        RealWorld{"Float32", "-e floating-point -b 32"},
        RealWorld{"Float64", "-e floating-point -b 64"},
        RealWorld{"RifxPcm16", "-B -b 16"},
        RealWorld{"RifxPcm24", "-B -b 24 -t wavpcm"},
        RealWorld{"RifxPcm32", "-B -e signed -b 32 -t wavpcm"},
        RealWorld{"RifxFloat32", "-B -e floating-point -b 32"},
        RealWorld{"TenChannelsWavexPcm16", "-b 16", "ten"},
        RealWorld{"TenChannelsWavexFloat32", "-e floating-point -b 32", "ten"},
        RealWorld{"Gsm610", "-r 8000 -c 1 -e gsm-full-rate", "stereo", 1e-4, {}, {}, {}, false, 320},
        RealWorld{"ImaAdpcm", "-e ima-adpcm", "stereo", 1e-4},
        RealWorld{"MsAdpcm", "-e ms-adpcm", "stereo", 1e-4},
        RealWorld{"ALaw", "-e a-law"},
        RealWorld{"MuLaw", "-e u-law"},
        HandMadePcm("Pcm12", 12),
        HandMadePcm("Pcm20", 20),
        AmbisonicBFormat(),
        // A recorder writing to a pipe cannot go back to fill in the sizes.
        // (sox's 16-bit mono file keeps the RIFF chunk's size at 4, the data
        // chunk's at 40.)
        RealWorld{"PipeSizesAtMaximum", "-b 16 -c 1", "stereo", 1e-6, {}, {},
                  [](Bytes& b) { SetLe32(b, 4, 0xFFFFFFFF), SetLe32(b, 40, 0xFFFFFFFF); }},
        RealWorld{"UnfinishedHeader", "-b 16 -c 1", "stereo", 1e-6, {}, {},
                  [](Bytes& b) { SetLe32(b, 4, 8), SetLe32(b, 40, 0); }},
        // Cut short: inside a frame of 24-bit stereo, inside a block of ADPCM.
        RealWorld{"CutInsideAFrame", "-b 24", "stereo", 1e-6, {}, {}, [](Bytes& b) { b.resize(b.size() - 1000); },
                  true},
        RealWorld{"CutInsideAnAdpcmBlock", "-e ima-adpcm", "stereo", 1e-4, {}, {},
                  [](Bytes& b) { b.resize(b.size() - 1000); }, true, 505},
        RealWorld{"HeaderClaimsMore", "-b 16 -c 1", "stereo", 1e-6, {}, {},
                  [](Bytes& b) { SetLe32(b, 4, 1u << 30), SetLe32(b, 40, 1u << 30); }}),
    testing::CaseName{});

}  // namespace
}  // namespace tavlinor
