// A thin wrapper of vorbisfile: one open Ogg Vorbis stream, decoded to
// little-endian 16-bit signed PCM.
//
// Threads: not thread-safe; one decoder is used by one thread at a time
// (the owner guards it when a streaming thread and the game thread share
// it). The path is opened as given: callers map script paths first.
#pragma once

#include <memory>

namespace platform::audio {

class OggDecoder {
 public:
  // Largest request of one read call.
  static constexpr int MAX_READ = 4096;
  // read(): a hole in the data; reading may go on.
  static constexpr long HOLE = -3;

  OggDecoder();
  ~OggDecoder();  // closes the stream when open
  OggDecoder(const OggDecoder&) = delete;
  OggDecoder& operator=(const OggDecoder&) = delete;

  // ov_fopen: 0 on success, vorbisfile's negative code otherwise (the
  // decoder then stays closed). Only a regular file is opened (a FIFO or
  // a device fails at once). Fails on an open decoder.
  int open(const char* path);
  bool isOpen() const;

  // ov_info of the current bitstream; 0 when closed.
  int channels() const;
  long rate() const;

  // ov_read into dst, at most min(bytes, MAX_READ) bytes: the count read,
  // 0 at the end of the data, HOLE or another negative code. Whole frames.
  long read(void* dst, int bytes);

  // ov_time_seek: 0 on success, negative on failure.
  int seekTime(double seconds);

  // ov_clear; the decoder can be opened again.
  void clear();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace platform::audio
