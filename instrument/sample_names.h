// How the instrument names its sounds: key index to note name, note name to
// sample file, file to path in the program directory. These names are what the
// sample set on disk must carry, so they are fixed here and nowhere else.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "surface_map.h"

namespace tavlinor {

struct NoteEntry {
  KeyIndex key;
  std::string_view name;  // lower case, '#' for sharp, octave digit: "a#2"
};

inline constexpr std::string_view PlainSuffix = ".wav";
inline constexpr std::string_view VibratoSuffix = "v.wav";
// The silent sample that replaces a note when the pointer leaves the instrument.
// Upper case, unlike the note files.
inline constexpr std::string_view SilenceFileName = "QUIET2.WAV";
inline constexpr char PathSeparator = '/';

// The 20 notes of the keyboard, in chromatic order from "a2" to "e4".
std::span<const NoteEntry> NoteTable();

// The note of a key, or "" for places without a note (0, 14, 17, 21, 24 and
// anything outside 1..23).
std::string_view NoteName(KeyIndex keyindex);

// Note name followed by "v.wav" or ".wav". A key without a note gives the bare suffix.
std::string SampleFileName(KeyIndex keyindex, bool vibrato);

// programDirectory + "/" + file, used exactly as built (a directory of "/" gives "//file").
std::string SamplePath(std::string_view programDirectory, std::string_view file);

// The path of the silent sample in the program directory.
std::string SilencePath(std::string_view programDirectory);

}  // namespace tavlinor
