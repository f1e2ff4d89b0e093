// The looping voice behind the sample player, as a plain renderer: sound in,
// frames out. It includes nothing from SDL, so tests drive it offline.
//
// Real-time safety: Render, Replace and FadeInAgain never allocate, free,
// lock or touch files; only the constructor allocates. They must not run at
// the same time: in the player all three run on the output's real-time
// thread, inside its render function (PlayerVoice::Render).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavlinor {

class VoiceMixer {
 public:
  // `channels` interleaved samples make one frame. Every change of sound is
  // a crossfade over `rampFrames` frames (0 cuts at once). Allocates.
  VoiceMixer(int channels, std::size_t rampFrames);

  // Makes `samples` (interleaved, a whole number of frames; a trailing
  // partial frame is ignored) the sound that plays from the next rendered
  // frame on, starting at its first frame, and then loops from its frame
  // `loopStart` (0 if that is not one of its frames) to its end without
  // end. An empty span means silence.
  //
  // The change is an equal-gain crossfade: over the ramp the new sound rises
  // along 1 - g while all that was audible falls along g (a raised cosine):
  // the previous sound, going on from where it was at the gain it had
  // reached (it may itself have been rising), and what is left of earlier
  // ramps. The gains of everything playing thus add up to at most 1 at every
  // frame, however often the sound changes: nothing jumps, a start from
  // silence included, and the output never exceeds the loudest sound in it.
  // A sound that has not yet been rendered is dropped unheard.
  //
  // A sound still being decoded comes with its `progress` (see
  // SoundProgress: frames decoded, whether that is the whole sound, and
  // then its loop's start, which takes the place of `loopStart`; `samples`
  // then spans room for the whole sound): the mixer plays only the frames
  // decoded, rendering silence where it has caught up with the decoder, and
  // loops back only once the sound is whole.
  //
  // The mixer keeps `samples` and `progress` (not copies) until the next
  // Replace; it keeps nothing of the previous sound, which the caller may
  // free on return.
  // Cost: one ramp's worth of frames (rampFrames * channels multiply-adds,
  // and as many multiplies for what is left of an earlier ramp).
  // In the player: the output's real-time thread; never blocks.
  void Replace(std::span<const float> samples, std::size_t loopStart = 0,
               const std::atomic<std::uint64_t>* progress = nullptr);

  // After a gap in the output (an output opened again after a loss): the
  // current sound comes back from where it was, rising over the ramp as at
  // any start, and what was still fading out before the gap is dropped. So
  // the return does not click. Does not count as the sound's first frame
  // for Render. Cost: none.
  // In the player: the output's real-time thread; never blocks.
  void FadeInAgain();

  // Writes the next out.size() / channels frames: the current sound, looped
  // without end (rising over its first rampFrames frames; silence where
  // its frames are not decoded yet), plus the fading ramp. Returns true when this block holds the current sound's first frame
  // for the first time since it was handed over, however faint it is there.
  // In the player: the output's real-time thread; never blocks.
  bool Render(std::span<float> out);

  int Channels() const { return channels_; }
  std::size_t RampFrames() const { return gains_.size(); }

 private:
  // The current sound's gain at its `frame`-th rendered frame: the
  // complement of the fall over the ramp, then 1.
  float Rise(std::size_t frame) const { return frame < gains_.size() ? 1.0f - gains_[frame] : 1.0f; }
  // Reads how much of a sound still being decoded is there.
  void Catch();
  // The frame that plays where frame `p` would: past a whole sound's last
  // frame, its loop's start; past what is decoded of one not yet whole,
  // none (frames_).
  std::size_t Next(std::size_t p) const { return p == frames_ && whole_ ? loopStart_ : p; }

  int channels_;
  std::vector<float> gains_;  // the ramp's gain per frame, falling from ~1 to ~0
  std::vector<float> tail_;   // the faded-out audio still to be played, pre-rendered
  std::size_t tailPos_ = 0;   // next frame of tail_ to play
  std::size_t tailEnd_ = 0;   // frames of tail_ holding audio
  std::span<const float> sound_;
  const std::atomic<std::uint64_t>* progress_ = nullptr;  // while sound_ is being decoded
  std::size_t frames_ = 0;    // frames of sound_ there are (decoded so far)
  bool whole_ = true;         // whether frames_ is the whole sound
  std::size_t loopStart_ = 0;  // the frame of sound_ that follows its last, once whole
  std::size_t pos_ = 0;       // next frame of sound_ to play
  std::size_t rendered_ = 0;  // frames of sound_ rendered so far, counted up to the ramp's length
  bool started_ = false;      // whether sound_ has been rendered at all
};

}  // namespace tavlinor
