// How long a request takes to reach a real sound server's sink: the
// program's player and an SDL2_mixer player, on whatever audio driver
// SDL_AUDIODRIVER names, the native PipeWire output, and a plain PipeWire
// stream as the control. bench/sink_latency.sh runs it against a private
// PipeWire server, with sink_recorder recording the sink meanwhile.
//
//   sink_latency play ours|mixer|native|control PERIOD REQUESTS LOG
//       plays REQUESTS notes, each from silence, at a random point of the
//       device period, holding each for a while, and writes one line per
//       request to LOG: play_start_ns play_return_ns rendered_ns
//       release_ns (steady_clock; rendered_ns is when the player's
//       callback rendered the note's first frame, 0 if unknown;
//       release_ns when the note was silenced again). Prints the
//       scheduling class of the thread that rendered ("render_thread
//       NAME CLASS PRIORITY", as ps shows them: FF 88, TS 0), what that
//       thread cost the kernel over the measured notes ("render_cost
//       minor_faults N involuntary_switches N wait_max_ms X thread TID";
//       wait_max_ms, the longest wait to run since it started, is 0 where
//       the kernel keeps no schedstats) and what
//       played ("output NAME", spaces as underscores: the player's
//       output by its Name(), pipewire_(native) or an SDL driver).
//       ours: the program's LoopingPlayer with its own choice of output
//       (SDL_AUDIODRIVER unset: the native PipeWire output first).
//       native: PipeWireOutput, driven here with the player's own voice
//       (VoiceMixer, fading each note in over LoopingPlayer::RampMs),
//       the note loaded in Play and handed to the render function through
//       one atomic slot. control: the same voice on a stream made with
//       libpipewire alone, the way PipeWire's tutorial plays a tone
//       (RT_PROCESS, client-rt.conf), without PipeWireOutput.
//   sink_latency hold control PERIOD SECONDS
//       opens the control stream and keeps it running, rendering silence,
//       for SECONDS; prints "ready" once its data thread renders. For
//       bench/idle_figures.sh, which measures what it costs idle.
//   sink_latency analyze ours|mixer|native|control LOG RECORDING LAG
//       finds each note's first frame in RECORDING (sink_recorder's OUT)
//       and prints the figures. A block the monitor delivers in one graph
//       cycle is what the sink played LAG cycles before (sink_recorder
//       --calibrate measures it); a frame reaches the sink at the start of
//       the cycle that plays its block, plus its place in the block.
//
// The note is a sound whose every frame is known and none is zero, the
// silence between notes is exact zeros, so the note's first frame at the
// sink is the first non-zero frame after the request, however faint the
// fade-in makes it; the frames that follow are checked against the note as
// the player renders it (fade included), so a lost or late first frame
// cannot pass for the start. Any zero frame while a note holds is a gap:
// the sink played silence because the player's audio came too late.
#include <SDL.h>
#include <SDL_mixer.h>
#include <pipewire/pipewire.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mono_float_stream.h"
#include "pipewire_output.h"
#include "looping_player.h"
#include "sound.h"
#include "voice_mixer.h"
#include "wav_bytes.h"

namespace {

namespace fs = std::filesystem;
constexpr int Rate = 48000;
constexpr int Warmup = 3;
constexpr auto Quiet = std::chrono::milliseconds(120);  // silence before each note
constexpr auto Hold = std::chrono::milliseconds(250);   // how long each note sounds

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The note: one second of a 440 Hz tone riding on a constant, so no frame
// is zero and the first is 0.5 (16-bit, as the instrument's samples).
std::vector<std::int16_t> NotePcm() {
  std::vector<std::int16_t> pcm(Rate);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const double v = 0.5 + 0.25 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / Rate);
    pcm[i] = static_cast<std::int16_t>(std::lround(v * 32767.0));
  }
  return pcm;
}

// What the sink should play from a note's first frame on: the program's
// player fades it in over its ramp, SDL2_mixer starts it at full level.
std::vector<float> ExpectedOnset(bool ours, std::size_t frames) {
  std::vector<float> note;
  for (const std::int16_t v : NotePcm()) note.push_back(static_cast<float>(v) / 32768.0f);
  std::vector<float> out(frames);
  if (ours) {
    tavlinor::VoiceMixer mixer(1, static_cast<std::size_t>(Rate) * tavlinor::LoopingPlayer::RampMs / 1000);
    mixer.Replace(note);
    mixer.Render(out);
  } else {
    std::copy_n(note.begin(), frames, out.begin());
  }
  return out;
}

// ---- play

class Files {
 public:
  Files() {
    dir_ = fs::temp_directory_path() / ("tavlinor-sink-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    tavlinor::wav::Write(Note(), tavlinor::wav::Pcm16File(NotePcm()));
    tavlinor::wav::Write(Quiet(), tavlinor::wav::Pcm16File(std::vector<std::int16_t>(Rate / 10)));
  }
  ~Files() { fs::remove_all(dir_); }
  std::string Note() const { return (dir_ / "note.wav").string(); }
  std::string Quiet() const { return (dir_ / "QUIET2.WAV").string(); }

 private:
  fs::path dir_;
};

// The players behind one face: start a note, silence it.
struct Player {
  virtual ~Player() = default;
  virtual bool Play() = 0;
  virtual void Silence() = 0;
  virtual std::int64_t RenderedNs() { return 0; }
  // The thread that renders, once it has: its id, or 0 for SDL's audio
  // thread (found by its name).
  virtual pid_t RenderThread() { return 0; }
};

// The player's voice on a render function of its own: a note loaded on the
// calling thread reaches the render function through one atomic slot, and
// the render function starts it with the player's 3 ms fade-in. Every sound
// loaded stays until the end, so the render function never frees one.
class Voice {
 public:
  explicit Voice(const Files& f) : files_(f) {}

  bool Play() { return Give(files_.Note()); }
  void Silence() { next_.store(&silence_, std::memory_order_release); }
  std::int64_t RenderedNs() const { return rendered_.load(std::memory_order_relaxed); }
  pid_t RenderThread() const { return thread_.load(std::memory_order_relaxed); }

  // The output's real-time thread.
  static void Render(void* context, std::span<float> out) {
    auto* v = static_cast<Voice*>(context);
    if (const tavlinor::Sound* next = v->next_.exchange(nullptr, std::memory_order_acq_rel)) {
      v->mixer_.Replace(next->samples);
    }
    if (v->mixer_.Render(out)) v->rendered_.store(NowNs(), std::memory_order_relaxed);
    if (v->thread_.load(std::memory_order_relaxed) == 0) {
      v->thread_.store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_relaxed);
    }
  }

 private:
  bool Give(const std::string& path) {
    std::optional<tavlinor::Sound> sound = tavlinor::LoadSound(path, tavlinor::OutputFormat);
    if (!sound) return false;
    loaded_.push_back(std::move(*sound));
    next_.store(&loaded_.back(), std::memory_order_release);
    return true;
  }

  const Files& files_;
  std::deque<tavlinor::Sound> loaded_;  // the calling thread's; never shrinks
  const tavlinor::Sound silence_{};
  std::atomic<const tavlinor::Sound*> next_{nullptr};
  tavlinor::VoiceMixer mixer_{1, static_cast<std::size_t>(Rate) * tavlinor::LoopingPlayer::RampMs / 1000};
  std::atomic<std::int64_t> rendered_{0};
  std::atomic<pid_t> thread_{0};
};

// The native PipeWire output, playing the voice.
struct Native final : Player {
  Native(const Files& f, int period) : voice(f) {
    open = output.Open(period, &Voice::Render, &voice, why);
  }
  ~Native() override { output.Close(); }
  bool Play() override { return voice.Play(); }
  void Silence() override { voice.Silence(); }
  std::int64_t RenderedNs() override { return voice.RenderedNs(); }
  pid_t RenderThread() override { return voice.RenderThread(); }
  Voice voice;
  tavlinor::PipeWireOutput output;
  std::string why;
  bool open = false;
};

// The control: the voice on a playback stream made with libpipewire alone,
// as PipeWire's own tutorial plays a tone (a thread loop, client-rt.conf,
// RT_PROCESS, the frames each cycle asks for), sharing no code with the
// native output, so that its gaps are the machine's and the server's.
struct Control final : Player {
  Control(const Files& f, int frames) : voice(f) {
    pw_init(nullptr, nullptr);
    loop = pw_thread_loop_new("control", nullptr);
    context = pw_context_new(pw_thread_loop_get_loop(loop),
                             pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    pw_thread_loop_start(loop);
    pw_thread_loop_lock(loop);
    core = pw_context_connect(context, nullptr, 0);
    if (core != nullptr) {
      period = static_cast<std::uint32_t>(frames);
      const std::string latency = std::to_string(frames) + "/" + std::to_string(Rate);
      stream = pw_stream_new(core, "control",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                               PW_KEY_NODE_LATENCY, latency.c_str(), nullptr));
      static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = OnProcess;
        return e;
      }();
      pw_stream_add_listener(stream, &listener, &events, this);
      open = ConnectMonoFloat(stream, PW_DIRECTION_OUTPUT, Rate) == 0;
    }
    pw_thread_loop_unlock(loop);
    // Started once the data thread renders.
    for (int i = 0; open && i < 200 && voice.RenderThread() == 0; ++i) usleep(10000);
    open = open && voice.RenderThread() != 0;
  }
  ~Control() override {
    if (stream != nullptr) {
      pw_thread_loop_lock(loop);
      pw_stream_disconnect(stream);
      pw_thread_loop_unlock(loop);
    }
    pw_thread_loop_stop(loop);
    if (stream != nullptr) pw_stream_destroy(stream);
    if (core != nullptr) pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
  }
  static void OnProcess(void* data) {
    auto* c = static_cast<Control*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(c->stream);
    if (b == nullptr) return;
    spa_data& d = b->buffer->datas[0];
    std::uint32_t n = d.maxsize / sizeof(float);
    n = std::min<std::uint32_t>(n, b->requested != 0 ? static_cast<std::uint32_t>(b->requested) : c->period);
    Voice::Render(&c->voice, std::span<float>(static_cast<float*>(d.data), n));
    d.chunk->offset = 0;
    d.chunk->stride = sizeof(float);
    d.chunk->size = n * sizeof(float);
    pw_stream_queue_buffer(c->stream, b);
  }
  bool Play() override { return voice.Play(); }
  void Silence() override { voice.Silence(); }
  std::int64_t RenderedNs() override { return voice.RenderedNs(); }
  pid_t RenderThread() override { return voice.RenderThread(); }
  Voice voice;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  std::uint32_t period = 256;
  bool open = false;
};

// The thread that renders for `player`, as ps -L -o comm,cls,rtprio shows
// it: "NAME CLASS PRIORITY" (FF 88; TS with its nice value instead).
std::string RenderThreadClass(Player& player) {
  pid_t tid = player.RenderThread();
  std::string name;
  const auto comm = [](pid_t t) {
    std::ifstream f("/proc/self/task/" + std::to_string(t) + "/comm");
    std::string n;
    std::getline(f, n);
    return n;
  };
  if (tid == 0) {
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
      const pid_t t = std::stoi(e.path().filename().string());
      if (comm(t).rfind("SDLAudio", 0) == 0) tid = t;
    }
  }
  if (tid == 0) return "unknown - -";
  name = comm(tid);
  std::replace(name.begin(), name.end(), ' ', '_');
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // After the command's closing parenthesis: field 3 on; nice is field 19,
  // rt_priority 40, policy 41.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::vector<std::string> fields(2);  // fields 1 and 2 (pid, comm) are not in `rest`
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.size() < 41) return name + " unknown -";
  const int policy = std::stoi(fields[40]) & ~0x40000000;  // without SCHED_RESET_ON_FORK
  static const char* const classes[] = {"TS", "FF", "RR", "B", "ISO", "IDL", "DLN"};
  const std::string cls = policy >= 0 && policy < 7 ? classes[policy] : "?";
  return name + " " + cls + " " + (policy == SCHED_FIFO || policy == SCHED_RR ? fields[39] : fields[18]);
}

// What the thread that renders has cost the kernel so far: its minor page
// faults (a fault on the real-time thread may wait for another thread's
// mmap or mprotect) and the times it was preempted or waited to run.
struct ThreadCost {
  long minorFaults = 0;
  long involuntary = 0;  // nr_involuntary_switches
  double waitMaxMs = 0;  // the longest wait to run, if the kernel keeps it (schedstats)
};
ThreadCost RenderThreadCost(pid_t tid) {
  ThreadCost cost;
  if (tid == 0) return cost;
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(task + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::vector<std::string> fields(2);
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.size() > 9) cost.minorFaults = std::stol(fields[9]);  // field 10: minflt
  std::ifstream sched(task + "/sched");
  for (std::string l; std::getline(sched, l);) {
    const auto value = [&] { return l.substr(l.find(':') + 1); };
    if (l.rfind("nr_involuntary_switches", 0) == 0) cost.involuntary = std::stol(value());
    if (l.find("wait_max") != std::string::npos) cost.waitMaxMs = std::stod(value());
  }
  return cost;
}

// One of the player's outputs, as it would open it, that also notes the
// thread its render function runs on (the first call stores it; after
// that, one relaxed load per call) and its name once it opens, so that the
// table can say which output played and on which thread. All else goes to
// the wrapped output, so the monitor treats it as the program would.
class Marked final : public tavlinor::AudioOutput {
 public:
  struct Marks {
    std::atomic<pid_t> thread{0};
    std::mutex lock;
    std::string opened;  // the name of the output that opened last
  };
  Marked(std::unique_ptr<tavlinor::AudioOutput> inner, std::shared_ptr<Marks> marks)
      : inner_(std::move(inner)), marks_(std::move(marks)) {}
  bool Open(int periodFrames, tavlinor::RenderFunction render, void* context, std::string& why) override {
    render_ = render;
    context_ = context;
    if (!inner_->Open(periodFrames, &Marked::Render, this, why)) return false;
    std::lock_guard hold(marks_->lock);
    marks_->opened = inner_->Name();
    return true;
  }
  void Close() override { inner_->Close(); }
  bool Failed() const override { return inner_->Failed(); }
  bool ReportsLoss() const override { return inner_->ReportsLoss(); }
  bool MayOpen() const override { return inner_->MayOpen(); }
  void SetNotice(NoticeFunction notice, void* context) override { inner_->SetNotice(notice, context); }
  void SetActive(bool active) override { inner_->SetActive(active); }
  void Tend() override { inner_->Tend(); }
  std::string Name() const override { return inner_->Name(); }

 private:
  static void Render(void* self, std::span<float> out) {
    auto* m = static_cast<Marked*>(self);
    if (m->marks_->thread.load(std::memory_order_relaxed) == 0) {
      m->marks_->thread.store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_relaxed);
    }
    m->render_(m->context_, out);
  }

  std::unique_ptr<tavlinor::AudioOutput> inner_;
  std::shared_ptr<Marks> marks_;
  tavlinor::RenderFunction render_ = nullptr;
  void* context_ = nullptr;
};

tavlinor::OutputMonitor::Outputs MarkedOutputs(const std::shared_ptr<Marked::Marks>& marks) {
  tavlinor::OutputMonitor::Outputs outputs;
  for (auto& output : tavlinor::LoopingPlayer::DefaultOutputs()) {
    outputs.push_back(std::make_unique<Marked>(std::move(output), marks));
  }
  return outputs;
}

// The program's player with its own choice of output (DefaultOutputs: the
// native PipeWire stream first unless SDL_AUDIODRIVER names SDL's drivers).
struct Ours final : Player {
  Ours(const Files& f, int period) : files(f), marks(std::make_shared<Marked::Marks>()),
                                     player(MarkedOutputs(marks), period) {
    player.PointerEntered();  // somebody plays: the output stays awake between notes
  }
  bool Play() override { return player.Play(files.Note()); }
  void Silence() override { player.Play(files.Quiet()); }
  std::int64_t RenderedNs() override { return player.FirstFrameTime(player.LastRequest()).value_or(0); }
  pid_t RenderThread() override { return marks->thread.load(std::memory_order_relaxed); }
  std::string Output() {
    std::lock_guard hold(marks->lock);
    return marks->opened;
  }
  const Files& files;
  std::shared_ptr<Marked::Marks> marks;
  tavlinor::LoopingPlayer player;
};

// As bench/player_bench.cpp: load, halt and free the old chunk, loop the new.
struct Mixer final : Player {
  Mixer(const Files& f, int period) : files(f) {
    open = Mix_OpenAudio(Rate, AUDIO_F32SYS, 1, period) == 0;
    if (open) Mix_AllocateChannels(1);
  }
  ~Mixer() override {
    if (!open) return;
    Mix_HaltChannel(0);
    Mix_FreeChunk(chunk);
    Mix_CloseAudio();
  }
  bool Play() override {
    Mix_Chunk* next = Mix_LoadWAV(files.Note().c_str());
    Mix_HaltChannel(0);
    Mix_FreeChunk(chunk);
    chunk = next;
    return next != nullptr && Mix_PlayChannel(0, next, -1) >= 0;
  }
  void Silence() override {
    Mix_HaltChannel(0);
    Mix_FreeChunk(chunk);
    chunk = nullptr;
  }
  const Files& files;
  bool open = false;
  Mix_Chunk* chunk = nullptr;
};

int Play(const std::string& which, int period, int requests, const std::string& logPath) {
  if (SDL_Init(0) != 0) return 1;
  const Files files;
  std::unique_ptr<Player> player;
  std::string output = "libpipewire";  // what plays: an output's Name() for the player
  if (which == "native") {
    auto p = std::make_unique<Native>(files, period);
    if (!p->open) {
      std::fprintf(stderr, "native output: %s\n", p->why.c_str());
      return 1;
    }
    player = std::move(p);
  } else if (which == "control") {
    auto p = std::make_unique<Control>(files, period);
    if (!p->open) {
      std::fprintf(stderr, "control stream: did not start\n");
      return 1;
    }
    player = std::move(p);
  } else if (which == "ours") {
    auto p = std::make_unique<Ours>(files, period);
    if (!p->player.HasOutput()) return 1;
    output = p->Output();
    player = std::move(p);
  } else {
    auto p = std::make_unique<Mixer>(files, period);
    if (!p->open) {
      std::fprintf(stderr, "SDL2_mixer: %s\n", Mix_GetError());
      return 1;
    }
    output = std::string("SDL ") + SDL_GetCurrentAudioDriver();
    player = std::move(p);
  }
  std::replace(output.begin(), output.end(), ' ', '_');
  std::printf("output %s\n", output.c_str());
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> phase(0.0, 1000.0 * period / Rate);
  std::ofstream log(logPath);
  ThreadCost warm;
  for (int i = 0; i < Warmup + requests; ++i) {
    if (i == Warmup) warm = RenderThreadCost(player->RenderThread());
    player->Silence();
    std::this_thread::sleep_for(Quiet + std::chrono::duration<double, std::milli>(phase(rng)));
    const std::int64_t start = NowNs();
    if (!player->Play()) {
      std::fprintf(stderr, "cannot play the note\n");
      return 1;
    }
    const std::int64_t returned = NowNs();
    std::this_thread::sleep_for(Hold);
    const std::int64_t rendered = player->RenderedNs();
    const std::int64_t released = NowNs();
    if (i >= Warmup) log << start << ' ' << returned << ' ' << rendered << ' ' << released << '\n';
  }
  std::printf("render_thread %s\n", RenderThreadClass(*player).c_str());
  const ThreadCost end = RenderThreadCost(player->RenderThread());
  std::printf("render_cost minor_faults %ld involuntary_switches %ld wait_max_ms %.3f thread %d\n",
              end.minorFaults - warm.minorFaults, end.involuntary - warm.involuntary, end.waitMaxMs,
              static_cast<int>(player->RenderThread()));
  player->Silence();
  std::this_thread::sleep_for(Quiet);
  player.reset();
  SDL_Quit();
  return log ? 0 : 1;
}

// The control stream, open and silent for `seconds` (see the usage above).
int HoldOpen(int period, int seconds) {
  if (SDL_Init(0) != 0) return 1;
  {
    const Files files;
    Control control(files, period);
    if (!control.open) {
      std::fprintf(stderr, "control stream: did not start\n");
      return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
  }
  SDL_Quit();
  return 0;
}

// ---- analyze

struct Block {
  std::int64_t cycleNs, delayFrames;
  std::uint64_t ticks;
  std::size_t frames, first;  // first: index of its first frame in the recording
  std::int64_t arrivalNs;
  std::size_t quantum;  // frames per graph cycle then
};

struct Recording {
  std::vector<float> frames;
  std::vector<Block> blocks;
  std::size_t drops = 0;  // places where the graph clock jumps: frames the recorder missed

  int lag = 1;  // graph cycles between the sink playing a block and the monitor showing it

  // When the sink played frame k: the start of the cycle that delivered
  // its block, less `lag` cycles, plus k's place in the block.
  std::int64_t SinkNs(std::size_t k) const {
    const Block& x = *(std::upper_bound(blocks.begin(), blocks.end(), k,
                                        [](std::size_t v, const Block& b) { return v < b.first; }) - 1);
    const auto offset = static_cast<std::int64_t>(k - x.first) - lag * static_cast<std::int64_t>(x.quantum) - x.delayFrames;
    return x.cycleNs + offset * 1000000000 / Rate;
  }
  // The first frame the sink played at or after `ns`.
  std::size_t FrameAt(std::int64_t ns) const {
    std::size_t lo = 0, hi = frames.size();
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (SinkNs(mid) < ns) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  // Whether every frame of [from, to) was recorded.
  bool Whole(std::size_t from, std::size_t to) const {
    return std::none_of(frames.begin() + static_cast<std::ptrdiff_t>(std::min(from, frames.size())),
                        frames.begin() + static_cast<std::ptrdiff_t>(std::min(to, frames.size())),
                        [](float f) { return std::isnan(f); });
  }
};

// Frames the recorder missed (the graph clock jumps between two blocks)
// become NaN: unknown, neither sound nor silence.
bool Load(const std::string& base, Recording& r) {
  std::ifstream f(base + ".f32", std::ios::binary | std::ios::ate);
  if (!f) return false;
  std::vector<float> recorded(static_cast<std::size_t>(f.tellg()) / sizeof(float));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(recorded.data()), static_cast<std::streamsize>(recorded.size() * sizeof(float)));
  std::ifstream b(base + ".blocks");
  std::size_t from = 0;
  for (Block k{}; b >> k.cycleNs >> k.delayFrames >> k.ticks >> k.frames >> k.arrivalNs;) {
    if (from + k.frames > recorded.size()) return false;
    if (!r.blocks.empty()) {
      const Block& p = r.blocks.back();
      if (k.ticks > p.ticks + p.frames) {
        ++r.drops;
        Block missed = p;
        missed.cycleNs = p.cycleNs + static_cast<std::int64_t>(p.frames) * 1000000000 / Rate;
        missed.ticks = p.ticks + p.frames;
        missed.frames = k.ticks - missed.ticks;
        missed.first = r.frames.size();
        r.blocks.push_back(missed);
        r.frames.insert(r.frames.end(), missed.frames, NAN);
      }
    }
    k.first = r.frames.size();
    k.quantum = k.frames;
    r.blocks.push_back(k);
    r.frames.insert(r.frames.end(), recorded.begin() + static_cast<std::ptrdiff_t>(from),
                    recorded.begin() + static_cast<std::ptrdiff_t>(from + k.frames));
    from += k.frames;
  }
  return !r.blocks.empty() && from == recorded.size();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

int Analyze(bool ours, const std::string& logPath, const std::string& recPath, int lag) {
  Recording rec;
  rec.lag = lag;
  if (!Load(recPath, rec)) {
    std::fprintf(stderr, "cannot read the recording %s\n", recPath.c_str());
    return 1;
  }
  constexpr std::size_t Checked = 480;  // frames compared with the expected onset (10 ms)
  const std::vector<float> expected = ExpectedOnset(ours, Checked);

  std::vector<double> latency, renderToSink, captureDelay, playCost;
  int requests = 0, missed = 0, mismatched = 0, early = 0, gapEvents = 0, gapNotes = 0;
  std::size_t gapFrames = 0, longestGap = 0;
  std::ifstream log(logPath);
  for (std::int64_t start, returned, rendered, released; log >> start >> returned >> rendered >> released;) {
    ++requests;
    playCost.push_back(static_cast<double>(returned - start) / 1e6);
    // From a little before the request: the sink must be silent there.
    const std::size_t from = rec.FrameAt(start - 20'000'000);
    const std::size_t until = rec.FrameAt(released);
    std::size_t k0 = from;
    while (k0 < until && rec.frames[k0] == 0.0f) ++k0;
    if (k0 >= until || k0 + Checked > rec.frames.size() || !rec.Whole(from, k0 + Checked)) {
      ++missed;
      continue;
    }
    // The gain the server applied (mono to stereo and back: about 1.41),
    // then every frame up to a gap, if one follows at once, must match,
    // the first above all.
    std::size_t sounding = 0;
    while (sounding < Checked && rec.frames[k0 + sounding] != 0.0f) ++sounding;
    std::vector<double> ratios;
    for (std::size_t j = 0; j < sounding; ++j) ratios.push_back(rec.frames[k0 + j] / expected[j]);
    const double gain = Percentile(ratios, 0.5);
    bool matches = sounding >= 32 && gain > 0.1 &&
                   std::abs(rec.frames[k0] - gain * expected[0]) <= 0.02 * gain * expected[0];
    for (std::size_t j = 1; j < sounding && matches; ++j) {
      matches = std::abs(rec.frames[k0 + j] - gain * expected[j]) <= 1e-4 + 1e-3 * gain;
    }
    if (!matches) {
      if (std::getenv("SINK_LATENCY_VERBOSE") != nullptr) {
        std::fprintf(stderr, "request %d: onset at %zu does not match (gain %.3f):", requests, k0, gain);
        for (std::size_t j = 0; j < 6; ++j) std::fprintf(stderr, " %.6g/%.6g", rec.frames[k0 + j], gain * expected[j]);
        std::fprintf(stderr, "\n");
      }
      ++mismatched;
      continue;
    }
    const std::int64_t atSink = rec.SinkNs(k0);
    if (atSink < start) ++early;  // would mean the sink's times are wrong
    latency.push_back(static_cast<double>(atSink - returned) / 1e6);
    if (rendered != 0) renderToSink.push_back(static_cast<double>(atSink - rendered) / 1e6);
    if (std::getenv("SINK_LATENCY_VERBOSE") != nullptr) {
      std::fprintf(stderr, "request %d: at %lld ns, latency %.2f ms, sink after render %.2f ms\n", requests,
                   static_cast<long long>(start), static_cast<double>(atSink - returned) / 1e6,
                   rendered != 0 ? static_cast<double>(atSink - rendered) / 1e6 : NAN);
    }
    // Gaps while the note holds: the note has no zero frame. (Frames the
    // recorder missed are NaN, not zero: counted apart, as drops.)
    bool gapped = false;
    for (std::size_t k = k0 + 1; k < until;) {
      if (rec.frames[k] != 0.0f) {
        ++k;
        continue;
      }
      std::size_t n = 0;
      while (k + n < until && rec.frames[k + n] == 0.0f) ++n;
      if (std::getenv("SINK_LATENCY_VERBOSE") != nullptr) {
        std::fprintf(stderr, "request %d: gap of %zu frames %zu frames after the onset, at the sink at %lld ns\n",
                     requests, n, k - k0, static_cast<long long>(rec.SinkNs(k)));
      }
      ++gapEvents;
      gapFrames += n;
      longestGap = std::max(longestGap, n);
      gapped = true;
      k += n;
    }
    gapNotes += gapped ? 1 : 0;
  }
  std::map<std::size_t, int> quanta;
  for (const Block& b : rec.blocks) {
    captureDelay.push_back(static_cast<double>(b.arrivalNs - b.cycleNs) / 1e6);
    ++quanta[b.frames];
  }
  const auto quantum = std::max_element(quanta.begin(), quanta.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });

  std::printf("requests %d measured %zu missed %d mismatched %d early %d\n", requests, latency.size(), missed,
              mismatched, early);
  std::printf("latency_ms median %.2f p90 %.2f max %.2f\n", Percentile(latency, 0.5), Percentile(latency, 0.9),
              Percentile(latency, 1.0));
  std::printf("play_cost_ms median %.3f max %.3f\n", Percentile(playCost, 0.5), Percentile(playCost, 1.0));
  std::printf("render_to_sink_ms median %.2f p90 %.2f\n", Percentile(renderToSink, 0.5),
              Percentile(renderToSink, 0.9));
  std::printf("gaps notes %d events %d frames %zu longest %zu\n", gapNotes, gapEvents, gapFrames, longestGap);
  std::printf("capture_delay_ms median %.2f max %.2f drops %zu\n", Percentile(captureDelay, 0.5),
              Percentile(captureDelay, 1.0), rec.drops);
  std::printf("quantum %zu\n", quantum->first);
  return latency.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  tavlinor::KeepFreedMemoryForSounds();  // as the program does (shell/main.cpp)
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string which = argc > 2 ? argv[2] : "";
  const bool known = which == "ours" || which == "mixer" || which == "native" || which == "control";
  // Every player but SDL2_mixer fades the note in as the program's does.
  const bool fades = which != "mixer";
  if (known && mode == "play" && argc == 6) return Play(which, std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  if (mode == "hold" && which == "control" && argc == 5) return HoldOpen(std::atoi(argv[3]), std::atoi(argv[4]));
  if (known && mode == "analyze" && argc == 6) return Analyze(fades, argv[3], argv[4], std::atoi(argv[5]));
  std::fprintf(stderr,
               "usage: %s play ours|mixer|native|control PERIOD REQUESTS LOG\n"
               "       %s hold control PERIOD SECONDS\n"
               "       %s analyze ours|mixer|native|control LOG RECORDING LAG\n",
               argv[0], argv[0], argv[0]);
  return 2;
}
