#include "sample_names.h"

#include <array>

namespace tavlinor {

namespace {

// Lower row 1..12 are the naturals from a2 to e4; upper row 13..23 holds the
// sharps, with 14, 17 and 21 left out where the keyboard has no upper key.
constexpr std::array<NoteEntry, 20> kNotes{{
    {1, "a2"},  {13, "a#2"}, {2, "b2"},   {3, "c3"},  {15, "c#3"}, {4, "d3"},  {16, "d#3"},
    {5, "e3"},  {6, "f3"},   {18, "f#3"}, {7, "g3"},  {19, "g#3"}, {8, "a3"},  {20, "a#3"},
    {9, "b3"},  {10, "c4"},  {22, "c#4"}, {11, "d4"}, {23, "d#4"}, {12, "e4"},
}};

}  // namespace

std::span<const NoteEntry> NoteTable() { return kNotes; }

std::string_view NoteName(KeyIndex keyindex) {
  for (const NoteEntry& note : kNotes) {
    if (note.key == keyindex) return note.name;
  }
  return {};
}

std::string SampleFileName(KeyIndex keyindex, bool vibrato) {
  std::string file(NoteName(keyindex));
  file += vibrato ? VibratoSuffix : PlainSuffix;
  return file;
}

std::string SamplePath(std::string_view programDirectory, std::string_view file) {
  std::string path(programDirectory);
  path += PathSeparator;
  path += file;
  return path;
}

std::string SilencePath(std::string_view programDirectory) {
  return SamplePath(programDirectory, SilenceFileName);
}

}  // namespace tavlinor
