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
extern "C" int __real_SDL_InitSubSystem(Uint32 flags);
extern "C" int __real_SDL_LinuxSetThreadPriorityAndPolicy(Sint64 thread, int priority, int policy);
extern "C" SDL_AudioDeviceID __real_SDL_OpenAudioDevice(const char* device, int iscapture,
                                                        const SDL_AudioSpec* desired, SDL_AudioSpec* obtained,
                                                        int allowed_changes);
extern "C" void __real_SDL_CloseAudioDevice(SDL_AudioDeviceID dev);
extern "C" void __real_SDL_QuitSubSystem(Uint32 flags);
extern "C" void __real_SDL_AudioQuit(void);

// SDL 2.26 now and then loses a few small pieces of its own state as its
// audio drivers start, open, close and stop (seen with the pulseaudio and
// the pipewire driver after a sound server restart) and as it asks
// RealtimeKit over D-Bus for a thread's priority: memory that only SDL ever
// held a pointer to, allocated on the calling thread inside those calls.
// LeakSanitizer is told to let allocations made in those calls alone go:
// SDL's code runs there, never the player's, and they hand the player no
// memory to free. Whatever the player allocates, and whatever SDL hands it
// (a decoded sound, the default device's name), is still checked. (No
// suppression can tell these apart: SDL's own functions have no symbols in
// Debian's library, and SDL, built without frame pointers, ends the stacks
// LeakSanitizer records before they reach the caller, so a module or a
// caller's name would hide the player's leaks of what SDL hands it too.)
namespace {

template <typename Start>
int WithoutLeakChecks(Start start) {
#ifdef TAVLINOR_LSAN
  __lsan_disable();
#endif
  const int result = start();
#ifdef TAVLINOR_LSAN
  __lsan_enable();
#endif
  return result;
}

}  // namespace

extern "C" int __wrap_SDL_AudioInit(const char* driver) {
  starts.fetch_add(1, std::memory_order_relaxed);
  return WithoutLeakChecks([&] { return __real_SDL_AudioInit(driver); });
}

// Starting and stopping SDL's audio as a whole.
extern "C" int __wrap_SDL_InitSubSystem(Uint32 flags) {
  if ((flags & SDL_INIT_AUDIO) == 0) return __real_SDL_InitSubSystem(flags);
  return WithoutLeakChecks([&] { return __real_SDL_InitSubSystem(flags); });
}

// The monitor raising the priority of the thread SDL's pipewire driver calls
// the player back on.
extern "C" int __wrap_SDL_LinuxSetThreadPriorityAndPolicy(Sint64 thread, int priority, int policy) {
  return WithoutLeakChecks([&] { return __real_SDL_LinuxSetThreadPriorityAndPolicy(thread, priority, policy); });
}

extern "C" SDL_AudioDeviceID __wrap_SDL_OpenAudioDevice(const char* device, int iscapture,
                                                        const SDL_AudioSpec* desired, SDL_AudioSpec* obtained,
                                                        int allowed_changes) {
  return WithoutLeakChecks(
      [&] { return __real_SDL_OpenAudioDevice(device, iscapture, desired, obtained, allowed_changes); });
}

extern "C" void __wrap_SDL_CloseAudioDevice(SDL_AudioDeviceID dev) {
  WithoutLeakChecks([&] {
    __real_SDL_CloseAudioDevice(dev);
    return 0;
  });
}

extern "C" void __wrap_SDL_QuitSubSystem(Uint32 flags) {
  if ((flags & SDL_INIT_AUDIO) == 0) return __real_SDL_QuitSubSystem(flags);
  WithoutLeakChecks([&] {
    __real_SDL_QuitSubSystem(flags);
    return 0;
  });
}

extern "C" void __wrap_SDL_AudioQuit(void) {
  WithoutLeakChecks([&] {
    __real_SDL_AudioQuit();
    return 0;
  });
}

namespace tavlinor::test {

int AudioDriverStarts() { return starts.load(std::memory_order_relaxed); }

}  // namespace tavlinor::test
