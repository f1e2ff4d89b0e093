// Records what a PipeWire sink plays, through its monitor, with each block
// stamped by the graph cycle in which the sink played it.
//
//   sink_recorder OUT [seconds]
//   sink_recorder --calibrate OUT
//
// Records 48 kHz mono float from the default sink's monitor until SIGINT or
// SIGTERM (or `seconds`, default 600, have been recorded), creating
// OUT.ready once the first block is in, then writes
//   OUT.f32     the frames, raw float in native byte order;
//   OUT.blocks  one line per block the capture stream received:
//               cycle_ns delay_frames ticks frames arrival_ns
// where cycle_ns is the monotonic time (CLOCK_MONOTONIC, as
// std::chrono::steady_clock) of the graph cycle that delivered the block,
// delay_frames PipeWire's own figure for how long ago, in frames, the
// block's first frame left the sink, ticks the graph clock in frames,
// and arrival_ns when this program's callback got the block.
//
// Stamping with the cycle rather than with the arrival takes the capture
// path's own delay (the recorder waking up, its buffering) out of the
// figures; the arrival is kept to show how large that delay is.
//
// What is left is where the monitor stands in the graph: --calibrate plays
// clicks from a stream of its own, written in a known cycle and, by
// PipeWire's account (no delay, nothing queued), played by the sink in
// that same cycle, at quanta 128 to 1024, and prints how many cycles later
// the monitor shows them (one, on PipeWire 0.3.65: the monitor carries
// the block the sink took in the cycle before) as "monitor_lag_quanta N",
// or "unsteady" (and fails) if that is not one whole number.
//
// Why libpipewire: only the graph's own clock says when the sink played a
// block; a recorder reading a pipe (parecord, pw-record) sees it an unknown
// while later. This program is a benchmark tool and links nothing of the
// instrument.
#include <pipewire/pipewire.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mono_float_stream.h"

namespace {

constexpr std::uint32_t Rate = 48000;

struct Block {
  std::int64_t cycleNs;
  std::int64_t delayFrames;
  std::uint64_t ticks;
  std::uint32_t frames;
  std::int64_t arrivalNs;
};

struct Recorder {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  std::vector<float> frames;  // preallocated; the callback never allocates
  std::vector<Block> blocks;
  // Written by the callback only (release), read elsewhere (acquire).
  std::atomic<std::size_t> frameCount{0};
  std::atomic<std::size_t> blockCount{0};
  std::atomic<bool> full{false};
};

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// PipeWire's data thread, once per graph cycle: copies the block out.
void OnProcess(void* data) {
  auto* r = static_cast<Recorder*>(data);
  const std::int64_t arrival = MonotonicNs();
  pw_buffer* b = pw_stream_dequeue_buffer(r->stream);
  if (b == nullptr) return;
  const spa_data& d = b->buffer->datas[0];
  if (d.data != nullptr && d.chunk != nullptr && !r->full.load(std::memory_order_relaxed)) {
    const std::uint32_t n = d.chunk->size / sizeof(float);
    const std::size_t frames = r->frameCount.load(std::memory_order_relaxed);
    const std::size_t blocks = r->blockCount.load(std::memory_order_relaxed);
    if (frames + n > r->frames.size() || blocks == r->blocks.size()) {
      r->full.store(true, std::memory_order_relaxed);
    } else {
      pw_time t{};
      pw_stream_get_time_n(r->stream, &t, sizeof t);
      std::memcpy(r->frames.data() + frames, SPA_PTROFF(d.data, d.chunk->offset, void), n * sizeof(float));
      r->blocks[blocks] = Block{t.now, t.delay, t.ticks, n, arrival};
      r->frameCount.store(frames + n, std::memory_order_release);
      r->blockCount.store(blocks + 1, std::memory_order_release);
    }
  }
  pw_stream_queue_buffer(r->stream, b);
}

// The calibration's reference: a playback stream of silence with a single
// full-scale frame now and then, each noted with the graph clock (ticks)
// of the cycle that asked for it and PipeWire's own figure for when that
// frame will reach the sink (ticks + delay + what is still queued).
struct Reference {
  pw_stream* stream = nullptr;
  spa_hook listener{};
  int cycles = 0;
  static constexpr int Every = 16;  // cycles between clicks
  static constexpr int Clicks = 6;
  struct Click {
    std::int64_t cycleNs;
    std::int64_t delay;
    std::uint64_t queued;
    std::uint32_t quantum;
  };
  Click clicks[Clicks]{};
  std::atomic<int> made{0};
};

void OnReferenceProcess(void* data) {
  auto* r = static_cast<Reference*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(r->stream);
  if (b == nullptr) return;
  spa_data& d = b->buffer->datas[0];
  std::uint32_t n = d.maxsize / sizeof(float);
  if (b->requested != 0) n = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(b->requested));
  auto* out = static_cast<float*>(d.data);
  std::fill(out, out + n, 0.0f);
  const int made = r->made.load(std::memory_order_relaxed);
  if (++r->cycles % Reference::Every == 0 && made < Reference::Clicks) {
    pw_time t{};
    pw_stream_get_time_n(r->stream, &t, sizeof t);
    out[0] = 0.5f;
    r->clicks[made] = Reference::Click{t.now, t.delay, t.queued_buffers, n};
    r->made.store(made + 1, std::memory_order_release);
  }
  d.chunk->offset = 0;
  d.chunk->stride = sizeof(float);
  d.chunk->size = n * sizeof(float);
  pw_stream_queue_buffer(r->stream, b);
}

const pw_stream_events ReferenceEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.process = OnReferenceProcess;
  return e;
}();

const pw_stream_events StreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.process = OnProcess;
  return e;
}();

bool Save(const Recorder& r, const std::string& out) {
  FILE* f = std::fopen((out + ".f32").c_str(), "wb");
  if (f == nullptr) return false;
  const std::size_t frames = r.frameCount.load();
  const bool framesOk = std::fwrite(r.frames.data(), sizeof(float), frames, f) == frames;
  std::fclose(f);
  FILE* b = std::fopen((out + ".blocks").c_str(), "w");
  if (b == nullptr) return false;
  for (std::size_t i = 0; i < r.blockCount.load(); ++i) {
    const Block& k = r.blocks[i];
    std::fprintf(b, "%lld %lld %llu %u %lld\n", static_cast<long long>(k.cycleNs),
                 static_cast<long long>(k.delayFrames), static_cast<unsigned long long>(k.ticks), k.frames,
                 static_cast<long long>(k.arrivalNs));
  }
  std::fclose(b);
  return framesOk;
}

}  // namespace

// Plays the reference's clicks at several quanta while recording, and
// prints, for each click, where the monitor shows it against where
// PipeWire says the sink played it, in frames of the graph clock.
// Connects `ref` to the sink as a playback stream asking for `quantum`.
void ConnectReference(Recorder& r, Reference& ref, int quantum) {
    const std::string latency = std::to_string(quantum) + "/" + std::to_string(Rate);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
    if (const char* sink = std::getenv("PRIVATE_PIPEWIRE_SINK")) pw_properties_set(props, PW_KEY_TARGET_OBJECT, sink);
    pw_thread_loop_lock(r.loop);
    ref.stream = pw_stream_new(r.core, "sink-reference", props);
    pw_stream_add_listener(ref.stream, &ref.listener, &ReferenceEvents, &ref);
    ConnectMonoFloat(ref.stream, PW_DIRECTION_OUTPUT, Rate);
    pw_thread_loop_unlock(r.loop);
}

void DestroyReference(Recorder& r, Reference& ref) {
  pw_thread_loop_lock(r.loop);
  pw_stream_destroy(ref.stream);
  pw_thread_loop_unlock(r.loop);
}

bool Calibrate(Recorder& r) {
  std::size_t searched = 0;  // frames already looked at
  std::vector<double> lags;  // in quanta
  for (const int quantum : {128, 256, 512, 1024}) {
    Reference ref;
    ConnectReference(r, ref, quantum);
    for (int i = 0; i < 100 && ref.made.load() < Reference::Clicks; ++i) usleep(50000);
    usleep(200000);
    DestroyReference(r, ref);

    // The clicks are the only non-zero frames recorded meanwhile.
    const std::size_t blocks = r.blockCount.load(std::memory_order_acquire);
    std::vector<double> heard;  // ms: the monitor block's cycle, plus the click's place in it
    for (std::size_t b = 0, first = 0; b < blocks; first += r.blocks[b++].frames) {
      for (std::size_t k = 0; k < r.blocks[b].frames; ++k) {
        if (first + k >= searched && r.frames[first + k] != 0.0f) heard.push_back(static_cast<double>(r.blocks[b].cycleNs) / 1e6 + 1000.0 * static_cast<double>(k) / Rate);
      }
    }
    searched = r.frameCount.load(std::memory_order_acquire);
    const int made = ref.made.load();
    std::printf("quantum %d: %d clicks, %zu heard\n", quantum, made, heard.size());
    for (int i = 0; i < made && i < static_cast<int>(heard.size()); ++i) {
      const auto& c = ref.clicks[i];
      const double lag = heard[i] - static_cast<double>(c.cycleNs) / 1e6;
      std::printf("  delay %lld, queued %llu buffers of %u; on the monitor %.3f ms = %.2f quanta after its cycle\n",
                  static_cast<long long>(c.delay), static_cast<unsigned long long>(c.queued), c.quantum, lag,
                  lag * Rate / 1000.0 / quantum);
      lags.push_back(lag * Rate / 1000.0 / quantum);
    }
    if (made != Reference::Clicks || heard.size() != static_cast<std::size_t>(made)) lags.push_back(NAN);
  }
  // The monitor must lag by the same whole number of cycles every time.
  const double first = lags.empty() ? NAN : std::round(lags[0]);
  bool steady = std::isfinite(first);
  for (const double l : lags) steady = steady && std::abs(l - first) < 0.02;
  if (!steady) {
    std::printf("monitor_lag_quanta unsteady\n");
    return false;
  }
  std::printf("monitor_lag_quanta %.0f\n", first);
  return true;
}

int main(int argc, char** argv) {
  const bool calibrate = argc > 1 && std::string(argv[1]) == "--calibrate";
  if (calibrate) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT [seconds]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 600;

  // The signals that end the recording are taken synchronously, below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  Recorder r;
  r.frames.resize(static_cast<std::size_t>(seconds) * Rate);
  r.blocks.resize(static_cast<std::size_t>(seconds) * Rate / 16);

  pw_init(&argc, &argv);
  r.loop = pw_thread_loop_new("sink-recorder", nullptr);
  // No node.latency: the recorder must not change the graph's quantum,
  // which the player under test chooses.
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                           PW_KEY_MEDIA_ROLE, "Production", PW_KEY_STREAM_CAPTURE_SINK, "true",
                                           PW_KEY_NODE_NAME, "sink-recorder", nullptr);
  if (const char* sink = std::getenv("PRIVATE_PIPEWIRE_SINK")) pw_properties_set(props, PW_KEY_TARGET_OBJECT, sink);
  // client-rt.conf gives the data thread real-time priority, as SDL's
  // PipeWire backend has it: a recorder that misses cycles loses frames.
  r.context = pw_context_new(pw_thread_loop_get_loop(r.loop),
                             pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  pw_thread_loop_lock(r.loop);
  r.core = r.context != nullptr ? pw_context_connect(r.context, nullptr, 0) : nullptr;
  pw_thread_loop_unlock(r.loop);
  if (r.core == nullptr) {
    std::fprintf(stderr, "sink_recorder: cannot connect to the sound server\n");
    return 1;
  }
  r.stream = pw_stream_new(r.core, "sink-recorder", props);
  pw_stream_add_listener(r.stream, &r.listener, &StreamEvents, &r);

  if (ConnectMonoFloat(r.stream, PW_DIRECTION_INPUT, Rate) != 0 ||
      pw_thread_loop_start(r.loop) != 0) {
    std::fprintf(stderr, "sink_recorder: cannot connect to the sound server\n");
    return 1;
  }

  bool ok = true;
  if (calibrate) {
    ok = Calibrate(r);
  } else {
    // Says when the first block is in (OUT.ready), then records until told
    // to stop, or full.
    const timespec tick{0, 10000000};
    bool ready = false;
    for (int signal = -1; signal < 0 && !r.full.load();) {
      if (!ready && r.blockCount.load() > 0) {
        if (FILE* f = std::fopen((out + ".ready").c_str(), "w")) std::fclose(f);
        ready = true;
      }
      signal = sigtimedwait(&stop, nullptr, &tick);
    }
  }

  pw_thread_loop_lock(r.loop);
  pw_stream_disconnect(r.stream);
  pw_thread_loop_unlock(r.loop);
  pw_thread_loop_stop(r.loop);
  pw_stream_destroy(r.stream);
  pw_core_disconnect(r.core);
  pw_context_destroy(r.context);
  pw_thread_loop_destroy(r.loop);
  pw_deinit();
  if (r.full.load()) std::fprintf(stderr, "sink_recorder: stopped after %d s\n", seconds);
  return Save(r, out) && ok ? 0 : 1;
}
