// Writing the whole sample set into a directory.
#pragma once

#include <filesystem>
#include <string>

#include "tone.h"

namespace tavlinor::samples {

// Length of the silent sample: a tenth of a second.
inline constexpr int SilenceLength = SampleRate / 10;

// Writes every file of SampleSetFileNames() into `directory`, creating it if
// needed. Returns "" on success, else what went wrong.
std::string WriteSampleSet(const std::filesystem::path& directory, const ToneShape& shape = {});

}  // namespace tavlinor::samples
