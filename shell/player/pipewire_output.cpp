#include "pipewire_output.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <tuple>
#include <utility>

namespace tavlinor {

namespace {

std::string ErrorText(int error) { return std::strerror(error < 0 ? -error : error); }

// libpipewire's global set-up, once for the process (it is never undone: it
// holds only the plugin registry, which lives as long as the process).
// libpipewire writes its own warnings and errors to standard error (or the
// journal); in a normal session the program says in its own words what went
// wrong, so the library is silenced, unless the user asks for its messages
// with PIPEWIRE_DEBUG, which then sets the level as always.
void InitPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] {
    pw_init(nullptr, nullptr);
    if (std::getenv("PIPEWIRE_DEBUG") == nullptr) pw_log_set_level(SPA_LOG_LEVEL_NONE);
  });
}

// Holds the client's loop lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~LoopLock() { pw_thread_loop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pw_thread_loop* loop_;
};

// Where libpipewire would look for the server's socket, by this process's
// environment (ServerSocketPaths).
std::optional<std::vector<std::string>> SocketPaths() {
  ServerLookup lookup;
  lookup.remote = std::getenv("PIPEWIRE_REMOTE");
  lookup.pipewireRuntimeDir = std::getenv("PIPEWIRE_RUNTIME_DIR");
  lookup.xdgRuntimeDir = std::getenv("XDG_RUNTIME_DIR");
  lookup.userProfile = std::getenv("USERPROFILE");
  return ServerSocketPaths(lookup);
}

timespec Duration(std::chrono::nanoseconds d) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(d.count() / SPA_NSEC_PER_SEC);
  t.tv_nsec = static_cast<long>(d.count() % SPA_NSEC_PER_SEC);
  return t;
}

}  // namespace

const char* ClientConfigFor(std::string_view version) {
  // "major.minor.micro", each a decimal number; anything may follow micro.
  int parts[3] = {};
  const char* p = version.data();
  const char* const end = version.data() + version.size();
  for (int i = 0; i < 3; ++i) {
    const auto [next, error] = std::from_chars(p, end, parts[i]);
    if (error != std::errc() || (i < 2 && (next == end || *next != '.'))) return "client-rt.conf";
    p = i < 2 ? next + 1 : next;
  }
  return std::tie(parts[0], parts[1], parts[2]) >= std::make_tuple(1, 3, 81) ? "client.conf" : "client-rt.conf";
}

std::optional<std::vector<std::string>> ServerSocketPaths(const ServerLookup& lookup) {
  // As libpipewire's native protocol finds its socket (local-socket.c).
  std::string_view name = lookup.remote != nullptr ? lookup.remote : "";
  if (name.empty()) name = PW_DEFAULT_REMOTE;  // "pipewire-0"
  if (name.front() == '@' || name.front() == '[') return std::nullopt;
  if (name.front() == '/') return std::vector<std::string>{std::string(name)};
  std::vector<std::string> paths;
  const char* runtimeDir = lookup.pipewireRuntimeDir;
  if (runtimeDir == nullptr) runtimeDir = lookup.xdgRuntimeDir;
  if (runtimeDir == nullptr) runtimeDir = lookup.userProfile;
  if (runtimeDir != nullptr) paths.push_back(std::string(runtimeDir) + "/" + std::string(name));
  paths.push_back(std::string(lookup.systemDir) + "/" + std::string(name));
  return paths;
}

std::uint32_t FillBuffer(spa_buffer* buffer, std::uint64_t requested, std::uint32_t periodFrames,
                         RenderFunction render, void* context) {
  if (buffer == nullptr || buffer->n_datas == 0 || buffer->datas == nullptr) return 0;
  spa_data& d = buffer->datas[0];
  constexpr std::uint32_t Stride = sizeof(float) * OutputFormat.channels;
  std::uint32_t frames = 0;
  if (d.data != nullptr) {
    // What this cycle asks for (another client may have made the quantum
    // smaller than ours), never more than the buffer holds.
    const std::uint64_t wanted = requested != 0 ? requested : periodFrames;
    frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, d.maxsize / Stride));
    if (frames != 0) render(context, std::span<float>(static_cast<float*>(d.data), frames * OutputFormat.channels));
  }
  if (d.chunk != nullptr) {
    d.chunk->offset = 0;
    d.chunk->stride = Stride;
    d.chunk->size = frames * Stride;
  }
  return frames;
}

// The loop thread and the context: made by the first Open that finds a
// server, kept until the output is destroyed. Written on the monitor thread
// before the loop thread starts; read-only afterwards.
struct PipeWireOutput::Client {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;

  ~Client() {
    if (loop != nullptr) pw_thread_loop_stop(loop);  // without the lock: it joins the loop thread
    if (context != nullptr) pw_context_destroy(context);
    if (loop != nullptr) pw_thread_loop_destroy(loop);
  }
};

// One connection to the server and its stream: made by Open, ended by
// Close, so that every Open connects afresh. Fields written before the
// listeners are added are read-only afterwards; the rest is the loop
// thread's, under the loop lock, but for `cycles` (the data thread's).
struct PipeWireOutput::Connection final : LivenessWatch::Effects {
  Connection(pw_thread_loop* l, RenderFunction r, void* c, std::uint32_t p, std::atomic<bool>& f,
             std::atomic<bool>& u)
      : loop(l), render(r), renderContext(c), periodFrames(p), failed(f), unanswered(u), watch(*this) {}

  pw_thread_loop* const loop;
  const RenderFunction render;
  void* const renderContext;
  const std::uint32_t periodFrames;
  std::atomic<bool>& failed;
  std::atomic<bool>& unanswered;
  NoticeFunction notice = nullptr;
  void* noticeContext = nullptr;

  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_source* timer = nullptr;
  spa_hook coreListener{};
  spa_hook streamListener{};
  pw_registry* registry = nullptr;
  spa_hook registryListener{};

  // A node that the stream's links lead into (its sink), watched for a
  // suspend (see OnSinkInfo). Freed by End or when its last link goes.
  struct Sink {
    Connection* connection = nullptr;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    bool told = false;              // its first info has come
    bool suspendedUnderUs = false;  // suspended while the stream was active
  };
  std::map<std::uint32_t, std::uint32_t> links;             // link id -> the sink it leads into
  std::map<std::uint32_t, std::unique_ptr<Sink>> sinks;     // by node id
  std::atomic<int>* rearms = nullptr;                       // PipeWireOutput::Rearms's count

  pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
  std::string error;
  bool opened = false;     // Open has returned true: a loss is now told
  bool active = false;     // the stream is active (SetActive)
  // The round trip asked for at the stream's last activation, until it is
  // answered (-1 then): what the server told before the answer, it did
  // before it took the activation.
  int activationSync = -1;
  LivenessWatch watch;     // runs while active and not lost
  std::atomic<std::uint64_t> cycles{0};  // graph cycles, bumped by the data thread

  // PipeWire's data thread, once per graph cycle, real-time (the stream is
  // connected with PW_STREAM_FLAG_RT_PROCESS): fills the buffer the sink
  // takes in this very cycle. Takes no lock, allocates nothing, logs
  // nothing; only the render function runs besides libpipewire's own
  // buffer hand-over.
  static void OnProcess(void* data) {
    auto* c = static_cast<Connection*>(data);
    c->cycles.fetch_add(1, std::memory_order_relaxed);
    pw_buffer* b = pw_stream_dequeue_buffer(c->stream);
    if (b == nullptr) return;  // none free: the server is late, not us
    FillBuffer(b->buffer, b->requested, c->periodFrames, c->render, c->renderContext);
    pw_stream_queue_buffer(c->stream, b);
  }

  // The loop thread, with the loop lock held: the stream is gone. Says so
  // once, and stops the liveness check. (The events that may end an Open's
  // wait for the stream wake it themselves, whatever they were.)
  void Lost(const char* why) {
    if (error.empty() && why != nullptr) error = why;
    watch.Stop();
    const bool already = failed.exchange(true, std::memory_order_acq_rel);
    if (!already && opened && notice != nullptr) notice(noticeContext);
  }

  // The liveness check's effects (LivenessWatch::Effects), on the loop
  // thread or, under the loop lock, the monitor thread.
  void Arm(std::chrono::milliseconds after) override {
    if (timer == nullptr) return;
    timespec value = Duration(after);
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, after.count() != 0 ? &value : nullptr, nullptr,
                         false);
  }
  int Ask() override { return pw_core_sync(core, PW_ID_CORE, 0); }
  void GiveUp() override {
    unanswered.store(true, std::memory_order_release);  // before `failed`, which Lost sets
    Lost("the PipeWire server stopped answering");
  }

  // The monitor thread, under the loop lock: the stream made active or
  // inactive; starts or stops the liveness check.
  void Watch(bool on) {
    active = on;
    activationSync = on ? pw_core_sync(core, PW_ID_CORE, 0) : -1;
    if (on && !failed.load(std::memory_order_relaxed)) {
      watch.Start(cycles.load(std::memory_order_relaxed));
    } else {
      watch.Stop();
    }
  }

  // The loop thread, with the loop lock held: the liveness check's timer.
  static void OnTimer(void* data, std::uint64_t) {
    auto* c = static_cast<Connection*>(data);
    c->watch.Timer(c->cycles.load(std::memory_order_relaxed));
  }

  // The loop thread, with the loop lock held: the server answered a round
  // trip (the liveness check's, or another).
  static void OnCoreDone(void* data, std::uint32_t id, int seq) {
    auto* c = static_cast<Connection*>(data);
    if (id != PW_ID_CORE) return;
    if (seq == c->activationSync) c->activationSync = -1;
    c->watch.Answered(seq);
  }

  // The loop thread, with the loop lock held. ERROR, or UNCONNECTED (the
  // server hung up, or removed the stream's node), ends the stream.
  static void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* c = static_cast<Connection*>(data);
    c->state = state;
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
      c->Lost(error != nullptr ? error : "the stream ended");
    }
    pw_thread_loop_signal(c->loop, false);  // an Open waiting for the stream: taken or refused
  }

  // The loop thread, with the loop lock held. An error on the core object
  // itself: EPIPE when the server hung up, which ends the connection.
  static void OnCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
    auto* c = static_cast<Connection*>(data);
    if (id != PW_ID_CORE) return;  // about one object: the stream reports its own
    if (res == -EPIPE) {
      c->Lost(message != nullptr ? message : "the server hung up");
    } else if (c->error.empty()) {
      c->error = message != nullptr ? message : ErrorText(res);
    }
    pw_thread_loop_signal(c->loop, false);  // an Open waiting for the stream: refused
  }

  // The loop thread, with the loop lock held: a sink the stream plays into
  // told its state. A sink suspended under the running stream (pactl
  // suspend-sink, a desktop's own power saving) and resumed leaves the
  // stream's links half re-made on PipeWire 0.3.65: one of the two channels
  // stays unlinked, so the sink plays the stream on one side only, at half
  // its level, until the stream is deactivated and activated again; the
  // stream itself hears nothing of it. So, once such a sink runs again, the
  // stream is re-armed: inactive and at once active again, which costs a
  // cycle or two of sound at the resume and nothing while no sink suspends.
  // A sink that suspends while the stream is inactive (the player sleeps,
  // and the session manager suspends the idle sink) is none of this: the
  // stream's own activation links it afresh; so is a suspend the server
  // told of before it took the stream's latest activation, however late
  // the news reaches this thread.
  static void OnSinkInfo(void* data, const pw_node_info* info) {
    auto* sink = static_cast<Sink*>(data);
    Connection& c = *sink->connection;
    if (!(info->change_mask & PW_NODE_CHANGE_MASK_STATE)) return;
    // The first info is the state the sink was in when the stream linked
    // to it (a sink that was idle comes up suspended): no change of ours.
    if (!std::exchange(sink->told, true)) return;
    if (info->state == PW_NODE_STATE_SUSPENDED) {
      sink->suspendedUnderUs = c.active && c.activationSync == -1;
      return;
    }
    if (info->state != PW_NODE_STATE_RUNNING && info->state != PW_NODE_STATE_IDLE) return;
    if (!std::exchange(sink->suspendedUnderUs, false) || !c.active || c.stream == nullptr) return;
    pw_stream_set_active(c.stream, false);
    pw_stream_set_active(c.stream, true);
    c.rearms->fetch_add(1, std::memory_order_relaxed);
  }

  static constexpr pw_node_events SinkEvents = [] {
    pw_node_events e{};
    e.version = PW_VERSION_NODE_EVENTS;
    e.info = OnSinkInfo;
    return e;
  }();

  // The loop thread, with the loop lock held: an object of the server's. A
  // link out of the stream's node names the sink it plays into; that node
  // is watched (OnSinkInfo) for as long as a link leads into it.
  static void OnGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                       const spa_dict* props) {
    auto* c = static_cast<Connection*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0 || props == nullptr || c->stream == nullptr) return;
    const char* from = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
    const char* to = spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE);
    const std::uint32_t node = pw_stream_get_node_id(c->stream);
    if (from == nullptr || to == nullptr || node == SPA_ID_INVALID || std::strtoul(from, nullptr, 10) != node) return;
    const auto sinkId = static_cast<std::uint32_t>(std::strtoul(to, nullptr, 10));
    c->links[id] = sinkId;
    if (c->sinks.count(sinkId) != 0) return;
    auto sink = std::make_unique<Sink>();
    sink->connection = c;
    sink->proxy =
        static_cast<pw_proxy*>(pw_registry_bind(c->registry, sinkId, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (sink->proxy == nullptr) return;
    pw_proxy_add_object_listener(sink->proxy, &sink->listener, &SinkEvents, sink.get());
    c->sinks[sinkId] = std::move(sink);
  }

  // The loop thread, with the loop lock held: an object is gone; a sink
  // with no link of the stream's left is no longer watched.
  static void OnGlobalRemove(void* data, std::uint32_t id) {
    auto* c = static_cast<Connection*>(data);
    const auto link = c->links.find(id);
    if (link == c->links.end()) return;
    const std::uint32_t sinkId = link->second;
    c->links.erase(link);
    for (const auto& [other, into] : c->links) {
      if (into == sinkId) return;
    }
    c->Unwatch(sinkId);
  }

  void Unwatch(std::uint32_t sinkId) {
    const auto sink = sinks.find(sinkId);
    if (sink == sinks.end()) return;
    spa_hook_remove(&sink->second->listener);
    pw_proxy_destroy(sink->second->proxy);
    sinks.erase(sink);
  }

  static constexpr pw_registry_events RegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = OnGlobal;
    e.global_remove = OnGlobalRemove;
    return e;
  }();

  static constexpr pw_stream_events StreamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = OnStateChanged;
    e.process = OnProcess;
    return e;
  }();
  static constexpr pw_core_events CoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = OnCoreDone;
    e.error = OnCoreError;
    return e;
  }();

  // The monitor thread, under the loop lock: ends the stream and the
  // connection. No event reaches this connection afterwards: the listeners
  // go first (so our own disconnect is not taken for a loss), and the data
  // thread lets go of the stream before pw_stream_destroy returns.
  void End() {
    if (timer != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), timer);
    timer = nullptr;
    while (!sinks.empty()) Unwatch(sinks.begin()->first);
    links.clear();
    if (registry != nullptr) {
      spa_hook_remove(&registryListener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
      registry = nullptr;
    }
    if (stream != nullptr) {
      spa_hook_remove(&streamListener);
      pw_stream_destroy(stream);  // disconnects; waits for a render in progress
      stream = nullptr;
    }
    if (core != nullptr) {
      spa_hook_remove(&coreListener);
      pw_core_disconnect(core);  // sends nothing it waits for
      core = nullptr;
    }
  }
};

PipeWireOutput::PipeWireOutput() = default;

PipeWireOutput::~PipeWireOutput() {
  Close();
  client_.reset();
}

// Open's first step, once for the output's life: the loop thread and the
// context.
bool PipeWireOutput::MakeClient(std::string& why) {
  if (client_ != nullptr) return true;
  InitPipeWire();
  auto client = std::make_unique<Client>();
  client->loop = pw_thread_loop_new("tavlinor-pipewire", nullptr);  // the name tests look for
  if (client->loop == nullptr) {
    why = "cannot make PipeWire's loop: " + ErrorText(errno);
    return false;
  }
  // The configuration's real-time module makes the data thread (where the
  // stream renders) real-time: SCHED_FIFO directly where the process may,
  // else through the realtime portal or RTKit; without either it runs at
  // normal priority and still plays. Which file loads it depends on the
  // library's version (ClientConfigFor).
  const char* config = ClientConfigFor(pw_get_library_version());
  client->context =
      pw_context_new(pw_thread_loop_get_loop(client->loop), pw_properties_new(PW_KEY_CONFIG_NAME, config, nullptr), 0);
  if (client->context == nullptr) {
    // Typically libpipewire without the server's configuration files: a
    // desktop with another sound server. Tried again at the next Open;
    // that fails as early, before any module loads.
    why = std::string("cannot make a PipeWire context (") + config + "): " + ErrorText(errno);
    return false;
  }
  if (const int res = pw_thread_loop_start(client->loop); res != 0) {
    why = "cannot start PipeWire's loop: " + ErrorText(res);
    return false;
  }
  client_ = std::move(client);
  return true;
}

// Open's second step: a connection to the server. NULL at once when no
// server listens (EHOSTDOWN: no socket; ECONNREFUSED: a socket left behind).
bool PipeWireOutput::Connect(std::string& why) {
  LoopLock lock(client_->loop);
  Connection& c = *connection_;
  c.core = pw_context_connect(client_->context, nullptr, 0);
  if (c.core == nullptr) {
    why = "no PipeWire server: " + ErrorText(errno);
    return false;
  }
  pw_core_add_listener(c.core, &c.coreListener, &Connection::CoreEvents, &c);
  // The server's objects, for the links out of the stream and the sinks
  // they lead into (see OnSinkInfo).
  c.registry = pw_core_get_registry(c.core, PW_VERSION_REGISTRY, 0);
  if (c.registry == nullptr) {
    why = "cannot ask the PipeWire server for its objects: " + ErrorText(errno);
    return false;
  }
  pw_registry_add_listener(c.registry, &c.registryListener, &Connection::RegistryEvents, &c);
  return true;
}

// Open's third step: the stream, connected to the default sink.
bool PipeWireOutput::MakeStream(std::string& why) {
  LoopLock lock(client_->loop);
  Connection& c = *connection_;
  const std::string latency = std::to_string(c.periodFrames) + "/" + std::to_string(OutputFormat.frequency);
  // The role: the instrument is music the user plays, and a desktop's
  // policies (volume per role, lowering music under a call) should treat it
  // as they treat other music.
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
      PW_KEY_NODE_LATENCY, latency.c_str(), PW_KEY_NODE_NAME, "tavlinor", PW_KEY_APP_NAME, "Tavlinor",
      PW_KEY_APP_ID, TAVLINOR_APP_ID, PW_KEY_APP_ICON_NAME, TAVLINOR_APP_ID, nullptr);
  c.stream = pw_stream_new(c.core, "Tavlinor", props);  // takes props, also on failure
  if (c.stream == nullptr) {
    why = "cannot make a PipeWire stream: " + ErrorText(errno);
    return false;
  }
  pw_stream_add_listener(c.stream, &c.streamListener, &Connection::StreamEvents, &c);
  c.timer = pw_loop_add_timer(pw_thread_loop_get_loop(client_->loop), &Connection::OnTimer, &c);
  if (c.timer == nullptr) {
    why = "cannot make a PipeWire timer: " + ErrorText(errno);
    return false;
  }

  std::uint8_t podBuffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;  // native byte order, as the render function writes
  info.rate = OutputFormat.frequency;
  info.channels = OutputFormat.channels;
  info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
  if (const int res = pw_stream_connect(c.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1); res < 0) {
    why = "cannot connect a PipeWire stream: " + ErrorText(res);
    return false;
  }
  return true;
}

// Open's last step: waits until the server has taken the stream, which is
// once it is PAUSED (made, not yet linked: a server with no sink yet keeps
// it there) or STREAMING; then starts the liveness check.
bool PipeWireOutput::WaitForStream(std::string& why) {
  LoopLock lock(client_->loop);
  Connection& c = *connection_;
  timespec deadline{};
  pw_thread_loop_get_time(client_->loop, &deadline, std::int64_t{output_times::OpenTimeout.count()} * SPA_NSEC_PER_MSEC);
  while (c.state != PW_STREAM_STATE_PAUSED && c.state != PW_STREAM_STATE_STREAMING) {
    if (failed_.load(std::memory_order_acquire) || !c.error.empty()) {
      why = "the PipeWire server refused the stream: " + (c.error.empty() ? std::string("no reason given") : c.error);
      return false;
    }
    if (pw_thread_loop_timed_wait_full(client_->loop, &deadline) == -ETIMEDOUT) {
      why = "the PipeWire server did not take the stream within " + std::to_string(output_times::OpenTimeout.count()) + " ms";
      return false;
    }
  }
  c.opened = true;
  c.Watch(true);
  return true;
}

bool PipeWireOutput::Open(int periodFrames, RenderFunction render, void* context, std::string& why) {
  if (connection_ != nullptr) return true;
  if (!MayOpen()) {
    why = "no PipeWire server (no socket at " + SocketPaths()->front() + ")";
    return false;
  }
  if (!MakeClient(why)) return false;
  failed_.store(false, std::memory_order_release);
  unanswered_.store(false, std::memory_order_release);
  connection_ = std::make_unique<Connection>(client_->loop, render, context,
                                             static_cast<std::uint32_t>(std::max(periodFrames, 1)), failed_,
                                             unanswered_);
  connection_->notice = notice_;
  connection_->noticeContext = noticeContext_;
  connection_->rearms = &rearms_;
  if (Connect(why) && MakeStream(why) && WaitForStream(why)) return true;
  Close();
  return false;
}

void PipeWireOutput::Close() {
  if (connection_ == nullptr) return;
  {
    LoopLock lock(client_->loop);
    connection_->End();
  }
  connection_.reset();
  failed_.store(false, std::memory_order_release);
  unanswered_.store(false, std::memory_order_release);
}

bool PipeWireOutput::Failed() const { return failed_.load(std::memory_order_acquire); }

int PipeWireOutput::Rearms() const { return rearms_.load(std::memory_order_relaxed); }

bool PipeWireOutput::Unanswered() const {
  return failed_.load(std::memory_order_acquire) && unanswered_.load(std::memory_order_acquire);
}

void LivenessWatch::Start(std::uint64_t cycles) {
  running_ = true;
  pending_ = -1;
  Follow(check_.Start(cycles));
}

void LivenessWatch::Stop() {
  running_ = false;
  pending_ = -1;
  effects_.Arm(std::chrono::milliseconds::zero());
}

void LivenessWatch::Timer(std::uint64_t cycles) {
  if (running_) Follow(check_.Timer(cycles));
}

void LivenessWatch::Answered(int seq) {
  if (seq != pending_) return;  // none asked (also none while stopped), or an older one
  pending_ = -1;
  Follow(check_.Answered());
}

void LivenessWatch::Follow(LivenessCheck::Next next) {
  switch (next.step) {
    case LivenessCheck::Step::GiveUp:
      Stop();
      effects_.GiveUp();
      return;
    case LivenessCheck::Step::Ask:
      pending_ = effects_.Ask();
      break;
    case LivenessCheck::Step::Wait:
      break;
  }
  effects_.Arm(next.after);
}

LivenessCheck::Next LivenessCheck::Start(std::uint64_t cycles) {
  seen_ = cycles;
  asking_ = false;
  return {Step::Wait, output_times::CheckInterval};
}

LivenessCheck::Next LivenessCheck::Timer(std::uint64_t cycles) {
  if (asking_) return {Step::GiveUp, {}};
  if (cycles != std::exchange(seen_, cycles)) return {Step::Wait, output_times::CheckInterval};  // the graph runs
  asking_ = true;
  return {Step::Ask, output_times::RoundTripLimit};
}

LivenessCheck::Next LivenessCheck::Answered() {
  asking_ = false;
  return {Step::Wait, output_times::CheckInterval};
}

bool PipeWireOutput::MayOpen() const {
  const auto paths = SocketPaths();
  if (!paths) return true;
  return std::any_of(paths->begin(), paths->end(), [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  });
}

void PipeWireOutput::SetNotice(NoticeFunction notice, void* context) {
  notice_ = notice;
  noticeContext_ = context;
}

void PipeWireOutput::SetActive(bool active) {
  if (connection_ == nullptr) return;
  LoopLock lock(client_->loop);
  pw_stream_set_active(connection_->stream, active);
  connection_->Watch(active);
}

std::string PipeWireOutput::Name() const { return "pipewire (native)"; }

}  // namespace tavlinor
