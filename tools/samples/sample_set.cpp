/*
 * Renders every note of the note table as a plain and a vibrato loop and writes each, with one
 * silent file of zero samples, as WAV into a directory. A note's pitch comes from its name, one
 * loop plan serves both its loops, and the first failure ends the run with its message, leaving
 * files already written in place.
 */
#include "sample_set.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "note_pitch.h"
#include "sample_names.h"
#include "wav_writer.h"

namespace tavlinor::samples {

namespace {

std::string WriteWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
  const std::vector<std::uint8_t> bytes = EncodeWav(samples, SampleRate);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing before the check makes a failed flush of the buffered bytes count as a failure too.
  file.close();
  if (!file) return "cannot write " + path.string();
  return {};
}

}  // namespace

std::string WriteSampleSet(const std::filesystem::path& directory, const ToneShape& shape) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return "cannot create " + directory.string() + ": " + error.message();

  for (const NoteEntry& note : NoteTable()) {
    const std::optional<double> frequency = NoteFrequency(note.name);
    if (!frequency) return "no pitch for note \"" + std::string(note.name) + "\"";
    const LoopPlan plan = PlanLoop(*frequency, shape.vibratoRateHz, SampleRate);
    for (bool vibrato : {false, true}) {
      std::string failure = WriteWav(directory / SampleFileName(note.key, vibrato),
                                     RenderLoop(plan, SampleRate, shape, vibrato));
      if (!failure.empty()) return failure;
    }
  }
  return WriteWav(directory / std::string(SilenceFileName),
                  std::vector<std::int16_t>(static_cast<std::size_t>(SilenceLength), 0));
}

}  // namespace tavlinor::samples
