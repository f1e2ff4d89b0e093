#include "sdl_sample_player.h"

#include <algorithm>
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
  waitFrames_ = static_cast<std::size_t>(have.freq) * WaitMs / 1000;
  loader_ = std::make_unique<SoundLoader>(
      format_, [this](std::uint64_t request, std::optional<Sound> sound) { Deliver(request, std::move(sound)); });
  SDL_PauseAudioDevice(device_, 0);
}

SdlSamplePlayer::~SdlSamplePlayer() {
  loader_.reset();  // before the device and the mixer it hands sounds to
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  if (audioStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlSamplePlayer::SetWait(std::chrono::milliseconds wait) {
  if (device_ == 0) return;
  const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(wait.count(), 0) * format_.frequency / 1000);
  SDL_LockAudioDevice(device_);
  waitFrames_ = frames;
  SDL_UnlockAudioDevice(device_);
}

bool SdlSamplePlayer::Play(const std::string& path) {
  if (device_ == 0) return false;
  const std::uint64_t request = ++requests_;
  // Before the loader hears of it, so that no loader can hand over a sound
  // this request has replaced.
  requested_.store(request, std::memory_order_release);
  loader_->Request(request, path);
  return true;
}

void SdlSamplePlayer::Deliver(std::uint64_t request, std::optional<Sound> sound) {
  std::unique_ptr<Sound> next = sound ? std::make_unique<Sound>(std::move(*sound)) : nullptr;
  const bool playable = next != nullptr;

  // The lock waits at most for a callback in progress; inside it, the mixer
  // takes the new buffer and pre-renders the outgoing ramp (3 ms of frames).
  // Requests are made on the event thread, so once a newer one exists this
  // check fails for good: an older sound can never follow a newer one.
  SDL_LockAudioDevice(device_);
  const bool latest = request == requested_.load(std::memory_order_acquire) && request > mixerRequest_;
  if (latest) {
    mixer_->Replace(next ? next->samples : std::span<const float>());
    mixerRequest_ = request;
    waited_ = 0;
    fadedWhileWaiting_ = false;
    playing_.swap(next);
  }
  SDL_UnlockAudioDevice(device_);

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
  if (request != requests_ || startedRequest_.load(std::memory_order_acquire) != request) {
    return std::nullopt;
  }
  return startedAtNs_.load(std::memory_order_relaxed);
}

void SDLCALL SdlSamplePlayer::Fill(void* self, Uint8* stream, int len) {
  auto* player = static_cast<SdlSamplePlayer*>(self);
  const std::span<float> out(reinterpret_cast<float*>(stream),
                             static_cast<std::size_t>(len) / sizeof(float));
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
