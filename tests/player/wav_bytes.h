// A small WAV writer for test fixtures and the benchmark: a RIFF header,
// a 16-byte fmt chunk and a data chunk, with room to lie in the header.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <initializer_list>
#include <vector>

namespace tavlinor::wav {

struct Format {
  std::uint16_t tag = 1;  // 1 PCM, 3 float, 6 A-law, 7 mu-law, 0x11 IMA ADPCM
  std::uint16_t channels = 1;
  std::uint32_t rate = 48000;
  std::uint16_t bits = 16;
  std::uint16_t blockAlign = 0;     // 0: channels * bits / 8
  std::vector<std::uint8_t> extra;  // fmt bytes after the first 16 (with their size field)
};

inline void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A WAV file holding `data`; `claimedDataBytes` replaces the data chunk's true size.
inline std::vector<std::uint8_t> File(const Format& f, std::span<const std::uint8_t> data,
                                      std::optional<std::uint32_t> claimedDataBytes = {}) {
  const std::uint16_t align =
      f.blockAlign != 0 ? f.blockAlign : static_cast<std::uint16_t>(f.channels * f.bits / 8);
  const auto fmtBytes = static_cast<std::uint32_t>(16 + f.extra.size());
  const std::uint32_t dataBytes = claimedDataBytes.value_or(static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> out;
  for (char c : std::string("RIFF")) out.push_back(static_cast<std::uint8_t>(c));
  Put(out, 4 + 8 + fmtBytes + 8 + dataBytes + (dataBytes & 1u), 4);
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
  Put(out, fmtBytes, 4);
  Put(out, f.tag, 2);
  Put(out, f.channels, 2);
  Put(out, f.rate, 4);
  Put(out, f.rate * align, 4);
  Put(out, align, 2);
  Put(out, f.bits, 2);
  out.insert(out.end(), f.extra.begin(), f.extra.end());
  for (char c : std::string("data")) out.push_back(static_cast<std::uint8_t>(c));
  Put(out, dataBytes, 4);
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1u) out.push_back(0);
  return out;
}

// A chunk: its name, its size (or `claimed`), its bytes and a pad byte to
// an even size.
inline std::vector<std::uint8_t> Chunk(std::string_view name, std::span<const std::uint8_t> body,
                                       std::optional<std::uint32_t> claimed = {}) {
  std::vector<std::uint8_t> out(name.begin(), name.end());
  Put(out, claimed.value_or(static_cast<std::uint32_t>(body.size())), 4);
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() & 1u) out.push_back(0);
  return out;
}

// A file of these chunks: "RIFF", its size (`riffSize`, or what the form
// and chunks take), the form, the chunks.
inline std::vector<std::uint8_t> Riff(std::initializer_list<std::vector<std::uint8_t>> chunks,
                                      std::optional<std::uint32_t> riffSize = {}, std::string_view form = "WAVE") {
  std::vector<std::uint8_t> body(form.begin(), form.end());
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  std::vector<std::uint8_t> out{'R', 'I', 'F', 'F'};
  Put(out, riffSize.value_or(static_cast<std::uint32_t>(body.size())), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A loop in a smpl chunk: its type (0 forward, 1 alternating, 2 backward),
// its first frame and its last, which it plays.
struct Loop {
  std::uint32_t type = 0, start = 0, end = 0;
};

// A smpl chunk's bytes holding `loops` (and saying it holds `claimed`).
inline std::vector<std::uint8_t> Sampler(std::initializer_list<Loop> loops, std::optional<std::uint32_t> claimed = {}) {
  std::vector<std::uint8_t> out;
  for (const std::uint32_t v : {0u, 0u, 20833u, 60u, 0u, 0u, 0u}) Put(out, v, 4);  // 48 kHz, middle C
  Put(out, claimed.value_or(static_cast<std::uint32_t>(loops.size())), 4);
  Put(out, 0, 4);  // no sampler data
  std::uint32_t id = 0;
  for (const Loop& l : loops) {
    for (const std::uint32_t v : {id++, l.type, l.start, l.end, 0u, 0u}) Put(out, v, 4);
  }
  return out;
}

// Little-endian bytes of 16-bit samples.
inline std::vector<std::uint8_t> Pcm16(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> out;
  for (std::int16_t s : samples) Put(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

// A 16-bit PCM file of `samples` at `rate`, `channels` interleaved.
inline std::vector<std::uint8_t> Pcm16File(std::span<const std::int16_t> samples,
                                           std::uint32_t rate = 48000, std::uint16_t channels = 1) {
  Format f;
  f.rate = rate;
  f.channels = channels;
  return File(f, Pcm16(samples));
}

// The file as a recorder writing to a pipe leaves it: it cannot seek back to
// fill in the sizes, so the RIFF and data sizes stay at 0xFFFFFFFF. For files
// made by File with a 16-byte fmt chunk.
inline std::vector<std::uint8_t> AsStreamed(std::vector<std::uint8_t> file) {
  for (std::size_t at : {std::size_t{4}, std::size_t{40}}) {
    for (std::size_t i = 0; i < 4; ++i) file[at + i] = 0xFF;
  }
  return file;
}

inline bool Write(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace tavlinor::wav
