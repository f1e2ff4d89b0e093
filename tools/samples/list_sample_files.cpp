// Prints the names of the sample set, one a line. The build runs it while it is
// being configured, to learn which files the generator will write.
#include <cstdio>

#include "sample_files.h"

int main() {
  for (const std::string& name : tavlinor::samples::SampleSetFileNames()) std::printf("%s\n", name.c_str());
  return 0;
}
