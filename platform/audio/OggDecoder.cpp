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
#include <cstring>
#include <set>
#include <vector>

#include "platform/audio/PcmConverter.h"
#include "platform/audio/SoundTypes.h"
#include "platform/files/RegularFile.h"

namespace platform::audio {

static_assert(OggDecoder::HOLE == OV_HOLE);

namespace {

// A stretch of whole pages of the file, and where it stands in the bytes
// vorbisfile is given.
struct Run {
  long long file = 0;  // offset in the file
  long long at = 0;    // offset in what vorbisfile reads
  long long size = 0;
};

// The file under vorbisfile, as its callbacks see it: only the pages that
// the page check kept, one after the other, so bytes that are no page
// (before the first page, between pages, after the last) never reach it.
// The size is taken once: no offset vorbisfile computes from damaged
// granule positions can seek outside it.
struct Source {
  int fd = -1;
  std::vector<Run> runs;
  long long size = 0;
  long long position = 0;
};

// Up to `want` bytes from `at` of what vorbisfile reads; the count read,
// -1 on a read error.
long long readKept(const Source& s, long long at, char* dst, size_t want) {
  size_t done = 0;
  while (done < want && at + static_cast<long long>(done) < s.size) {
    const long long here = at + static_cast<long long>(done);
    // The last run that starts at or before `here`.
    auto run = std::upper_bound(s.runs.begin(), s.runs.end(), here,
                                [](long long v, const Run& r) { return v < r.at; });
    --run;
    const long long into = here - run->at;
    const size_t chunk = static_cast<size_t>(std::min<long long>(run->size - into, static_cast<long long>(want - done)));
    const ssize_t n = ::pread(s.fd, dst + done, chunk, run->file + into);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;  // the file shrank
    done += static_cast<size_t>(n);
  }
  return static_cast<long long>(done);
}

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
  const long long done = readKept(*s, s->position, static_cast<char*>(dst), want);
  if (done < 0) {
    if (errno == 0) errno = EIO;  // errno tells vorbisfile it was an error
    return 0;
  }
  errno = 0;
  s->position += done;
  return static_cast<size_t>(done) / size;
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
  long nextPage = 0;    // the sequence number its next page carries when none is missing
  bool inPacket = false;  // its last page ended inside a packet
  ogg_int64_t granule = 0;  // the largest granule position so far
  std::set<int> earlier;  // serial numbers of the streams before
};

// vorbisfile reads every chained stream's headers when it opens a file,
// and so does the set-up check: a file of thousands of tiny streams would
// hold the game thread for long. No music is chained so often.
constexpr size_t MAX_LINKS = 1024;

// A false page start between pages costs libogg a checksum over the size
// its header claims, up to 64 KiB, however close the next one stands. Bit
// rot costs at most the file's size; a file that makes libogg checksum
// much more than that is not music, and would hold the game thread for
// long. An "OggS" inside a page costs a look of its own: in compressed
// audio it stands by chance about once in four gigabytes.
constexpr long long MAX_FALSE_PAGE_BYTES = 4 << 20;  // beyond the file's size
constexpr size_t MAX_INNER_CAPTURES = 256;

// The largest page: a full segment table of full segments.
constexpr size_t MAX_PAGE = 27 + 255 + 255 * 255;

// True when the page may come next. See the header: one stream at a time,
// each with a serial number of its own, begun by a bos page and ended by
// an eos page, page numbers growing (a step of more than one is pages
// lost), a continued page exactly after one that ended inside a packet
// unless pages were lost between them, granule positions never going
// back; and no more than MAX_LINKS streams.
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
  const long pageno = ogg_page_pageno(&page);
  if (pageno < link.nextPage) return false;
  // After lost pages the reader drops whatever packet was cut; before
  // them the flag must tell the truth.
  if (pageno == link.nextPage && (ogg_page_continued(&page) != 0) != link.inPacket) return false;
  const ogg_int64_t granule = ogg_page_granulepos(&page);
  if (granule != -1) {
    if (granule < link.granule) return false;
    link.granule = granule;
  }
  link.nextPage = pageno + 1;
  const int segments = page.header[26];
  link.inPacket = segments > 0 ? page.header[26 + segments] == 255 : link.inPacket;
  if (ogg_page_eos(&page)) link.open = false;
  return true;
}

// The three header packets of each stream, read from its pages as
// vorbisfile's open reads them. Its open leaks memory when a later
// stream's headers do not read (or end before the third), so such a file
// is refused before it gets there.
class HeaderCheck {
 public:
  HeaderCheck() { ogg_stream_init(&m_stream, 0); }
  ~HeaderCheck() {
    done();
    ogg_stream_clear(&m_stream);
  }
  HeaderCheck(const HeaderCheck&) = delete;
  HeaderCheck& operator=(const HeaderCheck&) = delete;

  // A page the page check kept; false when its stream's headers do not read.
  bool page(ogg_page& page) {
    if (ogg_page_bos(&page)) {
      if (m_reading) return false;  // the stream before ended within its headers
      ogg_stream_reset_serialno(&m_stream, ogg_page_serialno(&page));
      vorbis_info_init(&m_info);
      vorbis_comment_init(&m_comment);
      m_reading = true;
      m_headers = 0;
    }
    if (!m_reading) return true;
    if (ogg_stream_pagein(&m_stream, &page) != 0) return false;
    ogg_packet packet;
    for (int got; m_headers < 3 && (got = ogg_stream_packetout(&m_stream, &packet)) != 0; ++m_headers)
      if (got < 0 || vorbis_synthesis_headerin(&m_info, &m_comment, &packet) != 0) return false;
    if (m_headers == 3) done();
    return true;
  }
  // Every stream so far had its three headers.
  bool complete() const { return !m_reading; }

 private:
  void done() {
    if (!m_reading) return;
    vorbis_comment_clear(&m_comment);
    vorbis_info_clear(&m_info);
    m_reading = false;
  }

  ogg_stream_state m_stream{};
  vorbis_info m_info{};
  vorbis_comment m_comment{};
  bool m_reading = false;  // the current stream's headers are being read
  int m_headers = 0;
};

// True when a whole page with a right checksum starts at `at` of what
// vorbisfile reads.
bool pageStartsAt(const Source& source, long long at) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(MAX_PAGE));
  const long long got = buffer ? readKept(source, at, buffer, MAX_PAGE) : -1;
  bool page = false;
  if (got > 0) {
    ogg_sync_wrote(&sync, static_cast<long>(got));
    page = ogg_sync_pageseek(&sync, nullptr) > 0;
  }
  ogg_sync_clear(&sync);
  return page;
}

// Reads the whole file once through libogg's page finder, the way the
// reader meets it from its first byte, and keeps its pages in
// source.runs: true when every page is checked by isNextPage, every
// stream's headers read (HeaderCheck) and there is at least one page.
// Bytes that are no page are left out (the reader would skip them too).
//
// vorbisfile recovers from stray pages and foreign streams by searching
// and bisecting, and that recovery is where damaged files break it (a
// page whose body does not match its segment table reaches libogg, which
// then moves memory by a negative size): a file whose pages need none of
// it, read without the bytes between them, never goes there. Its search
// also lands inside pages, where the linear read never looks: a page
// hidden inside another one is refused as well.
bool keepSoundPages(Source& source, long long fileSize) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  Link link;
  HeaderCheck headers;
  long long at = 0;      // file offset of the first byte libogg still holds
  long long readTo = 0;  // file offset read so far
  long pages = 0;
  long long falseBytes = 0;  // checksummed for false page starts
  std::vector<long long> inner;  // where "OggS" stands inside kept pages
  bool ok = true;
  while (ok) {
    // What libogg will checksum when a page seems to start here.
    const unsigned char* data = sync.data + sync.returned;
    const long held = sync.fill - sync.returned;
    long claimed = 0;
    if (held >= 27 && std::memcmp(data, "OggS", 4) == 0 && held >= 27 + data[26]) {
      claimed = 27 + data[26];
      for (int i = 0; i < data[26]; ++i) claimed += data[27 + i];
    }
    ogg_page page;
    const long found = ogg_sync_pageseek(&sync, &page);
    if (found > 0) {
      ok = isNextPage(link, page) && headers.page(page);
      if (!ok) break;
      ++pages;
      if (!source.runs.empty() && source.runs.back().file + source.runs.back().size == at)
        source.runs.back().size += found;
      else
        source.runs.push_back(Run{at, source.size, found});
      // libogg hands the page whole in its buffer, header then body.
      const auto* bytes = page.header;
      for (long i = 1; i + 4 <= found; ++i)
        if (bytes[i] == 'O' && std::memcmp(bytes + i, "OggS", 4) == 0) inner.push_back(source.size + i);
      ok = inner.size() <= MAX_INNER_CAPTURES;
      source.size += found;
      at += found;
      continue;
    }
    if (found < 0) {
      falseBytes += claimed;
      ok = falseBytes <= fileSize + MAX_FALSE_PAGE_BYTES;
      at -= found;
      continue;
    }
    // Bytes left at the end are a page cut short or no page at all.
    if (readTo >= fileSize) break;
    const long chunk = static_cast<long>(std::min<long long>(fileSize - readTo, 65536));
    char* buffer = ogg_sync_buffer(&sync, chunk);
    const ssize_t n = buffer ? ::pread(source.fd, buffer, static_cast<size_t>(chunk), readTo) : -1;
    if (n <= 0 || ogg_sync_wrote(&sync, n) != 0) {
      ok = false;
      break;
    }
    readTo += n;
  }
  ogg_sync_clear(&sync);
  if (!ok || pages == 0 || !headers.complete()) return false;
  for (long long i : inner)
    if (pageStartsAt(source, i)) return false;
  return true;
}

}  // namespace

struct OggDecoder::State {
  OggVorbis_File file{};
  bool open = false;
  int section = 0;
  int broken = 0;  // the first error other than a hole; 0 while healthy
  // The format read() gives: the first stream's.
  int channels = 0;
  long rate = 0;

  // A chain with a stream of another format is read through `converter`,
  // the whole of it; any other file straight into the caller's memory.
  bool converting = false;
  PcmConverter converter;
  int link = -1;  // the stream the converter was started for; -1: none
  int linkChannels = 0;
  std::vector<uint8_t> raw;  // decoded, not yet converted: bytes [rawAt, rawEnd) of stream rawLink
  long rawAt = 0, rawEnd = 0;
  int rawLink = 0;
  bool atEnd = false;     // the data ended
  bool holeNext = false;  // a hole met after some output, told by the next read

  // After a seek, or at the start: the next data begins afresh.
  void restart() {
    link = -1;
    rawAt = rawEnd = 0;
    atEnd = holeNext = false;
  }
  long readConverted(uint8_t* dst, int bytes);
};

namespace {

// A stream of a chain that differs from the first one is converted to its
// format; it must be one the sound layer plays at all, and carry no more
// samples a second than the richest stream a ring takes, so that a refill
// costs no more than one of such a stream.
bool Convertible(const vorbis_info& info) {
  return info.channels >= 1 && info.rate >= long(MIN_FREQUENCY) && info.rate <= long(MAX_FREQUENCY) &&
         int64_t(info.channels) * info.rate <= 2 * int64_t(MAX_FREQUENCY);
}

}  // namespace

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
  auto* source = new Source;
  source->fd = fd;
  if (!keepSoundPages(*source, static_cast<long long>(st.st_size))) {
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
  m_state->restart();

  // Streams of another format than the first are converted to it.
  const long links = ov_streams(&vf);
  const vorbis_info* head = ov_info(&vf, 0);
  m_state->channels = head ? head->channels : 0;
  m_state->rate = head ? head->rate : 0;
  m_state->converting = false;
  for (long link = 1; link < links && head; ++link) {
    const vorbis_info* info = ov_info(&vf, int(link));
    if (!info || (info->channels == head->channels && info->rate == head->rate)) continue;
    if (!Convertible(*info)) {
      clear();
      return OV_EIMPL;
    }
    m_state->converting = true;
  }
  if (m_state->converting) m_state->raw.resize(MAX_READ);

  // Every chained stream's decoder is set up here, once (see the header):
  // a read at each one's first sample does it. Then back to the start.
  char scratch[MAX_READ];
  ogg_int64_t first = 0;
  int failed = 0;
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

int OggDecoder::channels() const { return m_state->open ? m_state->channels : 0; }

long OggDecoder::rate() const { return m_state->open ? m_state->rate : 0; }

long OggDecoder::read(void* dst, int bytes) {
  if (!m_state->open) return OV_EINVAL;
  if (!dst || bytes <= 0) return OV_EINVAL;
  if (m_state->broken) return m_state->broken;
  if (m_state->converting) return m_state->readConverted(static_cast<uint8_t*>(dst), bytes);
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
  if (r == 0) m_state->restart();
  return r;
}

// Every stream through the converter, one after the other: a stream's
// output is complete (its last frames drained) before the next one's
// starts. Holes pass over as in ov_read's own data.
long OggDecoder::State::readConverted(uint8_t* dst, int bytes) {
  const long frame = 2L * channels;
  const long want = std::min(bytes, MAX_READ) / frame;
  if (want == 0) return OV_EINVAL;
  if (holeNext) {
    holeNext = false;
    return OV_HOLE;
  }
  long made = 0;
  while (made < want) {
    uint8_t* out = dst + made * frame;
    const long room = want - made;
    if (rawAt < rawEnd && rawLink == link) {
      const long inFrame = 2L * linkChannels;
      long used = 0;
      made += converter.push(raw.data() + rawAt, (rawEnd - rawAt) / inFrame, &used, out, room);
      rawAt += used * inFrame;
      continue;
    }
    if (link >= 0 && (rawAt < rawEnd || atEnd)) {
      // The stream ended: the next one's data waits, or the data ended.
      const long tail = converter.drain(out, room);
      made += tail;
      if (tail == room) break;
      link = -1;
      continue;
    }
    if (rawAt < rawEnd) {
      // The first data of a stream: ov_read told which, and that one's format.
      const vorbis_info* info = ov_info(&file, rawLink);
      if (!info) {
        broken = OV_EBADLINK;
        break;
      }
      converter.start(info->channels, info->rate, channels, rate);
      link = rawLink;
      linkChannels = info->channels;
      continue;
    }
    if (atEnd) break;
    const long got = ov_read(&file, reinterpret_cast<char*>(raw.data()), MAX_READ, 0, 2, 1, &section);
    if (got > 0) {
      rawAt = 0;
      rawEnd = got;
      rawLink = section;
    } else if (got == 0) {
      atEnd = true;
    } else if (got == OV_HOLE) {
      if (made == 0) return OV_HOLE;
      holeNext = true;
      break;
    } else {
      broken = static_cast<int>(got);
      break;
    }
  }
  return made > 0 ? made * frame : (broken ? broken : 0);
}

void OggDecoder::clear() {
  if (!m_state->open) return;
  ov_clear(&m_state->file);
  m_state->open = false;
  m_state->broken = 0;
  m_state->converting = false;
  m_state->restart();
}

}  // namespace platform::audio
