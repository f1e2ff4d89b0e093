// Finding a WAV file's fmt and data chunks the way SDL's loader found them.
#include "wav_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "named_cases.h"
#include "wav_bytes.h"

namespace tavlinor {
namespace {

using testing::PrintTo;
using Bytes = std::vector<std::uint8_t>;

// A chunk of `bytes` bytes (of 0x11), claiming `claimed` if given.
Bytes Chunk(std::string_view name, std::size_t bytes, std::optional<std::uint32_t> claimed = {}) {
  return wav::Chunk(name, Bytes(bytes, 0x11), claimed);
}

std::optional<WavLayout> Find(const Bytes& file, RiffSize riffSize = RiffSize::Bounds) {
  MemorySource source(file);
  return FindWavChunks(source, riffSize);
}

// A file with no RIFF header, `count` empty chunks of no name (8 zero bytes
// each), then its fmt and data.
Bytes EmptyChunksFirst(std::size_t count) {
  Bytes b{'W', 'A', 'V', 'E'};
  b.resize(4 + count * 8, 0);
  for (const Bytes& c : {Chunk("fmt ", 16), Chunk("data", 10)}) b.insert(b.end(), c.begin(), c.end());
  return b;
}

struct Found {
  std::size_t formatBytes, dataAt, dataBytes;
};

struct LayoutCase {
  const char* name;
  Bytes file;
  std::optional<Found> found;
  RiffSize riffSize = RiffSize::Bounds;
};

class WavChunks : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WavChunks, AreFoundAsSdlsLoaderFoundThem) {
  const LayoutCase& c = GetParam();
  const std::optional<WavLayout> layout = Find(c.file, c.riffSize);
  ASSERT_EQ(layout.has_value(), c.found.has_value());
  if (!layout) return;
  EXPECT_EQ(layout->format.size(), c.found->formatBytes);
  EXPECT_EQ(layout->dataAt, c.found->dataAt);
  EXPECT_EQ(layout->dataBytes, c.found->dataBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Wav, WavChunks,
    ::testing::Values(
        LayoutCase{"Plain", wav::Riff({Chunk("fmt ", 16), Chunk("data", 10)}), Found{16, 44, 10}},
        // The first fmt chunk, and the first data chunk.
        LayoutCase{"FirstOfEach", wav::Riff({Chunk("fmt ", 16), Chunk("fmt ", 18), Chunk("data", 10), Chunk("data", 4)}),
                   Found{16, 70, 10}},
        // Odd sizes are padded to an even one.
        LayoutCase{"OddChunkPadded", wav::Riff({Chunk("fmt ", 16), Chunk("junk", 3), Chunk("data", 10)}),
                   Found{16, 56, 10}},
        // A data size past the file's end: as far as the file goes.
        LayoutCase{"DataClaimingMore", wav::Riff({Chunk("fmt ", 16), Chunk("data", 10, 0xFFFFFFFF)}), Found{16, 44, 10}},
        // A RIFF size of 0 was never filled in; any other bounds the walk.
        LayoutCase{"RiffSizeZero", wav::Riff({Chunk("fmt ", 16), Chunk("data", 10)}, 0), Found{16, 44, 10}},
        LayoutCase{"DataPastTheRiffSize", wav::Riff({Chunk("fmt ", 16), Chunk("data", 10)}, 4 + 24), std::nullopt},
        // Past the RIFF size, where libsndfile looks too.
        LayoutCase{"DataPastTheRiffSizeIgnored", wav::Riff({Chunk("fmt ", 16), Chunk("data", 10)}, 4 + 24),
                   Found{16, 44, 10}, RiffSize::Ignored},
        // A writer that never finished its header leaves the RIFF size 8 and
        // the data size 0: the data runs to the file's end. Either size alone
        // is taken as it is.
        LayoutCase{"UnfinishedHeader", wav::Riff({Chunk("fmt ", 16), Chunk("data", 10, 0)}, 8), Found{16, 44, 10},
                   RiffSize::Ignored},
        LayoutCase{"DataSizeZero", wav::Riff({Chunk("fmt ", 16), Chunk("data", 10, 0)}), Found{16, 44, 0}},
        LayoutCase{"RiffSizeEight", wav::Riff({Chunk("fmt ", 16), Chunk("data", 10, 4)}, 8), Found{16, 44, 4},
                   RiffSize::Ignored},
        // The most of a fmt chunk that is read.
        LayoutCase{"HugeFormat", wav::Riff({Chunk("fmt ", 2000), Chunk("data", 10)}), Found{MaxWavFormatBytes, 2028, 10}},
        LayoutCase{"FormatAfterData", wav::Riff({Chunk("data", 10), Chunk("fmt ", 16)}), std::nullopt},
        LayoutCase{"NoData", wav::Riff({Chunk("fmt ", 16)}), std::nullopt},
        LayoutCase{"NoFormat", wav::Riff({Chunk("data", 10)}), std::nullopt},
        LayoutCase{"AnotherForm", wav::Riff({Chunk("fmt ", 16), Chunk("data", 10)}, {}, "AVI "), std::nullopt},
        LayoutCase{"NotRiff", [] { Bytes b = wav::Riff({Chunk("fmt ", 16), Chunk("data", 10)}); b[3] = 'X'; return b; }(),
                   std::nullopt},
        // A broken file of empty chunks is given up after 10,000 of them.
        LayoutCase{"TenThousandChunksFirst", EmptyChunksFirst(10000), std::nullopt},
        LayoutCase{"FewerEmptyChunksFirst", EmptyChunksFirst(9998),
                   Found{16, 4 + 9998 * 8 + 32, 10}},
        // The limit exactly: 10,000 chunks in all are walked, 10,001 are not.
        LayoutCase{"OneChunkPastTheLimit", EmptyChunksFirst(9999), std::nullopt}),
    testing::CaseName{});

// A smpl chunk (a sampler's loops) is found wherever it lies, the first of
// them, and kept as far as it holds whole loops, at most 16, its count of
// them told and no sampler data after them; one too short for its header is
// none. Searching for it past 10,000 chunks gives up on it, not the sound.
TEST(WavSampler, IsFoundWhereverItLiesAndKeptAsItsWholeLoops) {
  const Bytes two = wav::Sampler({{0, 10, 20}, {1, 30, 40}});
  const Bytes withData = [&] { Bytes b = two; b[32] = 7; b.resize(b.size() + 7, 0x55); return b; }();
  std::vector<wav::Loop> many(20, wav::Loop{0, 1, 2});
  Bytes twenty = wav::Sampler({});
  for (const wav::Loop& l : many) {
    const Bytes one = wav::Sampler({l});
    twenty.insert(twenty.end(), one.end() - 24, one.end());
  }
  twenty[28] = 20;
  const struct {
    const char* name;
    Bytes file;
    std::size_t loops;  // kept; none: no chunk kept
    std::optional<std::uint32_t> firstStart = {};
  } cases[] = {
      {"after the data", wav::Riff({Chunk("fmt ", 16), Chunk("data", 10), wav::Chunk("smpl", two)}), 2, 10},
      {"before the data", wav::Riff({Chunk("fmt ", 16), wav::Chunk("smpl", two), Chunk("data", 10)}), 2, 10},
      {"the first of two",
       wav::Riff({Chunk("fmt ", 16), wav::Chunk("smpl", wav::Sampler({{0, 5, 50}})), wav::Chunk("smpl", two),
                  Chunk("data", 10)}),
       1, 5},
      {"claiming more loops than it holds",
       wav::Riff({Chunk("fmt ", 16), Chunk("data", 10), wav::Chunk("smpl", wav::Sampler({{0, 10, 20}, {1, 30, 40}}, 5))}),
       2, 10},
      {"with sampler data after its loops", wav::Riff({Chunk("fmt ", 16), Chunk("data", 10), wav::Chunk("smpl", withData)}),
       2, 10},
      {"twenty loops", wav::Riff({Chunk("fmt ", 16), Chunk("data", 10), wav::Chunk("smpl", twenty)}), 16, 1},
      {"a loop cut short",
       wav::Riff({Chunk("fmt ", 16), Chunk("data", 10), wav::Chunk("smpl", Bytes(two.begin(), two.end() - 10))}), 1, 10},
      {"shorter than its header",
       wav::Riff({Chunk("fmt ", 16), Chunk("data", 10), wav::Chunk("smpl", Bytes(two.begin(), two.begin() + 35))}), 0},
      {"past 10,000 empty chunks",
       wav::Riff({Chunk("fmt ", 16), Chunk("data", 10), Bytes(10000 * 8, 0), wav::Chunk("smpl", two)}), 0},
      {"empty", wav::Riff({Chunk("fmt ", 16), wav::Chunk("smpl", Bytes{}), Chunk("data", 10)}), 0},
      {"none", wav::Riff({Chunk("fmt ", 16), Chunk("data", 10)}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<WavLayout> layout = Find(c.file);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->dataBytes, 10u);
    if (c.loops == 0) {
      EXPECT_TRUE(layout->sampler.empty());
      continue;
    }
    ASSERT_EQ(layout->sampler.size(), 36 + 24 * c.loops);
    EXPECT_EQ(layout->sampler[28], c.loops) << "its count";
    EXPECT_EQ(layout->sampler[32], 0) << "no sampler data";
    EXPECT_EQ(layout->sampler[44], *c.firstStart) << "its first loop's start";
    // The plain file holds it between fmt and data, and its sizes add up.
    const Bytes head = PlainHead(*layout);
    const Bytes smpl{'s', 'm', 'p', 'l'};
    const auto at = std::search(head.begin(), head.end(), smpl.begin(), smpl.end());
    ASSERT_NE(at, head.end());
    EXPECT_TRUE(std::equal(layout->sampler.begin(), layout->sampler.end(), at + 8));
    EXPECT_EQ(head.size() - 8 - 8, static_cast<std::size_t>(at - head.begin()) + layout->sampler.size());
    EXPECT_EQ(head[4] | head[5] << 8, static_cast<int>(head.size() - 8 + 10));
  }
}

// A format of blocks plays its whole blocks only; other formats, all their
// frames.
TEST(WavBlocks, AreCountedWhole) {
  wav::Format ima;
  ima.tag = 0x11;
  ima.bits = 4;
  ima.blockAlign = 36;
  ima.extra = {2, 0, 65, 0};  // 65 frames a block
  const Bytes imaFormat = [&] {
    const Bytes file = wav::File(ima, Bytes{});
    return Bytes(file.begin() + 20, file.begin() + 40);
  }();
  EXPECT_EQ(FramesInWholeBlocks(WavLayout{imaFormat, 48, 36 * 3 + 35}), 65u * 3);
  // Left out, the samples per block are as many as fit: 65 in 36 bytes.
  EXPECT_EQ(FramesInWholeBlocks(WavLayout{Bytes(imaFormat.begin(), imaFormat.begin() + 16), 44, 72}), 65u * 2);
  const Bytes pcm = [] {
    const Bytes file = wav::File(wav::Format{}, Bytes{});
    return Bytes(file.begin() + 20, file.begin() + 36);
  }();
  EXPECT_FALSE(FramesInWholeBlocks(WavLayout{pcm, 44, 101}).has_value());
}

}  // namespace
}  // namespace tavlinor
