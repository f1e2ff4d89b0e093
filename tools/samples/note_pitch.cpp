#include "note_pitch.h"

#include <cmath>

namespace tavlinor::samples {

namespace {

// Semitones above c in the same octave, or -1 for a letter that is no note.
int SemitoneOfLetter(char letter) {
  switch (letter) {
    case 'c': return 0;
    case 'd': return 2;
    case 'e': return 4;
    case 'f': return 5;
    case 'g': return 7;
    case 'a': return 9;
    case 'b': return 11;
    default: return -1;
  }
}

}  // namespace

std::optional<double> NoteFrequency(std::string_view name) {
  if (name.size() < 2 || name.size() > 3) return std::nullopt;
  int semitone = SemitoneOfLetter(name[0]);
  if (semitone < 0) return std::nullopt;
  std::size_t next = 1;
  if (name.size() == 3) {
    // Only the five black keys: e# and b# are spelled f and c.
    if (name[1] != '#' || name[0] == 'e' || name[0] == 'b') return std::nullopt;
    ++semitone;
    next = 2;
  }
  const char octave = name[next];
  if (octave < '0' || octave > '9') return std::nullopt;
  // Semitones from a4: a4 is octave 4, semitone 9.
  const int fromA4 = (octave - '4') * 12 + (semitone - 9);
  return 440.0 * std::exp2(fromA4 / 12.0);
}

}  // namespace tavlinor::samples
