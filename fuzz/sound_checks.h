// What a decoded sound, and a sound file's load as the player runs it,
// promise: checked by the fuzzers on every input, and by the plain test
// suite on every input kept in fuzz/regressions/ (sound_regressions_test).
// Each check gives nothing when the promise is kept, or what broke.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sound.h"

namespace tavlinor::fuzzing {

// The device formats each input is tried against, so that a path of the
// decoder is seen with each kind of conversion after it: none, resampling
// only, channel mixing up and down, and both at once.
inline constexpr DeviceFormat Formats[] = {
    {48000, 1},  // what the player asks for: no conversion for the sample set
    {44100, 2},  // a common sound card: resampling down and mono to stereo
    {22050, 1},  // halving the rate: stereo files mixed down
    {96000, 6},  // the largest growth: up-sampling into 5.1
};

// DecodeSound's promise for a sound it gave: the device's channel count,
// each holding the same mono mix, a whole, non-zero number of frames within
// the budget, every sample a finite number.
inline const char* BrokenSound(const Sound& sound, const DeviceFormat& format) {
  const auto channels = static_cast<std::size_t>(format.channels);
  if (sound.channels != format.channels) return "a sound in another channel count";
  if (sound.samples.empty()) return "a sound of no frames";
  if (sound.samples.size() % channels != 0) return "a sound with a partial frame";
  if (sound.samples.size() * sizeof(float) > MaxSoundBytes) return "a sound past the budget";
  for (std::size_t i = 0; i < sound.samples.size(); ++i) {
    if (!std::isfinite(sound.samples[i])) return "a sample that is not a number";
    if (sound.samples[i] != sound.samples[i - i % channels]) return "channels that differ";
  }
  return nullptr;
}

// The samples' bits, hashed (FNV-1a).
inline std::uint64_t Hash(std::span<const float> samples) {
  std::uint64_t h = 14695981039346656037u;
  for (const float s : samples) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &s, sizeof bits);
    h = (h ^ bits) * 1099511628211u;
  }
  return h;
}

// Writes `bytes` to a new file at `path`; false where it cannot. Whatever
// was there is removed first rather than cut to nothing and written again,
// which ext4 makes wait for the disk when the file is closed.
inline bool WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::remove(path.c_str());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// Writes `bytes` to a file at `path` and loads it as the player's loader
// does (LoadSound, handing the sound over once its first piece is there,
// the rest decoded behind it), and holds the load to its promises:
// - started once, with frames there, whenever it gives a sound, and then
//   whole at the end;
// - its progress never going back, never past the sound's storage, and
//   never claiming frames before they are written: what a render thread
//   would read of the frames claimed, between any two pieces, is what the
//   sound holds at the end;
// - keeping DecodeSound's promise (BrokenSound), and the same sound as
//   DecodeSound gives for `bytes`; or, where the file `shrinks` to half its
//   size as its sound starts (rewritten meanwhile), no more frames than
//   the whole file gives.
inline const char* BrokenLoad(const std::string& path, std::span<const std::uint8_t> bytes,
                              const DeviceFormat& format, bool shrinks = false) {
  if (!WriteFile(path, bytes)) return "no file written (the check's own failure)";
  const auto channels = static_cast<std::size_t>(format.channels);
  struct Seen {
    std::size_t from, to;  // frames
    std::uint64_t hash;
  };
  std::vector<Seen> seen;
  std::optional<Sound> started;
  int starts = 0;
  std::size_t claimed = 0;
  const char* broken = nullptr;
  // What the render thread would see now.
  const auto look = [&] {
    if (!started || broken != nullptr) return;
    const std::uint64_t state = started->progress ? started->progress->state.load(std::memory_order_acquire)
                                                  : SoundProgress::State(started->Frames(), true);
    const std::size_t frames = SoundProgress::Frames(state);
    if (frames < claimed) {
      broken = "progress that goes back";
    } else if (frames * channels > started->samples.size()) {
      broken = "progress past the sound's storage";
    } else if (frames > claimed) {
      seen.push_back({claimed, frames, Hash(started->samples.subspan(claimed * channels, (frames - claimed) * channels))});
      claimed = frames;
    }
  };
  const std::optional<Sound> loaded = LoadSound(
      path, format,
      [&] {
        look();
        return false;
      },
      [&](Sound s) {
        ++starts;
        started = std::move(s);
        look();
        if (shrinks && ::truncate(path.c_str(), static_cast<off_t>(bytes.size() / 2)) != 0) {
          broken = "no file shrunk (the check's own failure)";
        }
        if (broken == nullptr && claimed == 0) broken = "started with no frames";
      });
  look();
  if (broken != nullptr) return broken;
  if (starts > 1) return "started more than once";
  const std::optional<Sound> decoded = DecodeSound(bytes, format);
  if (!loaded) {
    if (starts != 0) return "started, and then no sound";
    return decoded ? "a file that loads otherwise than its bytes decode" : nullptr;
  }
  if (starts == 0) return "a sound never started";
  if (const char* what = BrokenSound(*loaded, format)) return what;
  if (!decoded) return "a file that loads otherwise than its bytes decode";
  if (shrinks) {
    if (loaded->Frames() > decoded->Frames()) return "a file that shrank giving more frames than it held";
  } else if (loaded->samples.size() != decoded->samples.size() ||
      std::memcmp(loaded->samples.data(), decoded->samples.data(), loaded->samples.size() * sizeof(float)) != 0) {
    return "a file that loads to other samples than its bytes decode";
  }
  if (started->progress &&
      started->progress->state.load() != SoundProgress::State(loaded->Frames(), true, loaded->loopStart)) {
    return "a sound started and never whole";
  }
  for (const Seen& s : seen) {
    if (s.to > loaded->Frames() ||
        Hash(loaded->samples.subspan(s.from * channels, (s.to - s.from) * channels)) != s.hash) {
      return "progress claiming frames before they were written";
    }
  }
  return nullptr;
}

}  // namespace tavlinor::fuzzing
