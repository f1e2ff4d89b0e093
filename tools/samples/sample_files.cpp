#include "sample_files.h"

#include "sample_names.h"

namespace tavlinor::samples {

std::vector<std::string> SampleSetFileNames() {
  std::vector<std::string> names;
  for (bool vibrato : {false, true}) {
    for (const NoteEntry& note : NoteTable()) {
      names.push_back(SampleFileName(note.key, vibrato));
    }
  }
  names.emplace_back(SilenceFileName);
  return names;
}

}  // namespace tavlinor::samples
