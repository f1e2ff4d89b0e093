// Loading sound files off the event thread, the latest request first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sound.h"

namespace tavlinor {

// Reads, decodes and converts requested sound files on threads of its own,
// and hands each result to `deliver`. Requests are numbered by the caller,
// in increasing order, and the caller keeps the latest number in a counter
// the loader reads; only the latest request is worth loading:
// - a request that a newer one replaces before a loader takes it is dropped
//   unread;
// - a sound is delivered as soon as its first piece is decoded and
//   converted, and the loader decodes the rest behind it (see LoadSound);
// - a load under way gives up at its next step once a newer request exists
//   (a step: reading a megabyte of the file, or decoding and converting a
//   piece of a fraction of a millisecond), and its result is never
//   delivered, or, once delivered, never decoded further;
// - two loaders work, so that a newer request starts at once even while a
//   load is still in a step that cannot be cut short.
// `deliver` may therefore still receive a result just after a newer request
// was made, or two results close together from both loaders, in any order:
// it must itself keep only the latest (the player's voice does, handing
// over one result at a time; see PlayerVoice::Offer).
class SoundLoader {
 public:
  // Called on a loader thread with the request's number and its sound, or
  // nothing when the file gave none. Not called once the destructor has
  // begun, except to finish a delivery already under way, which the
  // destructor waits for.
  using Deliver = std::function<void(std::uint64_t request, std::optional<Sound> sound)>;

  static constexpr int Loaders = 2;

  // Event thread. Starts the loader threads, which convert to `format`.
  // `latest` is the number of the latest request; the caller sets it before
  // calling Request with that number, and keeps it alive until the loader is
  // destroyed.
  SoundLoader(DeviceFormat format, const std::atomic<std::uint64_t>& latest, Deliver deliver);
  // Event thread. Makes every load under way give up, then waits for the
  // loader threads to end: at most one step of a load.
  ~SoundLoader();
  SoundLoader(const SoundLoader&) = delete;
  SoundLoader& operator=(const SoundLoader&) = delete;

  // Event thread. Asks for the file at `path` as request number `request`,
  // which must be larger than any before and already in `latest`. Only
  // stores it and wakes a loader: it waits at most for a loader taking or
  // leaving its slot.
  void Request(std::uint64_t request, const std::string& path);

  // For tests, so that a test can hold a load at a known point while it
  // makes a newer request. A loader thread calls `handingOver` with a
  // request's number once it has found that request still the latest and is
  // about to hand its first piece to `deliver` (a newer request may come
  // meanwhile: `deliver` must refuse it then), and `done` once it has
  // finished with a request it took, handed over or not. A hook may block,
  // and its load waits for it. Set them before the first Request.
  struct TestHooks {
    std::function<void(std::uint64_t request)> handingOver;
    std::function<void(std::uint64_t request)> done;
  };
  TestHooks testHooks;

 private:
  void Run();

  const DeviceFormat format_;
  const std::atomic<std::uint64_t>& latest_;
  const Deliver deliver_;
  std::atomic<bool> stopping_{false};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t pending_ = 0;  // a request no loader has taken yet; 0: none
  std::string pendingPath_;
  std::vector<std::thread> threads_;
};

}  // namespace tavlinor
