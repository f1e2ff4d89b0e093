// libFuzzer entry for LoadSound as the player's loader runs it: each input
// written to a file, then loaded from that file for each device format, its
// sound handed over once its first piece is decoded and the rest decoded
// behind it, the progress looked at between every two pieces as the render
// thread may look at it; and once more with the file cut to half its size
// as its sound starts. Beyond what the sanitizers catch, the load must keep
// its promises (sound_checks.h: BrokenLoad): started once and whole at the
// end, its progress never claiming frames before they are written, and the
// same sound as the input's bytes decode to in memory (of a file cut short,
// no more).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "sound.h"
#include "sound_checks.h"

namespace {

std::string folder;  // of this process's own, removed when it exits
std::string path;    // the file each input is written to, in that folder

void RemoveFolder() {
  std::remove(path.c_str());
  ::rmdir(folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tavlinor-load-fuzz-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("load_sound_fuzzer: mkdtemp");
    std::abort();
  }
  path = folder + "/input.wav";
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (const tavlinor::DeviceFormat& format : tavlinor::fuzzing::Formats) {
    if (const char* what = tavlinor::fuzzing::BrokenLoad(path, bytes, format)) {
      std::fprintf(stderr, "LoadSound at %d Hz, %d channels: %s\n", format.frequency, format.channels, what);
      std::abort();
    }
  }
  const tavlinor::DeviceFormat& player = tavlinor::fuzzing::Formats[0];
  if (const char* what = tavlinor::fuzzing::BrokenLoad(path, bytes, player, true)) {
    std::fprintf(stderr, "LoadSound at %d Hz, %d channels, the file cut as it starts: %s\n", player.frequency,
                 player.channels, what);
    std::abort();
  }
  return 0;
}
