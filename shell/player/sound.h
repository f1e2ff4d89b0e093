// Turning a sound file into a buffer the audio device can loop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "sound_source.h"

namespace tavlinor {

// What the audio device plays: 32-bit float samples in native byte order,
// `channels` interleaved samples per frame, `frequency` frames a second.
struct DeviceFormat {
  int frequency = 0;
  int channels = 0;
};

// Memory from malloc, given back with free: a sound's storage is allocated
// without being filled first (the conversion writes every sample it keeps).
struct FreeMemory {
  void operator()(void* block) const { std::free(block); }
};

// How much of a sound being decoded is there: the frames decoded so far,
// times two, plus one once that is the whole sound; and once whole, the
// frame it loops back to (Sound::loopStart) above them, from bit 32 on, so
// that one atomic word tells all. Its loader stores it (release) after each
// piece; the render thread loads it (acquire) and plays those frames only.
struct SoundProgress {
  std::atomic<std::uint64_t> state{0};
  static constexpr std::uint64_t State(std::size_t frames, bool whole, std::size_t loopStart = 0) {
    return std::uint64_t{loopStart} << 32 | std::uint64_t{frames} << 1 | whole;
  }
  static constexpr std::size_t Frames(std::uint64_t state) { return static_cast<std::size_t>(state >> 1 & 0x7FFFFFFF); }
  static constexpr bool Whole(std::uint64_t state) { return (state & 1) != 0; }
  static constexpr std::size_t LoopStart(std::uint64_t state) { return static_cast<std::size_t>(state >> 32); }
};

// A sound in the device's format. Moving or copying it keeps `samples`
// valid. A sound handed over while its loader still decodes the rest of it
// shares its storage and its progress with the loader: `samples` then spans
// room for the whole sound, of which `progress` tells what is there. A
// whole sound has no progress.
//
// It plays from its first frame once, then from `loopStart` to its end, over
// and over: a file's own loop (see DecodeSound) comes after the frames
// before it, and its end is the sound's end; a sound without one loops whole,
// after its first few frames (its start out of silence, which the loop's
// end leads back past). The loop's end leads into its start as the file's
// loop does at the file's own rate.
struct Sound {
  std::shared_ptr<float> storage;   // from malloc, given back with free
  std::span<const float> samples;  // interleaved, inside storage
  int channels = 1;
  std::size_t loopStart = 0;  // a frame; less than Frames(), once whole (with progress: see there)
  std::shared_ptr<SoundProgress> progress;
  std::size_t Frames() const { return samples.size() / static_cast<std::size_t>(channels); }
};

// What a sound may cost. Since sounds are decoded off the event thread, these
// limits guard the machine's memory, not anyone's time.
//
// Files larger than this are not sounds we play: a 10-minute recording needs
// far less (16-bit stereo at 44.1 kHz is 50 MiB).
inline constexpr std::size_t MaxSoundFileBytes = std::size_t{64} << 20;
// Nor are sounds that would take more than this once converted to the
// device's format: 128 MiB holds 11.6 minutes at the player's 48 kHz mono
// float, so every recording of up to 10 minutes fits. Judged from the file's
// header (its frames as far as the file holds them), before its data is read.
// A file is read and decoded a piece at a time straight into the sound's
// storage, so a load costs its sound and a few small buffers besides.
inline constexpr std::size_t MaxSoundBytes = std::size_t{128} << 20;
// Nor are files that claim a rate below this. No recording runs that slow;
// a file of a few hundred bytes that claims 1 Hz would otherwise fit the
// budget yet cost a long conversion into a sound of many minutes.
inline constexpr int MinSoundRate = 1000;

// Sounds come and go in blocks of up to tens of megabytes. By default glibc
// maps each such block afresh and unmaps it when freed, so every load pays
// again for touching new pages: for a 30 s stereo recording, thousands of
// page faults, tens of milliseconds on a virtual machine. This makes blocks
// up to 32 MiB (glibc's ceiling) come from the heap instead, and the heap keep
// up to 256 MiB of freed memory for the next sound rather than give it back.
// A setting of the whole process's allocator: call it from main, once, before
// any thread starts. Gives whether glibc took it.
bool KeepFreedMemoryForSounds();

// The bytes `sourceFrames` frames at `sourceRate` take once resampled to
// `format` (rounded up by a frame), or nothing when that is past
// MaxSoundBytes or the rate is below MinSoundRate. Pure.
std::optional<std::size_t> ConvertedBytes(std::size_t sourceFrames, int sourceRate, const DeviceFormat& format);

// An open sound file: a regular file of at most MaxSoundFileBytes, opened
// without blocking, so that a FIFO with no writer does not stall anyone, and
// read where its decoding asks (pread), never past the size it had when
// opened. Held open while its sound is decoded, so that a file replaced
// meanwhile (saved by writing a new file and renaming it over the old) is
// read as it was when opened.
class SoundFile final : public SoundSource {
 public:
  // Nothing for a missing or unreadable file, a directory, a FIFO or device,
  // a dangling or looping symlink, a file over MaxSoundFileBytes.
  // Any thread; blocks only as long as opening a local file does.
  static std::optional<SoundFile> Open(const std::string& path);

  SoundFile(SoundFile&& other) noexcept;
  SoundFile& operator=(SoundFile&&) = delete;
  ~SoundFile() override;

  // The size when opened, or where reading found the file's end once it
  // shrank; reading never goes past it, even if the file grows.
  std::size_t Size() const override { return size_; }
  // The thread that loads the sound; blocks on reading the file. A file
  // that ends early (it shrank, or failed) ends there: its size becomes
  // what was read.
  std::size_t ReadAt(std::size_t at, std::uint8_t* to, std::size_t n) override;
  // The thread that loads the sound. Asks the system to read the next
  // piece past the furthest byte read into its cache, without waiting for
  // it (posix_fadvise); nothing is read into this process.
  void ReadAhead() override;

 private:
  SoundFile(int fd, std::size_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::size_t size_;
  std::size_t furthest_ = 0;  // the end of the furthest read
  std::size_t aheadTo_ = 0;   // the end of what the system was asked to read ahead
};

// Asked between the steps of a load: true when the result is no longer
// wanted, so the load gives up at once and gives nothing.
using Cancelled = std::function<bool()>;

// Called by LoadSound with a sound whose first piece is decoded, while the
// rest is decoded behind it (see Sound::progress).
using Started = std::function<void(Sound)>;

// Decodes and converts the sound file `source` reads to `format` (see
// DecodeSound, which says what plays and what does not). The file's header
// is read and judged first: a file that is not a sound, or a sound past the
// budget, costs only its header and chunk headers. Then the file is read
// as its decoding asks for it, a piece at a time, each piece decoded and
// converted straight into the sound's storage: the file is never held in
// memory beside its sound, and a file that ends early (it shrank) plays
// what was read. With `started`, the sound is handed to it as soon as its
// first piece is decoded and converted, while the rest is decoded behind it
// into the same storage, its progress told piece by piece (see
// Sound::progress), and whole with the piece that holds its last frames (a
// sound of one piece is handed over whole); only from then on is `source`
// told to read ahead (SoundSource::ReadAhead). A load cancelled after that
// leaves the sound that was started as far as it got, never whole. Asks
// `cancelled` once the header is judged and before each piece, and gives
// nothing as soon as it says so. Gives the whole sound, also when it was
// started.
// The thread that loads the sound (the player's loader); blocks on reading
// `source`. Safe on several threads at once, each with its own source.
std::optional<Sound> LoadSound(SoundSource& source, const DeviceFormat& format, const Cancelled& cancelled = {},
                               const Started& started = {});

// LoadSound from the file at `path`, opened with SoundFile::Open (nothing
// for a file it refuses). Asks `cancelled` first once the file is open.
// The player's loader threads; blocks on reading the file.
std::optional<Sound> LoadSound(const std::string& path, const DeviceFormat& format,
                               const Cancelled& cancelled = {}, const Started& started = {});

// Decodes a WAV file's bytes with libsndfile (in all its encodings: integer
// PCM of 8 to 32 bits, 32- and 64-bit float, either byte order, A-law,
// mu-law, IMA and MS ADPCM, GSM 6.10, any channel count; also RF64), mixes
// its channels down to one (their mean), converts it to `format`'s rate
// with libsoxr, and copies it into each of `format`'s channels. A header
// that claims more than the file holds, as a recorder writing to a pipe
// leaves it (sizes at 0xFFFFFFFF) or a file cut short, gives the frames
// that are there (for a codec of blocks, those of its whole blocks). A
// RIFF WAV file's chunks are found as SDL's WAV loader found them, which
// steps over damage libsndfile stops at (see wav_layout.h), so that a file
// that loader played plays the same. The sound loops as Sound says: a loop
// in the file's smpl chunk (the first forward or alternating one of 8
// frames or more within the sound) after the frames before it, else the
// whole file; converted so that the loop's end runs into its start as it
// does at the file's rate, its pitch moved by at most 0.1 cent. Gives nothing for bytes libsndfile cannot read or that are
// not a WAV file, for a sound of no frames, for a rate below MinSoundRate or
// a sound past MaxSoundBytes (both judged from the header before decoding),
// and for an unusable device format.
// LoadSound from `bytes` (a MemorySource), whole. A pure function of its
// arguments, safe on any thread; needs no audio device.
std::optional<Sound> DecodeSound(std::span<const std::uint8_t> bytes, const DeviceFormat& format);

}  // namespace tavlinor
