// libFuzzer entry comparing DecodeSound with SDL's own WAV loader, which the
// player decoded with before: every file that loader plays (at least two
// frames at 48 kHz, from a rate DecodeSound takes) must play; where the file
// is at 48 kHz, with as many frames (as far as a loop of its own lets it);
// and where it holds PCM or float samples,
// with the same samples (SDL's mixed down to their mean as the player
// mixes, and clipped at full scale as it clips). The codecs' decoders may
// round and clip otherwise.
//
// Two kinds of file are left out, each for a reason of its own:
// - SDL's loader playing its own heap: for 24-bit PCM whose block is smaller
//   than a frame it converts more samples than it read, so what it gives
//   depends on what its memory held before. Such a load is done twice, with
//   every block SDL takes filled with 0x00 the first time and 0xFF the
//   second; if the two differ, SDL's sound is not the file's.
// - ADPCM whose blocks hold fewer samples than fit: SDL's loader decodes the
//   samples the header gives, libsndfile refuses the file. No encoder writes
//   these.
#include <SDL.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "sound.h"
#include "wav_layout.h"

namespace {

constexpr tavlinor::DeviceFormat Device{48000, 1};

// What SDL's allocations are filled with (-1: left as they come).
int fill = -1;

// SDL's loader reads some malformed headers as gigabytes of sound, and
// allocates and writes all of it before it returns; a file that needs more
// than this is far past any budget of the player's, so SDL is refused the
// memory, and the file counts as one it does not play.
constexpr std::size_t MaxSdlBlock = std::size_t{64} << 20;

void* FilledMalloc(std::size_t n) {
  if (n > MaxSdlBlock) return nullptr;
  void* p = std::malloc(n);
  if (p != nullptr && fill >= 0) std::memset(p, fill, n);
  return p;
}
void* FilledCalloc(std::size_t n, std::size_t size) {
  return size != 0 && n > MaxSdlBlock / size ? nullptr : std::calloc(n, size);
}
void* FilledRealloc(void* p, std::size_t n) {
  if (n > MaxSdlBlock) return nullptr;
  const std::size_t old = p != nullptr ? malloc_usable_size(p) : 0;
  void* q = std::realloc(p, n);
  if (q != nullptr && fill >= 0 && n > old) std::memset(static_cast<char*>(q) + old, fill, n - old);
  return q;
}
void Free(void* p) { std::free(p); }

struct SdlSound {
  SDL_AudioSpec spec{};
  std::vector<Uint8> bytes;
};

std::optional<SdlSound> SdlLoads(std::span<const std::uint8_t> file, int filledWith) {
  fill = filledWith;
  SdlSound sound;
  Uint8* data = nullptr;
  Uint32 length = 0;
  SDL_RWops* source = SDL_RWFromConstMem(file.data(), static_cast<int>(file.size()));
  const bool loaded = SDL_LoadWAV_RW(source, 1, &sound.spec, &data, &length) != nullptr;
  fill = -1;
  if (!loaded) return std::nullopt;
  sound.bytes.assign(data, data + length);
  SDL_FreeWAV(data);
  return sound;
}

// SDL's sample `i` as a float of full scale 1, as libsndfile scales it.
float SampleAt(const SdlSound& sound, std::size_t i) {
  const Uint8* at = sound.bytes.data() + i * (SDL_AUDIO_BITSIZE(sound.spec.format) / 8u);
  switch (sound.spec.format) {
    case AUDIO_U8:
      return static_cast<float>(at[0] - 128) / 128.0f;
    case AUDIO_S16LSB: {
      std::int16_t v;
      std::memcpy(&v, at, sizeof v);
      return static_cast<float>(v) / 32768.0f;
    }
    case AUDIO_S32LSB: {
      std::int32_t v;
      std::memcpy(&v, at, sizeof v);
      return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    default: {
      float v;
      std::memcpy(&v, at, sizeof v);
      return v;
    }
  }
}

std::optional<tavlinor::WavLayout> Layout(std::span<const std::uint8_t> file) {
  tavlinor::MemorySource source(file);
  return tavlinor::FindWavChunks(source);
}

unsigned Le16(const std::vector<std::uint8_t>& f, std::size_t at) { return f.size() >= at + 2 ? f[at] | f[at + 1] << 8 : 0; }

// ADPCM whose format says its blocks hold other than as many samples as
// fit (left 0, they are taken to hold as many as fit).
bool AdpcmWithShortBlocks(const std::vector<std::uint8_t>& f) {
  const std::optional<std::size_t> fit = tavlinor::SamplesPerBlockThatFit(f);
  const unsigned samples = Le16(f, 18);
  return fit && samples != 0 && samples != *fit;
}

// PCM or float, plain or in WAVE_FORMAT_EXTENSIBLE (whose subformat's tag is
// at 24).
bool Samples(const std::vector<std::uint8_t>& f) {
  const unsigned tag = Le16(f, 0) == 0xFFFE ? Le16(f, 24) : Le16(f, 0);
  return tag == 0x0001 || tag == 0x0003;
}

// SDL's library is not built for coverage, so libFuzzer cannot see which of
// its paths an input took. These counters, read as coverage of their own,
// tell it what SDL's loader made of the input: its sample format and channel
// count, so that it keeps a file of each kind SDL plays and mutates it
// further.
constexpr Uint16 SdlFormats[] = {AUDIO_U8, AUDIO_S16LSB, AUDIO_S32LSB, AUDIO_F32LSB};
__attribute__((used, section("__libfuzzer_extra_counters")))
std::uint8_t CoverageHints[std::size(SdlFormats) * 9];

void Hint(const SDL_AudioSpec& spec) {
  for (std::size_t f = 0; f < std::size(SdlFormats); ++f) {
    if (spec.format == SdlFormats[f]) CoverageHints[f * 9 + std::min<std::size_t>(spec.channels, 9) - 1] = 1;
  }
}

[[noreturn]] void Broken(const char* what, const SDL_AudioSpec& spec) {
  std::fprintf(stderr, "SDL's loader plays this file (format 0x%x, %d channels, %d Hz); DecodeSound %s\n",
               spec.format, spec.channels, spec.freq, what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return SDL_SetMemoryFunctions(FilledMalloc, FilledCalloc, FilledRealloc, Free);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const std::optional<SdlSound> sdl = SdlLoads(file, -1);
  if (!sdl) return 0;
  Hint(sdl->spec);
  if (sdl->spec.freq < tavlinor::MinSoundRate) return 0;
  const std::size_t frameBytes = SDL_AUDIO_BITSIZE(sdl->spec.format) / 8u * sdl->spec.channels;
  const std::size_t frames = sdl->bytes.size() / frameBytes;
  if (static_cast<double>(frames) * Device.frequency / sdl->spec.freq < 2) return 0;
  if (sdl->spec.format == AUDIO_S32LSB) {
    const std::optional<SdlSound> zeros = SdlLoads(file, 0x00), ones = SdlLoads(file, 0xFF);
    if (!zeros || !ones || zeros->bytes != ones->bytes) return 0;
  }
  // SDL's loader found these chunks too, since it played the file.
  const std::optional<tavlinor::WavLayout> layout = Layout(file);
  if (!layout) Broken("finds no fmt and data chunks", sdl->spec);
  if (AdpcmWithShortBlocks(layout->format)) return 0;

  const std::optional<tavlinor::Sound> sound = tavlinor::DecodeSound(file, Device);
  if (!sound) Broken("gives no sound", sdl->spec);
  if (sdl->spec.freq != Device.frequency) return 0;
  // A file with a smpl chunk may hold a loop of its own, which SDL's loader
  // did not play: the sound then ends at the loop's end (an alternating
  // loop unrolled), and only its frames before the loop are SDL's.
  const bool ownLoop = !layout->sampler.empty() && (sound->loopStart > 0 || sound->Frames() != frames);
  if (!ownLoop && sound->Frames() != frames) Broken("gives another number of frames", sdl->spec);
  if (!Samples(layout->format)) return 0;
  const auto channels = static_cast<std::size_t>(sdl->spec.channels);
  for (std::size_t i = 0; i < (ownLoop ? std::min(sound->loopStart, frames) : frames); ++i) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += SampleAt(*sdl, i * channels + c);
    // The player plays no number as silence, and clips at full scale.
    const float mean = channels == 1 ? sum : sum * (1.0f / static_cast<float>(channels));
    const float played = std::isfinite(mean) ? std::clamp(mean, -1.0f, 1.0f) : 0.0f;
    if (std::fabs(played - sound->samples[i]) > 1e-4f) Broken("gives other samples", sdl->spec);
  }
  return 0;
}
