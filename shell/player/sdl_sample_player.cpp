#include "sdl_sample_player.h"

#include <chrono>
#include <span>
#include <utility>

namespace tavlinor {

SdlSamplePlayer::SdlSamplePlayer(int periodFrames)
    : mixer_(std::make_unique<VoiceMixer>(Format().channels,
                                          static_cast<std::size_t>(Format().frequency) * RampMs / 1000)) {
  // SDL's audio thread reads SDL's settings as it starts; the first decode
  // would change one while it does (a data race): change it before.
  PrepareSoundDecoding();
  device_ = std::make_unique<AudioDevice>(periodFrames, &SdlSamplePlayer::Fill, this);
}

// The device goes first (it is the last member): no callback runs after it.
SdlSamplePlayer::~SdlSamplePlayer() = default;

bool SdlSamplePlayer::Play(const std::string& path) {
  // Read and decode before touching the device: the callback keeps playing
  // the old sound meanwhile.
  std::unique_ptr<Sound> next;
  if (const auto bytes = ReadSoundFile(path)) {
    if (auto sound = DecodeSound(*bytes, Format())) next = std::make_unique<Sound>(std::move(*sound));
  }
  const bool playable = next != nullptr;
  const std::uint64_t request = ++requests_;

  // The lock waits at most for a callback in progress; inside it, the mixer
  // takes the new buffer and pre-renders the outgoing ramp (3 ms of frames).
  // Without a device the mixer keeps the sound for the next one.
  device_->Lock();
  mixer_->Replace(next ? std::span<const float>(next->samples) : std::span<const float>());
  mixerRequest_ = request;
  playing_.swap(next);
  device_->Unlock();

  next.reset();  // the outgoing sound, freed here, outside the lock
  device_->Requested();
  return playable && device_->IsOpen();
}

std::optional<std::int64_t> SdlSamplePlayer::FirstFrameTime(std::uint64_t request) const {
  // Only the latest request's time is stable: the callback writes a new time
  // only for a newer request's sound, and requests come from this thread.
  if (request != requests_ || startedRequest_.load(std::memory_order_acquire) != request) {
    return std::nullopt;
  }
  return startedAtNs_.load(std::memory_order_relaxed);
}

void SdlSamplePlayer::Fill(void* self, std::span<float> out) {
  auto* player = static_cast<SdlSamplePlayer*>(self);
  if (player->mixer_->Render(out)) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    player->startedAtNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                               std::memory_order_relaxed);
    player->startedRequest_.store(player->mixerRequest_, std::memory_order_release);
  }
}

}  // namespace tavlinor
