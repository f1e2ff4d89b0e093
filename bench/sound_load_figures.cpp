// What loading one sound file costs: time, peak resident memory and peak
// address space, for the recordings whose headers say more than they hold.
//
//   sound_load_figures write DIR     writes the files below into DIR
//   sound_load_figures load FILE [N] loads FILE N times (default 10) and
//                                    prints the median time per load, the
//                                    process's peaks (VmHWM, VmPeak) and how
//                                    far its peak resident memory grew past
//                                    what it held before the first load
//
// One file a process, so that each line's peaks are that file's. The files,
// 30 s of a 44.1 kHz stereo 16-bit sine each (5.3 MB):
// - plain.wav: sizes right;
// - streamed.wav: as a recorder writing to a pipe leaves it, the RIFF and
//   data sizes at 0xFFFFFFFF;
// - claims-1gib.wav: a data chunk that claims 1 GiB;
// - truncated.wav: the header of a 10-minute recording, cut after 30 s;
// and one file that is refused from its header:
// - adpcm-58mib.wav: 58 MiB of mono 48 kHz IMA ADPCM, 42 minutes, past the
//   budget of a converted sound (its row shows 0 frames);
// and a long recording, whose load should cost its sound (57.6 MB at 48 kHz
// mono float) and little more:
// - five-minutes.wav: 5 minutes of the same sine (52.9 MB).
// The program uses only LoadSound, so it also measures the loader before.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "sound.h"
#include "wav_bytes.h"

namespace {

namespace wav = tavlinor::wav;

// A /proc/self/status field, in kB.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

// 58 MiB of silent mono IMA ADPCM at 48 kHz in blocks of 1024 bytes (2041
// frames each): every block header and step zero.
std::vector<std::uint8_t> ImaAdpcm58MiB() {
  wav::Format f;
  f.tag = 0x11;
  f.bits = 4;
  f.blockAlign = 1024;
  f.extra = {2, 0, 0xF9, 0x07};  // 2 bytes follow: 2041 frames a block
  return wav::File(f, std::vector<std::uint8_t>(std::size_t{58} << 20, 0));
}

constexpr std::uint32_t Rate = 44100;

// `seconds` of a 440 Hz sine, 16-bit stereo at 44.1 kHz.
std::vector<std::uint8_t> Sine(std::uint32_t seconds) {
  std::vector<std::int16_t> samples(2 * std::size_t{seconds} * Rate);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(
        16000 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i / 2) / Rate));
  }
  return wav::Pcm16(samples);
}

int Write(const std::string& dir) {
  wav::Format f;
  f.rate = Rate;
  f.channels = 2;
  const std::vector<std::uint8_t> data = Sine(30);
  const std::vector<std::uint8_t> plain = wav::File(f, data);
  const bool ok = wav::Write(dir + "/plain.wav", plain) && wav::Write(dir + "/streamed.wav", wav::AsStreamed(plain)) &&
                  wav::Write(dir + "/claims-1gib.wav", wav::File(f, data, 1u << 30)) &&
                  wav::Write(dir + "/truncated.wav", wav::File(f, data, 600 * Rate * 4)) &&
                  wav::Write(dir + "/adpcm-58mib.wav", ImaAdpcm58MiB()) &&
                  wav::Write(dir + "/five-minutes.wav", wav::File(f, Sine(300)));
  if (!ok) std::fprintf(stderr, "sound_load_figures: cannot write into %s\n", dir.c_str());
  return ok ? 0 : 1;
}

int Load(const std::string& path, int times) {
  tavlinor::KeepFreedMemoryForSounds();  // as the program does
  const long before = StatusKb("VmRSS");
  std::vector<double> ms, firstMs;
  std::size_t frames = 0, firstFrames = 0;
  for (int i = 0; i < times; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto first = start;
    const std::optional<tavlinor::Sound> sound = tavlinor::LoadSound(
        path, tavlinor::DeviceFormat{48000, 1}, {}, [&](const tavlinor::Sound& s) {
          first = std::chrono::steady_clock::now();
          firstFrames = s.progress ? tavlinor::SoundProgress::Frames(s.progress->state.load()) : s.Frames();
        });
    const auto end = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    firstMs.push_back(std::chrono::duration<double, std::milli>((sound ? first : end) - start).count());
    frames = sound ? sound->Frames() : 0;
  }
  std::sort(ms.begin(), ms.end());
  std::sort(firstMs.begin(), firstMs.end());
  std::printf("%-40s frames %8zu  median %7.2f ms (first piece %6.2f ms, %zu frames)  peak RSS %7.1f MiB "
              "(grew %6.1f MiB)  peak address space %8.1f MiB\n",
              path.c_str(), frames, ms[ms.size() / 2], firstMs[firstMs.size() / 2], firstFrames,
              static_cast<double>(StatusKb("VmHWM")) / 1024, static_cast<double>(StatusKb("VmHWM") - before) / 1024,
              static_cast<double>(StatusKb("VmPeak")) / 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (argc == 3 && what == "write") return Write(argv[2]);
  if ((argc == 3 || argc == 4) && what == "load") {
    return Load(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 10);
  }
  std::fprintf(stderr, "usage: %s write DIR | load FILE [N]\n", argv[0]);
  return 2;
}
