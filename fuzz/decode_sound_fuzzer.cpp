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
// pieces it is converted in. No block SDL takes meanwhile may be larger than
// the file or what it decodes to, and the sizes DecodeSound clamps in the
// file's header must change nothing of what SDL decodes.
#include <SDL.h>
#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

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
[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "DecodeSound: %s\n", what);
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

// SDL's allocations, watched. DecodeSound promises that no block SDL's
// loader takes is larger than the file or than what the file decodes to (the
// header's decodedBytes), whatever the header claims: SDL reserves the size a
// data chunk claims before reading it, and DecodeSound clamps that size to
// the bytes there are first. Converting takes one more block of SDL's: the
// resampler's padding (see ResamplerPadding). A larger block is a finding.
// Small blocks (SDL's own structures, the fmt chunk) are always allowed.
constexpr std::size_t SmallBlock = std::size_t{64} << 10;
// Outside DecodeSound the harness lets SDL load the unclamped bytes too, to
// compare. There SDL may reserve up to 4 GiB for a claimed size; such blocks
// fail here, as they may on any machine (SDL then refuses the file): under
// AddressSanitizer, which writes shadow memory for a whole block on
// allocation and on free, a 4 GiB block costs over half a second.
constexpr std::size_t ReferenceLimit = std::size_t{64} << 20;

std::size_t allowed = 0;        // while DecodeSound runs: the largest block SDL may take; 0 outside
bool referenceRefused = false;  // outside: a block over ReferenceLimit was refused

SDL_malloc_func sdlMalloc;
SDL_calloc_func sdlCalloc;
SDL_realloc_func sdlRealloc;
SDL_free_func sdlFree;

bool Allow(std::size_t count, std::size_t size) {
  const bool over = count != 0 && size > (allowed != 0 ? allowed : ReferenceLimit) / count;
  if (over && allowed != 0) {
    std::fprintf(stderr, "SDL takes a block of %zu bytes; the file allows %zu\n", count * size, allowed);
    std::abort();
  }
  referenceRefused |= over;
  return !over;
}
// While set, every byte of a block SDL takes starts out as Junk: for some
// malformed headers (24-bit PCM whose block is smaller than a frame) SDL
// 2.26 converts more than it read, so its samples are partly what its block
// held before. Filled so, two loads read the same there, whatever the heap
// held. Off unless needed: it costs a write of every block, up to
// ReferenceLimit for a claimed data size.
bool fillFresh = false;
constexpr int Junk = 0xA5;
void* Fresh(void* block, std::size_t from) {
  if (block != nullptr && fillFresh) {
    const std::size_t usable = malloc_usable_size(block);
    if (usable > from) std::memset(static_cast<std::uint8_t*>(block) + from, Junk, usable - from);
  }
  return block;
}
// What `agrees` says with every block SDL takes filled alike: for a second
// look at two decodes that differed.
template <class Agrees>
bool WithBlocksFilled(Agrees agrees) {
  fillFresh = true;
  const bool agreed = agrees();
  fillFresh = false;
  return agreed;
}
void* SDLCALL WatchedMalloc(std::size_t size) { return Allow(1, size) ? Fresh(sdlMalloc(size), 0) : nullptr; }
void* SDLCALL WatchedCalloc(std::size_t count, std::size_t size) {
  return Allow(count, size) ? sdlCalloc(count, size) : nullptr;
}
void* SDLCALL WatchedRealloc(void* block, std::size_t size) {
  if (!Allow(1, size)) return nullptr;
  const std::size_t held = block != nullptr ? malloc_usable_size(block) : 0;
  return Fresh(sdlRealloc(block, size), held);
}

// The padding SDL 2's resampler takes for a piece (SDL_audiocvt.c:
// ResamplerPadding and SDL_ResampleCVT): 512 frames (its samples per zero
// crossing), times the file's rate over the device's where that is larger,
// of floats in up to the larger channel count. Worked out in 64 bits, so above what SDL's 32-bit sum gives
// where that overflows.
std::size_t ResamplerPadding(const tavlinor::WaveHeader& header, const tavlinor::DeviceFormat& format) {
  const auto in = static_cast<std::uint64_t>(header.rate);
  const auto out = static_cast<std::uint64_t>(format.frequency);
  const std::uint64_t frames = std::max<std::uint64_t>((512 * in + out - 1) / out, 512);
  return static_cast<std::size_t>(frames * static_cast<std::uint64_t>(std::max(header.channels, format.channels)) *
                                  sizeof(float));
}

// What SDL's own loader gives for `bytes`: the format and the samples, or
// nothing. `refused` tells whether a block over ReferenceLimit was refused.
struct Loaded {
  bool ok = false;
  SDL_AudioSpec spec{};
  std::vector<std::uint8_t> samples;
};
Loaded SdlLoads(std::span<const std::uint8_t> bytes, bool& refused) {
  referenceRefused = false;
  Loaded l;
  Uint8* data = nullptr;
  Uint32 length = 0;
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  l.ok = rw != nullptr && SDL_LoadWAV_RW(rw, 1, &l.spec, &data, &length) != nullptr;
  if (l.ok) l.samples.assign(data, data + length);
  SDL_FreeWAV(data);
  refused = referenceRefused;
  return l;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  SDL_GetMemoryFunctions(&sdlMalloc, &sdlCalloc, &sdlRealloc, &sdlFree);
  if (SDL_SetMemoryFunctions(WatchedMalloc, WatchedCalloc, WatchedRealloc, sdlFree) != 0) {
    std::fprintf(stderr, "decode_sound_fuzzer: cannot watch SDL's allocations: %s\n", SDL_GetError());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  CoverageHints[KindOf(bytes)] = 1;
  const auto header = tavlinor::ReadWaveHeader(bytes);
  // DecodeSound clamps the sizes in the bytes it is given: libFuzzer's input
  // must stay as it is, so it decodes a copy (clamping twice changes nothing).
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  for (std::size_t f = 0; f < std::size(Formats); ++f) {
    const tavlinor::DeviceFormat& format = Formats[f];
    const std::size_t largest =
        header ? std::max({size, header->decodedBytes, ResamplerPadding(*header, format), SmallBlock}) : SmallBlock;
    allowed = largest;
    const auto sound = tavlinor::DecodeSound(copy, format);
    allowed = 0;
    const std::size_t frames = sound ? sound->Frames() : 0;
    CoverageHints[Kinds + f * FrameBuckets + std::min<std::size_t>(std::bit_width(frames), FrameBuckets - 1)] = 1;
    if (!sound) continue;
    if (sound->channels != format.channels) Broken("a sound in another channel count", format);
    if (sound->samples.empty()) Broken("a sound of no frames", format);
    if (sound->samples.size() % static_cast<std::size_t>(format.channels) != 0) {
      Broken("a sound with a partial frame", format);
    }
    const auto promised = header ? tavlinor::ConvertedBytes(header->frames, header->rate, format) : std::nullopt;
    if (!promised || sound->samples.size() * sizeof(float) > *promised) {
      Broken("more sound than the header promised", format);
    }
    // Small pieces: many seams, each of which must vanish.
    const auto same = [](const std::optional<tavlinor::Sound>& a, const std::optional<tavlinor::Sound>& b) {
      return a && b && a->samples.size() == b->samples.size() &&
             std::memcmp(a->samples.data(), b->samples.data(), a->samples.size() * sizeof(float)) == 0;
    };
    // Where they differ, perhaps only in what SDL took from memory it never
    // wrote (see Junk): both again, with SDL's blocks filled alike.
    allowed = largest;
    if (!same(tavlinor::DecodeSound(copy, format, 4096), sound) && !WithBlocksFilled([&] {
          return same(tavlinor::DecodeSound(copy, format, 4096), tavlinor::DecodeSound(copy, format));
        })) {
      Broken("other samples when converted in small pieces", format);
    }
    allowed = 0;
  }
  // The clamped sizes change nothing SDL gives: its own loader reads the
  // same sound from the bytes as they came (where it could take the blocks
  // they claim) and as DecodeSound left them.
  if (copy != std::vector<std::uint8_t>(bytes.begin(), bytes.end())) {
    bool refusedAsCame = false, refusedClamped = false;
    const auto agree = [&] {
      const Loaded asCame = SdlLoads(bytes, refusedAsCame);
      const Loaded clamped = SdlLoads(copy, refusedClamped);
      if (refusedClamped) Broken("SDL reserves too much even with the sizes clamped");
      return refusedAsCame ||
             (asCame.ok == clamped.ok && asCame.samples == clamped.samples && asCame.spec.freq == clamped.spec.freq &&
              asCame.spec.format == clamped.spec.format && asCame.spec.channels == clamped.spec.channels);
    };
    // Where they differ, perhaps only in what SDL took from memory it never
    // wrote: both again, with its blocks filled alike.
    if (!agree() && !WithBlocksFilled(agree)) Broken("SDL decodes the bytes otherwise once their sizes are clamped");
  }
  return 0;
}
