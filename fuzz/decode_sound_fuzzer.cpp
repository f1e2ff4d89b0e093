// libFuzzer entry for DecodeSound: the bytes of a sound file, as the player
// reads them from disk, decoded for each device format the player may get.
//
// Every input is tried against every format, so a mutation that reaches a new
// path of the decoder is seen with each kind of conversion after it: none,
// resampling only, channel mixing up and down, and both at once.
//
// Beyond what the sanitizers catch, a decoded sound must keep DecodeSound's
// promise: the device's channel count and a whole, non-zero number of frames,
// no more than the file's header promised (ReadWaveHeader, which judges the
// budget before SDL decodes), and the same samples whatever the size of the
// pieces it is converted in.
#include <SDL.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "sound.h"

namespace {

constexpr tavlinor::DeviceFormat Formats[] = {
    {48000, 1},  // what the player asks for: no conversion for the sample set
    {44100, 2},  // a common sound card: resampling down and mono to stereo
    {22050, 1},  // halving the rate: stereo files mixed down
    {96000, 6},  // the largest growth: up-sampling into 5.1
};

[[noreturn]] void Broken(const char* what, const tavlinor::DeviceFormat& format) {
  std::fprintf(stderr, "DecodeSound at %d Hz, %d channels: %s\n", format.frequency, format.channels,
               what);
  std::abort();
}

// SDL is Debian's library, not built for coverage, so libFuzzer cannot see
// which of SDL's decoders an input reached: to it, a mu-law file and an ADPCM
// file run the same code. These counters, which libFuzzer reads as coverage
// of their own, tell it the kind of file (from the fmt fields where a plain
// RIFF header puts them) and how many frames came out for each device
// format, so that it keeps an input of every kind and mutates each further.
// Frame counts go by powers of two up to 2^19 (ten seconds and more at
// 48 kHz): finer steps past that would reward ever longer sounds, which are
// slow to make and tell nothing new (a 64 kB input at the lowest rate
// DecodeSound takes, 1 kHz, still becomes three million frames).
constexpr std::size_t Kinds = 9 * 10 * 7;
constexpr std::size_t FrameBuckets = 21;
__attribute__((used, section("__libfuzzer_extra_counters")))
std::uint8_t CoverageHints[Kinds + std::size(Formats) * FrameBuckets];

std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
bool Tag(std::span<const std::uint8_t> b, std::size_t at, const char (&id)[5]) {
  return b[at] == id[0] && b[at + 1] == id[1] && b[at + 2] == id[2] && b[at + 3] == id[3];
}

std::size_t KindOf(std::span<const std::uint8_t> b) {
  if (b.size() < 36 || !Tag(b, 0, "RIFF") || !Tag(b, 8, "WAVE") || !Tag(b, 12, "fmt ")) return 0;
  std::size_t encoding = 8;
  switch (U16(b, 20)) {
    case 0x0001: encoding = 1; break;  // PCM
    case 0x0002: encoding = 2; break;  // MS ADPCM
    case 0x0003: encoding = 3; break;  // float
    case 0x0006: encoding = 4; break;  // A-law
    case 0x0007: encoding = 5; break;  // mu-law
    case 0x0011: encoding = 6; break;  // IMA ADPCM
    case 0xFFFE: encoding = 7; break;  // extensible
    default: break;
  }
  const std::size_t channels = std::min<std::size_t>(U16(b, 22), 9);
  std::size_t bits = 6;
  switch (U16(b, 34)) {
    case 0: bits = 0; break;
    case 4: bits = 1; break;
    case 8: bits = 2; break;
    case 16: bits = 3; break;
    case 24: bits = 4; break;
    case 32: bits = 5; break;
    default: break;
  }
  return (encoding * 10 + channels) * 7 + bits;
}

// SDL reserves memory for the size a data chunk claims before it reads the
// chunk, up to 4 GiB, and only then finds the file shorter than that.
// Without the sanitizers that costs nothing, as the pages are never touched;
// AddressSanitizer, though, writes shadow memory for the whole block, on
// allocation and again on free: about 0.3 s each for 4 GiB, so over two
// seconds for an input tried at four formats, and the fuzzer makes such
// claims all the time. So SDL's own allocations over 64 MiB fail here, as
// they may on any machine (SDL must cope with that, and refuses the file).
// No input the fuzzer makes needs that much from SDL: a WAV file decodes to
// at most four times its size (4-bit ADPCM to 16-bit samples), and inputs
// stay far below 16 MiB. DecodeSound's own buffers do not go through SDL and
// keep their own limit; an allocation of its that fails is a finding.
constexpr std::size_t SdlAllocationLimit = std::size_t{64} << 20;

SDL_malloc_func sdlMalloc;
SDL_calloc_func sdlCalloc;
SDL_realloc_func sdlRealloc;
SDL_free_func sdlFree;

void* SDLCALL LimitedMalloc(std::size_t size) {
  return size > SdlAllocationLimit ? nullptr : sdlMalloc(size);
}
void* SDLCALL LimitedCalloc(std::size_t count, std::size_t size) {
  return count != 0 && size > SdlAllocationLimit / count ? nullptr : sdlCalloc(count, size);
}
void* SDLCALL LimitedRealloc(void* block, std::size_t size) {
  return size > SdlAllocationLimit ? nullptr : sdlRealloc(block, size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  SDL_GetMemoryFunctions(&sdlMalloc, &sdlCalloc, &sdlRealloc, &sdlFree);
  if (SDL_SetMemoryFunctions(LimitedMalloc, LimitedCalloc, LimitedRealloc, sdlFree) != 0) {
    std::fprintf(stderr, "decode_sound_fuzzer: cannot limit SDL's allocations: %s\n", SDL_GetError());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  CoverageHints[KindOf(bytes)] = 1;
  for (std::size_t f = 0; f < std::size(Formats); ++f) {
    const tavlinor::DeviceFormat& format = Formats[f];
    const auto sound = tavlinor::DecodeSound(bytes, format);
    const std::size_t frames = sound ? sound->Frames() : 0;
    CoverageHints[Kinds + f * FrameBuckets + std::min<std::size_t>(std::bit_width(frames), FrameBuckets - 1)] = 1;
    if (!sound) continue;
    if (sound->channels != format.channels) Broken("a sound in another channel count", format);
    if (sound->samples.empty()) Broken("a sound of no frames", format);
    if (sound->samples.size() % static_cast<std::size_t>(format.channels) != 0) {
      Broken("a sound with a partial frame", format);
    }
    const auto header = tavlinor::ReadWaveHeader(bytes);
    const auto promised = header ? tavlinor::ConvertedBytes(header->frames, header->rate, format) : std::nullopt;
    if (!promised || sound->samples.size() * sizeof(float) > *promised) {
      Broken("more sound than the header promised", format);
    }
    // Small pieces: many seams, each of which must vanish.
    const auto pieces = tavlinor::DecodeSound(bytes, format, 4096);
    if (!pieces || pieces->samples.size() != sound->samples.size() ||
        std::memcmp(pieces->samples.data(), sound->samples.data(), sound->samples.size() * sizeof(float)) != 0) {
      Broken("other samples when converted in small pieces", format);
    }
  }
  return 0;
}
