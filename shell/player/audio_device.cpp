#include "audio_device.h"

#include <sched.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "device_watch.h"

namespace tavlinor {
namespace {

using Clock = DeviceWatch::Clock;

// How often the monitor looks at the device. Well inside StallLimit, and
// cheap: a few atomic loads ten times a second.
constexpr std::chrono::milliseconds LookInterval{100};

// The audio driver SDL runs now, by its own name; empty when none runs.
std::string_view RunningDriver() {
  const char* name = SDL_GetCurrentAudioDriver();
  return name ? name : "";
}

// Whether two driver names are the same driver, as SDL compares them.
bool SameDriver(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Whether the running driver knows a default output device.
bool HasDefaultOutput() {
  SDL_AudioSpec output{};
  char* name = nullptr;
  const bool known = SDL_GetDefaultAudioInfo(&name, &output, 0) == 0;
  SDL_free(name);
  return known;
}

// What opening a device needs, copied out of the AudioDevice, so that an
// open the destructor has given up on touches nothing of it.
struct OpenPlan {
  int periodFrames;
  SDL_AudioCallback callback;
  void* userdata;
  bool restartDrivers;     // start every driver afresh (after a loss the running one may hold a dead connection)
  std::string lastOpened;  // the driver the latest device opened on
};

// Any thread, one at a time. Opens the default output on the first driver in
// order that opens it: without plan.restartDrivers, beginning with the
// running driver (SDL's own choice, the first in order that starts) as it
// is. Returns 0 and says why when none opens; else sets plan.lastOpened.
// The device opens paused. May block as long as a driver's open does.
SDL_AudioDeviceID OpenDefaultOutput(OpenPlan& plan, std::string& why) {
  const char* hint = SDL_GetHint(SDL_HINT_AUDIODRIVER);
  const std::vector<std::string> order = AudioDriverOrder(hint ? hint : "");
  const std::vector<std::string> drivers = plan.restartDrivers ? RetryDriverOrder(order, plan.lastOpened) : order;
  // SDL moves on to the next driver only when one fails to start, not when
  // the open fails: this moves on then.
  std::size_t first = 0;
  bool useRunning = false;
  if (!plan.restartDrivers) {
    for (std::size_t i = 0; i < drivers.size(); ++i) {
      if (SameDriver(drivers[i], RunningDriver())) {
        first = i;
        useRunning = true;
        break;
      }
    }
  }
  why.clear();
  for (std::size_t i = first; i < drivers.size(); ++i) {
    if (!why.empty()) why += "; ";
    if (!(useRunning && i == first) && SDL_AudioInit(drivers[i].c_str()) != 0) {
      why += drivers[i] + ": " + SDL_GetError();
      continue;
    }
    // SDL's pipewire driver waits in the open, without end, for the server
    // to link the new stream, which it does only once its session manager
    // has chosen a default output (as a server starts, it has not yet). A
    // PipeWire server without one can play nothing through any driver: try
    // again later rather than wait or fall back.
    if (SameDriver(RunningDriver(), "pipewire") && !HasDefaultOutput()) {
      why += drivers[i] + ": the sound server has no default output yet";
      return 0;
    }
    SDL_AudioSpec want{};
    want.freq = AudioDevice::Format.frequency;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(AudioDevice::Format.channels);
    want.samples = static_cast<Uint16>(plan.periodFrames);
    want.callback = plan.callback;
    want.userdata = plan.userdata;
    SDL_AudioSpec have{};
    // No ALLOW_*_CHANGE flags: SDL converts to what the backend runs at, so
    // the callback always gets Format.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id != 0) {
      plan.lastOpened = RunningDriver();
      return id;
    }
    why += drivers[i] + ": " + SDL_GetError();
  }
  return 0;
}

}  // namespace

AudioDevice::AudioDevice(int periodFrames, Render render, void* context)
    : periodFrames_(periodFrames), render_(render), context_(context) {
  // SDL reads its driver order as its audio starts. A user's SDL_AUDIODRIVER
  // outranks a setting made here, so it still wins.
  SDL_SetHint(SDL_HINT_AUDIODRIVER, std::string(DefaultAudioDrivers).c_str());
  std::string why;
  audioStarted_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (audioStarted_) {
    OpenPlan plan{periodFrames_, &AudioDevice::Callback, this, false, ""};
    device_ = OpenDefaultOutput(plan, why);
    lastOpenedDriver_ = plan.lastOpened;
  } else {
    why = SDL_GetError();
  }
  if (device_ != 0) {
    open_.store(true, std::memory_order_release);
    SDL_PauseAudioDevice(device_, 0);
  } else {
    std::fprintf(stderr, "tavlinor: no audio device (%s); the instrument stays silent until one appears\n",
                 why.c_str());
  }
  monitor_ = std::thread(&AudioDevice::Monitor, this, monitorState_);
}

AudioDevice::~AudioDevice() {
  MonitorState& state = *monitorState_;
  std::unique_lock<std::mutex> lock(state.lock);
  state.stopping = true;
  state.wake.notify_all();
  if (!state.wake.wait_for(lock, StopPatience, [&] { return state.done; })) {
    // Held up in a driver's open: leave it, and SDL's audio, behind. Closing
    // or stopping SDL's audio now would wait for the same driver.
    state.abandoned = true;
    monitor_.detach();
    std::fprintf(stderr, "tavlinor: the audio driver does not answer; leaving it\n");
    return;
  }
  lock.unlock();
  monitor_.join();
  open_.store(false, std::memory_order_release);
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  if (audioStarted_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  } else if (!RunningDriver().empty()) {
    SDL_AudioQuit();  // a driver the monitor started after SDL's audio had failed to start
  }
}

void AudioDevice::Requested() {
  requested_.store(true, std::memory_order_relaxed);
  // Without a device the monitor may open one now. Notifying without its lock
  // never waits; a notification lost in a race only delays the next look.
  if (!IsOpen()) monitorState_->wake.notify_all();
}

void AudioDevice::Monitor(std::shared_ptr<MonitorState> shared) {
  MonitorState& state = *shared;
  std::unique_lock<std::mutex> lock(state.lock);
  DeviceWatch watch(IsOpen(), Clock::now(), callbacks_.load(std::memory_order_relaxed));
  for (;;) {
    state.wake.wait_for(lock, LookInterval, [&] {
      return state.stopping || (!IsOpen() && requested_.load(std::memory_order_relaxed));
    });
    if (state.stopping) break;

    DeviceWatch::Look look;
    look.now = Clock::now();
    look.stopped = device_ != 0 && SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING;
    look.callbacks = callbacks_.load(std::memory_order_relaxed);
    look.requested = requested_.exchange(false, std::memory_order_relaxed);
    const DeviceWatch::Verdict verdict = watch.See(look);

    if (verdict.notice == DeviceWatch::Notice::Lost) {
      std::fprintf(stderr, "tavlinor: audio device lost (%s); the instrument stays silent until it is back\n",
                   look.stopped ? "the audio driver reports it gone" : "it stopped asking for sound");
    }
    if (verdict.action == DeviceWatch::Action::Close) {
      open_.store(false, std::memory_order_release);
      const SDL_AudioDeviceID closing = std::exchange(device_, 0);
      watch.Closed();
      lock.unlock();
      SDL_CloseAudioDevice(closing);
      lock.lock();
      if (state.abandoned) return;
    } else if (verdict.action == DeviceWatch::Action::Open) {
      OpenPlan plan{periodFrames_, &AudioDevice::Callback, this, true, lastOpenedDriver_};
      std::string why;
      lock.unlock();
      const SDL_AudioDeviceID opened = OpenDefaultOutput(plan, why);
      lock.lock();
      if (state.abandoned) {
        // The AudioDevice is gone; the device opened paused, so its
        // callback never ran.
        if (opened != 0) SDL_CloseAudioDevice(opened);
        return;
      }
      if (opened != 0) {
        audioThread_.store(0, std::memory_order_relaxed);
        device_ = opened;
        lastOpenedDriver_ = plan.lastOpened;
        watch.Opened(Clock::now(), callbacks_.load(std::memory_order_relaxed));
        open_.store(true, std::memory_order_release);
        SDL_PauseAudioDevice(device_, 0);
      } else {
        watch.OpenFailed(Clock::now());
      }
    }
    if (verdict.notice == DeviceWatch::Notice::Back) {
      std::fprintf(stderr, "tavlinor: audio device back (%s)\n", lastOpenedDriver_.c_str());
    }

    // SDL raises the priority of the audio threads it starts itself, but not
    // of the one its pipewire driver calls back on; at the usual priority,
    // two busy programs starve it into gaps. Raise it as SDL does its own:
    // the highest nice level, directly or through RealtimeKit; when neither
    // is allowed, it stays as it is. May wait for RealtimeKit, so not on the
    // audio thread.
    if (const long thread = audioThread_.load(std::memory_order_relaxed); thread != 0 && thread != raisedThread_) {
      raisedThread_ = thread;
      lock.unlock();
      SDL_LinuxSetThreadPriorityAndPolicy(thread, SDL_THREAD_PRIORITY_TIME_CRITICAL, SCHED_OTHER);
      lock.lock();
      if (state.abandoned) return;
    }
  }
  state.done = true;
  state.wake.notify_all();
}

void SDLCALL AudioDevice::Callback(void* self, Uint8* stream, int len) {
  auto* device = static_cast<AudioDevice*>(self);
  device->callbacks_.fetch_add(1, std::memory_order_relaxed);
  if (device->audioThread_.load(std::memory_order_relaxed) == 0) {
    device->audioThread_.store(static_cast<long>(::syscall(SYS_gettid)), std::memory_order_relaxed);
  }
  const std::span<float> out(reinterpret_cast<float*>(stream), static_cast<std::size_t>(len) / sizeof(float));
  std::lock_guard<std::mutex> lock(device->renderLock_);
  device->render_(device->context_, out);
}

}  // namespace tavlinor
