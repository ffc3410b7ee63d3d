#pragma once
// How much sound the web process's audio sinks hold. GStreamer's default (a
// 200 ms buffer written in 10 ms segments) wakes the sink, the threads that
// feed it and the sound server a hundred times a second while music plays;
// a player needs no such latency. Pause, seek and volume stay immediate: the
// sink corks and flushes its stream, and its volume is the stream's own on
// the server.
namespace platform {

inline constexpr long kAudioOutputBufferMicroseconds = 500'000;
inline constexpr long kAudioOutputSegmentMicroseconds = 50'000;

// From now on, every audio sink added to a bin in this process (at any depth,
// before it starts) takes the sizes above. Once per process, after gst_init.
void bufferAudioOutputGenerously();

}  // namespace platform
