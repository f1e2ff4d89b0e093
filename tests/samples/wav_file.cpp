/*
 * Decodes WAV data with SDL from a file path or a byte span, both handed to one Decode helper that
 * reports SDL's error text when opening or loading fails. Only 16-bit little-endian data is
 * unpacked into samples; any other format still returns ok with samples empty.
 */
#include "wav_file.h"

#include <SDL.h>

namespace tavlinor::samples::measure {

namespace {

DecodedWav Decode(SDL_RWops* source) {
  DecodedWav wav;
  if (source == nullptr) {
    wav.error = SDL_GetError();
    return wav;
  }
  SDL_AudioSpec spec{};
  Uint8* buffer = nullptr;
  Uint32 length = 0;
  if (SDL_LoadWAV_RW(source, 1, &spec, &buffer, &length) == nullptr) {
    wav.error = SDL_GetError();
    return wav;
  }
  wav.ok = true;
  wav.frequency = spec.freq;
  wav.channels = spec.channels;
  wav.format = spec.format;
  if (spec.format == AUDIO_S16LSB) {
    // Two bytes per sample, so an odd trailing byte is dropped: a length of 5 gives 2 samples.
    wav.samples.resize(length / 2);
    for (std::size_t i = 0; i < wav.samples.size(); ++i) {
      const auto low = static_cast<unsigned>(buffer[2 * i]);
      const auto high = static_cast<unsigned>(buffer[2 * i + 1]);
      wav.samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }
  }
  SDL_FreeWAV(buffer);
  return wav;
}

}  // namespace

DecodedWav DecodeWavFile(const std::string& path) { return Decode(SDL_RWFromFile(path.c_str(), "rb")); }

DecodedWav DecodeWavBytes(std::span<const std::uint8_t> bytes) {
  return Decode(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
}

}  // namespace tavlinor::samples::measure
