#include "looping_player.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "output_order.h"
#include "pipewire_output.h"
#include "sdl_output.h"

namespace tavlinor {
namespace {

std::unique_ptr<AudioOutput> MakeOutput(const OutputChoice& choice) {
  if (choice.native) return std::make_unique<PipeWireOutput>();
  return std::make_unique<SdlOutput>(choice.driver);
}

}  // namespace

OutputMonitor::Outputs LoopingPlayer::DefaultOutputs() {
  OutputMonitor::Outputs outputs;
  for (const OutputChoice& choice : OutputOrder(std::getenv("SDL_AUDIODRIVER"))) {
    outputs.push_back(MakeOutput(choice));
  }
  return outputs;
}

LoopingPlayer::LoopingPlayer(int periodFrames) : LoopingPlayer(DefaultOutputs(), periodFrames) {}

LoopingPlayer::LoopingPlayer(OutputMonitor::Outputs outputs, int periodFrames,
                             std::shared_ptr<const OutputClock> clock)
    : voice_(std::make_shared<PlayerVoice>(static_cast<std::size_t>(Format().frequency) * RampMs / 1000,
                                           static_cast<std::size_t>(Format().frequency) * WaitMs / 1000)),
      monitor_(std::make_unique<OutputMonitor>(std::move(outputs), periodFrames, voice_, std::move(clock))),
      loader_(std::make_unique<SoundLoader>(Format(), voice_->RequestCounter(),
                                            [this](std::uint64_t request, std::optional<Sound> sound) {
                                              // A sound that took long to load may find the output
                                              // asleep: its hand-over counts as a request again.
                                              if (voice_->Offer(request, std::move(sound))) monitor_->Requested();
                                            })) {}

// The loader goes first, then the monitor (they are the last members): no
// sound is handed over, and nothing renders, after them.
LoopingPlayer::~LoopingPlayer() = default;

void LoopingPlayer::SetWait(std::chrono::milliseconds wait) {
  voice_->SetWait(static_cast<std::size_t>(std::max<std::int64_t>(wait.count(), 0) * Format().frequency / 1000));
}

bool LoopingPlayer::Play(const std::string& path) {
  // Before the loader hears of it, so that no loader can hand over a sound
  // this request has replaced.
  const std::uint64_t request = voice_->NewRequest();
  loader_->Request(request, path);
  // Wakes a sleeping output; the sound then starts as it runs again.
  monitor_->Requested();
  return monitor_->IsOpen();
}

}  // namespace tavlinor
