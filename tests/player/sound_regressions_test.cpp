// Every input the fuzzers once failed on (fuzz/regressions/), replayed by the
// plain suite: decoded from memory and loaded from a file as the player
// loads it (also cut short as it starts), for each device format the
// fuzzers try, each keeping the promises the fuzzers hold it to
// (fuzz/sound_checks.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sound.h"
#include "sound_checks.h"
#include "temporary_folder.h"

namespace tavlinor {
namespace {

TEST(SoundRegressions, EachKeepsTheFuzzersPromises) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TAVLINOR_FUZZ_REGRESSIONS)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 7u) << "the regression inputs in " << TAVLINOR_FUZZ_REGRESSIONS;
  const testing::TemporaryFolder folder("sound-regressions");
  ASSERT_FALSE(folder.path().empty());
  const std::string copy = (folder.path() / "input.wav").string();
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << file;
    for (const DeviceFormat& format : fuzzing::Formats) {
      const std::string what = file.filename().string() + " at " + std::to_string(format.frequency) + " Hz, " +
                               std::to_string(format.channels) + " channels";
      if (const std::optional<Sound> sound = DecodeSound(bytes, format)) {
        const char* broken = fuzzing::BrokenSound(*sound, format);
        EXPECT_EQ(broken, nullptr) << what << ": " << broken;
      }
      for (const bool shrinks : {false, true}) {
        const char* broken = fuzzing::BrokenLoad(copy, bytes, format, shrinks);
        EXPECT_EQ(broken, nullptr) << what << (shrinks ? ", cut as it starts" : "") << ": " << broken;
      }
    }
  }
}

}  // namespace
}  // namespace tavlinor
