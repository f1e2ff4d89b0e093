#include "pipewire_output.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>

namespace tavlinor {

namespace {

// libpipewire's global set-up, once for the process (it is never undone:
// it holds only the plugin registry, which lives as long as the process).
void InitPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

std::string ErrorText(int error) { return std::strerror(error < 0 ? -error : error); }

}  // namespace

// Created by Open and destroyed by Close, so that every Open starts from
// nothing. Fields written before the loop thread starts are read-only
// afterwards; state and error are the loop thread's, under the loop lock.
struct PipeWireOutput::Connection {
  Connection(RenderFunction r, void* c, std::uint32_t p, std::atomic<bool>& f)
      : render(r), renderContext(c), periodFrames(p), failed(f) {}

  const RenderFunction render;
  void* const renderContext;
  const std::uint32_t periodFrames;
  std::atomic<bool>& failed;

  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook coreListener{};
  spa_hook streamListener{};

  pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;  // under the loop lock
  std::string error;                                    // under the loop lock

  // PipeWire's data thread, once per graph cycle, real-time (the stream is
  // connected with PW_STREAM_FLAG_RT_PROCESS): fills the buffer the sink
  // takes in this very cycle. Takes no lock, allocates nothing, logs
  // nothing; only the render function runs besides libpipewire's own
  // buffer hand-over.
  static void OnProcess(void* data) {
    auto* c = static_cast<Connection*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(c->stream);
    if (b == nullptr) return;  // none free: the server is late, not us
    spa_data& d = b->buffer->datas[0];
    if (d.data == nullptr || d.chunk == nullptr) {
      pw_stream_queue_buffer(c->stream, b);
      return;
    }
    constexpr std::uint32_t Stride = sizeof(float) * OutputFormat.channels;
    // What this cycle asks for (another client may have made the quantum
    // smaller than ours), never more than the buffer holds.
    const std::uint64_t wanted = b->requested != 0 ? b->requested : c->periodFrames;
    const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, d.maxsize / Stride));
    c->render(c->renderContext, std::span<float>(static_cast<float*>(d.data), frames * OutputFormat.channels));
    d.chunk->offset = 0;
    d.chunk->stride = Stride;
    d.chunk->size = frames * Stride;
    pw_stream_queue_buffer(c->stream, b);
  }

  // The loop thread, with the loop lock held.
  static void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* c = static_cast<Connection*>(data);
    c->state = state;
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
      if (error != nullptr && c->error.empty()) c->error = error;
      c->failed.store(true, std::memory_order_release);
    }
    pw_thread_loop_signal(c->loop, false);
  }

  // The loop thread, with the loop lock held. An error on the core object
  // itself ends the connection: EPIPE when the server hung up.
  static void OnCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
    auto* c = static_cast<Connection*>(data);
    if (id != PW_ID_CORE) return;  // about one object: the stream reports its own
    if (c->error.empty()) c->error = message != nullptr ? message : ErrorText(res);
    if (res == -EPIPE) c->failed.store(true, std::memory_order_release);
    pw_thread_loop_signal(c->loop, false);
  }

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
    e.error = OnCoreError;
    return e;
  }();

  // Connects and starts the stream; false with the reason in `why`.
  // Whatever it made is torn down by TearDown, also on failure.
  bool Start(std::string& why);
  void TearDown();
};

bool PipeWireOutput::Connection::Start(std::string& why) {
  loop = pw_thread_loop_new("tavlinor-pipewire", nullptr);  // the name tests look for
  if (loop == nullptr) {
    why = "cannot make PipeWire's loop: " + ErrorText(errno);
    return false;
  }
  // client-rt.conf loads libpipewire-module-rt, which makes the data thread
  // (where OnProcess runs) real-time: SCHED_FIFO directly where the process
  // may, else through the realtime portal or RTKit; without either it runs
  // at normal priority and still plays.
  context = pw_context_new(pw_thread_loop_get_loop(loop),
                           pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  if (context == nullptr) {
    why = "cannot make a PipeWire context: " + ErrorText(errno);
    return false;
  }
  if (const int res = pw_thread_loop_start(loop); res != 0) {
    why = "cannot start PipeWire's loop: " + ErrorText(res);
    return false;
  }
  pw_thread_loop_lock(loop);
  struct Unlock {
    pw_thread_loop* loop;
    ~Unlock() { pw_thread_loop_unlock(loop); }
  } unlock{loop};

  // NULL at once when no server listens (EHOSTDOWN: no socket).
  core = pw_context_connect(context, nullptr, 0);
  if (core == nullptr) {
    why = "no PipeWire server: " + ErrorText(errno);
    return false;
  }
  pw_core_add_listener(core, &coreListener, &CoreEvents, this);

  const std::string latency = std::to_string(periodFrames) + "/" + std::to_string(OutputFormat.frequency);
  // The role: the instrument is music the user plays, and a desktop's
  // policies (volume per role, lowering music under a call) should treat it
  // as they treat other music.
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
      PW_KEY_NODE_LATENCY, latency.c_str(), PW_KEY_NODE_NAME, "tavlinor", PW_KEY_APP_NAME, "Tavlinor",
      PW_KEY_APP_ID, TAVLINOR_APP_ID, PW_KEY_APP_ICON_NAME, TAVLINOR_APP_ID, nullptr);
  stream = pw_stream_new(core, "Tavlinor", props);  // takes props, also on failure
  if (stream == nullptr) {
    why = "cannot make a PipeWire stream: " + ErrorText(errno);
    return false;
  }
  pw_stream_add_listener(stream, &streamListener, &StreamEvents, this);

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
  if (const int res = pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1); res < 0) {
    why = "cannot connect a PipeWire stream: " + ErrorText(res);
    return false;
  }

  // The server has taken the stream once it is PAUSED (made, not yet
  // linked: a server with no sink yet keeps it there) or STREAMING.
  timespec deadline{};
  pw_thread_loop_get_time(loop, &deadline, std::int64_t{OpenTimeoutMs} * SPA_NSEC_PER_MSEC);
  while (state != PW_STREAM_STATE_PAUSED && state != PW_STREAM_STATE_STREAMING) {
    if (failed.load(std::memory_order_acquire) || !error.empty()) {
      why = "the PipeWire server refused the stream: " + (error.empty() ? std::string("no reason given") : error);
      return false;
    }
    if (pw_thread_loop_timed_wait_full(loop, &deadline) == -ETIMEDOUT) {
      why = "the PipeWire server did not take the stream within " + std::to_string(OpenTimeoutMs) + " ms";
      return false;
    }
  }
  return true;
}

void PipeWireOutput::Connection::TearDown() {
  if (loop == nullptr) return;
  if (stream != nullptr) {
    pw_thread_loop_lock(loop);
    pw_stream_disconnect(stream);
    pw_thread_loop_unlock(loop);
  }
  // Stopped without the lock (it joins the loop thread); from here on only
  // this thread touches these objects.
  pw_thread_loop_stop(loop);
  if (stream != nullptr) pw_stream_destroy(stream);  // waits for the data thread to let go of it
  if (core != nullptr) pw_core_disconnect(core);
  if (context != nullptr) pw_context_destroy(context);
  pw_thread_loop_destroy(loop);
  stream = nullptr;
  core = nullptr;
  context = nullptr;
  loop = nullptr;
}

PipeWireOutput::PipeWireOutput() = default;

PipeWireOutput::~PipeWireOutput() { Close(); }

bool PipeWireOutput::Open(int periodFrames, RenderFunction render, void* context, std::string& why) {
  if (connection_ != nullptr) return true;
  InitPipeWire();
  failed_.store(false, std::memory_order_release);
  auto c = std::make_unique<Connection>(render, context, static_cast<std::uint32_t>(std::max(periodFrames, 1)),
                                        failed_);
  if (!c->Start(why)) {
    c->TearDown();
    failed_.store(false, std::memory_order_release);
    return false;
  }
  connection_ = std::move(c);
  return true;
}

void PipeWireOutput::Close() {
  if (connection_ == nullptr) return;
  connection_->TearDown();
  connection_.reset();
  failed_.store(false, std::memory_order_release);
}

bool PipeWireOutput::Failed() const { return failed_.load(std::memory_order_acquire); }

void PipeWireOutput::SetActive(bool active) {
  if (connection_ == nullptr) return;
  pw_thread_loop_lock(connection_->loop);
  pw_stream_set_active(connection_->stream, active);
  pw_thread_loop_unlock(connection_->loop);
}

std::string PipeWireOutput::Name() const { return "pipewire (native)"; }

}  // namespace tavlinor
