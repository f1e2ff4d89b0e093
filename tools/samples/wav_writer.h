// A RIFF/WAVE file of 16-bit PCM mono samples, as bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavlinor::samples {

std::vector<std::uint8_t> EncodeWav(std::span<const std::int16_t> samples, int sampleRate);

}  // namespace tavlinor::samples
