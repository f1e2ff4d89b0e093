// Where a sound file's bytes are read from, as its decoding asks for them:
// an open file (SoundFile, sound.h) or bytes already in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tavlinor {

// A sound file's bytes, read at a place. A load reads each part of the file
// when its decoding needs it, and holds none of it longer than that.
// Called by the thread that loads the sound, only; may block on reading.
class SoundSource {
 public:
  virtual ~SoundSource() = default;

  // The bytes there are to read: never more than at the start of a load.
  virtual std::size_t Size() const = 0;

  // Reads up to `n` bytes at `at` into `to`; gives how many it read, fewer
  // only where the source ends (a file that shrank ends where its reading
  // stopped). Never claims a byte it did not read.
  virtual std::size_t ReadAt(std::size_t at, std::uint8_t* to, std::size_t n) = 0;

  // Told between the pieces of a sound that has started playing, each time
  // one more is to be decoded: the rest of the source will be read in order,
  // as fast as decoding goes, so a file may have the system read it ahead of
  // the decoding. Not told before the sound starts: there, every byte read
  // ahead is time the note waits for. Does nothing by default.
  virtual void ReadAhead() {}
};

// Bytes already in memory, which must outlive it.
class MemorySource final : public SoundSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t Size() const override { return bytes_.size(); }
  std::size_t ReadAt(std::size_t at, std::uint8_t* to, std::size_t n) override {
    if (at >= bytes_.size() || n == 0) return 0;  // `to` may be null where n is 0
    n = std::min(n, bytes_.size() - at);
    std::memcpy(to, bytes_.data() + at, n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace tavlinor
