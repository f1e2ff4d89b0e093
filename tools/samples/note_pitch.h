// Pitch of a note name, as the instrument spells its notes: a lower-case letter,
// '#' for a sharp, one octave digit ("a2", "c#3", "e4").
#pragma once

#include <optional>
#include <string_view>

namespace tavlinor::samples {

// Equal temperament with a4 = 440 Hz, octaves numbered from c ("b3" is just
// below "c4"). Nothing for names that do not spell a note ("", "h2", "e#3").
std::optional<double> NoteFrequency(std::string_view name);

}  // namespace tavlinor::samples
