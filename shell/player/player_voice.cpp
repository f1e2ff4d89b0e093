#include "player_voice.h"

#include <utility>

namespace tavlinor {

// The render thread reaches the other threads through these alone; none may
// hide a lock.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<void*>::is_always_lock_free);

PlayerVoice::PlayerVoice(std::size_t rampFrames, std::size_t waitFrames)
    : waitFrames_(waitFrames), mixer_(OutputFormat.channels, rampFrames) {}

PlayerVoice::~PlayerVoice() {
  delete offered_.load(std::memory_order_acquire);
  delete playing_;
  FreeReleased();
}

std::uint64_t PlayerVoice::NewRequest() {
  const std::uint64_t request = latest_.load(std::memory_order_relaxed) + 1;
  latest_.store(request, std::memory_order_release);
  return request;
}

bool PlayerVoice::Offer(std::uint64_t request, std::optional<Sound> sound) {
  const bool playable = sound.has_value();
  auto* delivery = new Delivery{request, std::move(sound)};
  Delivery* displaced = nullptr;
  bool latest = false;
  {
    // Requests are made on the event thread, so once a newer one exists this
    // check fails for good; and the hand-overs that pass it happen one at a
    // time, in the order of their requests: an older sound never displaces a
    // newer one from the slot.
    std::lock_guard lock(offerLock_);
    latest = request == latest_.load(std::memory_order_acquire);
    if (offerCheckedForTest) offerCheckedForTest(request);
    if (latest) {
      displaced = offered_.exchange(delivery, std::memory_order_acq_rel);
      // Under the lock too, so that outcomes are told in the order of their
      // requests as well.
      outcome_.store(request * 2 + (playable ? 1 : 0), std::memory_order_release);
    }
  }
  if (!latest) delete delivery;
  delete displaced;  // an older sound the render thread never took
  FreeReleased();
  return latest;
}

void PlayerVoice::FreeReleased() { FreeList(released_.exchange(nullptr, std::memory_order_acquire)); }

void PlayerVoice::FreeList(Delivery* d) {
  while (d != nullptr) delete std::exchange(d, d->next);
}

void PlayerVoice::Release(Delivery* d) {
  if (d == nullptr) return;
  d->next = released_.load(std::memory_order_relaxed);
  while (!released_.compare_exchange_weak(d->next, d, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

void PlayerVoice::ResumeAfterGap() { fadeIn_.store(true, std::memory_order_release); }

void PlayerVoice::Render(std::span<float> out) {
  if (fadeIn_.load(std::memory_order_relaxed) && fadeIn_.exchange(false, std::memory_order_acquire)) {
    mixer_.FadeInAgain();
  }
  if (offered_.load(std::memory_order_relaxed) != nullptr) {
    Delivery* next = offered_.exchange(nullptr, std::memory_order_acq_rel);
    if (next != nullptr && next->request > playingRequest_) {
      // The mixer keeps nothing of the outgoing sound once Replace returns.
      const std::optional<Sound>& sound = next->sound;
      mixer_.Replace(sound ? sound->samples : std::span<const float>(), sound ? sound->loopStart : 0,
                     sound && sound->progress ? &sound->progress->state : nullptr);
      Release(std::exchange(playing_, next));
      playingRequest_ = next->request;
      waited_ = 0;
      fadedWhileWaiting_ = false;
    } else {
      Release(next);
    }
  }
  // A newer request is still loading: the sound in progress goes on for the
  // wait, then fades out (a Replace with silence costs one ramp's worth of
  // multiply-adds, and keeps nothing of the sound).
  if (latest_.load(std::memory_order_acquire) != playingRequest_) {
    if (!fadedWhileWaiting_ && waited_ >= waitFrames_.load(std::memory_order_relaxed)) {
      mixer_.Replace({});
      Release(std::exchange(playing_, nullptr));
      fadedWhileWaiting_ = true;
    }
    waited_ += out.size() / static_cast<std::size_t>(mixer_.Channels());
  }
  if (mixer_.Render(out)) {
    const auto now = std::chrono::steady_clock::now() - epoch_;
    const auto us = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    firstFrame_.store((playingRequest_ & RequestMask) << TimeBits | (us & TimeMask), std::memory_order_relaxed);
  }
}

std::optional<bool> PlayerVoice::LoadOutcome(std::uint64_t request) const {
  const std::uint64_t outcome = outcome_.load(std::memory_order_acquire);
  if (request == 0 || outcome / 2 != request) return std::nullopt;
  return outcome % 2 == 1;
}

std::optional<std::int64_t> PlayerVoice::FirstFrameTime(std::uint64_t request) const {
  // Only the latest request's time is stable: Render writes a new time only
  // for a newer request's sound, and requests come from one thread.
  const std::uint64_t probe = firstFrame_.load(std::memory_order_relaxed);
  if (request == 0 || request != LastRequest() || probe >> TimeBits != (request & RequestMask)) {
    return std::nullopt;
  }
  const auto at = epoch_ + std::chrono::microseconds(static_cast<std::int64_t>(probe & TimeMask));
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

}  // namespace tavlinor
