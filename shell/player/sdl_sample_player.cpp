#include "sdl_sample_player.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <utility>

namespace tavlinor {

SdlSamplePlayer::SdlSamplePlayer(int periodFrames)
    : mixer_(std::make_unique<VoiceMixer>(Format().channels,
                                          static_cast<std::size_t>(Format().frequency) * RampMs / 1000)),
      waitFrames_(static_cast<std::size_t>(Format().frequency) * WaitMs / 1000) {
  device_ = std::make_unique<AudioDevice>(periodFrames, &SdlSamplePlayer::Fill, this);
  loader_ = std::make_unique<SoundLoader>(
      Format(), requested_,
      [this](std::uint64_t request, std::optional<Sound> sound) { Deliver(request, std::move(sound)); });
}

// The loader goes first, then the device (they are the last members): no
// sound is handed over, and no callback runs, after them.
SdlSamplePlayer::~SdlSamplePlayer() = default;

void SdlSamplePlayer::SetWait(std::chrono::milliseconds wait) {
  const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(wait.count(), 0) * Format().frequency / 1000);
  device_->Lock();
  waitFrames_ = frames;
  device_->Unlock();
}

bool SdlSamplePlayer::Play(const std::string& path) {
  // Before the loader hears of it, so that no loader can hand over a sound
  // this request has replaced.
  const std::uint64_t request = requested_.load(std::memory_order_relaxed) + 1;
  requested_.store(request, std::memory_order_release);
  loader_->Request(request, path);
  device_->Requested();
  return device_->IsOpen();
}

void SdlSamplePlayer::Deliver(std::uint64_t request, std::optional<Sound> sound) {
  std::unique_ptr<Sound> next = sound ? std::make_unique<Sound>(std::move(*sound)) : nullptr;
  const bool playable = next != nullptr;

  // The lock waits at most for a callback in progress; inside it, the mixer
  // takes the new buffer and pre-renders the outgoing ramp (3 ms of frames).
  // Without a device the mixer keeps the sound for the next one.
  // Requests are made on the event thread, so once a newer one exists this
  // check fails for good: an older sound can never follow a newer one.
  device_->Lock();
  const bool latest = request == requested_.load(std::memory_order_acquire) && request > mixerRequest_;
  if (latest) {
    mixer_->Replace(next ? next->samples : std::span<const float>());
    mixerRequest_ = request;
    waited_ = 0;
    fadedWhileWaiting_ = false;
    playing_.swap(next);
  }
  device_->Unlock();

  if (latest) outcome_.store(request * 2 + (playable ? 1 : 0), std::memory_order_release);
  next.reset();  // the outgoing sound (or one not wanted any more), freed here, outside the lock
}

std::optional<bool> SdlSamplePlayer::LoadOutcome(std::uint64_t request) const {
  const std::uint64_t outcome = outcome_.load(std::memory_order_acquire);
  if (request == 0 || outcome / 2 != request) return std::nullopt;
  return outcome % 2 == 1;
}

std::optional<std::int64_t> SdlSamplePlayer::FirstFrameTime(std::uint64_t request) const {
  // Only the latest request's time is stable: the callback writes a new time
  // only for a newer request's sound, and requests come from this thread.
  if (request != LastRequest() || startedRequest_.load(std::memory_order_acquire) != request) {
    return std::nullopt;
  }
  return startedAtNs_.load(std::memory_order_relaxed);
}

void SdlSamplePlayer::Fill(void* self, std::span<float> out) {
  auto* player = static_cast<SdlSamplePlayer*>(self);
  // A newer request is still loading: the sound in progress goes on for
  // WaitMs, then fades out (a Replace with silence costs one ramp's worth
  // of multiply-adds, and keeps nothing of the sound).
  if (player->requested_.load(std::memory_order_acquire) != player->mixerRequest_) {
    if (player->waited_ >= player->waitFrames_ && !player->fadedWhileWaiting_) {
      player->mixer_->Replace({});
      player->fadedWhileWaiting_ = true;
    }
    player->waited_ += out.size() / static_cast<std::size_t>(player->mixer_->Channels());
  }
  if (player->mixer_->Render(out)) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    player->startedAtNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                               std::memory_order_relaxed);
    player->startedRequest_.store(player->mixerRequest_, std::memory_order_release);
  }
}

}  // namespace tavlinor
