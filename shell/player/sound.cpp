#include "sound.h"

#include <fcntl.h>
#include <malloc.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "wav_layout.h"

// A sound file's one path to a sound, on the thread that loads it:
// LoadSound opens the file (SoundFile) and reads it through a FileView,
// which libsndfile opens once, reading the header alone; the header is
// judged (Budget); then a Decoder decodes and converts the sound a piece at
// a time into its storage (DecodeOpened), libsndfile reading the file
// through the view as it goes. DecodeSound takes the same path from bytes in
// memory.

namespace tavlinor {
namespace {

// SoundProgress keeps a sound's frames in 31 bits.
static_assert(MaxSoundBytes / sizeof(float) < (std::size_t{1} << 31));

// The piece of the file the system is asked to read ahead of the decoding,
// once the sound has started.
constexpr std::size_t ReadAheadBytes = std::size_t{1} << 20;
// The samples decoded at a time (all channels together), before the mix down
// to one channel: 256 kB of floats, whatever the channel count; and at most
// as many once converted to the device's rate.
constexpr std::size_t DecodePieceSamples = std::size_t{1} << 16;

bool Never() { return false; }

// Whether the file starts as the files FindWavChunks walks do: "RIFF" (or
// the bare form, "WAVE").
bool StartsAsRiffWav(SoundSource& source) {
  std::uint8_t name[4];
  return source.ReadAt(0, name, 4) == 4 && (std::memcmp(name, "RIFF", 4) == 0 || std::memcmp(name, "WAVE", 4) == 0);
}

// A sound file as libsndfile reads it through its virtual I/O: for a RIFF
// WAV file whose chunks FindWavChunks finds, the plain file they make
// (PlainHead, kept here, then the data chunk's bytes, read from the source
// where they lie), so that libsndfile plays the fmt and data chunks SDL's
// loader played (on its own it takes the last data chunk, and refuses a
// file at the first chunk it cannot parse). Where the chunks are not found
// within the RIFF size, they are looked for past it, as libsndfile looks.
// A RIFF WAV file whose chunks are not found even so is refused, never
// handed to libsndfile as it stands: libsndfile 1.2 can loop forever on a
// LIST chunk whose sizes lie (its sub-chunk count wraps), and the plain file
// holds no LIST chunk. Any other file (RIFX, RF64, a WAV file behind an ID3
// tag, which libsndfile skips, one that is no WAV file) is given as it
// stands: such a file with that LIST chunk can still hang its load. Every
// byte comes from the source as libsndfile asks for it; none is kept. Where
// the source gives fewer bytes than asked (a file that shrank), libsndfile
// is given those, and that is the file's end.
// The thread that loads the sound, only.
class FileView {
 public:
  explicit FileView(SoundSource& source) : source_(source) {
    std::optional<WavLayout> layout = FindWavChunks(source);
    if (!layout) layout = FindWavChunks(source, RiffSize::Ignored);
    if (layout) {
      head_ = PlainHead(*layout);
      dataAt_ = layout->dataAt;
      size_ = head_.size() + layout->dataBytes;
      frames_ = FramesInWholeBlocks(*layout);
    } else if (StartsAsRiffWav(source)) {
      refused_ = true;
    } else {
      size_ = source.Size();
    }
  }

  // A RIFF WAV file whose chunks are not found: not one for libsndfile.
  bool Refused() const { return refused_; }

  // The frames there are to read, where the file's format says it less
  // well than its chunks: a format of blocks plays its whole blocks.
  std::optional<std::size_t> Frames() const { return frames_; }

  // libsndfile's virtual I/O onto this view.
  SF_VIRTUAL_IO Io() const {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* self) { return static_cast<sf_count_t>(static_cast<FileView*>(self)->size_); };
    io.seek = [](sf_count_t offset, int whence, void* self) { return static_cast<FileView*>(self)->Seek(offset, whence); };
    io.read = [](void* to, sf_count_t n, void* self) { return static_cast<FileView*>(self)->Read(to, n); };
    io.write = [](const void*, sf_count_t, void*) { return sf_count_t{0}; };
    io.tell = [](void* self) { return static_cast<sf_count_t>(static_cast<FileView*>(self)->at_); };
    return io;
  }

 private:
  // Moves the place read next, as fseek would; -1 and no move for a place
  // before the start (or past all reason).
  sf_count_t Seek(sf_count_t offset, int whence) {
    const sf_count_t base = whence == SEEK_CUR ? static_cast<sf_count_t>(at_)
                            : whence == SEEK_END ? static_cast<sf_count_t>(size_)
                                                 : 0;
    if (offset < -base || offset > static_cast<sf_count_t>(SIZE_MAX / 2) - base) return -1;
    at_ = static_cast<std::size_t>(base + offset);
    return static_cast<sf_count_t>(at_);
  }

  sf_count_t Read(void* to, sf_count_t n) {
    if (n <= 0 || at_ >= size_) return 0;
    auto* out = static_cast<std::uint8_t*>(to);
    const std::size_t want = std::min(static_cast<std::size_t>(n), size_ - at_);
    std::size_t got = 0;
    if (at_ < head_.size()) {
      got = std::min(want, head_.size() - at_);
      std::memcpy(out, head_.data() + at_, got);
    }
    if (got < want) got += source_.ReadAt(dataAt_ + (at_ + got - head_.size()), out + got, want - got);
    at_ += got;
    return static_cast<sf_count_t>(got);
  }

  SoundSource& source_;
  std::vector<std::uint8_t> head_;  // the plain file's header; empty for the file as it stands
  std::size_t dataAt_ = 0;          // where the bytes after the head lie in the source
  std::size_t size_ = 0;
  std::optional<std::size_t> frames_;
  bool refused_ = false;
  std::size_t at_ = 0;
};

struct CloseSndfile {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using Sndfile = std::unique_ptr<SNDFILE, CloseSndfile>;
struct DeleteSoxr {
  void operator()(soxr_t s) const { soxr_delete(s); }
};
using Resampler = std::unique_ptr<std::remove_pointer_t<soxr_t>, DeleteSoxr>;

// libsndfile keeps the error of an open that failed in variables of its own,
// shared by every thread: opens take turns, so that two loaders' failures do
// not write them at once. An open reads only the header.
std::mutex openLock;

// A sound file open in libsndfile, through its view (see FileView), its
// header read into `info`: libsndfile opens it once, reading the header
// alone. Nothing in `file` where the view (see FileView) or libsndfile
// refuses it.
// The thread that loads the sound; blocks on reading the header.
struct OpenedFile {
  explicit OpenedFile(SoundSource& source) : view(source) {
    if (view.Refused()) return;
    // Before the header, the chunk headers (FindWavChunks); libsndfile is
    // handed the view only once it knows what the view is.
    SF_VIRTUAL_IO io = view.Io();
    std::lock_guard lock(openLock);
    file.reset(sf_open_virtual(&io, SFM_READ, &info, &view));
    if (file && view.Frames()) info.frames = std::min(info.frames, static_cast<sf_count_t>(*view.Frames()));
  }
  OpenedFile(const OpenedFile&) = delete;  // libsndfile holds the view's address

  FileView view;  // closed after the file that reads through it
  Sndfile file;
  SF_INFO info{};
};

// Whether the sound `info` describes is one that plays, within the budget:
// a WAV file of some frames, at MinSoundRate or more, and no more than
// MaxSoundBytes once converted to `format` (the bytes that takes). Pure.
std::optional<std::size_t> Budget(const SF_INFO& info, const DeviceFormat& format) {
  // WAV files only, in their three wrappings (RIFF/RIFX, WAVE_FORMAT_EXTENSIBLE,
  // RF64): the player's sounds are WAV files, and these are the formats its
  // tests hold it to.
  const int type = info.format & SF_FORMAT_TYPEMASK;
  if (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX && type != SF_FORMAT_RF64) return std::nullopt;
  if (info.frames <= 0 || info.channels <= 0) return std::nullopt;
  return ConvertedBytes(static_cast<std::size_t>(info.frames), info.samplerate, format);
}

// Whether the device's format is one a sound can be converted to. Pure.
bool Usable(const DeviceFormat& format) {
  return format.frequency > 0 && format.channels > 0 && format.channels <= UINT8_MAX;
}

// A loop shorter than this is a buzz, not an instrument's sustain: a file
// whose loop is shorter plays as one without a loop.
constexpr std::size_t MinLoopFrames = 8;

// A loop of a sound at its file's rate: `frames` frames from `start` on,
// played forward, or for an alternating loop forward then back.
struct Loop {
  std::size_t start = 0, frames = 0;
  bool alternating = false;
};

// The loop a file holds in its smpl chunk, as libsndfile gives it (its
// instrument data): the first forward or alternating loop of at least
// MinLoopFrames frames that ends within the sound's `frames`; nothing if it
// has none. The chunk names the last frame a loop plays; libsndfile gives
// the frame after it as the loop's end (its WAV reader: `end + 1`).
std::optional<Loop> FileLoop(SNDFILE* file, std::size_t frames) {
  SF_INSTRUMENT instrument{};
  if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) != SF_TRUE) return std::nullopt;
  const int count = std::clamp(instrument.loop_count, 0, static_cast<int>(std::size(instrument.loops)));
  for (int i = 0; i < count; ++i) {
    const auto& l = instrument.loops[i];
    if (l.mode != SF_LOOP_FORWARD && l.mode != SF_LOOP_ALTERNATING) continue;
    if (l.end > frames || l.start >= l.end || l.end - l.start < MinLoopFrames) continue;
    return Loop{l.start, l.end - l.start, l.mode == SF_LOOP_ALTERNATING};
  }
  return std::nullopt;
}

// How far libsoxr's filter (high quality) reaches either side of a frame, in
// frames at the lower of the two rates: about 100, measured from 1 kHz to
// 96 kHz converted to 48 kHz; with a margin.
constexpr std::size_t ConverterReach = 256;
// The most a loop's pitch may move so that it spans a whole number of
// frames at the device's rate (see Circle): a tenth of a cent, a beat every
// 39 s against a true A at 440 Hz.
constexpr double MaxLoopPitchCents = 0.1;

// How a sound is converted so that its loop's end leads into its start at
// the device's rate as it does at the file's: as one stream, the frames
// before the loop, then its cycle (the loop, and for an alternating loop its
// frames between the ends backwards) `copies` times over, then the cycle's
// head again. Every converted frame depends on the file's frames within the
// converter's reach, so once the stream is a reach into the loop, what comes
// out repeats as the cycle does: the sound is its first `loopStart` frames,
// then `loopFrames` frames of loop, and the frame after its last is its
// frame `loopStart` again, as the stream gives it. That holds when the
// loop's cycles convert to a whole number of frames: the converter's ratio
// is loopFrames to copies * cycle, the rate's ratio rounded to whole frames
// (at most MaxLoopPitchCents off; a short loop is taken several times over
// to be that near), and the whole sound plays at that ratio.
struct Circle {
  Loop loop;
  std::size_t cycle = 0, copies = 1;
  std::size_t head = 0;  // frames of the cycle fed after its last copy
  std::size_t loopStart = 0, loopFrames = 0;
  std::size_t Feed() const { return loop.start + copies * cycle + head; }  // frames in all
  std::size_t Frames() const { return loopStart + loopFrames; }
  // The cycle's frame `i`, of the loop's frames held in `kept` (from its start).
  float Cycle(const std::vector<float>& kept, std::size_t i) const {
    i %= cycle;
    return kept[i < loop.frames ? i : cycle - i];
  }
};

// The fastest rate whose sounds are converted as a circle: the fastest any
// recorder writes (8 times 48 kHz). A circle feeds the converter its reach
// twice over and a short loop many times, both more frames the faster the
// rate; a file that claims a rate far beyond (a few bytes can claim 2 GHz)
// is converted as it is.
constexpr int MaxCircleRate = 384000;

// The circle for `loop` in a sound at `rate`; nothing if the sound would
// pass MaxSoundBytes in `format`, or the rate MaxCircleRate.
std::optional<Circle> CircleFor(const Loop& loop, int rate, const DeviceFormat& format) {
  if (rate > MaxCircleRate) return std::nullopt;
  Circle c;
  c.loop = loop;
  c.cycle = loop.alternating ? 2 * loop.frames - 2 : loop.frames;
  const auto in = static_cast<std::uint64_t>(rate), out = static_cast<std::uint64_t>(format.frequency);
  if (in == out) {
    c.loopStart = loop.start;
    c.loopFrames = c.cycle;
  } else {
    // Below the pitch error from some 8,660 frames of loop on, so this ends.
    for (c.copies = 1;; ++c.copies) {
      const std::uint64_t frames = c.copies * c.cycle;
      c.loopFrames = static_cast<std::size_t>((frames * out + in / 2) / in);
      const double exact = static_cast<double>(frames) * static_cast<double>(out) / static_cast<double>(in);
      if (c.loopFrames > 0 && std::abs(1200 * std::log2(static_cast<double>(c.loopFrames) / exact)) <= MaxLoopPitchCents) break;
    }
    const std::size_t reach = ConverterReach * ((in + out - 1) / out);
    const std::size_t frames = c.copies * c.cycle;
    c.loopStart = ((loop.start + reach) * c.loopFrames + frames - 1) / frames;
    c.head = 2 * reach;
  }
  if (c.Frames() > MaxSoundBytes / (sizeof(float) * static_cast<std::size_t>(format.channels))) return std::nullopt;
  return c;
}

// The conversion to the device's rate is libsoxr's, at its high quality
// setting. Measured here converting 5 minutes of a 44.1 kHz mono sine to
// 48 kHz (a busy 2-core virtual machine): libsoxr HQ took 282 ms, with the
// error against the exact sine at -134 dB (1 kHz and 10 kHz); libsamplerate
// took 1.8 s at its fastest sinc setting (-108 dB / -100 dB) and 3.8 s at its
// medium one; SDL's SDL_AudioCVT 2.1 s at -61 dB / -59 dB, and its
// SDL_AudioStream 0.8 s, dropping the last 1300 frames. libsoxr also keeps
// its state from piece to piece, so a sound converts as it is decoded.
//
// Decodes the sound libsndfile opened (whose header is `info`, within the
// budget of `capacityBytes`) a piece at a time: each piece mixed down to one
// channel, converted to `format`'s rate and copied into each of its
// channels, straight into the sound's storage (allocated, not filled first:
// every sample the sound keeps is written). The sound loops as a Circle: the
// file's own loop if it has one (the file is read up to the loop's end),
// else the whole file; the frames of the loop the circle feeds again are
// kept aside at the file's rate. A file that ends before the loop does (it
// holds less than its header says), a sound whose circle would pass the
// budget, or one at a rate past MaxCircleRate, is converted as it is and
// loops whole from its first frame.
class Decoder {
 public:
  // The loader's thread (reads the file's header through libsndfile).
  static std::optional<Decoder> Start(SNDFILE* file, const SF_INFO& info, std::size_t capacityBytes,
                                      const DeviceFormat& format) {
    Decoder d(file, info, format);
    const auto frames = static_cast<std::size_t>(info.frames);
    const std::optional<Loop> own = FileLoop(file, frames);
    std::optional<Circle> circle = own ? CircleFor(*own, info.samplerate, format) : std::nullopt;
    if (!circle) circle = CircleFor(Loop{0, frames, false}, info.samplerate, format);
    d.capacity_ = capacityBytes / (sizeof(float) * d.outChannels_);
    d.readEnd_ = d.feedEnd_ = frames;
    double inRate = info.samplerate, outRate = format.frequency;
    if (circle) {
      d.circle_ = *circle;
      d.capacity_ = circle->Frames();
      d.readEnd_ = circle->loop.start + circle->loop.frames;
      d.feedEnd_ = circle->Feed();
      inRate = static_cast<double>(circle->copies * circle->cycle);
      outRate = static_cast<double>(circle->loopFrames);
    }
    if (info.samplerate != format.frequency) {
      const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
      soxr_error_t error = nullptr;
      d.resampler_.reset(soxr_create(inRate, outRate, 1, &error, &io, &quality, nullptr));
      if (error != nullptr || !d.resampler_) return std::nullopt;
    }
    try {
      d.storage_ = std::shared_ptr<float>(static_cast<float*>(std::malloc(d.capacity_ * d.outChannels_ * sizeof(float))),
                                          FreeMemory{});
      if (!d.storage_) return std::nullopt;
      d.progress_ = std::make_shared<SoundProgress>();
      d.decoded_.resize(d.pieceFrames_ * d.channels_);
      d.mono_.resize(d.pieceFrames_);
      if (d.resampler_) d.converted_.resize(DecodePieceSamples);
      if (circle) {
        // What is fed again of the loop: all of it where the cycle comes
        // round more than once, else its head.
        const bool whole = circle->loop.alternating || circle->copies > 1;
        d.kept_.resize(whole ? circle->loop.frames : std::min(circle->loop.frames, circle->head));
      }
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    return d;
  }

  // The loader's thread. Decodes and converts the next piece, and tells the
  // sound's progress; false once the sound is whole: its loop is there, or
  // else its header's frames are read, or libsndfile gives no more (a file
  // that holds less than its header says ends there, as does one that fails).
  bool Step() {
    if (done_) return false;
    std::size_t frames = 0;
    bool fileEnded = false;  // libsndfile gave fewer frames than asked for, which it does only at the end
    if (fed_ < readEnd_) {
      const auto want = static_cast<sf_count_t>(std::min(pieceFrames_, readEnd_ - fed_));
      const sf_count_t n = sf_readf_float(file_, decoded_.data(), want);
      if (n <= 0) {
        circle_.reset();  // the loop is not there: the sound is what was read
        return Finish();
      }
      frames = static_cast<std::size_t>(n);
      fileEnded = n < want;
      MixDown(frames);
      Keep(frames);
    } else if (fed_ < feedEnd_) {
      frames = std::min(pieceFrames_, feedEnd_ - fed_);
      for (std::size_t i = 0; i < frames; ++i) mono_[i] = circle_->Cycle(kept_, fed_ + i - circle_->loop.start);
    } else {
      return Finish();
    }
    fed_ += frames;
    if (resampler_) {
      Convert(mono_.data(), frames);
    } else {
      Store(mono_.data(), frames);
    }
    // The piece that holds the last frames makes the sound whole in the same
    // store: a sound handed over meanwhile loops as it reaches its end, rather
    // than waiting in silence there for this thread to step once more and
    // find nothing left (on a busy machine, a gap at the loop's first turn).
    if (fileEnded) circle_.reset();  // the loop is not there: the sound is what was read
    if (done_ || fileEnded || fed_ == feedEnd_ || (circle_ && written_ == capacity_)) return Finish();
    progress_->state.store(SoundProgress::State(written_, false), std::memory_order_release);
    return true;
  }

  std::size_t Written() const { return written_; }

  // The sound as far as it is decoded, sharing its storage and progress:
  // room for the whole of it, of which the progress tells what is there.
  Sound Started() const {
    Sound sound;
    sound.channels = static_cast<int>(outChannels_);
    sound.samples = std::span<const float>(storage_.get(), capacity_ * outChannels_);
    sound.storage = storage_;
    sound.progress = progress_;
    return sound;
  }

  // The whole sound, once Step has said so; nothing if it has no frames.
  std::optional<Sound> Whole() const {
    if (!done_ || written_ == 0) return std::nullopt;
    Sound sound;
    sound.channels = static_cast<int>(outChannels_);
    sound.samples = std::span<const float>(storage_.get(), written_ * outChannels_);
    sound.storage = storage_;
    sound.loopStart = loopStart_;
    return sound;
  }

 private:
  Decoder(SNDFILE* file, const SF_INFO& info, const DeviceFormat& format)
      : file_(file),
        channels_(static_cast<std::size_t>(info.channels)),
        outChannels_(static_cast<std::size_t>(format.channels)),
        // A piece's work is bounded both ways: what is decoded, and what
        // it converts to (a file at 1 kHz grows 48-fold), so that the first
        // piece, which a note waits for, is always quick.
        pieceFrames_(std::max<std::size_t>(
            std::min(DecodePieceSamples / channels_,
                     DecodePieceSamples * static_cast<std::size_t>(info.samplerate) /
                         static_cast<std::size_t>(format.frequency)),
            1)) {}

  // The channels of the `frames` frames decoded into mono_: their mean, a
  // stereo file's two sides at half each. A float file may hold samples
  // that are no number (NaN, infinity): silence there, rather than a mixer
  // and a sound server poisoned by them. And samples past full scale, which
  // the device would clip: clipped here, since a float as large as 1e37
  // overflows to infinity in the resampler's filter, poisoning the samples
  // around it.
  void MixDown(std::size_t frames) {
    const float share = 1.0f / static_cast<float>(channels_);
    for (std::size_t i = 0; i < frames; ++i) {
      float sum = 0;
      for (std::size_t c = 0; c < channels_; ++c) sum += decoded_[i * channels_ + c];
      const float mean = channels_ == 1 ? sum : sum * share;
      mono_[i] = std::isfinite(mean) ? std::clamp(mean, -1.0f, 1.0f) : 0.0f;
    }
  }

  // Keeps the loop's frames among the `frames` in mono_ (from fed_ on) that
  // the circle feeds again.
  void Keep(std::size_t frames) {
    if (!circle_) return;
    const std::size_t from = std::max(fed_, circle_->loop.start);
    const std::size_t to = std::min(fed_ + frames, circle_->loop.start + kept_.size());
    for (std::size_t i = from; i < to; ++i) kept_[i - circle_->loop.start] = mono_[i - fed_];
  }

  // Ends the sound: whatever the converter still holds is stored, and the
  // sound loops from its circle's loop if that is there whole, else from its
  // first frame. Tells the progress. False.
  bool Finish() {
    if (resampler_ && !done_ && written_ < capacity_) Convert(nullptr, 0);
    done_ = true;
    loopStart_ = circle_ && written_ == capacity_ ? circle_->loopStart : 0;
    progress_->state.store(SoundProgress::State(written_, true, loopStart_), std::memory_order_release);
    return false;
  }

  // Resamples `n` mono frames (in == nullptr: the end, whatever soxr still
  // holds) and stores all that comes out, a scratch buffer at a time: soxr
  // takes its input first and gives the output for it over the calls after.
  // A failure ends the sound (done_).
  void Convert(const float* in, std::size_t n) {
    for (;;) {
      std::size_t used = 0, out = 0;
      if (soxr_process(resampler_.get(), in, n, in != nullptr ? &used : nullptr, converted_.data(),
                       converted_.size(), &out) != nullptr) {
        done_ = true;
        return;
      }
      Store(converted_.data(), out);
      if (in != nullptr) {
        in += used;
        n -= used;
      }
      if (out == 0 && (n == 0 || used == 0)) return;  // drained; or stuck, which soxr never is
    }
  }

  // Appends `n` mono frames at the device's rate to the sound, in each of
  // its channels, as far as its storage goes.
  void Store(const float* in, std::size_t n) {
    n = std::min(n, capacity_ - written_);
    float* out = storage_.get() + written_ * outChannels_;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < outChannels_; ++c) out[i * outChannels_ + c] = in[i];
    }
    written_ += n;
  }

  SNDFILE* file_;
  std::size_t channels_, outChannels_, pieceFrames_;
  std::optional<Circle> circle_;  // nothing: the sound is converted as it is, and loops whole
  std::size_t readEnd_ = 0;       // frames to read from the file: no more than the header says
  std::size_t feedEnd_ = 0;       // frames to convert, those fed again included
  std::size_t fed_ = 0;           // frames converted so far
  std::size_t capacity_ = 0;      // frames the storage holds
  std::size_t written_ = 0;       // frames stored
  std::size_t loopStart_ = 0;     // once done
  bool done_ = false;
  Resampler resampler_;
  std::shared_ptr<float> storage_;  // shared with a sound started before it is whole
  std::shared_ptr<SoundProgress> progress_;
  std::vector<float> decoded_, mono_, converted_;
  std::vector<float> kept_;  // the loop's frames fed again, from its start, at the file's rate
};

// Decodes the whole sound (see Decoder), asking `cancelled` between pieces.
// With `started`, hands the sound to it once a piece has given frames, and
// from then on tells `source` to read ahead of the decoding.
// The thread that loads the sound; blocks on reading `source`.
std::optional<Sound> DecodeOpened(const OpenedFile& opened, SoundSource& source, std::size_t capacityBytes,
                                  const DeviceFormat& format, const Cancelled& cancelled, const Started& started) {
  std::optional<Decoder> decoder = Decoder::Start(opened.file.get(), opened.info, capacityBytes, format);
  if (!decoder) return std::nullopt;
  bool handed = !started;
  for (;;) {
    if (cancelled()) return std::nullopt;
    // Once the sound has started, the rest of the file is read ahead of the
    // decoding, so that the decoding the note plays on waits as little as it
    // can on the disk. Not before: the note waits for every byte read then.
    if (handed) source.ReadAhead();
    if (!decoder->Step()) break;
    if (!handed && decoder->Written() > 0) {
      handed = true;
      started(decoder->Started());
    }
  }
  std::optional<Sound> whole = decoder->Whole();
  if (whole && !handed) started(*whole);  // whole in its first piece
  return whole;
}

}  // namespace

bool KeepFreedMemoryForSounds() {
  return mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 256 << 20) == 1;
}

std::optional<std::size_t> ConvertedBytes(std::size_t sourceFrames, int sourceRate, const DeviceFormat& format) {
  if (sourceRate < MinSoundRate || format.frequency <= 0 || format.channels <= 0) return std::nullopt;
  const auto frameBytes = sizeof(float) * static_cast<std::size_t>(format.channels);
  const std::size_t maxFrames = MaxSoundBytes / frameBytes;
  // frames * deviceRate / sourceRate, rounded up, without overflowing.
  const auto rate = static_cast<std::size_t>(sourceRate);
  const auto device = static_cast<std::size_t>(format.frequency);
  if (sourceFrames / rate > maxFrames / device) return std::nullopt;
  const std::size_t whole = sourceFrames / rate * device;
  const std::size_t part = (sourceFrames % rate * device + rate - 1) / rate;
  const std::size_t frames = whole + part + 1;
  if (frames > maxFrames) return std::nullopt;
  return frames * frameBytes;
}

std::optional<SoundFile> SoundFile::Open(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  SoundFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > MaxSoundFileBytes) return std::nullopt;
  file.size_ = static_cast<std::size_t>(st.st_size);
  return file;
}

SoundFile::SoundFile(SoundFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

SoundFile::~SoundFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t SoundFile::ReadAt(std::size_t at, std::uint8_t* to, std::size_t n) {
  if (at >= size_) return 0;
  n = std::min(n, size_ - at);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t more = ::pread(fd_, to + got, n - got, static_cast<off_t>(at + got));
    if (more < 0 && errno == EINTR) continue;
    if (more <= 0) {
      size_ = at + got;  // the file shrank since it was opened (or failed): what was read is the file
      break;
    }
    got += static_cast<std::size_t>(more);
  }
  furthest_ = std::max(furthest_, at + got);
  return got;
}

void SoundFile::ReadAhead() {
  const std::size_t from = std::max(furthest_, aheadTo_), to = std::min(size_, furthest_ + ReadAheadBytes);
  if (from >= to) return;
  ::posix_fadvise(fd_, static_cast<off_t>(from), static_cast<off_t>(to - from), POSIX_FADV_WILLNEED);
  aheadTo_ = to;
}

std::optional<Sound> LoadSound(SoundSource& source, const DeviceFormat& format, const Cancelled& cancelled,
                               const Started& started) {
  const Cancelled stop = cancelled ? cancelled : Cancelled(&Never);
  if (!Usable(format) || source.Size() == 0) return std::nullopt;
  // The header, judged before the sound's data is read: a file that is no
  // sound, or past the budget, costs no more than its header.
  const OpenedFile opened(source);
  const std::optional<std::size_t> budget = opened.file ? Budget(opened.info, format) : std::nullopt;
  if (!budget || stop()) return std::nullopt;
  // A file that cannot be read to its end (it shrank, or failed) plays
  // what was read.
  return DecodeOpened(opened, source, *budget, format, stop, started);
}

std::optional<Sound> LoadSound(const std::string& path, const DeviceFormat& format, const Cancelled& cancelled,
                               const Started& started) {
  if (!Usable(format)) return std::nullopt;
  std::optional<SoundFile> file = SoundFile::Open(path);
  if (!file || (cancelled && cancelled())) return std::nullopt;
  return LoadSound(*file, format, cancelled, started);
}

std::optional<Sound> DecodeSound(std::span<const std::uint8_t> bytes, const DeviceFormat& format) {
  MemorySource source(bytes);
  return LoadSound(source, format);
}

}  // namespace tavlinor
