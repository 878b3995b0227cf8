// A thin wrapper of vorbisfile: one open Ogg Vorbis stream, decoded to
// little-endian 16-bit signed PCM.
//
// Damaged files (a few bytes changed, page checksums still right) break
// vorbisfile in three ways, and open() refuses them all:
// - Setting a stream's decoder up can fail half-way; libvorbis keeps the
//   half-built tables and a second attempt decodes with them (a division
//   by zero). open() sets every chained stream's decoder up once and fails
//   when any cannot be; after the first error other than a hole the
//   decoder is broken: read() and seekTime() answer with that error without
//   calling vorbisfile again, until clear().
// - Its recovery from stray pages and interleaved streams can hand libogg
//   a page whose body does not match its segment table (memory then moves
//   by a negative size). open() reads the file's pages in order and takes
//   only one logical stream at a time, each with a serial number of its
//   own (as the Ogg format asks), begun by a bos page and ended by an eos
//   page (the last may stop without one), its page numbers growing, a
//   continued page exactly after one that ended inside a packet, granule
//   positions never going back, at most 1024 streams, and no page hidden
//   inside another.
// - Its open leaks memory when a later chained stream's headers do not
//   read: open() reads every stream's three headers first and fails on
//   any that do not.
// A chain whose streams differ in channels or rate plays every stream as
// it sounds: read() gives the first stream's format throughout, and
// converts the others to it (PcmConverter); a stream of the first one's
// format comes byte for byte as vorbisfile gives it. open() refuses a
// chain with a stream it could not convert (a rate the sound layer does
// not play, or more samples a second than stereo at the highest rate it
// plays: a refill then costs no more than one of such a stream). A seek
// counts each stream's seconds at its own rate, as vorbisfile does.
// What vorbisfile itself passes over plays: bytes that are no page (before
// the first page, between pages, after the last, a last page cut short)
// are left out of what it is given, and lost pages (a step in the page
// numbers) are holes that read() reports and the caller passes over.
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

  // Opens a file, only when it is a regular one (a FIFO or a device fails
  // at once), and reads it through our own callbacks: 0 on success, a
  // negative vorbisfile code otherwise (the decoder then stays closed).
  // Fails on an open decoder, and on a stream whose decoder cannot be set
  // up or that cannot be put back at its start.
  int open(const char* path);
  bool isOpen() const;

  // The format read() gives (the first stream's); 0 when closed.
  int channels() const;
  long rate() const;

  // ov_read into dst, at most min(bytes, MAX_READ) bytes: the count read,
  // 0 at the end of the data, HOLE or another negative code. Whole frames.
  long read(void* dst, int bytes);

  // ov_time_seek: 0 on success, negative on failure. Conversion starts
  // afresh from there.
  int seekTime(double seconds);

  // ov_clear; the decoder can be opened again.
  void clear();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace platform::audio
