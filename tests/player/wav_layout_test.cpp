// Finding a WAV file's fmt and data chunks the way SDL's loader found them.
#include "wav_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "named_cases.h"
#include "wav_bytes.h"

namespace tavlinor {
namespace {

using testing::PrintTo;
using Bytes = std::vector<std::uint8_t>;

Bytes Chunk(std::string_view name, std::size_t bytes, std::optional<std::uint32_t> claimed = {}) {
  Bytes out(name.begin(), name.end());
  wav::Put(out, claimed.value_or(static_cast<std::uint32_t>(bytes)), 4);
  out.resize(out.size() + bytes + (bytes & 1), 0x11);
  return out;
}

// "RIFF", a size (`riffSize`, or what the chunks take), the form, the chunks.
Bytes Riff(std::initializer_list<Bytes> chunks, std::optional<std::uint32_t> riffSize = {},
           std::string_view form = "WAVE") {
  Bytes body(form.begin(), form.end());
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes out{'R', 'I', 'F', 'F'};
  wav::Put(out, riffSize.value_or(static_cast<std::uint32_t>(body.size())), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::optional<WavLayout> Find(const Bytes& file) {
  return FindWavChunks(
      [&file](std::size_t at, std::uint8_t* to, std::size_t n) {
        if (at >= file.size()) return std::size_t{0};
        n = std::min(n, file.size() - at);
        std::memcpy(to, file.data() + at, n);
        return n;
      },
      file.size());
}

struct Found {
  std::size_t formatBytes, dataAt, dataBytes;
};

struct LayoutCase {
  const char* name;
  Bytes file;
  std::optional<Found> found;
};

class WavChunks : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WavChunks, AreFoundAsSdlsLoaderFoundThem) {
  const LayoutCase& c = GetParam();
  const std::optional<WavLayout> layout = Find(c.file);
  ASSERT_EQ(layout.has_value(), c.found.has_value());
  if (!layout) return;
  EXPECT_EQ(layout->format.size(), c.found->formatBytes);
  EXPECT_EQ(layout->dataAt, c.found->dataAt);
  EXPECT_EQ(layout->dataBytes, c.found->dataBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Wav, WavChunks,
    ::testing::Values(
        LayoutCase{"Plain", Riff({Chunk("fmt ", 16), Chunk("data", 10)}), Found{16, 44, 10}},
        // The first fmt chunk, and the first data chunk.
        LayoutCase{"FirstOfEach", Riff({Chunk("fmt ", 16), Chunk("fmt ", 18), Chunk("data", 10), Chunk("data", 4)}),
                   Found{16, 70, 10}},
        // Odd sizes are padded to an even one.
        LayoutCase{"OddChunkPadded", Riff({Chunk("fmt ", 16), Chunk("junk", 3), Chunk("data", 10)}),
                   Found{16, 56, 10}},
        // A data size past the file's end: as far as the file goes.
        LayoutCase{"DataClaimingMore", Riff({Chunk("fmt ", 16), Chunk("data", 10, 0xFFFFFFFF)}), Found{16, 44, 10}},
        // A RIFF size of 0 was never filled in; any other bounds the walk.
        LayoutCase{"RiffSizeZero", Riff({Chunk("fmt ", 16), Chunk("data", 10)}, 0), Found{16, 44, 10}},
        LayoutCase{"DataPastTheRiffSize", Riff({Chunk("fmt ", 16), Chunk("data", 10)}, 4 + 24), std::nullopt},
        // The most of a fmt chunk that is read.
        LayoutCase{"HugeFormat", Riff({Chunk("fmt ", 2000), Chunk("data", 10)}), Found{MaxWavFormatBytes, 2028, 10}},
        LayoutCase{"FormatAfterData", Riff({Chunk("data", 10), Chunk("fmt ", 16)}), std::nullopt},
        LayoutCase{"NoData", Riff({Chunk("fmt ", 16)}), std::nullopt},
        LayoutCase{"NoFormat", Riff({Chunk("data", 10)}), std::nullopt},
        LayoutCase{"AnotherForm", Riff({Chunk("fmt ", 16), Chunk("data", 10)}, {}, "AVI "), std::nullopt},
        LayoutCase{"NotRiff", [] { Bytes b = Riff({Chunk("fmt ", 16), Chunk("data", 10)}); b[3] = 'X'; return b; }(),
                   std::nullopt},
        // A broken file of empty chunks is given up after 10,000 of them.
        LayoutCase{"TenThousandChunksFirst", [] {
                     Bytes b{'W', 'A', 'V', 'E'};
                     b.resize(4 + 10000 * 8, 0);
                     for (const Bytes& c : {Chunk("fmt ", 16), Chunk("data", 10)}) b.insert(b.end(), c.begin(), c.end());
                     return b;
                   }(),
                   std::nullopt},
        LayoutCase{"FewerEmptyChunksFirst", [] {
                     Bytes b{'W', 'A', 'V', 'E'};
                     b.resize(4 + 9998 * 8, 0);
                     for (const Bytes& c : {Chunk("fmt ", 16), Chunk("data", 10)}) b.insert(b.end(), c.begin(), c.end());
                     return b;
                   }(),
                   Found{16, 4 + 9998 * 8 + 32, 10}}),
    testing::CaseName{});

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
