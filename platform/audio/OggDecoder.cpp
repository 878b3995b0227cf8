#include "platform/audio/OggDecoder.h"

// The static callback tables in vorbisfile.h are unused here and would warn.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <set>

#include "platform/files/RegularFile.h"

namespace platform::audio {

static_assert(OggDecoder::HOLE == OV_HOLE);

namespace {

// The file under vorbisfile, as its callbacks see it. Its size is taken
// once: no offset vorbisfile computes from damaged granule positions can
// seek outside it.
struct Source {
  int fd = -1;
  long long size = 0;
  long long position = 0;
};

// vorbisfile's contract: the count of whole items read; 0 at the end with
// errno 0, and 0 with errno set on an error (its reader tests errno).
size_t sourceRead(void* dst, size_t size, size_t count, void* data) {
  auto* s = static_cast<Source*>(data);
  errno = 0;
  if (!dst || size == 0 || count == 0) return 0;
  const long long left = std::max(0LL, s->size - s->position);
  const size_t most = count > SIZE_MAX / size ? SIZE_MAX : count * size;
  size_t want = static_cast<size_t>(std::min<unsigned long long>(static_cast<unsigned long long>(left), most));
  want -= want % size;
  size_t done = 0;
  while (done < want) {
    const ssize_t n = ::pread(s->fd, static_cast<char*>(dst) + done, want - done, s->position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;  // errno tells vorbisfile it was an error
    if (n == 0) break;    // the file shrank
    done += static_cast<size_t>(n);
  }
  errno = 0;
  s->position += static_cast<long long>(done);
  return done / size;
}

// 0 on success, -1 for a place outside the file (left where it was).
int sourceSeek(void* data, ogg_int64_t offset, int whence) {
  auto* s = static_cast<Source*>(data);
  long long base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = s->position; break;
    case SEEK_END: base = s->size; break;
    default: return -1;
  }
  if (offset < -base || offset > s->size - base) return -1;
  s->position = base + offset;
  return 0;
}

long sourceTell(void* data) { return static_cast<long>(static_cast<Source*>(data)->position); }

int sourceClose(void* data) {
  auto* s = static_cast<Source*>(data);
  if (s->fd >= 0) ::close(s->fd);
  delete s;
  return 0;
}

constexpr ov_callbacks kCallbacks = {sourceRead, sourceSeek, sourceClose, sourceTell};

// One logical stream of the chain, as the page check follows it.
struct Link {
  bool open = false;    // a bos page began it and no eos page ended it yet
  int serial = 0;
  long nextPage = 0;    // the sequence number its next page must carry
  bool inPacket = false;  // its last page ended inside a packet
  ogg_int64_t granule = 0;  // the largest granule position so far
  std::set<int> earlier;  // serial numbers of the streams before
};

// vorbisfile reads every chained stream's headers when it opens a file,
// and so does the set-up check: a file of thousands of tiny streams would
// hold the game thread for long. No music is chained so often.
constexpr size_t MAX_LINKS = 1024;

// True when the page may come next. See the header: one stream at a time,
// each with a serial number of its own, begun by a bos page and ended by
// an eos page, pages numbered 0, 1, 2, ..., a continued page exactly after
// one that ended inside a packet, granule positions never going back; and
// no more than MAX_LINKS streams.
bool isNextPage(Link& link, const ogg_page& page) {
  const unsigned char flags = page.header[5];
  if (ogg_page_version(&page) != 0 || (flags & ~0x07) != 0) return false;
  if (ogg_page_bos(&page)) {
    const int serial = ogg_page_serialno(&page);
    if (link.open || ogg_page_continued(&page) || ogg_page_pageno(&page) != 0 ||
        link.earlier.size() >= MAX_LINKS || !link.earlier.insert(serial).second)
      return false;
    link.open = true;
    link.serial = serial;
    link.nextPage = 0;
    link.inPacket = false;
    link.granule = 0;
  } else if (!link.open || ogg_page_serialno(&page) != link.serial) {
    return false;
  }
  if (ogg_page_pageno(&page) != link.nextPage || (ogg_page_continued(&page) != 0) != link.inPacket)
    return false;
  const ogg_int64_t granule = ogg_page_granulepos(&page);
  if (granule != -1) {
    if (granule < link.granule) return false;
    link.granule = granule;
  }
  ++link.nextPage;
  const int segments = page.header[26];
  link.inPacket = segments > 0 ? page.header[26 + segments] == 255 : link.inPacket;
  if (ogg_page_eos(&page)) link.open = false;
  return true;
}

// Reads the whole file through libogg's page finder: true when it is
// pages and nothing else, each checked by isNextPage. vorbisfile recovers
// from gaps, stray pages and foreign streams by searching and bisecting,
// and that recovery is where damaged files break it (a page whose body
// does not match its segment table reaches libogg, which then moves
// memory by a negative size); a file that needs none of it never goes
// there.
bool hasSoundPages(Source& source) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  Link link;
  long long offset = 0;
  bool ok = true;
  while (ok) {
    ogg_page page;
    const long found = ogg_sync_pageseek(&sync, &page);
    if (found > 0) {
      ok = isNextPage(link, page);
      continue;
    }
    if (found < 0) {
      ok = false;  // bytes that are no page
      break;
    }
    const long long left = source.size - offset;
    if (left <= 0) break;
    const long chunk = static_cast<long>(std::min<long long>(left, 65536));
    char* buffer = ogg_sync_buffer(&sync, chunk);
    const ssize_t n = buffer ? ::pread(source.fd, buffer, static_cast<size_t>(chunk), offset) : -1;
    if (n <= 0 || ogg_sync_wrote(&sync, n) != 0) {
      ok = false;
      break;
    }
    offset += n;
  }
  // Whatever libogg still holds is a page cut short.
  ok = ok && sync.fill == sync.returned && link.nextPage > 0;
  ogg_sync_clear(&sync);
  return ok;
}

}  // namespace

struct OggDecoder::State {
  OggVorbis_File file{};
  bool open = false;
  int section = 0;
  int broken = 0;  // the first error other than a hole; 0 while healthy
};

OggDecoder::OggDecoder() : m_state(std::make_unique<State>()) {}

OggDecoder::~OggDecoder() { clear(); }

int OggDecoder::open(const char* path) {
  if (!path) return OV_EFAULT;
  if (m_state->open) return OV_EINVAL;
  // Only ever a regular file: a FIFO or a device fails at once.
  const int fd = files::OpenRegular(path, O_RDONLY);
  if (fd < 0) return OV_EREAD;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return OV_EREAD;
  }
  auto* source = new Source{fd, static_cast<long long>(st.st_size), 0};
  if (!hasSoundPages(*source)) {
    sourceClose(source);
    return OV_ENOTVORBIS;
  }
  OggVorbis_File& vf = m_state->file;
  const int r = ov_open_callbacks(source, &vf, nullptr, 0, kCallbacks);
  if (r != 0) {
    // A failed open leaves the source to its caller.
    sourceClose(source);
    return r;
  }
  m_state->open = true;
  m_state->section = 0;
  m_state->broken = 0;

  // Every chained stream's decoder is set up here, once (see the header):
  // a read at each one's first sample does it. Then back to the start.
  char scratch[MAX_READ];
  ogg_int64_t first = 0;
  int failed = 0;
  const long links = ov_streams(&vf);
  for (long link = 0; link < links && !failed; ++link) {
    if (ov_pcm_seek(&vf, first) != 0) {
      failed = OV_EBADLINK;
      break;
    }
    // The seek may stop at the end of the stream before: read on until
    // this one's samples come (or none do).
    long got;
    do got = ov_read(&vf, scratch, sizeof scratch, 0, 2, 1, &m_state->section);
    while (got == OV_HOLE || (got > 0 && m_state->section < link));
    if (got < 0) failed = static_cast<int>(got);
    const ogg_int64_t samples = ov_pcm_total(&vf, static_cast<int>(link));
    if (samples < 0 || samples > INT64_MAX - first) failed = OV_EBADLINK;
    else first += samples;
  }
  if (!failed && ov_pcm_seek(&vf, 0) != 0) failed = OV_EBADLINK;
  if (failed) {
    clear();
    return failed;
  }
  return 0;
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
  if (m_state->broken) return m_state->broken;
  // Little-endian, 16-bit, signed.
  const long got = ov_read(&m_state->file, static_cast<char*>(dst), std::min(bytes, MAX_READ), 0, 2, 1,
                           &m_state->section);
  if (got < 0 && got != OV_HOLE) m_state->broken = static_cast<int>(got);
  return got;
}

int OggDecoder::seekTime(double seconds) {
  if (!m_state->open || !(seconds >= 0)) return OV_EINVAL;
  if (m_state->broken) return m_state->broken;
  const int r = ov_time_seek(&m_state->file, seconds);
  // A seek past the end fails cleanly and leaves the decoder as it was;
  // any other failure may leave it half set up.
  if (r != 0 && r != OV_EINVAL) m_state->broken = r;
  return r;
}

void OggDecoder::clear() {
  if (!m_state->open) return;
  ov_clear(&m_state->file);
  m_state->open = false;
  m_state->broken = 0;
}

}  // namespace platform::audio
