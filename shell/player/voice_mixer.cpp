#include "voice_mixer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

void VoiceMixer::Replace(std::span<const float> samples) {
  const auto ch = static_cast<std::size_t>(channels_);
  const std::size_t ramp = gains_.size();

  // What is left of an earlier ramp keeps playing: move it to the front.
  const std::size_t left = tailEnd_ - tailPos_;
  if (tailPos_ > 0) {
    std::copy(tail_.begin() + static_cast<std::ptrdiff_t>(tailPos_ * ch),
              tail_.begin() + static_cast<std::ptrdiff_t>(tailEnd_ * ch), tail_.begin());
  }
  tailPos_ = 0;
  tailEnd_ = left;

  // The outgoing sound, if it was heard, continues from where it is, fading.
  if (started_ && frames_ > 0 && ramp > 0) {
    std::fill(tail_.begin() + static_cast<std::ptrdiff_t>(left * ch), tail_.end(), 0.0f);
    std::size_t p = pos_;
    for (std::size_t i = 0; i < ramp; ++i) {
      const float* frame = sound_.data() + p * ch;
      for (std::size_t c = 0; c < ch; ++c) tail_[i * ch + c] += gains_[i] * frame[c];
      if (++p == frames_) p = 0;
    }
    tailEnd_ = ramp;
  }

  frames_ = samples.size() / ch;
  sound_ = samples.first(frames_ * ch);
  pos_ = 0;
  started_ = false;
}

bool VoiceMixer::Render(std::span<float> out) {
  const auto ch = static_cast<std::size_t>(channels_);
  const std::size_t n = out.size() / ch;
  float* o = out.data();
  bool began = false;

  if (frames_ == 0) {
    std::fill(o, o + n * ch, 0.0f);
  } else {
    began = !started_ && n > 0;
    started_ = started_ || n > 0;
    for (std::size_t done = 0; done < n;) {
      const std::size_t k = std::min(n - done, frames_ - pos_);  // at least 1
      std::copy_n(sound_.data() + pos_ * ch, k * ch, o + done * ch);
      done += k;
      pos_ += k;
      if (pos_ == frames_) pos_ = 0;
    }
  }

  const std::size_t k = std::min(n, tailEnd_ - tailPos_);
  const float* t = tail_.data() + tailPos_ * ch;
  for (std::size_t i = 0; i < k * ch; ++i) o[i] += t[i];
  tailPos_ += k;

  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n * ch), out.end(), 0.0f);
  return began;
}

}  // namespace tavlinor
