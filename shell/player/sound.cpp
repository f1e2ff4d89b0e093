#include "sound.h"

#include <SDL.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <numeric>
#include <cstring>

namespace tavlinor {
namespace {

// The piece of the file read at a time; between pieces a load asks whether it
// is still wanted.
constexpr std::size_t ReadPieceBytes = std::size_t{1} << 20;
// A piece converts in one buffer of SDL's choosing, which SDL sizes in an int.
static_assert(MaxSoundBytes <= INT_MAX);

// SDL's decoded sound: its samples in the file's own format.
struct Decoded {
  struct FreeWav {
    void operator()(Uint8* block) const { SDL_FreeWAV(block); }
  };
  SDL_AudioSpec spec{};
  std::unique_ptr<Uint8, FreeWav> data;
  Uint32 length = 0;
};

bool Never() { return false; }

// Little-endian fields of a chunk's bytes.
std::uint32_t Le(const std::uint8_t* b, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

void PutLe32(std::uint8_t* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Where the parts of a WAV file are that SDL's loader uses (SDL_wave.c:
// WaveLoad): the first fmt chunk, and the first data chunk, which must follow
// it. Offsets are those of a chunk's contents, lengths what its header claims.
struct Chunks {
  bool riff = false;  // starts with a RIFF header (its size at byte 4), not with SDL's bare "WAVE"
  std::size_t fmtAt = 0, dataAt = 0;
  std::uint32_t fmtLength = 0, dataLength = 0;
};

std::optional<Chunks> FindChunks(std::span<const std::uint8_t> bytes) {
  const auto holds = [&](std::uint64_t at, std::uint64_t n) { return at <= bytes.size() && n <= bytes.size() - at; };
  const auto is = [&](std::uint64_t at, const char* id) {
    return holds(at, 4) && std::memcmp(bytes.data() + at, id, 4) == 0;
  };
  Chunks c;
  std::uint64_t at = 0;  // the first chunk header
  if (is(0, "RIFF") && is(8, "WAVE")) {
    at = 12;
    c.riff = true;
  } else if (is(0, "WAVE")) {
    at = 4;  // SDL also takes a file without its RIFF header
  } else {
    return std::nullopt;
  }
  // SDL stops looking at the RIFF chunk's end and after 10000 chunks; past
  // either, it finds no data chunk and refuses the file whatever this says.
  bool fmt = false, data = false;
  for (int chunks = 0; chunks < 10000 && !data && holds(at, 8); ++chunks) {
    const std::uint32_t length = Le(bytes.data() + at + 4, 4);
    if (is(at, "fmt ") && !fmt) {
      fmt = true;
      c.fmtAt = static_cast<std::size_t>(at + 8);
      c.fmtLength = length;
    } else if (is(at, "data")) {
      if (!fmt) return std::nullopt;
      data = true;
      c.dataAt = static_cast<std::size_t>(at + 8);
      c.dataLength = length;
    }
    at += 8 + std::uint64_t{length} + (length & 1);
  }
  if (!data) return std::nullopt;
  return c;
}

// WAVE_FORMAT_EXTENSIBLE names the encoding by a GUID whose first two bytes
// are the format tag, followed by these.
constexpr std::uint8_t TagGuidTail[14] = {0, 0, 0, 0, 16, 0, 128, 0, 0, 170, 0, 56, 155, 113};

// The header of the WAV file in `bytes`, whose chunks are `c`, as SDL's
// loader reads it (SDL_wave.c: WaveReadFormat and each encoding's Init),
// bounding what its decoder gives from above.
std::optional<WaveHeader> HeaderOf(std::span<const std::uint8_t> bytes, const Chunks& c) {
  // The fmt fields: SDL needs at least 16 bytes of them for every encoding it
  // decodes, 40 for WAVE_FORMAT_EXTENSIBLE.
  std::uint8_t f[40]{};
  const std::size_t fmtBytes = std::min<std::size_t>(c.fmtLength, sizeof f);
  if (fmtBytes < 16 || c.fmtAt > bytes.size() || bytes.size() - c.fmtAt < fmtBytes) return std::nullopt;
  std::memcpy(f, bytes.data() + c.fmtAt, fmtBytes);
  std::uint32_t tag = Le(f, 2);
  const std::uint32_t channels = Le(f + 2, 2);
  const std::uint32_t rate = Le(f + 4, 4);
  const std::uint32_t blockAlign = Le(f + 12, 2);
  const std::uint32_t bits = Le(f + 14, 2);
  if (tag == 0xFFFE) {
    if (fmtBytes < 40 || Le(f + 16, 2) < 22 || std::memcmp(f + 26, TagGuidTail, sizeof TagGuidTail) != 0) {
      return std::nullopt;
    }
    tag = Le(f + 24, 2);
  }
  if (channels == 0 || channels > UINT8_MAX || rate == 0 || rate > INT_MAX || blockAlign == 0) return std::nullopt;

  // The data as far as the file holds it (SDL reads what is there).
  const std::uint64_t data = std::min<std::uint64_t>(c.dataLength, bytes.size() - c.dataAt);
  std::uint64_t frames = 0, frameBytes = 0;  // decoded frames, and their size
  switch (tag) {
    case 0x0001:  // PCM: a frame a block; 24-bit samples become 32-bit
    case 0x0003:  // float
      if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
      frames = data / blockAlign;
      frameBytes = bits == 24 ? 4 * channels : std::max<std::uint64_t>(blockAlign, 1);
      break;
    case 0x0006:  // A-law and mu-law: a byte a sample, to 16 bits
    case 0x0007:
      frames = data / blockAlign;
      frameBytes = 2 * channels;
      break;
    case 0x0002:    // MS ADPCM: 7 bytes of block header a channel, 2 frames in it
    case 0x0011: {  // IMA ADPCM: 4 bytes of block header a channel, 1 frame in it
      // SDL allows at most what a block's 4-bit samples hold, plus the
      // header's frames, whatever the fmt chunk's samples-per-block says;
      // a truncated last block counts whole.
      const std::uint32_t header = (tag == 0x0002 ? 7 : 4) * channels;
      if (bits != 4 || blockAlign < header) return std::nullopt;
      const std::uint64_t perBlock = std::uint64_t{blockAlign - header} * 8 / (4 * channels) + 2;
      frames = (data + blockAlign - 1) / blockAlign * perBlock;
      frameBytes = 2 * channels;
      break;
    }
    default:
      return std::nullopt;
  }
  WaveHeader header;
  header.rate = static_cast<int>(rate);
  header.channels = static_cast<int>(channels);
  header.frames = static_cast<std::size_t>(frames);
  header.decodedBytes = static_cast<std::size_t>(std::min<std::uint64_t>(frames * frameBytes, SIZE_MAX));
  return header;
}

// Clamps the RIFF chunk's size and the data chunk's size in `bytes` to the
// bytes there are, and gives the header they then show. SDL's loader reserves
// the size a data chunk claims before it reads the chunk (SDL_wave.c:
// WaveReadPartialChunkData), so a file that claims more than it holds would
// otherwise cost what it claims: 4 GiB for the 0xFFFFFFFF a recorder writing
// to a pipe leaves, whatever the file holds. SDL reads the same frames
// either way, since it decodes only what is there.
std::optional<WaveHeader> ClampToHeld(std::span<std::uint8_t> bytes) {
  const std::optional<Chunks> c = FindChunks(bytes);
  if (!c) return std::nullopt;
  const auto clamp = [&](std::size_t sizeAt, std::size_t contentsAt) {
    const std::uint64_t held = bytes.size() - contentsAt;
    const std::uint64_t claimed = Le(bytes.data() + sizeAt, 4);
    PutLe32(bytes.data() + sizeAt, static_cast<std::uint32_t>(std::min(claimed, held)));
  };
  if (c->riff) clamp(4, 8);
  clamp(c->dataAt - 4, c->dataAt);
  return HeaderOf(bytes, *c);
}

// How the sound is cut into pieces for converting. SDL converts each piece
// with one SDL_AudioCVT: sample formats and channels frame by frame, and the
// rate with a resampler that keeps no state between calls and pads each end
// with silence (SDL 2.26's SDL_ResampleCVT), so a piece is converted together
// with `context` frames of its neighbours on each side, and only its own part
// of the result is kept. That part starts exactly on an output frame where
// pieces start on a multiple of `step` frames (the file's rate over the
// rates' greatest common divisor: 147 for 44.1 kHz to 48 kHz), and the
// resampler reaches 6 frames either side, so the pieces join into exactly
// what one conversion of the whole sound gives; the sound tests hold a table
// of rates, sample formats and channel counts to that.
struct Pieces {
  std::size_t step;     // frames; pieces start on multiples of it
  std::size_t frames;   // frames of the file in one piece
  std::size_t context;  // frames converted along on each side
};

// Pieces of about `pieceBytes` of work each (a fraction of a millisecond to
// convert), whole steps, at least one. A rate whose step is long (an odd
// rate: 44101 Hz steps a second at a time) costs more work per piece, and
// converts three steps for each one it keeps.
Pieces PiecesFor(int fileRate, int deviceRate, std::size_t workBytesPerFrame, std::size_t pieceBytes) {
  const auto rate = static_cast<std::size_t>(fileRate);
  const std::size_t step = rate / std::gcd(rate, static_cast<std::size_t>(deviceRate));
  constexpr std::size_t Reach = 16;  // frames the resampler needs either side, with room
  const std::size_t context = fileRate == deviceRate ? 0 : (Reach + step - 1) / step * step;
  const std::size_t fit = pieceBytes / workBytesPerFrame;
  const std::size_t frames = std::max(fit > 2 * context ? (fit - 2 * context) / step * step : 0, step);
  return {step, frames, context};
}

// Decodes the WAV file in `bytes` with SDL, once its header shows the sound
// within the budget; first clamps the sizes in `bytes` to what they hold (see
// ClampToHeld), so that judging the cost and decoding read the same bytes and
// SDL reserves no more than there is. Asks `cancelled` before and after SDL.
std::optional<Decoded> DecodeWav(std::span<std::uint8_t> bytes, const DeviceFormat& format,
                                 const Cancelled& cancelled) {
  if (bytes.empty() || bytes.size() > INT_MAX || format.channels <= 0 || format.channels > UINT8_MAX ||
      format.frequency <= 0) {
    return std::nullopt;
  }
  const std::optional<WaveHeader> header = ClampToHeld(bytes);
  if (!header || header->decodedBytes > MaxSoundBytes || !ConvertedBytes(header->frames, header->rate, format) ||
      cancelled()) {
    return std::nullopt;
  }
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (rw == nullptr) return std::nullopt;
  Decoded d;
  Uint8* data = nullptr;
  const bool loaded = SDL_LoadWAV_RW(rw, 1, &d.spec, &data, &d.length) != nullptr;
  d.data.reset(data);
  if (!loaded || cancelled()) return std::nullopt;
  return d;
}

// Converts what SDL decoded to `format`, a piece at a time, straight into the
// sound's own storage (allocated, not filled first: the conversion writes
// every byte the sound keeps). Asks `cancelled` between pieces.
std::optional<Sound> Convert(const Decoded& wav, const DeviceFormat& format, const Cancelled& cancelled,
                             std::size_t pieceBytes) {
  const SDL_AudioSpec& source = wav.spec;
  const std::size_t frameBytes = SDL_AUDIO_BITSIZE(source.format) / 8 * std::size_t{source.channels};
  const std::size_t frames = frameBytes == 0 ? 0 : wav.length / frameBytes;
  if (frames == 0) return std::nullopt;
  const std::optional<std::size_t> finalBytes = ConvertedBytes(frames, source.freq, format);
  if (!finalBytes) return std::nullopt;

  SDL_AudioCVT cvt{};
  if (SDL_BuildAudioCVT(&cvt, source.format, source.channels, source.freq, AUDIO_F32SYS,
                        static_cast<Uint8>(format.channels), format.frequency) < 0) {
    return std::nullopt;
  }
  const std::size_t growth = static_cast<std::size_t>(std::max(cvt.len_mult, 1));
  const Pieces pieces = PiecesFor(source.freq, format.frequency, frameBytes * growth, pieceBytes);
  const std::size_t workFrames = std::min(pieces.frames + 2 * pieces.context, frames);
  if (workFrames > MaxSoundBytes / (frameBytes * growth)) return std::nullopt;
  const std::size_t workBytes = workFrames * frameBytes * growth;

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
    std::memcpy(work.get(), wav.data.get() + from * frameBytes, (to - from) * frameBytes);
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

bool KeepFreedMemoryForSounds() {
  return mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 256 << 20) == 1;
}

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
  std::optional<Decoded> decoded;
  {
    std::optional<SoundFile> file = SoundFile::Open(path);
    if (!file || file->Size() == 0 || stop()) return std::nullopt;
    // The whole file, as it was when opened (at most MaxSoundFileBytes), read
    // once: what a file rewritten meanwhile holds later plays no part.
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[file->Size()]);
    if (!bytes) return std::nullopt;
    std::size_t held = 0;
    while (held < file->Size()) {
      if (held > 0 && stop()) return std::nullopt;
      const std::size_t piece = std::min(file->Size() - held, ReadPieceBytes);
      const ssize_t n = ::pread(file->Descriptor(), bytes.get() + held, piece, static_cast<off_t>(held));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;  // the file shrank since it was opened: what is there is the file
      held += static_cast<std::size_t>(n);
    }
    decoded = DecodeWav(std::span(bytes.get(), held), format, stop);
  }  // the file's bytes are freed before the sound's storage is taken
  if (!decoded) return std::nullopt;
  return Convert(*decoded, format, stop, ConversionPieceBytes);
}

std::optional<WaveHeader> ReadWaveHeader(std::span<const std::uint8_t> bytes) {
  const std::optional<Chunks> c = FindChunks(bytes);
  return c ? HeaderOf(bytes, *c) : std::nullopt;
}

std::optional<Sound> DecodeSound(std::span<std::uint8_t> bytes, const DeviceFormat& format, std::size_t pieceBytes) {
  if (pieceBytes == 0) return std::nullopt;
  const std::optional<Decoded> decoded = DecodeWav(bytes, format, &Never);
  return decoded ? Convert(*decoded, format, &Never, pieceBytes) : std::nullopt;
}

}  // namespace tavlinor
