// How the benchmark's own PipeWire streams connect: sink_recorder's
// capture and reference streams, and sink_latency's control.
#pragma once

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <cstdint>

// Connects `stream` in `direction` for mono 32-bit float at `rate`, with
// its process callback on the graph's real-time thread. pw_stream_connect's
// result.
inline int ConnectMonoFloat(pw_stream* stream, spa_direction direction, std::uint32_t rate) {
  std::uint8_t podBuffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = rate;
  info.channels = 1;
  info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  return pw_stream_connect(stream, direction, PW_ID_ANY,
                           static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                        PW_STREAM_FLAG_RT_PROCESS),
                           params, 1);
}
