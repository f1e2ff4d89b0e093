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
#include <memory>
#include <numbers>
#include <numeric>
#include <string>

#include "wav_bytes.h"
#include "temporary_folder.h"
#include "named_cases.h"

namespace tavlinor {
namespace {

using testing::PrintTo;

using Bytes = std::vector<std::uint8_t>;
constexpr DeviceFormat Mono48k{48000, 1};

// DecodeSound on a copy of `file`, which it may change (it clamps the sizes
// in a header to the bytes there are).
std::optional<Sound> Decode(Bytes file, const DeviceFormat& device, std::size_t pieceBytes = ConversionPieceBytes) {
  return DecodeSound(file, device, pieceBytes);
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
  const std::optional<WaveHeader> header = ReadWaveHeader(c.file);
  ASSERT_TRUE(header.has_value()) << "the header is read before decoding";
  EXPECT_GE(header->frames, sound->Frames()) << "the header's frames bound what decodes";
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
  EXPECT_NEAR(static_cast<double>(sound->Frames()), 4800.0, 2.0);
  float peak = 0;
  for (float s : sound->samples) {
    ASSERT_TRUE(std::isfinite(s));
    peak = std::max(peak, std::abs(s));
  }
  EXPECT_NEAR(peak, 0.5f, 0.03f);
}

// Every recording of up to ten minutes that passes the file limit fits the
// memory budget, whatever its format, both as SDL decodes it and once
// converted; the file's size is worked out here too,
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
  // SDL decodes ADPCM to 16-bit samples and 24-bit ones to 32 bits.
  const int decodedBits = r.bitsPerSample == 4 ? 16 : r.bitsPerSample == 24 ? 32 : r.bitsPerSample;
  EXPECT_LE(frames * static_cast<std::size_t>(r.channels * decodedBits / 8), MaxSoundBytes) << "as SDL decodes it";
}

INSTANTIATE_TEST_SUITE_P(
    Sound, TenMinutes,
    ::testing::Values(Recording{"Pcm16Mono48k", 48000, 1, 16}, Recording{"Pcm16Stereo22k", 22050, 2, 16},
                      Recording{"Pcm8Stereo44k", 44100, 2, 8}, Recording{"Pcm8Mono96k", 96000, 1, 8},
                      Recording{"Pcm24Mono32k", 32000, 1, 24}, Recording{"Pcm8Mono8k", 8000, 1, 8},
                      Recording{"ImaAdpcmStereo48k", 48000, 2, 4}),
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
      EXPECT_NEAR(static_cast<double>(sound->Frames()), 100.0 * 48000 / c.rate, 2.0) << c.rate << " Hz";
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

// The largest block SDL allocates while one of these lives (SDL decodes a
// file into blocks of its own).
class SdlAllocations {
 public:
  SdlAllocations() {
    SDL_GetMemoryFunctions(&malloc_, &calloc_, &realloc_, &free_);
    largest_ = 0;
    SDL_SetMemoryFunctions(Malloc, Calloc, Realloc, free_);
  }
  ~SdlAllocations() { SDL_SetMemoryFunctions(malloc_, calloc_, realloc_, free_); }
  SdlAllocations(const SdlAllocations&) = delete;
  SdlAllocations& operator=(const SdlAllocations&) = delete;
  std::size_t Largest() const { return largest_; }

 private:
  static void Note(std::size_t bytes) {
    std::size_t seen = largest_.load();
    while (bytes > seen && !largest_.compare_exchange_weak(seen, bytes)) {
    }
  }
  static void* SDLCALL Malloc(std::size_t size) { return Note(size), malloc_(size); }
  static void* SDLCALL Calloc(std::size_t n, std::size_t size) { return Note(n * size), calloc_(n, size); }
  static void* SDLCALL Realloc(void* block, std::size_t size) { return Note(size), realloc_(block, size); }

  static inline SDL_malloc_func malloc_;
  static inline SDL_calloc_func calloc_;
  static inline SDL_realloc_func realloc_;
  static inline SDL_free_func free_;
  static inline std::atomic<std::size_t> largest_;
};

// A sound over the budget is refused from its header, before SDL decodes a
// byte of it: SDL would first hold the whole data chunk, then what it
// decodes to, four times as much.
TEST(Sound, ASoundOverTheBudgetIsRefusedBeforeSdlDecodesIt) {
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"12 minutes, mono: past the budget once converted", ImaAdpcmRecording(12 * 60)},
      {"4 minutes in 6 channels: past the budget as SDL decodes it", ImaAdpcmRecording(4 * 60, 6)},
  };
  for (const auto& c : cases) {
    SdlAllocations allocations;
    EXPECT_FALSE(Decode(c.file, Mono48k).has_value()) << c.what;
    EXPECT_LT(allocations.Largest(), std::size_t{1} << 20) << c.what << ": SDL decoded it";
  }
  // What the watch sees of a file that plays: SDL holds its data, and more.
  const Bytes playable = ImaAdpcmRecording(10);
  SdlAllocations allocations;
  ASSERT_TRUE(Decode(playable, Mono48k).has_value());
  EXPECT_GT(allocations.Largest(), playable.size());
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

// Decoding clamps the RIFF and data sizes of such a header to the bytes
// there are, and changes nothing else; a header that tells the truth stays
// as it is.
TEST(Sound, ClampsTheClaimedSizesToTheBytesHeld) {
  constexpr std::size_t DataAt = 44;  // where wav::File's samples start
  for (const ClaimingMore& c : FilesClaimingMore()) {
    Bytes file = c.file;
    ASSERT_TRUE(DecodeSound(file, Mono48k).has_value()) << c.name;
    Bytes expected = c.file;
    for (const auto& [at, size] : {std::pair{4u, file.size() - 8}, std::pair{40u, file.size() - DataAt}}) {
      for (std::size_t i = 0; i < 4; ++i) expected[at + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    EXPECT_EQ(file, expected) << c.name;
  }
  const Bytes good = GoodFile();
  Bytes file = good;
  ASSERT_TRUE(DecodeSound(file, Mono48k).has_value());
  EXPECT_EQ(file, good);
}

// SDL reserves the size a data chunk claims before reading it; the loader
// clamps that size to the bytes there are first, so SDL takes no block larger
// than the file, whatever its header says (SDL decodes 16-bit samples in
// place).
TEST(Sound, AHeaderClaimingMoreCostsNoMoreThanTheFile) {
  for (const ClaimingMore& c : FilesClaimingMore()) {
    SdlAllocations allocations;
    ExpectTheSecondItHolds(Decode(c.file, Mono48k), c.name);
    EXPECT_LE(allocations.Largest(), c.file.size()) << c.name;
  }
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

// The whole sound converted by one SDL_AudioCVT, the way SDL's documentation
// shows it.
std::optional<std::vector<float>> ConvertedAtOnce(const Bytes& file, const DeviceFormat& device) {
  SDL_AudioSpec spec{};
  Uint8* decoded = nullptr;
  Uint32 length = 0;
  if (SDL_LoadWAV_RW(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())), 1, &spec, &decoded,
                     &length) == nullptr) {
    return std::nullopt;
  }
  SDL_AudioCVT cvt{};
  std::vector<Uint8> work;
  if (SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_F32SYS,
                        static_cast<Uint8>(device.channels), device.frequency) >= 0) {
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

// A sound is converted a piece at a time, as a resampler that keeps no state
// between calls allows; the pieces join into exactly what one conversion of
// the whole gives, at every rate (with a long step between exact seams, or
// a short one), in every sample format and channel count, several pieces
// long, whatever the pieces' size.
TEST(Sound, ConvertsInPiecesExactlyAsAtOnce) {
  const SampleFormat formats[] = {{"u8", 1, 8}, {"s16", 1, 16}, {"s24", 1, 24}, {"s32", 1, 32}, {"f32", 3, 32}};
  const int rates[] = {8000, 11025, 22050, 44100, 48000, 96000, MinSoundRate, 7999, 37800, 44101};
  for (const int rate : rates) {
    const auto step = static_cast<std::size_t>(rate / std::gcd(rate, Mono48k.frequency));
    const std::size_t frames = std::max<std::size_t>(static_cast<std::size_t>(rate) / 4, 3 * step + step / 2) + 7;
    for (const SampleFormat& format : formats) {
      for (const std::uint16_t channels : std::initializer_list<std::uint16_t>{1, 2, 6}) {
        const Bytes file = TestSignal(rate, format, channels, frames);
        const std::optional<std::vector<float>> whole = ConvertedAtOnce(file, Mono48k);
        ASSERT_TRUE(whole.has_value()) << SDL_GetError();
        for (const std::size_t pieceBytes : {std::size_t{4096}, std::size_t{65536}, ConversionPieceBytes}) {
          const std::optional<Sound> sound = Decode(file, Mono48k, pieceBytes);
          const std::string what = std::to_string(rate) + " Hz " + format.name + " " + std::to_string(channels) +
                                   " channels, pieces of " + std::to_string(pieceBytes) + " bytes";
          ASSERT_TRUE(sound.has_value()) << what;
          ASSERT_EQ(sound->samples.size(), whole->size()) << what;
          EXPECT_EQ(std::memcmp(sound->samples.data(), whole->data(), whole->size() * sizeof(float)), 0) << what;
        }
      }
    }
  }
}

Bytes GoodPcm() {
  std::vector<std::int16_t> samples(64);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(100 * (i + 1));
  return wav::Pcm16(samples);
}

Bytes GoodFile() { return wav::File(Pcm(16), GoodPcm()); }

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
  const std::optional<WaveHeader> header = ReadWaveHeader(GetParam().file);
  ASSERT_TRUE(header.has_value());
  EXPECT_GE(header->frames, sound->Frames());
  ASSERT_EQ(sound->Frames(), expected->Frames());
  EXPECT_TRUE(std::equal(sound->samples.begin(), sound->samples.end(), expected->samples.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Sound, Accepting,
    ::testing::Values(
        OddButGood{"SizesLeftAtTheMaximum", wav::AsStreamed(GoodFile())},
        OddButGood{"DataClaimsAFewBytesMore", wav::File(Pcm(16), GoodPcm(), 128 + 6)},
        OddButGood{"DataClaimsFarMore", wav::File(Pcm(16), GoodPcm(), 1u << 30)}),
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
        BadBytes{"UndecodableFormatTag", wav::File(Pcm(16, 0x1234), Bytes(64, 1))},
        BadBytes{"UnsupportedSampleSize", wav::File(Pcm(12), Bytes(64, 1))},
        BadBytes{"NoChannels", [] { auto f = Pcm(16); f.channels = 0; return wav::File(f, Bytes(64, 1)); }()},
        BadBytes{"NoSampleRate", [] { auto f = Pcm(16); f.rate = 0; return wav::File(f, Bytes(64, 1)); }()},
        BadBytes{"MoreChannelsThanConvertible",
                 [] { auto f = Pcm(16); f.channels = 9; return wav::File(f, Bytes(9 * 2 * 4, 1)); }()},
        BadBytes{"ClaimsOneHertz", wav::File([] { auto f = Pcm(16); f.rate = 1; return f; }(), Bytes(64, 1))},
        BadBytes{"NoFrames", wav::File(Pcm(16), Bytes{})},
        BadBytes{"LessThanOneFrame", wav::File(Pcm(16), Bytes{7})}),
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
  EXPECT_NEAR(static_cast<double>(whole->Frames()), 3.0 * 48000, 2.0);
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
  // The first question comes after opening the file, the second after its first piece.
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

}  // namespace
}  // namespace tavlinor
