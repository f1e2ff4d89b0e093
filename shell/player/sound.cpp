#include "sound.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <numeric>
#include <cstring>

namespace tavlinor {
namespace {

// The piece of the file read at a time, and the working memory for converting
// a piece of the sound; between pieces a load asks whether it is still wanted.
constexpr std::size_t ReadPieceBytes = std::size_t{1} << 20;
constexpr std::size_t ScratchBytes = std::size_t{1} << 20;
// A piece converts in one buffer of SDL's choosing, which SDL sizes in an int.
// Only a rate pair that must convert in one piece (see PiecesFor) comes near.
constexpr std::size_t MaxConversionBytes = std::size_t{1} << 30;
static_assert(MaxConversionBytes <= INT_MAX);

struct WavBuffer {
  Uint8* data = nullptr;
  Uint32 length = 0;
  ~WavBuffer() { Free(); }
  void Free() {
    SDL_FreeWAV(data);
    data = nullptr;
  }
};

bool Never() { return false; }

// An SDL_RWops over an open SoundFile: reads with pread, never past the size
// the file had when opened, and ends early once the load is cancelled.
struct FileReader {
  int fd;
  Sint64 size;
  Sint64 position = 0;
  const Cancelled* cancelled;

  static FileReader& Of(SDL_RWops* rw) { return *static_cast<FileReader*>(rw->hidden.unknown.data1); }

  static Sint64 SDLCALL Size(SDL_RWops* rw) { return Of(rw).size; }

  static Sint64 SDLCALL Seek(SDL_RWops* rw, Sint64 offset, int whence) {
    FileReader& f = Of(rw);
    const Sint64 base = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? f.position : f.size;
    if (offset > 0 ? base > SDL_MAX_SINT64 - offset : false) return SDL_SetError("seek out of range");
    const Sint64 to = base + offset;
    if (to < 0) return SDL_SetError("seek before the start");
    f.position = to;
    return to;
  }

  static size_t SDLCALL Read(SDL_RWops* rw, void* ptr, size_t size, size_t count) {
    FileReader& f = Of(rw);
    if (size == 0 || count == 0 || f.position >= f.size) return 0;
    const auto left = static_cast<std::size_t>(f.size - f.position);
    const std::size_t wanted = std::min(left / size, count) * size;
    auto* out = static_cast<std::uint8_t*>(ptr);
    std::size_t got = 0;
    while (got < wanted) {
      if (got > 0 && (*f.cancelled)()) break;
      const std::size_t piece = std::min(wanted - got, ReadPieceBytes);
      const ssize_t n = ::pread(f.fd, out + got, piece, f.position + static_cast<Sint64>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    const std::size_t whole = got / size;
    f.position += static_cast<Sint64>(whole * size);
    return whole;
  }

  static size_t SDLCALL Write(SDL_RWops*, const void*, size_t, size_t) {
    SDL_SetError("sound files are read only");
    return 0;
  }

  static int SDLCALL Close(SDL_RWops* rw) {
    SDL_FreeRW(rw);
    return 0;
  }
};

// How the sound is cut into pieces for converting. SDL converts each piece
// with one SDL_AudioCVT: sample formats and channels frame by frame, and the
// rate with a resampler that keeps no state between calls and pads each end
// with silence, so a piece is converted together with `context` frames of
// its neighbours on each side, and only its own part of the result is kept.
// That part starts exactly on an output frame where pieces start on a
// multiple of `step` frames (the file's rate over the rates' greatest common
// divisor: 147 for 44.1 kHz to 48 kHz), and the resampler reaches 6 frames
// either side, so the seams are seamless.
struct Pieces {
  std::size_t step;     // frames; pieces start on multiples of it
  std::size_t frames;   // frames of the file in one piece
  std::size_t context;  // frames converted along on each side
};

// Pieces of about ScratchBytes of work each (a fraction of a millisecond to
// convert); a rate pair whose step is awkwardly long converts in one piece.
Pieces PiecesFor(std::size_t totalFrames, int fileRate, int deviceRate, std::size_t workBytesPerFrame) {
  const auto rate = static_cast<std::size_t>(fileRate);
  const std::size_t step = rate / std::gcd(rate, static_cast<std::size_t>(deviceRate));
  constexpr std::size_t Reach = 16;       // frames the resampler needs either side, with room
  constexpr std::size_t LongestStep = 4096;
  if (step > LongestStep) return {totalFrames, totalFrames, 0};
  const std::size_t context = fileRate == deviceRate ? 0 : (Reach + step - 1) / step * step;
  const std::size_t fit = ScratchBytes / workBytesPerFrame;
  const std::size_t frames = std::max(fit > 2 * context ? (fit - 2 * context) / step * step : 0, step);
  return {step, frames, context};
}

// Decodes with SDL from `rw` (which it closes), then converts to `format`,
// a piece at a time, straight into the sound's own storage (allocated, not
// filled first: the conversion writes every byte the sound keeps). Asks
// `cancelled` between pieces.
std::optional<Sound> Decode(SDL_RWops* rw, const DeviceFormat& format, const Cancelled& cancelled) {
  if (format.channels <= 0 || format.channels > UINT8_MAX || format.frequency <= 0) {
    SDL_RWclose(rw);
    return std::nullopt;
  }
  SDL_AudioSpec source{};  // the file's own format
  WavBuffer wav;
  if (SDL_LoadWAV_RW(rw, 1, &source, &wav.data, &wav.length) == nullptr || cancelled()) return std::nullopt;

  const std::size_t frameBytes = SDL_AUDIO_BITSIZE(source.format) / 8 * std::size_t{source.channels};
  const std::size_t frames = frameBytes == 0 ? 0 : wav.length / frameBytes;
  if (frames == 0) return std::nullopt;
  // Judge the sound's size from its header before any conversion, which is
  // where the cost lies.
  const std::optional<std::size_t> finalBytes = ConvertedBytes(frames, source.freq, format);
  if (!finalBytes) return std::nullopt;

  SDL_AudioCVT cvt{};
  if (SDL_BuildAudioCVT(&cvt, source.format, source.channels, source.freq, AUDIO_F32SYS,
                        static_cast<Uint8>(format.channels), format.frequency) < 0) {
    return std::nullopt;
  }
  const std::size_t growth = static_cast<std::size_t>(std::max(cvt.len_mult, 1));
  const Pieces pieces = PiecesFor(frames, source.freq, format.frequency, frameBytes * growth);
  const std::size_t workBytes = (pieces.frames + 2 * pieces.context) * frameBytes * growth;
  if (workBytes > MaxConversionBytes) return std::nullopt;

  const std::size_t outFrameBytes = sizeof(float) * static_cast<std::size_t>(format.channels);
  const std::size_t capacity = *finalBytes / outFrameBytes;
  std::unique_ptr<float, FreeMemory> storage(static_cast<float*>(std::malloc(capacity * outFrameBytes)));
  std::unique_ptr<Uint8[]> work(new (std::nothrow) Uint8[workBytes]);
  if (!storage || !work) return std::nullopt;
  auto* out = reinterpret_cast<Uint8*>(storage.get());

  // Output frames per file frame, exactly, on piece boundaries.
  const auto outPerStep = static_cast<std::size_t>(
      static_cast<std::uint64_t>(pieces.step) * static_cast<std::uint64_t>(format.frequency) /
      static_cast<std::uint64_t>(source.freq));
  std::size_t written = 0;
  for (std::size_t start = 0; start < frames; start += pieces.frames) {
    if (cancelled()) return std::nullopt;
    const std::size_t from = start - std::min(start, pieces.context);
    const std::size_t to = std::min(frames, start + pieces.frames + pieces.context);
    std::memcpy(work.get(), wav.data + from * frameBytes, (to - from) * frameBytes);
    cvt.buf = work.get();
    cvt.len = static_cast<int>((to - from) * frameBytes);
    if (SDL_ConvertAudio(&cvt) < 0 || cvt.len_cvt < 0) return std::nullopt;
    const std::size_t got = static_cast<std::size_t>(cvt.len_cvt) / outFrameBytes;
    // This piece's own frames: from where it starts, up to where the next
    // one starts, or to the end.
    const std::size_t skip = (start - from) / pieces.step * outPerStep;
    const bool last = start + pieces.frames >= frames;
    const std::size_t own = last ? (got > skip ? got - skip : 0) : pieces.frames / pieces.step * outPerStep;
    if (skip + own > got || written + own > capacity) return std::nullopt;
    std::memcpy(out + written * outFrameBytes, work.get() + skip * outFrameBytes, own * outFrameBytes);
    written += own;
  }
  if (written == 0) return std::nullopt;

  Sound sound;
  sound.channels = format.channels;
  sound.samples = std::span<const float>(storage.get(), written * static_cast<std::size_t>(format.channels));
  sound.storage = std::move(storage);
  return sound;
}

}  // namespace

std::optional<std::size_t> ConvertedBytes(std::size_t sourceFrames, int sourceRate, const DeviceFormat& format) {
  if (sourceRate < MinSoundRate || format.frequency <= 0 || format.channels <= 0) return std::nullopt;
  const auto frameBytes = sizeof(float) * static_cast<std::size_t>(format.channels);
  const std::size_t maxFrames = MaxSoundBytes / frameBytes;
  // frames * deviceRate / sourceRate, rounded up, without overflowing.
  const auto rate = static_cast<std::size_t>(sourceRate);
  const auto device = static_cast<std::size_t>(format.frequency);
  if (sourceFrames / rate > maxFrames / device) return std::nullopt;
  const std::size_t whole = sourceFrames / rate * device;
  const std::size_t part = (sourceFrames % rate * device + rate - 1) / rate;
  const std::size_t frames = whole + part + 1;
  if (frames > maxFrames) return std::nullopt;
  return frames * frameBytes;
}

std::optional<SoundFile> SoundFile::Open(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  SoundFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > MaxSoundFileBytes) return std::nullopt;
  file.size_ = static_cast<std::size_t>(st.st_size);
  return file;
}

SoundFile::SoundFile(SoundFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

SoundFile::~SoundFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Sound> LoadSound(const std::string& path, const DeviceFormat& format, const Cancelled& cancelled) {
  const Cancelled stop = cancelled ? cancelled : Cancelled(&Never);
  std::optional<SoundFile> file = SoundFile::Open(path);
  if (!file || file->Size() == 0 || stop()) return std::nullopt;
  SDL_RWops* rw = SDL_AllocRW();
  if (rw == nullptr) return std::nullopt;
  FileReader reader{file->Descriptor(), static_cast<Sint64>(file->Size()), 0, &stop};
  rw->type = SDL_RWOPS_UNKNOWN;
  rw->size = &FileReader::Size;
  rw->seek = &FileReader::Seek;
  rw->read = &FileReader::Read;
  rw->write = &FileReader::Write;
  rw->close = &FileReader::Close;
  rw->hidden.unknown.data1 = &reader;
  return Decode(rw, format, stop);
}

std::optional<Sound> DecodeSound(std::span<const std::uint8_t> bytes, const DeviceFormat& format) {
  if (bytes.empty() || bytes.size() > INT_MAX) return std::nullopt;
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (rw == nullptr) return std::nullopt;
  return Decode(rw, format, &Never);
}

}  // namespace tavlinor
