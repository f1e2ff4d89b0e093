/*
 * Encodes 16-bit mono PCM samples as a whole RIFF/WAVE file in memory: a 44-byte header of RIFF,
 * fmt and data chunks, then the samples. A small writer appends tags as raw characters and numbers
 * as little-endian bytes to the caller's vector, which it only refers to and which must outlive
 * it.
 */
#include "wav_writer.h"

#include <string_view>

namespace tavlinor::samples {

namespace {

class LittleEndian {
 public:
  explicit LittleEndian(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  void Tag(std::string_view tag) {
    for (char c : tag) bytes_.push_back(static_cast<std::uint8_t>(c));
  }
  void U16(std::uint32_t value) { Bytes(value, 2); }
  void U32(std::uint32_t value) { Bytes(value, 4); }

 private:
  void Bytes(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  // Builds the list of sample file names: every note's plain file, then every note's vibrato file,
  // then the silent one.
  std::vector<std::uint8_t>& bytes_;
};

}  // namespace

std::vector<std::uint8_t> EncodeWav(std::span<const std::int16_t> samples, int sampleRate) {
  constexpr std::uint32_t channels = 1;
  constexpr std::uint32_t bytesPerSample = 2;
  const auto rate = static_cast<std::uint32_t>(sampleRate);
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * bytesPerSample);

  std::vector<std::uint8_t> bytes;
  bytes.reserve(44 + dataBytes);
  LittleEndian out(bytes);
  out.Tag("RIFF");
  // 36 counts "WAVE" (4), the fmt chunk with its header (24) and the data chunk's header (8).
  out.U32(36 + dataBytes);  // everything after this field
  out.Tag("WAVE");
  out.Tag("fmt ");
  out.U32(16);
  out.U16(1);  // PCM
  out.U16(channels);
  out.U32(rate);
  out.U32(rate * channels * bytesPerSample);  // bytes per second
  out.U16(channels * bytesPerSample);         // bytes per frame
  out.U16(8 * bytesPerSample);                // bits per sample
  out.Tag("data");
  out.U32(dataBytes);
  // The unsigned cast keeps the two's-complement bits, so -1 is written as FF FF.
  for (std::int16_t sample : samples) out.U16(static_cast<std::uint16_t>(sample));
  return bytes;
}

}  // namespace tavlinor::samples
