// The files of the sample set, named as the instrument asks for them.
#pragma once

#include <string>
#include <vector>

namespace tavlinor::samples {

// For every note of the keyboard its plain and its vibrato file, then the
// silent one: 41 names.
std::vector<std::string> SampleSetFileNames();

}  // namespace tavlinor::samples
