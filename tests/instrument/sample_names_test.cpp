/*
 * Checks the naming functions: which note each key index carries, the twenty-entry note table, how
 * a file name gets an optional v before .wav, and how sample and silence paths are joined to a
 * directory.
 */
#include "sample_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavlinor {
namespace {

TEST(NoteName, EveryKeyIndex) {
  struct Case {
    KeyIndex key;
    const char* name;
  };
  // Keys 1 to 12 carry naturals a2 to e4; 13 to 24 carry sharps with 14, 17, 21 and 24 empty;
  // anything outside 1 to 24, down to the 16-bit extremes, has no name.
  const Case cases[] = {
      {1, "a2"},   {2, "b2"},   {3, "c3"},   {4, "d3"},   {5, "e3"},   {6, "f3"},
      {7, "g3"},   {8, "a3"},   {9, "b3"},   {10, "c4"},  {11, "d4"},  {12, "e4"},
      {13, "a#2"}, {14, ""},    {15, "c#3"}, {16, "d#3"}, {17, ""},    {18, "f#3"},
      {19, "g#3"}, {20, "a#3"}, {21, ""},    {22, "c#4"}, {23, "d#4"}, {24, ""},
      {0, ""},     {-1, ""},    {25, ""},    {-32768, ""}, {32767, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NoteName(c.key), c.name) << "key " << c.key;
}

TEST(NoteTable, TwentyDistinctNotesFromA2ToE4) {
  std::set<std::string_view> names;
  std::set<KeyIndex> keys;
  for (const NoteEntry& n : NoteTable()) {
    names.insert(n.name);
    keys.insert(n.key);
    EXPECT_EQ(NoteName(n.key), n.name);
  }
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(keys.size(), 20u);
  EXPECT_EQ(NoteTable().front().name, "a2");
  EXPECT_EQ(NoteTable().back().name, "e4");
}

TEST(SampleFileName, SuffixFollowsVibrato) {
  EXPECT_EQ(SampleFileName(13, true), "a#2v.wav");
  EXPECT_EQ(SampleFileName(1, false), "a2.wav");
  EXPECT_EQ(SampleFileName(12, true), "e4v.wav");
  // Places without a note ask for the bare suffix.
  EXPECT_EQ(SampleFileName(24, false), ".wav");
  // Key 0 has no note, so vibrato leaves just v.wav.
  EXPECT_EQ(SampleFileName(0, true), "v.wav");
}

TEST(SamplePath, JoinsWithOneSeparatorAsBuilt) {
  EXPECT_EQ(SamplePath("/opt/tavlinor", "e3.wav"), "/opt/tavlinor/e3.wav");
  // The separator is added even after a trailing slash, so the root directory yields a doubled
  // slash.
  EXPECT_EQ(SamplePath("/", "e3.wav"), "//e3.wav");
  EXPECT_EQ(SilencePath("/opt/tavlinor"), "/opt/tavlinor/QUIET2.WAV");
  EXPECT_EQ(SilencePath("/"), "//QUIET2.WAV");
}

}  // namespace
}  // namespace tavlinor
