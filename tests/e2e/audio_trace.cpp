// Tells which sample files a recording of the program's sound is made of.
//
//   audio_trace RECORDING DIR
//
// RECORDING is what SDL's disk audio driver wrote: raw 32-bit float mono
// frames. DIR holds the sample set. Each sample loops from its first frame,
// and a 16-bit sample turned to float turns back exactly, so every stretch of
// the recording is found, frame for frame, in one of the files. Prints one line
// per stretch: the file name ("-" for silence, "?" for what matches nothing,
// such as the few milliseconds where one sound ramps out under the next), and
// its length in milliseconds.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr std::size_t kKey = 8;     // frames that identify a place in a sample
constexpr std::size_t kStep = 48;   // frames between two looks: 1 ms

struct Sample {
  std::string name;
  std::vector<std::int16_t> frames;
};

std::uint64_t KeyOf(const std::int16_t* f) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < kKey; ++i) h = (h ^ static_cast<std::uint16_t>(f[i])) * 1099511628211ull;
  return h;
}

std::vector<Sample> LoadSet(const std::filesystem::path& dir) {
  std::vector<Sample> set;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".wav" && ext != ".WAV") continue;
    SDL_AudioSpec spec;
    Uint8* buf = nullptr;
    Uint32 len = 0;
    if (SDL_LoadWAV(entry.path().c_str(), &spec, &buf, &len) == nullptr) continue;
    if (spec.format == AUDIO_S16LSB && spec.channels == 1) {
      Sample s{entry.path().filename().string(), {}};
      s.frames.resize(len / 2);
      SDL_memcpy(s.frames.data(), buf, s.frames.size() * 2);
      set.push_back(std::move(s));
    }
    SDL_FreeWAV(buf);
  }
  return set;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: audio_trace RECORDING DIR\n");
    return 2;
  }
  const std::vector<Sample> set = LoadSet(argv[2]);

  // Every place of every sample, by the frames that start there (wrapping round the loop).
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::size_t, std::size_t>>> places;
  for (std::size_t s = 0; s < set.size(); ++s) {
    const auto& f = set[s].frames;
    if (f.size() < kKey) continue;
    std::vector<std::int16_t> wrapped(f.begin(), f.end());
    wrapped.insert(wrapped.end(), f.begin(), f.begin() + kKey);
    for (std::size_t i = 0; i < f.size(); ++i) {
      bool silent = true;
      for (std::size_t k = 0; k < kKey; ++k) silent = silent && wrapped[i + k] == 0;
      if (!silent) places[KeyOf(&wrapped[i])].push_back({s, i});
    }
  }

  std::ifstream in(argv[1], std::ios::binary);
  std::vector<float> raw;
  float v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) raw.push_back(v);
  std::vector<std::int16_t> rec(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    rec[i] = static_cast<std::int16_t>(std::lrint(std::fmax(-32768.0f, std::fmin(32767.0f, raw[i] * 32768.0f))));
  }

  std::string current;
  std::size_t run = 0;
  auto flush = [&] {
    if (run > 0) std::printf("%s %zu\n", current.c_str(), run * kStep * 1000 / kRate);
  };
  for (std::size_t i = 0; i + kKey <= rec.size(); i += kStep) {
    std::string what = "?";
    bool silent = true;
    for (std::size_t k = 0; k < kKey; ++k) silent = silent && rec[i + k] == 0;
    if (silent) {
      what = "-";
    } else if (auto it = places.find(KeyOf(&rec[i])); it != places.end()) {
      // Short stretches of two samples can agree (a note and its vibrato
      // version start alike): a place counts only if a whole look's worth of
      // frames agrees, and the sound already playing is preferred.
      const std::size_t span = std::min(kStep, rec.size() - i);
      for (const auto& [s, offset] : it->second) {
        const auto& f = set[s].frames;
        bool same = true;
        for (std::size_t k = 0; k < span && same; ++k) same = f[(offset + k) % f.size()] == rec[i + k];
        if (same) {
          what = set[s].name;
          if (what == current) break;
        }
      }
    }
    if (what != current) {
      flush();
      current = what;
      run = 0;
    }
    ++run;
  }
  flush();
  return 0;
}
