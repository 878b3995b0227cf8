#include "platform/audio/OggDecoder.h"

// The static callback tables in vorbisfile.h are unused here and would warn.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>

#include "platform/files/RegularFile.h"

namespace platform::audio {

static_assert(OggDecoder::HOLE == OV_HOLE);

struct OggDecoder::State {
  OggVorbis_File file{};
  bool open = false;
  int section = 0;
};

OggDecoder::OggDecoder() : m_state(std::make_unique<State>()) {}

OggDecoder::~OggDecoder() { clear(); }

int OggDecoder::open(const char* path) {
  if (!path) return OV_EFAULT;
  if (m_state->open) return OV_EINVAL;
  // What ov_fopen does, with a file that is only ever a regular one.
  std::FILE* f = files::OpenRegularStream(path, "rb");
  if (!f) return OV_EREAD;
  int r = ov_open(f, &m_state->file, nullptr, 0);
  // On success the decoder owns the file; ov_clear closes it.
  if (r != 0) std::fclose(f);
  m_state->open = r == 0;
  m_state->section = 0;
  return r;
}

bool OggDecoder::isOpen() const { return m_state->open; }

int OggDecoder::channels() const {
  if (!m_state->open) return 0;
  vorbis_info* info = ov_info(&m_state->file, -1);
  return info ? info->channels : 0;
}

long OggDecoder::rate() const {
  if (!m_state->open) return 0;
  vorbis_info* info = ov_info(&m_state->file, -1);
  return info ? info->rate : 0;
}

long OggDecoder::read(void* dst, int bytes) {
  if (!m_state->open) return OV_EINVAL;
  if (!dst || bytes <= 0) return OV_EINVAL;
  // Little-endian, 16-bit, signed.
  return ov_read(&m_state->file, static_cast<char*>(dst), std::min(bytes, MAX_READ), 0, 2, 1,
                 &m_state->section);
}

int OggDecoder::seekTime(double seconds) {
  if (!m_state->open || !(seconds >= 0)) return OV_EINVAL;
  return ov_time_seek(&m_state->file, seconds);
}

void OggDecoder::clear() {
  if (!m_state->open) return;
  ov_clear(&m_state->file);
  m_state->open = false;
}

}  // namespace platform::audio
