#include "sdl_output.h"

#include <sched.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tavlinor {
namespace {

// Whether the audio driver SDL runs now is `name`, as SDL compares names.
bool Running(std::string_view name) {
  const char* running = SDL_GetCurrentAudioDriver();
  return running != nullptr && ::strcasecmp(running, std::string(name).c_str()) == 0;
}

// Whether the running driver knows a default output device.
bool HasDefaultOutput() {
  SDL_AudioSpec output{};
  char* name = nullptr;
  const bool known = SDL_GetDefaultAudioInfo(&name, &output, 0) == 0;
  SDL_free(name);
  return known;
}

bool IsSocket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether a PulseAudio server's socket is there (see SdlOutput::MayOpen).
bool PulseAudioSocket() {
  if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server != '\0') {
    std::string_view name(server);
    if (name.starts_with("unix:")) name.remove_prefix(5);
    // One local socket by its path; a list, a host or a port is taken on trust.
    if (!name.starts_with('/') || name.find_first_of(" {") != std::string_view::npos) return true;
    return IsSocket(std::string(name));
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return true;
  return IsSocket(std::string(runtime) + "/pulse/native") || IsSocket("/run/pulse/native");
}

}  // namespace

SdlOutput::~SdlOutput() {
  Close();
  SDL_TLSCleanup();
}

bool SdlOutput::Open(int periodFrames, RenderFunction render, void* context, std::string& why) {
  Close();
  if (SDL_AudioInit(driver_.c_str()) != 0) {
    why = SDL_GetError();
    return false;
  }
  // SDL's pipewire driver waits in the open, without end, for the server to
  // link the new stream, which it does only once its session manager has
  // chosen a default output (as a server starts, it has not yet). A PipeWire
  // server without one can play nothing through any driver: try again later
  // rather than wait.
  if (Running("pipewire") && !HasDefaultOutput()) {
    why = "the sound server has no default output yet";
    SDL_AudioQuit();
    return false;
  }
  render_ = render;
  context_ = context;
  periodFrames_ = periodFrames;
  open_ = true;
  if (!OpenDevice(why)) {
    open_ = false;
    SDL_AudioQuit();
    return false;
  }
  return true;
}

bool SdlOutput::OpenDevice(std::string& why) {
  audioThread_.store(0, std::memory_order_relaxed);
  SDL_AudioSpec want{};
  want.freq = OutputFormat.frequency;
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(OutputFormat.channels);
  want.samples = static_cast<Uint16>(periodFrames_);
  want.callback = &SdlOutput::Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    why = SDL_GetError();
    return false;
  }
  device_.store(id, std::memory_order_release);
  SDL_PauseAudioDevice(id, 0);
  return true;
}

void SdlOutput::CloseDevice() {
  const SDL_AudioDeviceID id = device_.exchange(0, std::memory_order_acq_rel);
  if (id != 0) SDL_CloseAudioDevice(id);
}

void SdlOutput::Close() {
  if (!open_) return;
  CloseDevice();
  SDL_AudioQuit();
  open_ = false;
  wakeFailed_.store(false, std::memory_order_release);
}

bool SdlOutput::Failed() const {
  if (wakeFailed_.load(std::memory_order_acquire)) return true;
  const SDL_AudioDeviceID id = device_.load(std::memory_order_acquire);
  return id != 0 && SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED;
}

bool SdlOutput::MayOpen() const {
  if (::strcasecmp(driver_.c_str(), "pulseaudio") == 0) return PulseAudioSocket();
  return true;
}

void SdlOutput::SetActive(bool active) {
  if (!open_) return;
  const bool running = device_.load(std::memory_order_acquire) != 0;
  if (!active && running) CloseDevice();
  if (active && !running) {
    std::string why;
    if (!OpenDevice(why)) {
      std::fprintf(stderr, "tavlinor: the %s audio driver did not open again: %s\n", driver_.c_str(), why.c_str());
      wakeFailed_.store(true, std::memory_order_release);
    }
  }
}

void SdlOutput::Tend() {
  const long thread = audioThread_.load(std::memory_order_relaxed);
  if (thread == 0 || thread == raisedThread_) return;
  raisedThread_ = thread;
  SDL_LinuxSetThreadPriorityAndPolicy(thread, SDL_THREAD_PRIORITY_TIME_CRITICAL, SCHED_OTHER);
}

void SDLCALL SdlOutput::Callback(void* self, Uint8* stream, int len) {
  auto* output = static_cast<SdlOutput*>(self);
  if (output->audioThread_.load(std::memory_order_relaxed) == 0) {
    output->audioThread_.store(static_cast<long>(::syscall(SYS_gettid)), std::memory_order_relaxed);
  }
  output->render_(output->context_,
                  std::span<float>(reinterpret_cast<float*>(stream), static_cast<std::size_t>(len) / sizeof(float)));
}

}  // namespace tavlinor
