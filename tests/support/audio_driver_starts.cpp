#include "audio_driver_starts.h"

#include <SDL.h>

#include <atomic>

// LeakSanitizer's interface, in an AddressSanitizer build.
#if defined(__SANITIZE_ADDRESS__)
#define TAVLINOR_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVLINOR_LSAN 1
#endif
#endif
#ifdef TAVLINOR_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {
std::atomic<int> starts{0};
}  // namespace

extern "C" int __real_SDL_AudioInit(const char* driver);

// SDL 2.26 now and then loses a few entries of the device list that a
// driver's start builds (its pulseaudio driver, started again after a sound
// server restart): memory that only SDL ever held a pointer to, allocated
// on this thread while SDL_AudioInit runs. LeakSanitizer is told to let
// allocations made in this call alone go; whatever the player itself
// allocates, before or after, it still checks. (No suppression can tell
// these apart: SDL's own functions have no symbols in Debian's library, and
// its frames look the same whichever of our functions called it.)
extern "C" int __wrap_SDL_AudioInit(const char* driver) {
  starts.fetch_add(1, std::memory_order_relaxed);
#ifdef TAVLINOR_LSAN
  __lsan_disable();
#endif
  const int result = __real_SDL_AudioInit(driver);
#ifdef TAVLINOR_LSAN
  __lsan_enable();
#endif
  return result;
}

namespace tavlinor::test {

int AudioDriverStarts() { return starts.load(std::memory_order_relaxed); }

}  // namespace tavlinor::test
