// Decoding a WAV file for the tests, through SDL as the program does.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavlinor::samples::measure {

struct DecodedWav {
  bool ok = false;
  std::string error;  // SDL's word when !ok
  int frequency = 0;
  int channels = 0;
  unsigned format = 0;  // SDL_AudioFormat
  std::vector<std::int16_t> samples;  // filled for 16-bit little-endian data
};

DecodedWav DecodeWavFile(const std::string& path);
DecodedWav DecodeWavBytes(std::span<const std::uint8_t> bytes);

}  // namespace tavlinor::samples::measure
