// tavlinor_make_samples DIRECTORY: writes the instrument's sample set into DIRECTORY.
#include <cstdio>
#include <string>

#include "sample_set.h"

int main(int argc, char** argv) {
  // Exactly one argument, the directory; a wrong count exits with 2, kept apart from the write
  // failure's 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argc > 0 ? argv[0] : "tavlinor_make_samples");
    return 2;
  }
  const std::string failure = tavlinor::samples::WriteSampleSet(argv[1]);
  // An empty string means every file was written.
  if (!failure.empty()) {
    std::fprintf(stderr, "tavlinor_make_samples: %s\n", failure.c_str());
    return 1;
  }
  return 0;
}
