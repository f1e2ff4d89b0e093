// A WAV file's chunks found the lenient way.
//
// libsndfile stops at the first damage in a WAV file's chunk list: a chunk
// whose name is not text, zeros padding the space between chunks, a second
// data chunk, a file that starts at "WAVE" with no RIFF header, or stray
// bytes after the sound. SDL's WAV loader, which the player used before,
// walked past all of these to the first fmt and data chunks, and people's
// files that played then must play now. So a WAV file's chunks are found
// here, chunk by chunk, the way that loader walked them, and libsndfile is
// given the plain file they make in its place (PlainHead, then the data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sound_source.h"

namespace tavlinor {

// Where a WAV file keeps its format and its sound, and its loops.
struct WavLayout {
  std::vector<std::uint8_t> format;  // the fmt chunk's bytes (at most MaxWavFormatBytes)
  std::size_t dataAt = 0;            // where the data chunk's bytes start
  std::size_t dataBytes = 0;         // as many as it claims, as far as the file goes
  // The first smpl chunk's bytes (a sampler's loops), as PlainHead writes
  // them; empty if the file has none, or one too short to hold its header.
  std::vector<std::uint8_t> sampler{};
};

// The most of a fmt chunk that is read; the largest format any WAV encoding
// has (MS ADPCM with 256 coefficient pairs) takes 1046 bytes.
inline constexpr std::size_t MaxWavFormatBytes = 1046;
// The most of a smpl chunk that is kept: its header of 36 bytes and the
// first 16 of its loops, 24 bytes each (libsndfile reads no more of them).
inline constexpr std::size_t MaxWavSamplerLoops = 16;
inline constexpr std::size_t MaxWavSamplerBytes = 36 + 24 * MaxWavSamplerLoops;

// What the RIFF header's size says of the walk: it ends it, as SDL's loader
// took it, or it is not heeded, as libsndfile does not heed it.
enum class RiffSize { Bounds, Ignored };

// Walks the chunks of the file `source` reads (reading their headers only): a RIFF header with the form
// "WAVE" (or the bare form "WAVE" at the start), then chunks of a name and a
// little-endian size, each padded to an even size. The RIFF size bounds the
// walk unless it is 0 or `riffSize` is Ignored; the first fmt chunk and the
// first data chunk after it are taken, and the first smpl chunk wherever it
// is (it usually follows the data); every other chunk is stepped over by its
// size, whatever its name. A RIFF size of 8 with a data size of 0 is a header
// its writer never finished: the data runs to the file's end, as libsndfile
// takes it. Nothing for a file that is not a WAV file, that holds no fmt or
// data chunk, whose fmt chunk follows its data, or whose chunks go past
// 10,000 before its fmt and data are found (a broken file may hold millions
// of empty ones); past that many, a smpl chunk is no longer looked for. Pure
// but for the reads; the thread that reads `source`.
std::optional<WavLayout> FindWavChunks(SoundSource& source, RiffSize riffSize = RiffSize::Bounds);

// A plain WAV file's header for `layout`: "RIFF", "WAVE", its format as a fmt
// chunk, its smpl chunk if it has one, and a data chunk's header of
// layout.dataBytes; the data's bytes go after it. The smpl chunk holds its
// loops that are there whole, its count of them says so, and no sampler
// data follows them: libsndfile, which reads it, trusts the count and reads
// past a chunk that is shorter than it says. An ADPCM format whose samples per block were left 0 (or, for
// IMA ADPCM, left out), which libsndfile refuses, says as many as fit in a
// block, as SDL's loader took it.
std::vector<std::uint8_t> PlainHead(const WavLayout& layout);

// For a format whose blocks hold several frames each (MS and IMA ADPCM, GSM
// 6.10), the frames in the data's whole blocks: a block cut short at the
// file's end is dropped, as SDL's loader dropped it, rather than decoded
// whole from the bytes that are not there. Nothing for other formats.
std::optional<std::size_t> FramesInWholeBlocks(const WavLayout& layout);

// For an MS or IMA ADPCM fmt chunk's bytes, the samples a block holds once
// its headers are taken off (each channel's block header, then 4-bit
// samples): what the format should say it holds. Nothing for another format
// or a block too small for its headers. Pure.
std::optional<std::size_t> SamplesPerBlockThatFit(const std::vector<std::uint8_t>& format);

}  // namespace tavlinor
