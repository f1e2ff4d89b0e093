// Turning a sound file into a buffer the audio device can loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavlinor {

// What the audio device plays: 32-bit float samples in native byte order,
// `channels` interleaved samples per frame, `frequency` frames a second.
struct DeviceFormat {
  int frequency = 0;
  int channels = 0;
};

// A whole sound in the device's format.
struct Sound {
  std::vector<float> samples;  // interleaved
  int channels = 1;
  std::size_t Frames() const { return samples.size() / static_cast<std::size_t>(channels); }
};

// Files larger than this are not sounds we play.
inline constexpr std::size_t MaxSoundFileBytes = std::size_t{64} << 20;
// Nor are sounds longer than this. A file of a few hundred bytes that claims a
// rate of 1 Hz would otherwise become tens of millions of frames at the
// device's rate, costing seconds of the event thread and gigabytes of memory.
inline constexpr int MaxSoundSeconds = 60;

// Reads the whole regular file at `path`. Anything else gives nothing: a
// missing or unreadable file, a directory, a FIFO or device, a dangling or
// looping symlink, a file over MaxSoundFileBytes. The file is opened without
// blocking, so a FIFO with no writer does not stall the caller.
// Any thread; blocks only on the read of a regular file.
std::optional<std::vector<std::uint8_t>> ReadSoundFile(const std::string& path);

// Makes SDL's WAV loader reject a data chunk shorter than its header claims
// (a damaged file, not a shorter sound), once per process; DecodeSound does
// this itself on first use. SDL's settings are not safe to change while an
// SDL thread reads them, as its audio thread does when it starts, so code
// that starts one (the player, opening its device) calls this first.
// Any thread; call it before other SDL threads run.
void PrepareSoundDecoding();

// Decodes a WAV file's bytes (PCM 8/16/24/32-bit, float, ADPCM, A-law,
// mu-law; SDL does the decoding) and converts the whole sound to `format`.
// Gives nothing for bytes that are not a complete, decodable WAV file, for a
// sound of no frames or longer than MaxSoundSeconds, and for a device format
// SDL cannot convert to.
// A pure function of its arguments, safe on any thread; needs no audio device.
// (Its first call sets up SDL's WAV loader: see PrepareSoundDecoding.)
std::optional<Sound> DecodeSound(std::span<const std::uint8_t> bytes, const DeviceFormat& format);

}  // namespace tavlinor
