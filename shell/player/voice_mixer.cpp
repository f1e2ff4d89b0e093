#include "voice_mixer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sound.h"

namespace tavlinor {

VoiceMixer::VoiceMixer(int channels, std::size_t rampFrames)
    : channels_(std::max(channels, 1)),
      gains_(rampFrames),
      tail_(rampFrames * static_cast<std::size_t>(channels_)) {
  // A raised cosine from 1 to 0: it leaves and reaches silence smoothly, and
  // its steepest step is pi / (2 * (rampFrames + 1)).
  const double steps = static_cast<double>(rampFrames + 1);
  for (std::size_t i = 0; i < rampFrames; ++i) {
    const double x = static_cast<double>(i + 1) / steps;
    gains_[i] = static_cast<float>(0.5 * (1.0 + std::cos(std::numbers::pi * x)));
  }
}

void VoiceMixer::Catch() {
  if (whole_) return;
  const std::uint64_t state = progress_->load(std::memory_order_acquire);
  frames_ = std::min(SoundProgress::Frames(state), sound_.size() / static_cast<std::size_t>(channels_));
  whole_ = SoundProgress::Whole(state);
  if (whole_) loopStart_ = SoundProgress::LoopStart(state) < frames_ ? SoundProgress::LoopStart(state) : 0;
}

void VoiceMixer::Replace(std::span<const float> samples, std::size_t loopStart,
                         const std::atomic<std::uint64_t>* progress) {
  const auto ch = static_cast<std::size_t>(channels_);
  Catch();
  const std::size_t ramp = gains_.size();

  // What is left of an earlier ramp keeps playing: move it to the front.
  const std::size_t left = tailEnd_ - tailPos_;
  if (tailPos_ > 0) {
    std::copy(tail_.begin() + static_cast<std::ptrdiff_t>(tailPos_ * ch),
              tail_.begin() + static_cast<std::ptrdiff_t>(tailEnd_ * ch), tail_.begin());
  }
  tailPos_ = 0;
  tailEnd_ = left;

  // If the outgoing sound was heard, everything audible fades out together
  // under this ramp's fall while the new sound rises under its complement:
  // what is left of earlier ramps, and the outgoing sound going on from where
  // it is, at its own gain (still rising if it was itself new). Gains that
  // added up to at most 1 before the switch still do at every frame, however
  // often the sound changes: nothing overshoots, and nothing jumps.
  // If it was silence, or was never heard, the tail stays as it is: it
  // began falling no later than the new sound's rise begins, so the two
  // still add up to at most 1.
  if (started_ && frames_ > 0 && ramp > 0) {
    for (std::size_t i = 0; i < left; ++i) {
      for (std::size_t c = 0; c < ch; ++c) tail_[i * ch + c] *= gains_[i];
    }
    std::fill(tail_.begin() + static_cast<std::ptrdiff_t>(left * ch), tail_.end(), 0.0f);
    // As far as the outgoing sound is decoded, looping only if it is whole.
    std::size_t p = Next(pos_);
    for (std::size_t i = 0; i < ramp && p < frames_; ++i) {
      const float gain = gains_[i] * Rise(rendered_ + i);
      const float* frame = sound_.data() + p * ch;
      for (std::size_t c = 0; c < ch; ++c) tail_[i * ch + c] += gain * frame[c];
      p = Next(p + 1);
    }
    tailEnd_ = ramp;
  }

  sound_ = samples.first(samples.size() / ch * ch);
  progress_ = progress;
  whole_ = progress == nullptr;
  frames_ = whole_ ? sound_.size() / ch : 0;
  loopStart_ = loopStart < frames_ ? loopStart : 0;
  Catch();
  pos_ = 0;
  rendered_ = 0;
  started_ = false;
}

void VoiceMixer::FadeInAgain() {
  rendered_ = 0;
  tailPos_ = 0;
  tailEnd_ = 0;
}

bool VoiceMixer::Render(std::span<float> out) {
  const auto ch = static_cast<std::size_t>(channels_);
  const std::size_t n = out.size() / ch;
  float* o = out.data();
  bool began = false;
  Catch();

  if (frames_ == 0) {
    std::fill(o, o + n * ch, 0.0f);
  } else {
    began = !started_ && n > 0;
    started_ = started_ || n > 0;
    for (std::size_t done = 0; done < n;) {
      if (pos_ == frames_) {
        if (!whole_) {  // caught up with the decoder: silence until it has more
          std::fill(o + done * ch, o + n * ch, 0.0f);
          break;
        }
        pos_ = loopStart_;
      }
      const std::size_t k = std::min(n - done, frames_ - pos_);  // at least 1
      std::copy_n(sound_.data() + pos_ * ch, k * ch, o + done * ch);
      done += k;
      pos_ += k;
    }
    // A new sound fades in: its first frames rise along the complement of
    // the fall, so it starts from silence rather than at full level.
    const std::size_t rising = std::min(n, gains_.size() - rendered_);
    for (std::size_t i = 0; i < rising; ++i) {
      const float gain = Rise(rendered_ + i);
      for (std::size_t c = 0; c < ch; ++c) o[i * ch + c] *= gain;
    }
    rendered_ += rising;
  }

  const std::size_t k = std::min(n, tailEnd_ - tailPos_);
  const float* t = tail_.data() + tailPos_ * ch;
  for (std::size_t i = 0; i < k * ch; ++i) o[i] += t[i];
  tailPos_ += k;

  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n * ch), out.end(), 0.0f);
  return began;
}

}  // namespace tavlinor
