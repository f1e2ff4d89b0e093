#include "sdl_sample_player.h"

#include <chrono>
#include <cstdio>
#include <span>
#include <utility>

namespace tavlinor {
namespace {

// Event thread. Says once why the instrument will be silent.
void WarnNoDevice(const char* why) {
  std::fprintf(stderr, "tavlinor: no audio device (%s); the instrument stays silent\n", why);
}

}  // namespace

SdlSamplePlayer::SdlSamplePlayer(int periodFrames) {
  // SDL's audio thread reads SDL's settings as it starts; the first decode
  // would change one while it does (a data race): change it before.
  PrepareSoundDecoding();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    WarnNoDevice(SDL_GetError());
    return;
  }
  audioStarted_ = true;

  SDL_AudioSpec want{};
  want.freq = WantedFrequency;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = static_cast<Uint16>(periodFrames);
  want.callback = &SdlSamplePlayer::Fill;
  want.userdata = this;
  SDL_AudioSpec have{};
  // The device opens paused: the callback cannot run before the mixer exists.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (device_ == 0) {
    WarnNoDevice(SDL_GetError());
    return;
  }
  format_ = DeviceFormat{have.freq, have.channels};
  mixer_ = std::make_unique<VoiceMixer>(
      have.channels, static_cast<std::size_t>(have.freq) * RampMs / 1000);
  SDL_PauseAudioDevice(device_, 0);
}

SdlSamplePlayer::~SdlSamplePlayer() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  if (audioStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlSamplePlayer::Play(const std::string& path) {
  if (device_ == 0) return false;

  // Read and decode before touching the device: the callback keeps playing
  // the old sound meanwhile.
  std::unique_ptr<Sound> next;
  if (const auto bytes = ReadSoundFile(path)) {
    if (auto sound = DecodeSound(*bytes, format_)) next = std::make_unique<Sound>(std::move(*sound));
  }
  const bool playable = next != nullptr;
  const std::uint64_t request = ++requests_;

  // The lock waits at most for a callback in progress; inside it, the mixer
  // takes the new buffer and pre-renders the outgoing ramp (3 ms of frames).
  SDL_LockAudioDevice(device_);
  mixer_->Replace(next ? std::span<const float>(next->samples) : std::span<const float>());
  mixerRequest_ = request;
  playing_.swap(next);
  SDL_UnlockAudioDevice(device_);

  next.reset();  // the outgoing sound, freed here, outside the lock
  return playable;
}

std::optional<std::int64_t> SdlSamplePlayer::FirstFrameTime(std::uint64_t request) const {
  // Only the latest request's time is stable: the callback writes a new time
  // only for a newer request's sound, and requests come from this thread.
  if (request != requests_ || startedRequest_.load(std::memory_order_acquire) != request) {
    return std::nullopt;
  }
  return startedAtNs_.load(std::memory_order_relaxed);
}

void SDLCALL SdlSamplePlayer::Fill(void* self, Uint8* stream, int len) {
  auto* player = static_cast<SdlSamplePlayer*>(self);
  const std::span<float> out(reinterpret_cast<float*>(stream),
                             static_cast<std::size_t>(len) / sizeof(float));
  if (player->mixer_->Render(out)) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    player->startedAtNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                               std::memory_order_relaxed);
    player->startedRequest_.store(player->mixerRequest_, std::memory_order_release);
  }
}

}  // namespace tavlinor
