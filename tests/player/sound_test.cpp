// From file bytes to a sound in the device's format, and reading the files.
#include "sound.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>

#include "wav_bytes.h"

namespace tavlinor {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr DeviceFormat Mono48k{48000, 1};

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
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, GivesEveryFrameInTheDeviceFormat) {
  const DecodeCase& c = GetParam();
  const std::optional<Sound> sound = DecodeSound(c.file, c.device);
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
    [](const auto& test) { return std::string(test.param.name); });

TEST(Sound, IsResampledWholeToTheDeviceRate) {
  // 0.1 s of a 1 kHz sine at 44.1 kHz becomes 0.1 s at 48 kHz, tail included.
  std::vector<std::int16_t> samples(4410);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(16384 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 44100.0));
  const std::optional<Sound> sound = DecodeSound(wav::Pcm16File(samples, 44100), Mono48k);
  ASSERT_TRUE(sound.has_value());
  EXPECT_NEAR(static_cast<double>(sound->Frames()), 4800.0, 2.0);
  float peak = 0;
  for (float s : sound->samples) {
    ASSERT_TRUE(std::isfinite(s));
    peak = std::max(peak, std::abs(s));
  }
  EXPECT_NEAR(peak, 0.5f, 0.03f);
}

TEST(Sound, IsRefusedWhenLongerThanTheLimit) {
  // A tiny file at a very low rate is a very long sound: one second more than
  // the limit is refused before any conversion, the limit itself plays.
  for (std::uint32_t rate : {1u, 100u}) {
    const std::vector<std::int16_t> atLimit(MaxSoundSeconds * rate, 1000);
    const std::vector<std::int16_t> over(atLimit.size() + rate, 1000);
    const std::optional<Sound> sound = DecodeSound(wav::Pcm16File(atLimit, rate), Mono48k);
    ASSERT_TRUE(sound.has_value()) << rate << " Hz";
    EXPECT_NEAR(static_cast<double>(sound->Frames()), MaxSoundSeconds * 48000.0, 48000.0 / rate);
    EXPECT_FALSE(DecodeSound(wav::Pcm16File(over, rate), Mono48k).has_value()) << rate << " Hz";
  }
}

Bytes GoodFile() {
  std::vector<std::int16_t> samples(64);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(100 * (i + 1));
  return wav::Pcm16File(samples);
}

TEST(Sound, EveryTruncationOfAFileIsRejected) {
  const Bytes whole = GoodFile();
  ASSERT_TRUE(DecodeSound(whole, Mono48k).has_value());
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const std::span<const std::uint8_t> cut(whole.data(), size);
    EXPECT_FALSE(DecodeSound(cut, Mono48k).has_value())
        << "cut to " << size << " bytes (" << (size < 44 ? "inside the header" : "inside the data") << ")";
  }
}

struct BadBytes {
  const char* name;
  Bytes file;
};
void PrintTo(const BadBytes& c, std::ostream* os) { *os << c.name; }

class Rejecting : public ::testing::TestWithParam<BadBytes> {};

TEST_P(Rejecting, GivesNoSound) { EXPECT_FALSE(DecodeSound(GetParam().file, Mono48k).has_value()); }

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
        BadBytes{"ClaimsFarMoreDataThanPresent", wav::File(Pcm(16), Bytes(64, 1), 1u << 30)},
        BadBytes{"NoFrames", wav::File(Pcm(16), Bytes{})},
        BadBytes{"LessThanOneFrame", wav::File(Pcm(16), Bytes{7})}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Sound, NeedsAUsableDeviceFormat) {
  EXPECT_FALSE(DecodeSound(GoodFile(), DeviceFormat{48000, 0}).has_value());
  EXPECT_FALSE(DecodeSound(GoodFile(), DeviceFormat{0, 1}).has_value());
}

// Reading files: only whole regular files, never waiting on anything else.
class SoundFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavlinor-sound-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(SoundFiles, ReadsARegularFileWhole) {
  const Bytes bytes = GoodFile();
  ASSERT_TRUE(wav::Write(Path("a.wav"), bytes));
  EXPECT_EQ(ReadSoundFile(Path("a.wav")), bytes);
  std::filesystem::create_symlink("a.wav", Path("link.wav"));
  EXPECT_EQ(ReadSoundFile(Path("link.wav")), bytes) << "a symlink to a file is that file";
  ASSERT_TRUE(wav::Write(Path("empty.wav"), {}));
  EXPECT_EQ(ReadSoundFile(Path("empty.wav")), Bytes{});
}

TEST_F(SoundFiles, ReadsNothingButRegularFilesOfASaneSize) {
  std::filesystem::create_directory(Path("folder.wav"));
  ASSERT_EQ(::mkfifo(Path("fifo.wav").c_str(), 0644), 0);
  std::filesystem::create_symlink("nowhere.wav", Path("dangling.wav"));
  std::filesystem::create_symlink("loop.wav", Path("loop.wav"));
  {
    std::filesystem::path big = Path("big.wav");
    wav::Write(big.string(), {});
    std::filesystem::resize_file(big, MaxSoundFileBytes + 1);  // sparse: costs no disk
  }
  for (const std::string& path : {Path("missing.wav"), Path("folder.wav"), Path("fifo.wav"),
                                  Path("dangling.wav"), Path("loop.wav"), Path("big.wav"),
                                  std::string("/dev/zero"), std::string()}) {
    EXPECT_FALSE(ReadSoundFile(path).has_value()) << "'" << path << "'";
  }
  EXPECT_FALSE(ReadSoundFile(std::string("a\0b", 3)).has_value()) << "a name with a NUL is no path";
}

}  // namespace
}  // namespace tavlinor
