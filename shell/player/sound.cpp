#include "sound.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace tavlinor {
namespace {

// Converting a sound needs a working buffer of its decoded size times SDL's
// growth factor; past this, the file is not a sound for this instrument.
constexpr std::size_t MaxConversionBytes = std::size_t{512} << 20;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct WavBuffer {
  Uint8* data = nullptr;
  Uint32 length = 0;
  ~WavBuffer() { SDL_FreeWAV(data); }
};

}  // namespace

// Environment variables cannot loosen this: the override priority wins.
void PrepareSoundDecoding() {
  static const bool set =
      SDL_SetHintWithPriority(SDL_HINT_WAVE_TRUNCATION, "strict", SDL_HINT_OVERRIDE) == SDL_TRUE;
  (void)set;
}

std::optional<std::vector<std::uint8_t>> ReadSoundFile(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > MaxSoundFileBytes) return std::nullopt;

  // Read to the end, whatever the size was a moment ago; one byte over the
  // limit tells a file that grew past it.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > MaxSoundFileBytes) return std::nullopt;
      bytes.resize(std::min(bytes.size() * 2, MaxSoundFileBytes + 1));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::optional<Sound> DecodeSound(std::span<const std::uint8_t> bytes, const DeviceFormat& format) {
  if (bytes.empty() || bytes.size() > INT_MAX) return std::nullopt;
  if (format.channels <= 0 || format.channels > UINT8_MAX || format.frequency <= 0) return std::nullopt;
  PrepareSoundDecoding();

  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (rw == nullptr) return std::nullopt;
  SDL_AudioSpec source{};  // the file's own format
  WavBuffer wav;
  if (SDL_LoadWAV_RW(rw, 1, &source, &wav.data, &wav.length) == nullptr) return std::nullopt;

  const std::size_t frameBytes = SDL_AUDIO_BITSIZE(source.format) / 8 * std::size_t{source.channels};
  const std::size_t length = frameBytes == 0 ? 0 : wav.length / frameBytes * frameBytes;
  if (length == 0) return std::nullopt;
  // Judge the length before converting, which is where the cost lies.
  if (length / frameBytes > std::size_t{MaxSoundSeconds} * static_cast<std::size_t>(source.freq)) {
    return std::nullopt;
  }

  SDL_AudioCVT cvt{};
  if (SDL_BuildAudioCVT(&cvt, source.format, source.channels, source.freq, AUDIO_F32SYS,
                        static_cast<Uint8>(format.channels), format.frequency) < 0) {
    return std::nullopt;
  }
  const std::size_t workBytes = length * static_cast<std::size_t>(std::max(cvt.len_mult, 1));
  if (workBytes > MaxConversionBytes || workBytes > INT_MAX) return std::nullopt;

  // Convert in place inside the sound's own storage.
  Sound sound;
  sound.channels = format.channels;
  sound.samples.resize((workBytes + sizeof(float) - 1) / sizeof(float));
  std::memcpy(sound.samples.data(), wav.data, length);
  cvt.buf = reinterpret_cast<Uint8*>(sound.samples.data());
  cvt.len = static_cast<int>(length);
  if (SDL_ConvertAudio(&cvt) < 0 || cvt.len_cvt <= 0) return std::nullopt;

  const std::size_t frames = static_cast<std::size_t>(cvt.len_cvt) / sizeof(float) /
                             static_cast<std::size_t>(format.channels);
  if (frames == 0) return std::nullopt;
  sound.samples.resize(frames * static_cast<std::size_t>(format.channels));
  sound.samples.shrink_to_fit();
  return sound;
}

}  // namespace tavlinor
