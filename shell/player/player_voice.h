// The sample player's voice as the output's real-time thread sees it: sounds
// handed over without a lock, rendered through the VoiceMixer, and handed
// back to be freed elsewhere.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "audio_output.h"
#include "sound.h"
#include "voice_mixer.h"

namespace tavlinor {

// What Render needs, reached from the other threads through atomics only:
// - the event thread numbers requests (NewRequest);
// - a loader thread hands the sound of a request that is still the latest
//   to the render thread through one atomic slot (Offer), freeing any older
//   sound the render thread never took;
// - the render thread takes the sound from the slot and starts the
//   crossfade itself (VoiceMixer::Replace); the sound it lets go of goes on a
//   lock-free list, which the loader frees at each hand-over (FreeReleased).
// The latest request wins: a sound is handed over only while its request is
// the latest, and the render thread never takes a sound older than the one
// it plays, so an older sound never starts after a newer one. The sound in
// progress plays on while the next one loads; once it has waited `wait`
// frames, it fades out, and the new one fades in when it comes. A request
// whose file gave no sound leaves silence.
class PlayerVoice final : public OutputSource {
 public:
  // Any thread. Crossfades over `rampFrames` frames of OutputFormat; the
  // sound in progress waits `waitFrames` for the next. Allocates.
  PlayerVoice(std::size_t rampFrames, std::size_t waitFrames);
  // Any thread, once nothing renders any more. Frees every sound still held.
  ~PlayerVoice() override;
  PlayerVoice(const PlayerVoice&) = delete;
  PlayerVoice& operator=(const PlayerVoice&) = delete;

  // Event thread; never blocks. Numbers a new request (1, 2, 3...) and makes
  // it the latest: from the next rendered block on, the sound in progress
  // waits for its sound.
  std::uint64_t NewRequest();
  // Any thread; never blocks. The latest request's number; 0 before any.
  std::uint64_t LastRequest() const { return latest_.load(std::memory_order_acquire); }
  // The counter itself, for a loader to read while it loads; it lives as
  // long as the voice.
  const std::atomic<std::uint64_t>& RequestCounter() const { return latest_; }

  // A loader thread. Hands over the sound of `request` (nothing: silence)
  // when `request` is still the latest, and says whether it was; else frees
  // it. Also frees what the render thread let go of. Never waits for the
  // render thread; waits at most for another loader's hand-over.
  bool Offer(std::uint64_t request, std::optional<Sound> sound);

  // Any thread; never blocks. How long the sound in progress waits for the
  // next, from the next rendered block on.
  void SetWait(std::size_t frames) { waitFrames_.store(frames, std::memory_order_relaxed); }

  // The output's real-time thread; takes no lock, allocates and frees
  // nothing, touches no file, never waits. Takes a sound handed over, keeps
  // the waiting rule, then renders (see the class comment).
  void Render(std::span<float> out) override;
  // Any thread; never blocks. The next block follows a gap: the sound in
  // progress fades in again from where it was.
  void ResumeAfterGap() override;

  // For tests and measurements. Once a loader has handed request `request`
  // over (it was still the latest then): whether its file gave a sound.
  // Nothing before, and nothing ever for a request replaced before it was
  // loaded. Any thread; never blocks.
  std::optional<bool> LoadOutcome(std::uint64_t request) const;
  // For measurements. Once Render has rendered the first frame of the
  // latest request's sound (faint, as it fades in there): the
  // std::chrono::steady_clock time (ns since its epoch, to the microsecond)
  // right after that block was rendered. Nothing before, and nothing for
  // older requests. Any thread; never blocks.
  std::optional<std::int64_t> FirstFrameTime(std::uint64_t request) const;

  // For tests: Offer calls this on its loader's thread between its check
  // that the request is the latest and its hand-over, so that a test can
  // hold one hand-over there while another comes. Set before any Offer.
  std::function<void(std::uint64_t request)> offerCheckedForTest;

 private:
  // A sound on its way to the render thread, in its hands, or on its way
  // back, with the request it answers. Allocated and freed off the render
  // thread only.
  struct Delivery {
    std::uint64_t request;
    std::optional<Sound> sound;  // nothing: silence
    Delivery* next = nullptr;    // on the list of what the render thread let go of
  };
  // The render thread: puts `d` (if any) on the list for FreeReleased.
  void Release(Delivery* d);
  // A loader thread at each hand-over, and the destructor: the one place
  // where what the render thread let go of is freed. The render thread lets
  // go of a sound only for a newer request, so the list holds only what it
  // let go of since the latest hand-over: the sound that played before it,
  // and one that faded out while a newer request loaded. Never waits.
  void FreeReleased();
  static void FreeList(Delivery* d);

  // FirstFrameTime's probe, one relaxed store in Render: the request's
  // number (modulo 2^20) above the microseconds since epoch_ (44 bits:
  // half a year).
  static constexpr int TimeBits = 44;
  static constexpr std::uint64_t TimeMask = (std::uint64_t{1} << TimeBits) - 1;
  static constexpr std::uint64_t RequestMask = (std::uint64_t{1} << (64 - TimeBits)) - 1;

  // Shared between threads.
  std::atomic<std::uint64_t> latest_{0};       // written by the event thread only
  std::atomic<Delivery*> offered_{nullptr};    // loader -> render
  std::atomic<Delivery*> released_{nullptr};   // render -> FreeReleased, a list
  std::atomic<bool> fadeIn_{false};            // monitor -> render: the next block follows a gap
  std::atomic<std::size_t> waitFrames_;
  std::atomic<std::uint64_t> outcome_{0};      // request * 2 + (1 if its file gave a sound)
  std::atomic<std::uint64_t> firstFrame_{0};   // see TimeBits
  const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
  std::mutex offerLock_;  // loaders only: one hand-over at a time

  // The render thread's own.
  VoiceMixer mixer_;
  Delivery* playing_ = nullptr;     // the sound the mixer loops, if any
  std::uint64_t playingRequest_ = 0;  // the request the mixer plays
  std::size_t waited_ = 0;          // frames rendered since a newer request was made
  bool fadedWhileWaiting_ = false;
};

}  // namespace tavlinor
