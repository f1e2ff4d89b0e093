// Writes the decoder fuzzer's seed corpus: short copies of a few files of the
// sample set the build generates, and small hand-made files in the other
// encodings DecodeSound accepts, so that mutation starts next to every
// decoder rather than having to find each one's header by chance.
//
//   tavlinor_fuzz_seeds PROGRAM_DIR SEED_DIR
//
// Every seed is small (at most a few kilobytes): libFuzzer keeps its inputs
// near the size of the largest seed, and small inputs run fast.
#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sample_names.h"
#include "sound.h"
#include "wav_bytes.h"

namespace {

namespace fs = std::filesystem;
namespace wav = tavlinor::wav;
using Bytes = std::vector<std::uint8_t>;

// Frames kept from each file of the sample set.
constexpr std::uint32_t KeptFrames = 400;

Bytes Ramp(std::size_t count, int step) {
  Bytes b;
  for (std::size_t i = 0; i < count; ++i) b.push_back(static_cast<std::uint8_t>(i * static_cast<std::size_t>(step)));
  return b;
}

std::vector<std::int16_t> Wave(std::size_t count, int step) {
  std::vector<std::int16_t> s;
  for (std::size_t i = 0; i < count; ++i) {
    s.push_back(static_cast<std::int16_t>(static_cast<int>(i % 64) * step - 32 * step));
  }
  return s;
}

// The file's first KeptFrames frames, re-written with headers that fit them.
// SDL reads the file, so the copy has exactly the sample set's format.
bool ShortCopy(const fs::path& from, Bytes& out) {
  SDL_AudioSpec source{};
  Uint8* data = nullptr;
  Uint32 length = 0;
  if (SDL_LoadWAV(from.c_str(), &source, &data, &length) == nullptr) {
    std::fprintf(stderr, "tavlinor_fuzz_seeds: %s: %s\n", from.c_str(), SDL_GetError());
    return false;
  }
  wav::Format f;
  f.channels = source.channels;
  f.rate = static_cast<std::uint32_t>(source.freq);
  f.bits = static_cast<std::uint16_t>(SDL_AUDIO_BITSIZE(source.format));
  f.tag = SDL_AUDIO_ISFLOAT(source.format) ? 3 : 1;
  const std::uint32_t frameBytes = f.bits / 8u * f.channels;
  const std::uint32_t kept = std::min(length, KeptFrames * frameBytes);
  out = wav::File(f, std::span<const std::uint8_t>(data, kept));
  SDL_FreeWAV(data);
  return true;
}

// Puts a chunk `id` holding `payload` at byte `at` of a RIFF file, keeping the RIFF size right.
void InsertChunk(Bytes& file, std::size_t at, std::string_view id, const Bytes& payload) {
  Bytes chunk(id.begin(), id.end());
  wav::Put(chunk, static_cast<std::uint32_t>(payload.size()), 4);
  chunk.insert(chunk.end(), payload.begin(), payload.end());
  if (payload.size() & 1u) chunk.push_back(0);
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
  std::uint32_t riff = 0;
  for (int i = 0; i < 4; ++i) riff |= std::uint32_t{file[4 + static_cast<std::size_t>(i)]} << (8 * i);
  riff += static_cast<std::uint32_t>(chunk.size());
  for (int i = 0; i < 4; ++i) file[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riff >> (8 * i));
}

// Where wav::File puts its data chunk: after RIFF, WAVE and the fmt chunk.
std::size_t DataChunkAt(const wav::Format& f) { return 12 + 8 + 16 + f.extra.size(); }

wav::Format Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  wav::Format f;
  f.tag = tag;
  f.channels = channels;
  f.rate = rate;
  f.bits = bits;
  return f;
}

// IMA ADPCM: per channel a 4-byte block header (first sample, step index),
// then 4-byte groups of eight 4-bit codes, channel by channel; the data
// chunk may claim another size than it has.
Bytes ImaAdpcm(std::uint16_t channels, int blocks, std::optional<std::uint32_t> claimedDataBytes = {}) {
  constexpr int Groups = 4;  // 1 + 8 * 4 = 33 frames a block
  wav::Format f = Fmt(0x11, channels, 22050, 4);
  f.blockAlign = static_cast<std::uint16_t>(channels * (4 + 4 * Groups));
  f.extra = {2, 0, 33, 0};
  Bytes data;
  for (int b = 0; b < blocks; ++b) {
    for (int c = 0; c < channels; ++c) {
      wav::Put(data, static_cast<std::uint16_t>(-1000 * (c + 1)), 2);
      data.push_back(static_cast<std::uint8_t>(10 + 20 * b));  // step index, 0..88
      data.push_back(0);
    }
    for (int g = 0; g < Groups * channels; ++g) {
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(0x17 + 0x31 * (g + i)));
    }
  }
  return wav::File(f, data, claimedDataBytes);
}

// MS ADPCM: the seven standard predictor pairs in the fmt chunk; per channel a
// predictor index, a delta and two first samples, then 4-bit codes.
Bytes MsAdpcm(std::uint16_t channels) {
  constexpr std::uint16_t FramesPerBlock = 64;
  const std::int16_t coefficients[7][2] = {{256, 0},   {512, -256}, {0, 0},     {192, 64},
                                           {240, 0},   {460, -208}, {392, -232}};
  wav::Format f = Fmt(2, channels, 11025, 4);
  const int codeBytes = (FramesPerBlock - 2) * channels / 2;
  f.blockAlign = static_cast<std::uint16_t>(7 * channels + codeBytes);
  f.extra.clear();
  wav::Put(f.extra, 4 + 7 * 4, 2);  // cbSize
  wav::Put(f.extra, FramesPerBlock, 2);
  wav::Put(f.extra, 7, 2);
  for (const auto& pair : coefficients) {
    wav::Put(f.extra, static_cast<std::uint16_t>(pair[0]), 2);
    wav::Put(f.extra, static_cast<std::uint16_t>(pair[1]), 2);
  }
  Bytes data;
  for (int b = 0; b < 2; ++b) {
    for (int c = 0; c < channels; ++c) data.push_back(static_cast<std::uint8_t>((b + c) % 7));
    for (int c = 0; c < channels; ++c) wav::Put(data, 64 + 16 * c, 2);           // delta
    for (int c = 0; c < channels; ++c) wav::Put(data, static_cast<std::uint16_t>(200 * c), 2);  // sample 1
    for (int c = 0; c < channels; ++c) wav::Put(data, 100, 2);                   // sample 2
    for (int i = 0; i < codeBytes; ++i) data.push_back(static_cast<std::uint8_t>(0x1F * i + b));
  }
  return wav::File(f, data);
}

// WAVE_FORMAT_EXTENSIBLE: 16-bit PCM in four channels, named by the PCM GUID.
Bytes Extensible() {
  wav::Format f = Fmt(0xFFFE, 4, 32000, 16);
  f.extra = {22, 0, 16, 0, 0x33, 0, 0, 0,  // cbSize, valid bits, channel mask
             0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  return wav::File(f, wav::Pcm16(Wave(4 * 50, 300)));
}

// 5.1 at 44.1 kHz with a LIST chunk and a fact chunk before the data.
Bytes SurroundWithChunks() {
  const wav::Format f = Fmt(1, 6, 44100, 16);
  Bytes file = wav::File(f, wav::Pcm16(Wave(6 * 40, 500)));
  // A well-formed INFO list: its INAM sub-chunk of 5 bytes ("seed" and its
  // NUL), with its pad byte. (libsndfile reads the sub-chunks; one whose
  // size is wrong loses it the data chunk after it.)
  const char info[] = "INFOINAM\x05\0\0\0seed\0";
  const std::string text(info, sizeof info - 1);
  InsertChunk(file, DataChunkAt(f), "LIST", Bytes(text.begin(), text.end()));
  InsertChunk(file, DataChunkAt(f), "fact", {240, 0, 0, 0});
  return file;
}

// An odd-sized 8-bit data chunk (with its pad byte) followed by another chunk.
Bytes OddDataThenTrailer() {
  const wav::Format f = Fmt(1, 1, 11025, 8);
  Bytes file = wav::File(f, Ramp(101, 5));
  InsertChunk(file, file.size(), "cue ", Bytes(28, 0));
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROGRAM_DIR SEED_DIR\n", argv[0]);
    return 2;
  }
  const fs::path program = argv[1];
  const fs::path seeds = argv[2];
  std::error_code error;
  fs::create_directories(seeds, error);
  if (error) {
    std::fprintf(stderr, "tavlinor_fuzz_seeds: %s: %s\n", seeds.c_str(), error.message().c_str());
    return 1;
  }

  std::vector<std::pair<std::string, Bytes>> files;
  // From the sample set: a plain note, the same note with vibrato, the silence.
  for (const std::string& name : {tavlinor::SampleFileName(1, false), tavlinor::SampleFileName(1, true),
                                  std::string(tavlinor::SilenceFileName)}) {
    Bytes copy;
    if (!ShortCopy(program / name, copy)) return 1;
    files.emplace_back("set-" + name, std::move(copy));
  }
  files.emplace_back("pcm8-11025.wav", wav::File(Fmt(1, 1, 11025, 8), Ramp(200, 3)));
  files.emplace_back("pcm16-stereo-44100.wav", wav::Pcm16File(Wave(2 * 150, 400), 44100, 2));
  files.emplace_back("pcm24-96000.wav", wav::File(Fmt(1, 1, 96000, 24), Ramp(3 * 100, 7)));
  files.emplace_back("pcm32-8000.wav", wav::File(Fmt(1, 1, 8000, 32), Ramp(4 * 60, 11)));
  files.emplace_back("float32-stereo-96000.wav", wav::File(Fmt(3, 2, 96000, 32), [] {
                       Bytes b;
                       for (int i = 0; i < 2 * 80; ++i) {
                         const float v = static_cast<float>(i % 40 - 20) / 25.0f;
                         std::uint32_t u = 0;
                         std::memcpy(&u, &v, sizeof u);
                         wav::Put(b, u, 4);
                       }
                       return b;
                     }()));
  // Encodings SDL's loader refused and libsndfile reads.
  files.emplace_back("float64-22050.wav", wav::File(Fmt(3, 1, 22050, 64), Ramp(8 * 60, 19)));
  files.emplace_back("pcm12-16000.wav", [] {
    wav::Format f = Fmt(1, 1, 16000, 12);
    f.blockAlign = 2;
    return wav::File(f, Ramp(2 * 80, 23));
  }());
  files.emplace_back("pcm16-10ch-48000.wav", wav::File(Fmt(1, 10, 48000, 16), wav::Pcm16(Wave(10 * 30, 700))));
  files.emplace_back("mulaw-8000.wav", wav::File(Fmt(7, 1, 8000, 8), Ramp(160, 13)));
  files.emplace_back("alaw-stereo-8000.wav", wav::File(Fmt(6, 2, 8000, 8), Ramp(2 * 80, 17)));
  files.emplace_back("ima-adpcm-mono.wav", ImaAdpcm(1, 3));
  files.emplace_back("ima-adpcm-stereo.wav", ImaAdpcm(2, 2));
  files.emplace_back("ms-adpcm-mono.wav", MsAdpcm(1));
  files.emplace_back("ms-adpcm-stereo.wav", MsAdpcm(2));
  files.emplace_back("extensible-quad.wav", Extensible());
  files.emplace_back("pcm16-5.1-chunks.wav", SurroundWithChunks());
  files.emplace_back("pcm8-odd-trailer.wav", OddDataThenTrailer());
  // A sampler's loops, after the data: a backward one that is passed over,
  // then an alternating one that plays; converted, since at 44.1 kHz.
  files.emplace_back("pcm16-44100-loops.wav", [] {
    Bytes file = wav::Pcm16File(Wave(200, 400), 44100);
    InsertChunk(file, file.size(), "smpl", wav::Sampler({{2, 10, 60}, {1, 64, 127}}));
    return file;
  }());
  // Headers that claim more than the file holds: a recorder writing to a pipe
  // leaves the sizes at 0xFFFFFFFF; a file cut short claims its whole length.
  files.emplace_back("pcm16-streamed.wav", wav::AsStreamed(wav::Pcm16File(Wave(120, 300), 22050)));
  files.emplace_back("ima-adpcm-claims-more.wav", ImaAdpcm(1, 3, 100000));

  for (const auto& [name, bytes] : files) {
    // A seed the decoder refuses would start the fuzzer at a rejected header, not at its decoder.
    if (!tavlinor::DecodeSound(bytes, tavlinor::DeviceFormat{48000, 1})) {
      std::fprintf(stderr, "tavlinor_fuzz_seeds: seed %s does not decode\n", name.c_str());
      return 1;
    }
    if (!wav::Write((seeds / name).string(), bytes)) {
      std::fprintf(stderr, "tavlinor_fuzz_seeds: cannot write %s\n", (seeds / name).c_str());
      return 1;
    }
  }
  return 0;
}
