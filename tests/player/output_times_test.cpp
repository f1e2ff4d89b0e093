// The sound output's times and words as the documents give them: every
// figure the README, the manual page and docs/development.md give for one of
// the times in output_times.h matches the constant, and every line the
// program writes about its output is listed in the README as it writes it.
// Change a constant or a line, and this fails until the documents follow.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "output_rules.h"
#include "output_times.h"

namespace tavlinor {
namespace {

using namespace output_times;
using ms = std::chrono::milliseconds;

std::string Read(const std::string& relative) {
  std::ifstream in(std::string(TAVLINOR_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A time as the documents write it: "0.5 s", "3 s".
std::string Seconds(ms d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  std::string s = std::to_string(d.count() / 1000) + "." + std::to_string(d.count() % 1000);
  while (s.back() == '0') s.pop_back();
  return s + " s";
}
// ... and in words: "a second", "half a second", "3 seconds".
std::string InWords(ms d) {
  if (d == std::chrono::seconds(1)) return "a second";
  if (d == ms(500)) return "half second";
  return std::to_string(d.count() / 1000) + " seconds";
}

// Each constant in output_times.h, by name.
const std::map<std::string, ms> Constants = {
    {"StallLimit", StallLimit},
    {"StartGrace", StartGrace},
    {"RetryInterval", RetryInterval},
    {"ReturnQuiet", ReturnQuiet},
    {"ReturnBackoff", ReturnBackoff},
    {"MaxReturnBackoff", MaxReturnBackoff},
    {"QuietLimit", QuietLimit},
    {"LookInterval", LookInterval},
    {"SlowLookInterval", SlowLookInterval},
    {"StartPatience", StartPatience},
    {"StopPatience", StopPatience},
    {"OpenTimeout", OpenTimeout},
    {"CheckInterval", CheckInterval},
    {"RoundTripLimit", RoundTripLimit},
    {"FrozenServerPatience", FrozenServerPatience},
};

// docs/development.md has a table of the times, one row each:
// "| `Name` | 0.5 s | ... |". Every constant has its row, with its value.
TEST(OutputTimes, DevelopmentNotesListEachTimeWithItsValue) {
  const std::string header = Read("shell/player/output_times.h");
  const std::regex declared(R"(inline constexpr std::chrono::milliseconds (\w+) =)");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), declared); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  ASSERT_EQ(names.size(), Constants.size()) << "a constant in output_times.h that this test does not know";
  const std::string notes = Read("docs/development.md");
  for (const std::string& name : names) {
    ASSERT_TRUE(Constants.count(name)) << name;
    const std::string row = "| `" + name + "` | " + Seconds(Constants.at(name)) + " |";
    EXPECT_NE(notes.find(row), std::string::npos) << "docs/development.md lacks: " << row;
  }
}

// Where the README and the manual page give a figure, it is the constant's.
TEST(OutputTimes, TheReadmeAndTheManualPageGiveTheConstantsFigures) {
  const std::string readme = Read("README.md");
  const std::string manual = Read("data/tavlinor.6.in");
  const struct {
    const std::string& text;
    const char* file;
    std::string phrase;
  } figures[] = {
      {readme, "README.md", "nothing is said\nunless it stays silent and unanswering for about " + Seconds(FrozenServerPatience)},
      {readme, "README.md", "at the next " + InWords(ReturnQuiet) + " in which"},
      {readme, "README.md", "for about " + Seconds(QuietLimit) + ") the instrument sleeps"},
      {readme, "README.md", "sound server's socket once\n  " + InWords(RetryInterval)},
      {readme, "README.md", "plays within " + InWords(RetryInterval) + " of a\n  server starting"},
      {readme, "README.md", "did not close within " + Seconds(StopPatience)},
      {manual, "tavlinor.6.in", "nothing sounding for about " + InWords(QuietLimit) + ")"},
      {manual, "tavlinor.6.in", "only looks for a sound server once " + InWords(RetryInterval)},
      {manual, "tavlinor.6.in", "did not close within " + InWords(StopPatience)},
  };
  for (const auto& f : figures) {
    EXPECT_NE(f.text.find(f.phrase), std::string::npos) << f.file << " lacks: " << f.phrase;
  }
}

// The README lists each line about the output as the program writes it;
// the manual page too, without the program's name.
TEST(OutputWords, TheReadmeAndTheManualPageListEachLineAsWritten) {
  using Kind = OutputRules::Notice::Kind;
  using Cause = OutputRules::Cause;
  const std::string readme = Read("README.md");
  const std::string manual = Read("data/tavlinor.6.in");
  const auto bare = [](std::string line) {
    line.pop_back();  // the newline
    return line;
  };
  const std::string lines[] = {
      bare(OutputRules::Line({Kind::NoDevice, {}}, "OUTPUT: REASON; …")),
      bare(OutputRules::Line({Kind::Lost, Cause::Gone}, "")),
      bare(OutputRules::Line({Kind::Lost, Cause::Stalled}, "")),
      bare(OutputRules::Line({Kind::Back, {}}, "OUTPUT")),
  };
  for (const std::string& line : lines) {
    EXPECT_NE(readme.find("- `" + line + "`"), std::string::npos) << "README.md lacks: " << line;
  }
  for (const Cause cause : {Cause::Gone, Cause::Stalled}) {
    const std::string line = bare(OutputRules::Line({Kind::Lost, cause}, "")).substr(std::string("tavlinor: ").size());
    EXPECT_NE(manual.find(".B \"" + line + "\""), std::string::npos) << "tavlinor.6.in lacks: " << line;
  }
  // And no line the program no longer writes.
  EXPECT_EQ(readme.find("audio device lost (OUTPUT: REASON)"), std::string::npos);
}

// The lines of the rules' table (those that begin with "|"): in
// output_rules.h, where each line is a comment, and in docs/development.md,
// from its header row to the first line that is not part of it.
std::vector<std::string> TableIn(const std::string& text, const std::string& prefix) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    const bool row = line.rfind(prefix + "|", 0) == 0;
    if (row && line.find("| state | what it is told |") != std::string::npos) inside = true;
    if (inside && !row) break;
    if (inside) rows.push_back(line.substr(prefix.size()));
  }
  return rows;
}

TEST(OutputRulesTable, TheDeveloperGuideHasTheHeadersTable) {
  const std::vector<std::string> header = TableIn(Read("shell/player/output_rules.h"), "// ");
  ASSERT_GE(header.size(), 10u) << "the table in output_rules.h";
  EXPECT_EQ(TableIn(Read("docs/development.md"), ""), header);
}

}  // namespace
}  // namespace tavlinor
