// libFuzzer entry for DecodeSound: the bytes of a sound file, as the player
// reads them from disk, decoded for each device format the player may get.
//
// Every input is tried against every format, so a mutation that reaches a new
// path of the decoder is seen with each kind of conversion after it: none,
// resampling only, channel mixing up and down, and both at once.
//
// Beyond what the sanitizers catch, a decoded sound must keep DecodeSound's
// promise (sound_checks.h: BrokenSound), and give the same samples every
// time the same bytes are decoded.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "sound.h"
#include "sound_checks.h"

namespace {

using tavlinor::fuzzing::Formats;

[[noreturn]] void Broken(const char* what, const tavlinor::DeviceFormat& format) {
  std::fprintf(stderr, "DecodeSound at %d Hz, %d channels: %s\n", format.frequency, format.channels,
               what);
  std::abort();
}

// libsndfile is Debian's library, not built for coverage, so libFuzzer cannot
// see which of its decoders an input reached: to it, a mu-law file and an ADPCM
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  CoverageHints[KindOf(bytes)] = 1;
  std::optional<tavlinor::Sound> first;
  for (std::size_t f = 0; f < std::size(Formats); ++f) {
    const tavlinor::DeviceFormat& format = Formats[f];
    const auto sound = tavlinor::DecodeSound(bytes, format);
    const std::size_t frames = sound ? sound->Frames() : 0;
    CoverageHints[Kinds + f * FrameBuckets + std::min<std::size_t>(std::bit_width(frames), FrameBuckets - 1)] = 1;
    if (!sound) continue;
    if (const char* what = tavlinor::fuzzing::BrokenSound(*sound, format)) Broken(what, format);
    // The same bytes decode to the same sound every time.
    if (f == 0) {
      first = tavlinor::DecodeSound(bytes, format);
      if (!first || first->samples.size() != sound->samples.size() ||
          std::memcmp(first->samples.data(), sound->samples.data(), sound->samples.size() * sizeof(float)) != 0) {
        Broken("another sound from the same bytes", format);
      }
    }
  }
  return 0;
}
