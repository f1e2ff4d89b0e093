#include "sound_loader.h"

#include <SDL.h>

#include <utility>

namespace tavlinor {

SoundLoader::SoundLoader(DeviceFormat format, const std::atomic<std::uint64_t>& latest, Deliver deliver)
    : format_(format), latest_(latest), deliver_(std::move(deliver)) {
  threads_.reserve(Loaders);
  for (int i = 0; i < Loaders; ++i) {
    threads_.emplace_back([this] {
      Run();
      SDL_TLSCleanup();  // SDL keeps an error message per thread; this one is not SDL's own
    });
  }
}

SoundLoader::~SoundLoader() {
  {
    std::lock_guard lock(mutex_);
    stopping_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void SoundLoader::Request(std::uint64_t request, const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    pending_ = request;
    pendingPath_ = path;
  }
  wake_.notify_one();
}

// A loader thread: takes the pending request, loads it while it is the
// latest, and delivers it if it still is.
void SoundLoader::Run() {
  std::string path;
  for (;;) {
    std::uint64_t request = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return pending_ != 0 || stopping_.load(std::memory_order_relaxed); });
      if (stopping_.load(std::memory_order_relaxed)) return;
      request = std::exchange(pending_, 0);
      path.swap(pendingPath_);
    }
    const auto superseded = [this, request] {
      return stopping_.load(std::memory_order_relaxed) || latest_.load(std::memory_order_acquire) != request;
    };
    // The sound goes to the voice as soon as its first piece is decoded;
    // the rest is decoded behind it, into the same storage.
    bool started = false;
    std::optional<Sound> sound = LoadSound(path, format_, superseded, [&](Sound first) {
      started = true;
      if (superseded()) return;
      if (testHooks.handingOver) testHooks.handingOver(request);
      deliver_(request, std::move(first));
    });
    if (!started && !superseded()) deliver_(request, std::move(sound));
    if (testHooks.done) testHooks.done(request);
    // Whatever was not delivered is freed here, on this thread (a sound
    // started is freed by whichever of this thread and the voice lets go
    // of it last).
  }
}

}  // namespace tavlinor
