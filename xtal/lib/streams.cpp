// Streams: memory buffers, strings, files and the standard streams, with
// text and fixed-size binary reads and writes; the compression filters;
// plus `open` and the filesystem singleton. Every stream is one native
// state block whose kind says where the bytes go.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "xtal/front/sjis.h"
#include "xtal/lib/parts.h"

namespace xtal {

namespace {

// Guards the three host hooks below.
std::mutex g_mapper_mu;
// Host hook that rewrites script paths; when empty, a path is used as given.
std::function<std::string(const std::string&)>& mapper() {
  static std::function<std::string(const std::string&)> m;
  return m;
}
// Host hook that renames or hides (nullopt) directory entries.
std::function<std::optional<std::string>(const std::string&, const std::string&)>& name_mapper() {
  static std::function<std::optional<std::string>(const std::string&, const std::string&)> m;
  return m;
}
// Host replacement for fopen, used by open_mapped_file.
std::function<FILE*(const std::string&, const char*)>& opener() {
  static std::function<FILE*(const std::string&, const char*)> o;
  return o;
}

enum SKind : uint8_t { kMemory, kString, kFile, kStdin, kStdout, kStderr, kEncoder, kDecoder };

// For memory, string and decoder streams, buf holds the readable bytes and pos the read/write
// offset into it. For the encoder, buf holds bytes not yet packed.
struct StreamState {
  SKind kind = kMemory;
  bool closed = false;
  bool ended = false;  // decoder: no block left in the source
  std::string buf;     // memory and string streams; pending or decoded bytes of the filters
  size_t pos = 0;
  FILE* fp = nullptr;  // file streams (owned) and stdio (borrowed)
  Value target = Value::undefined();  // the stream a filter writes to or reads from
  Context* cx = nullptr;              // filters call the target's methods
  HeldMemory held;                    // buf's storage
  // After buf grew or shrank.
  void count() { held.set(buf.capacity()); }
  // Only file streams own their FILE*; the standard streams borrow theirs.
  ~StreamState() {
    if (kind == kFile && fp) std::fclose(fp);
  }
};
// Keeps a filter's target stream alive for as long as the filter lives.
void trace_stream(void* p, Context& cx) { cx.mark_value(static_cast<StreamState*>(p)->target); }
// holder_of compares against this ops pointer, which is how a native stream is recognised.
const HolderOps kStreamOps{&destroy_holder<StreamState>, &trace_stream, sizeof(StreamState)};

// ---------------------------------------------------------------- compression
void put_u32(std::string& b, uint32_t v) {
  // Big-endian: 0x01020304 becomes the bytes 01 02 03 04.
  for (int k = 3; k >= 0; --k) b += (char)((v >> (k * 8)) & 0xff);
}
// Expects at least four bytes.
uint32_t get_u32(std::string_view b) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v = v << 8 | (unsigned char)b[k];
  return v;
}
// Packs `raw` as one block (or the end mark when empty) into the target.
bool encoder_emit(StreamState* s, std::string_view raw) {
  // A block is raw size, packed size, then the packed bytes. A raw size of 0 with nothing after it
  // marks the end.
  std::string b;
  put_u32(b, (uint32_t)raw.size());
  if (!raw.empty()) {
    std::string packed = lz_pack(raw);
    put_u32(b, (uint32_t)packed.size());
    b += packed;
  }
  return stream_write(*s->cx, s->target, b);
}
// Encodes whole blocks of the pending bytes; `all`: the rest too.
bool encoder_drain(StreamState* s, bool all) {
  // Sends whole kCompressBlock chunks; with `all`, also the last partial one. With 2.5 blocks
  // pending and all=false, two go out and half a block stays.
  size_t at = 0;
  bool ok = true;
  while (ok && (s->buf.size() - at >= kCompressBlock || (all && at < s->buf.size()))) {
    size_t k = std::min(kCompressBlock, s->buf.size() - at);
    ok = encoder_emit(s, std::string_view(s->buf).substr(at, k));
    at += k;
  }
  // The sent bytes are removed in one erase after the loop rather than per block.
  s->buf.erase(0, at);
  return ok;
}
void damaged(Context& cx) { cx.raise(cx.make_exception(cx.cls.IOError, "compressed data is damaged")); }
// Decodes blocks from the source until `want` bytes are ready or it ends.
void decoder_fill(StreamState* s, size_t want) {
  Context& cx = *s->cx;
  // Drops the consumed prefix once it reaches a block's size, so buf does not keep growing.
  if (s->pos >= kCompressBlock) {
    s->buf.erase(0, s->pos);
    s->pos = 0;
  }
  // Stops early once an error is pending, so a failing source is not read again.
  while (!s->ended && s->buf.size() - s->pos < want && !cx.has_error()) {
    std::string head;
    if (!stream_read(cx, s->target, 4, &head)) {
      // A source that stops between blocks ends the data; inside one it is damage.
      s->ended = true;
      if (!head.empty() && !cx.has_error()) damaged(cx);
      return;
    }
    uint32_t raw = get_u32(head);
    if (raw == 0) {
      s->ended = true;
      return;
    }
    std::string psize, packed, out;
    // Checks the raw size, then caps the packed size at raw + raw/64 + 16 before reading it
    // (raw=6400 allows up to 6516). Any read or unpack failure marks the data as damaged.
    if (raw > kCompressBlock || !stream_read(cx, s->target, 4, &psize) ||
        get_u32(psize) > raw + raw / 64 + 16 || !stream_read(cx, s->target, get_u32(psize), &packed) ||
        !lz_unpack(packed, raw, &out)) {
      s->ended = true;
      if (!cx.has_error()) damaged(cx);
      return;
    }
    s->buf += out;
  }
}

// N declares a native method, and CX is its Context; both are undefined at the end of the
// namespace.
#define N(name) void name(CallInfo& ci)
#define CX (ci.ctx)

// Falls back to Stream when the builtin lacks the named class.
ClassObj* sub_class(Context& cx, const char* name) {
  Member* m = cx.find_own(cx.builtin, cx.intern(name));
  return m ? as<ClassObj>(m->value) : cx.cls.Stream;
}

// Raises XRE1001 and returns null when the receiver is not a native stream; every caller checks
// for null.
StreamState* state(CallInfo& ci) {
  StreamState* s = holder_of<StreamState>(ci.self, &kStreamOps);
  if (!s) {
    CX.raise(CX.cls.ArgumentError, "XRE1001", {{"object", "NativeFunction"}, {"no", "0"}, {"required", "lib::builtin::Stream"},
                                               {"type", CX.object_name(Value::object(CX.class_of(ci.self)))}});
  }
  return s;
}

// Raises XRE1015 naming the receiver's class and the method.
void unsupported(CallInfo& ci, const char* what) {
  CX.raise(CX.cls.UnsupportedError, "XRE1015",
           {{"object", CX.object_name(Value::object(CX.class_of(ci.self))) + "::" + what}});
}

// String, stdin and decoder streams are read-only.
bool writable(StreamState* s) {
  return s->kind == kMemory || s->kind == kFile || s->kind == kStdout || s->kind == kStderr || s->kind == kEncoder;
}
// Only memory, string and file streams keep a position.
bool seekable(StreamState* s) { return s->kind == kMemory || s->kind == kString || s->kind == kFile; }

bool write_bytes(CallInfo& ci, StreamState* s, std::string_view b) {
  if (s->closed || !writable(s)) {
    unsupported(ci, "put_s");
    return false;
  }
  switch (s->kind) {
    case kMemory:
      // Writing inside the buffer overwrites; only writing past the end grows it.
      if (s->pos + b.size() > s->buf.size()) {
        s->buf.resize(s->pos + b.size());
        s->count();
      }
      std::memcpy(s->buf.data() + s->pos, b.data(), b.size());
      s->pos += b.size();
      return true;
    case kStdout:
      // stdout goes through the context's output, not its FILE*.
      CX.out(b);
      return true;
    case kEncoder:
      s->buf += b;
      // Bytes accumulate until a full block can be packed.
      return s->buf.size() < kCompressBlock || encoder_drain(s, false);
    default:
      // File and stderr streams write through their FILE*.
      if (std::fwrite(b.data(), 1, b.size(), s->fp) != b.size()) {
        CX.raise(CX.make_exception(CX.cls.IOError, "write failed"));
        return false;
      }
      return true;
  }
}

// Reads up to n bytes.
std::string read_bytes(StreamState* s, size_t n) {
  // A closed stream reads as empty.
  if (s->closed) return {};
  // Decodes enough blocks first so that the buffered path below can serve the read.
  if (s->kind == kDecoder) decoder_fill(s, n);
  if (s->kind == kMemory || s->kind == kString || s->kind == kDecoder) {
    // Clamps to what is left, so a pos at or past the end gives nothing.
    size_t k = s->pos < s->buf.size() ? std::min(n, s->buf.size() - s->pos) : 0;
    std::string out = s->buf.substr(s->pos, k);
    s->pos += k;
    return out;
  }
  // Write-only kinds read as empty.
  if (!s->fp || s->kind == kStdout || s->kind == kStderr || s->kind == kEncoder) return {};
  std::string out(n, '\0');
  // fread stops short at end of file; the result is trimmed to what it read.
  size_t got = std::fread(out.data(), 1, n, s->fp);
  out.resize(got);
  return out;
}

// -1 stands for end of data.
int peek_byte(StreamState* s) {
  if (s->closed) return -1;
  if (s->kind == kDecoder) decoder_fill(s, 1);
  if (s->kind == kMemory || s->kind == kString || s->kind == kDecoder) return s->pos < s->buf.size() ? (unsigned char)s->buf[s->pos] : -1;
  if (!s->fp || s->kind == kStdout || s->kind == kStderr || s->kind == kEncoder) return -1;
  int c = std::fgetc(s->fp);
  // The byte is pushed back, so peeking does not consume it.
  if (c != EOF) std::ungetc(c, s->fp);
  return c == EOF ? -1 : c;
}

// Reads n characters (a Shift-JIS lead byte brings its trail byte along).
std::string read_chars(StreamState* s, size_t n) {
  std::string out;
  for (size_t k = 0; k < n; ++k) {
    std::string b = read_bytes(s, 1);
    if (b.empty()) break;
    out += b;
    // A lead byte takes its trail byte only if a byte is left, so a truncated character yields
    // just the lead byte.
    if (sjis::is_lead((uint8_t)b[0]) && peek_byte(s) >= 0) out += read_bytes(s, 1);
  }
  return out;
}

std::string read_all(StreamState* s) {
  std::string out;
  for (;;) {
    // Reads in 4096-byte chunks until a read comes back empty.
    std::string b = read_bytes(s, 4096);
    if (b.empty()) break;
    out += b;
  }
  return out;
}

// ---------------------------------------------------------------- text
// Writes text to the receiver: a native stream directly, a stream written
// in script (a subclass of Stream with its own put_s) through its put_s.
void write_text(CallInfo& ci, const std::string& t) {
  // A native receiver is written to directly, with no put_s dispatch.
  if (StreamState* s = holder_of<StreamState>(ci.self, &kStreamOps)) {
    write_bytes(ci, s, t);
    return;
  }
  Member* own = CX.is_a(ci.self, CX.cls.Stream) ? CX.find_member(CX.class_of(ci.self), CX.intern("put_s")) : nullptr;
  // Falling back when put_s resolves to this very native would recurse, so only a script Closure
  // is sent to.
  if (!own || own->value == ci.fun || !is_kind(own->value, Kind::Closure)) {
    // Raises the "not a Stream" error for a receiver that can take no text.
    state(ci);  // not a stream that can take text
    return;
  }
  Value v = str(CX, t);
  CX.send(ci.self, CX.intern("put_s"), &v, 1);
}
N(st_put_s) {
  StreamState* s = state(ci);
  if (!s) return;
  // Unlike print/println, put_s writes only to native streams.
  std::string t = CX.to_s(ci.arg(0));
  if (!CX.has_error()) write_bytes(ci, s, t);
}
N(st_println) {
  std::string t = CX.to_s(ci.arg(0));
  if (!CX.has_error()) write_text(ci, t + "\n");
}
N(st_printf) {
  // The format argument is called with the remaining positional and named arguments, and its
  // result is converted to text.
  Value r = CX.call(ci.arg(0), Value::undefined(), ci.args + 1, ci.nargs ? ci.nargs - 1 : 0, ci.named_names,
                    ci.named_values, ci.nnamed);
  if (CX.has_error()) return;
  // Keeps the formatted value rooted while to_s may allocate.
  Root keep(CX, r);
  std::string t = CX.to_s(r);
  if (!CX.has_error()) write_text(ci, t);
}
N(st_print) {
  std::string t = CX.to_s(ci.arg(0));
  if (!CX.has_error()) write_text(ci, t);
}
N(st_get_s) {
  StreamState* s = state(ci);
  if (!s) return;
  // A count of 0 or less reads nothing.
  int32_t n = ci.arg(0).i();
  ci.result = str(CX, n > 0 ? read_chars(s, (size_t)n) : std::string());
}
N(st_get_s_all) {
  StreamState* s = state(ci);
  if (s) ci.result = str(CX, read_all(s));
}

// ---------------------------------------------------------------- position
N(st_seek) {
  StreamState* s = state(ci);
  if (!s) return;
  if (!seekable(s) || s->closed) return unsupported(ci, "seek");
  int32_t p = ci.arg(0).i();
  // A negative offset becomes 0. Memory and string streams clamp to the buffer size; file streams
  // pass the offset to fseek.
  if (p < 0) p = 0;
  if (s->kind == kFile) {
    std::fseek(s->fp, p, SEEK_SET);
    return;
  }
  s->pos = std::min((size_t)p, s->buf.size());
}
N(st_tell) {
  StreamState* s = state(ci);
  if (!s) return;
  if (!seekable(s) || s->closed) return unsupported(ci, "tell");
  // The file offset is truncated to 32 bits.
  ci.result = Value::integer(s->kind == kFile ? (int32_t)std::ftell(s->fp) : (int32_t)s->pos);
}
N(st_size) {
  StreamState* s = state(ci);
  if (!s) return;
  if (!seekable(s) || s->closed) return unsupported(ci, "size");
  if (s->kind == kFile) {
    // Measures by seeking to the end, then restores the position.
    long here = std::ftell(s->fp);
    std::fseek(s->fp, 0, SEEK_END);
    long end = std::ftell(s->fp);
    std::fseek(s->fp, here, SEEK_SET);
    ci.result = Value::integer((int32_t)end);
    return;
  }
  ci.result = Value::integer((int32_t)s->buf.size());
}
N(st_eos) {
  StreamState* s = state(ci);
  // True when no byte can be peeked; for a decoder this first tries to decode another block.
  if (s) ci.result = Value::boolean(peek_byte(s) < 0);
}
N(st_flush) {
  StreamState* s = state(ci);
  // Packs all pending bytes but writes no end mark; only close does that.
  if (s && s->kind == kEncoder && !s->closed) encoder_drain(s, true);
  // stdin is never flushed.
  if (s && s->fp && !s->closed && s->kind != kStdin) std::fflush(s->fp);
}
N(st_close) {
  StreamState* s = state(ci);
  if (!s || s->closed) return;
  if (s->kind == kEncoder) {
    // The rest and the end mark go out; the target stays open.
    s->closed = true;
    // The end mark is written only if the remaining bytes went out.
    if (encoder_drain(s, true)) encoder_emit(s, {});
  } else if (s->kind == kDecoder) {
    s->closed = true;
    // Decoded bytes are dropped; the source stream stays open.
    s->buf.clear();
  } else if (s->kind == kFile && s->fp) {
    std::fclose(s->fp);
    s->fp = nullptr;
    s->closed = true;
  } else if (s->kind == kMemory || s->kind == kString) {
    // Memory and string streams keep their buffer, so to_s still works after close.
    s->closed = true;
  }
  // The standard streams stay open.
}
N(st_to_s) {
  StreamState* s = holder_of<StreamState>(ci.self, &kStreamOps);
  // Memory and string streams return their whole buffer, whatever the position.
  if (s && (s->kind == kMemory || s->kind == kString)) ci.result = str(CX, s->buf);
  else ci.result = str(CX, "<" + CX.object_name(ci.self) + ">");
}
N(ms_resize) {
  StreamState* s = state(ci);
  if (!s) return;
  int32_t n = ci.arg(0).i();
  s->buf.resize(n < 0 ? 0 : (size_t)n);
  // Shrinking far gives the memory back (std::string keeps it otherwise).
  if (s->buf.capacity() > 2 * s->buf.size() + 4096) s->buf.shrink_to_fit();
  s->count();
  // Keeps pos inside the new buffer.
  if (s->pos > s->buf.size()) s->pos = s->buf.size();
}

// ---------------------------------------------------------------- copying
void pour(CallInfo& ci, bool all) {
  // Copies from the argument stream into the receiver and returns the number of bytes copied.
  StreamState* s = state(ci);
  if (!s) return;
  Value in = ci.arg(0);
  // A non-integer limit counts as 0.
  int32_t limit = all ? -1 : (ci.arg(1).is_int() ? ci.arg(1).i() : 0);
  if (StreamState* src = holder_of<StreamState>(in, &kStreamOps)) {
    // A limit of 0 or less copies nothing.
    std::string b = all ? read_all(src) : read_bytes(src, limit > 0 ? (size_t)limit : 0);
    write_bytes(ci, s, b);
    ci.result = Value::integer((int32_t)b.size());
    return;
  }
  // A script stream: ask it for text.
  Value r = all ? CX.send(in, CX.intern("get_s_all"), nullptr, 0)
                : CX.send(in, CX.intern("get_s"), &ci.args[1], 1);
  if (CX.has_error()) return;
  // A non-string answer writes nothing and leaves the result unset.
  if (!is_string(r)) return;
  write_bytes(ci, s, sv(r));
  // Reports the byte length of the text the script stream returned.
  ci.result = Value::integer((int32_t)as<String>(r)->len);
}
N(st_pour) { pour(ci, false); }
N(st_pour_all) { pour(ci, true); }

// ---------------------------------------------------------------- binary
template <int Bytes, bool Signed, bool Big>
void put_int(CallInfo& ci) {
  // Only the low Bytes bytes of the integer are written; Signed makes no difference when writing.
  // put_u16be of 0x1234 gives 12 34, and put_u8 of -1 gives ff.
  StreamState* s = state(ci);
  if (!s) return;
  uint32_t v = (uint32_t)ci.arg(0).i();
  char b[4];
  for (int k = 0; k < Bytes; ++k) {
    int shift = Big ? (Bytes - 1 - k) * 8 : k * 8;
    b[k] = (char)((v >> shift) & 0xff);
  }
  write_bytes(ci, s, std::string_view(b, Bytes));
}
template <int Bytes, bool Signed, bool Big>
void get_int(CallInfo& ci) {
  StreamState* s = state(ci);
  if (!s) return;
  std::string b = read_bytes(s, Bytes);
  if ((int)b.size() < Bytes) {
    // A short read raises EOSError (XRE1033); the bytes that were read stay consumed.
    CX.raise(CX.cls.EOSError, "XRE1033");
    return;
  }
  uint32_t v = 0;
  for (int k = 0; k < Bytes; ++k) {
    int shift = Big ? (Bytes - 1 - k) * 8 : k * 8;
    v |= (uint32_t)(unsigned char)b[k] << shift;
  }
  int32_t r;
  // Two bytes ff fe read as 0xfffe: the signed form shifts it up and back to give -2, the unsigned
  // one gives 65534. Both 32-bit forms reinterpret the bits, so ffffffff reads as -1 even through
  // get_u32.
  if (Bytes == 4) r = (int32_t)v;
  else if (Signed) r = (int32_t)(v << (32 - 8 * Bytes)) >> (32 - 8 * Bytes);
  else r = (int32_t)v;
  ci.result = Value::integer(r);
}
template <bool Big>
void put_f32(CallInfo& ci) {
  StreamState* s = state(ci);
  if (!s) return;
  // The number is narrowed to a 32-bit float before its bits are written.
  float f = ci.arg(0).num();
  uint32_t v;
  std::memcpy(&v, &f, 4);
  char b[4];
  for (int k = 0; k < 4; ++k) b[k] = (char)((v >> (Big ? (3 - k) * 8 : k * 8)) & 0xff);
  write_bytes(ci, s, std::string_view(b, 4));
}
template <bool Big>
void get_f32(CallInfo& ci) {
  StreamState* s = state(ci);
  if (!s) return;
  std::string b = read_bytes(s, 4);
  if (b.size() < 4) {
    CX.raise(CX.cls.EOSError, "XRE1033");
    return;
  }
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= (uint32_t)(unsigned char)b[k] << (Big ? (3 - k) * 8 : k * 8);
  float f;
  std::memcpy(&f, &v, 4);
  // The float read is widened to the script's real type.
  ci.result = Value::real(f);
}

// ---------------------------------------------------------------- iteration
// `s{ ... }` runs once with the stream and closes it afterwards.
N(st_block_first) { ci.result = values(CX, {ci.self, ci.self}); }
N(st_block_next) {
  // Sent as a message, so a subclass's own close runs.
  CX.send(ci.self, CX.intern("close"), nullptr, 0);
  ci.result = Value::null();
}
// Returns the stream itself; iteration then goes through block_first and block_next.
N(st_each) { ci.result = ci.self; }
// Reads all remaining characters into an array first, then iterates over that array.
N(st_chars) {
  StreamState* s = state(ci);
  if (!s) return;
  Array* a = CX.new_array();
  Root keep(CX, Value::object(a));
  for (;;) {
    std::string c = read_chars(s, 1);
    if (c.empty()) break;
    // Each character, one or two bytes, becomes an interned string.
    array_push(CX, a, Value::object(CX.intern(c)));
  }
  ci.result = CX.send(Value::object(a), CX.names.each, nullptr, 0);
}

// ---------------------------------------------------------------- construction
Value new_stream(Context& cx, ClassObj* cls, SKind kind, StreamState** out) {
  // Ties buf's accounting to the new holder, so count() reports its capacity.
  Value v;
  StreamState* s = new_holder<StreamState>(cx, cls, &kStreamOps, &v);
  s->held.attach(cx, static_cast<Holder*>(v.o()));
  s->kind = kind;
  *out = s;
  return v;
}
ClassObj* self_class(CallInfo& ci, const char* fallback) {
  // Called on a subclass, a constructor builds that subclass; otherwise it builds the named
  // builtin class.
  return is_kind(ci.self, Kind::Class) ? as<ClassObj>(ci.self) : sub_class(CX, fallback);
}
N(memory_new) {
  StreamState* s;
  ci.result = new_stream(CX, self_class(ci, "MemoryStream"), kMemory, &s);
  // pos stays 0, so later writes overwrite the initial text from the start.
  if (is_string(ci.arg(0))) s->buf = std::string(sv(ci.arg(0)));
  // Accounts for the initial buffer.
  s->count();
}
N(string_new) {
  Value src = ci.arg(0);
  StreamState* s;
  ci.result = new_stream(CX, self_class(ci, "StringStream"), kString, &s);
  if (is_string(src)) s->buf = std::string(sv(src));
  s->count();
}
// The path and the mode are declared String.
Value open_file(CallInfo& ci, Value path, Value mode) {
  // Without a mode, the file opens for reading as "r".
  std::string m = is_string(mode) ? std::string(sv(mode)) : std::string("r");
  FILE* fp = open_mapped_file(std::string(sv(path)), m.c_str());
  if (!fp) {
    // Raises XRE1032 with the path as given, before mapping.
    CX.raise(CX.cls.RuntimeError, "XRE1032", {{"name", std::string(sv(path))}});
    return Value::undefined();
  }
  StreamState* s;
  Value v = new_stream(CX, sub_class(CX, "FileStream"), kFile, &s);
  s->fp = fp;
  return v;
}
Value new_filter(CallInfo& ci, const char* name, SKind kind) {
  StreamState* s;
  Value v = new_stream(CX, self_class(ci, name), kind, &s);
  // The target can be a native or a script stream; stream_write and stream_read handle both.
  s->target = ci.arg(0);
  // Filters keep the context because block coding calls into the target outside any method call.
  s->cx = &CX;
  return v;
}
N(encoder_new) { ci.result = new_filter(ci, "CompressEncoder", kEncoder); }
N(decoder_new) { ci.result = new_filter(ci, "CompressDecoder", kDecoder); }
// The mode comes positionally or as the named argument `mode`.
N(file_new) { ci.result = open_file(ci, ci.arg(0), ci.arg_or(1, CX.intern("mode"), Value::undefined())); }
N(b_open) { ci.result = open_file(ci, ci.arg(0), ci.arg_or(1, CX.intern("mode"), Value::undefined())); }

// ---------------------------------------------------------------- filesystem
N(fs_entries) {
  Array* a = CX.new_array();
  Root keep(CX, Value::object(a));
  std::error_code ec;
  const std::string dir(sv(ci.arg(0)));
  // An error opening or advancing the directory ends the listing silently, leaving the entries
  // found so far.
  std::filesystem::directory_iterator it(map_path(dir), ec), end;
  // Entries the name mapper drops are skipped; the others appear under their mapped names.
  for (; !ec && it != end; it.increment(ec))
    if (std::optional<std::string> name = map_name(dir, it->path().filename().string()))
      array_push(CX, a, str(CX, *name));
  ci.result = CX.send(Value::object(a), CX.names.each, nullptr, 0);
}
N(fs_is_directory) {
  std::error_code ec;
  // Errors give false.
  ci.result = Value::boolean(std::filesystem::is_directory(map_path(std::string(sv(ci.arg(0)))), ec));
}

#undef N
#undef CX
}  // namespace

bool stream_write(Context& cx, Value stream, std::string_view bytes) {
  if (StreamState* s = holder_of<StreamState>(stream, &kStreamOps)) {
    // Builds a CallInfo so that write_bytes can raise errors through it.
    CallInfo ci{cx, stream, nullptr, 0, nullptr, nullptr, 0, Value::undefined()};
    return write_bytes(ci, s, bytes);
  }
  Value v = str(cx, bytes);
  // A script stream gets the bytes as a String through its put_s.
  cx.send(stream, cx.intern("put_s"), &v, 1);
  return !cx.has_error();
}

bool stream_read(Context& cx, Value stream, size_t n, std::string* out) {
  if (StreamState* s = holder_of<StreamState>(stream, &kStreamOps)) {
    *out = read_bytes(s, n);
    // True only for exactly n bytes. On a short read, *out still holds what came, which
    // decoder_fill uses to tell a clean end from damage.
    return out->size() == n;
  }
  Value k = Value::integer((int32_t)n);
  Value r = cx.send(stream, cx.intern("get_s"), &k, 1);
  // An error or a non-string answer counts as failure.
  if (cx.has_error() || !is_string(r)) return false;
  *out = std::string(sv(r));
  return out->size() == n;
}

void set_std_files(Context& cx, FILE* in, FILE* out, FILE* err) {
  // Replaces the FILE* of the builtin standard streams. stdout's writes go through the context's
  // output, so its FILE* is used only by flush.
  const std::pair<const char*, FILE*> files[] = {{"stdin", in}, {"stdout", out}, {"stderr", err}};
  for (const auto& f : files)
    if (Member* m = cx.find_own(cx.builtin, cx.intern(f.first)))
      if (StreamState* s = holder_of<StreamState>(m->value, &kStreamOps)) s->fp = f.second;
}

void set_path_mapper(std::function<std::string(const std::string&)> m) {
  // The hooks are swapped under the mutex.
  std::lock_guard<std::mutex> g(g_mapper_mu);
  mapper() = std::move(m);
}

std::string map_path(const std::string& path) {
  std::lock_guard<std::mutex> g(g_mapper_mu);
  // The path mapper runs with the mutex held, so it must not call map_path or the setters.
  return mapper() ? mapper()(path) : path;
}

void set_name_mapper(std::function<std::optional<std::string>(const std::string&, const std::string&)> m) {
  std::lock_guard<std::mutex> g(g_mapper_mu);
  name_mapper() = std::move(m);
}

std::optional<std::string> map_name(const std::string& dir, const std::string& name) {
  // The hook is copied under the lock and called outside it.
  std::function<std::optional<std::string>(const std::string&, const std::string&)> m;
  {
    // Called without the lock held: the host's mapper may log.
    std::lock_guard<std::mutex> g(g_mapper_mu);
    m = name_mapper();
  }
  // With no hook set, the name is kept unchanged.
  return m ? m(dir, name) : std::optional<std::string>(name);
}
void set_file_opener(std::function<FILE*(const std::string&, const char*)> o) {
  std::lock_guard<std::mutex> g(g_mapper_mu);
  opener() = std::move(o);
}

FILE* open_mapped_file(const std::string& path, const char* mode) {
  const std::string mapped = map_path(path);
  std::function<FILE*(const std::string&, const char*)> open;
  {
    std::lock_guard<std::mutex> g(g_mapper_mu);
    // The opener is copied under the lock and called outside it, like the name mapper.
    open = opener();
  }
  return open ? open(mapped, mode) : std::fopen(mapped.c_str(), mode);
}

bool read_mapped_file(const std::string& path, std::string* out) {
  FILE* fp = open_mapped_file(path, "rb");
  if (!fp) return false;
  std::string bytes;
  // Reads the file in 64 KiB chunks into one string.
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0) bytes.append(buffer, n);
  const bool ok = !std::ferror(fp);
  std::fclose(fp);
  // On a read error the output is left as it was.
  if (ok) *out = std::move(bytes);
  return ok;
}

// Declared classes of `this` and of the parameters (see LibParam). The
// receiver of Stream's methods is checked by each method: it must be one
// of the native streams.
constexpr LibParam kAny[] = {{&kSymAny}};
// The first entry of each list declares `this`, and the rest declare the parameters.
constexpr LibParam kInt[] = {{&kSymAny}, {&kSymInt}};
constexpr LibParam kFloat[] = {{&kSymAny}, {&kSymFloat}};
constexpr LibParam kPour[] = {{&kSymAny}, {&kSymStream}, {&kSymInt}};
constexpr LibParam kPourAll[] = {{&kSymAny}, {&kSymStream}};
constexpr LibParam kText[] = {{&kSymAny}, {&kSymString}};
// The mode parameter can also be passed by the name "mode".
constexpr LibParam kOpen[] = {{&kSymAny}, {&kSymString}, {&kSymString, "mode"}};

void init_streams(Context& cx) {
  ClassObj* st = cx.cls.Stream;
  // lo and hi are the argument counts; printf passes -1 as its upper bound. decl and count are the
  // declared parameters.
  struct M { const char* n; NativeFn f; int lo, hi; const LibParam* decl = kAny; size_t count = 1; };
  static const M ms[] = {
      {"put_s", st_put_s, 1, 1}, {"print", st_print, 1, 1}, {"println", st_println, 1, 1},
      {"printf", st_printf, 1, -1}, {"get_s", st_get_s, 1, 1, kInt, 2}, {"get_s_all", st_get_s_all, 0, 0},
      {"seek", st_seek, 1, 1, kInt, 2}, {"tell", st_tell, 0, 0}, {"size", st_size, 0, 0}, {"eos", st_eos, 0, 0},
      {"flush", st_flush, 0, 0}, {"close", st_close, 0, 0}, {"pour", st_pour, 2, 2, kPour, 3},
      {"pour_all", st_pour_all, 1, 1, kPourAll, 2}, {"block_first", st_block_first, 0, 0},
      {"block_next", st_block_next, 0, 0}, {"block_break", st_block_next, 0, 0}, {"each", st_each, 0, 0},
      {"chars", st_chars, 0, 0}, {"to_s", st_to_s, 0, 0},
      {"put_i8", put_int<1, true, true>, 1, 1, kInt, 2}, {"put_u8", put_int<1, false, true>, 1, 1, kInt, 2},
      {"put_i16be", put_int<2, true, true>, 1, 1, kInt, 2}, {"put_u16be", put_int<2, false, true>, 1, 1, kInt, 2},
      {"put_i32be", put_int<4, true, true>, 1, 1, kInt, 2}, {"put_u32be", put_int<4, false, true>, 1, 1, kInt, 2},
      {"put_i16le", put_int<2, true, false>, 1, 1, kInt, 2}, {"put_u16le", put_int<2, false, false>, 1, 1, kInt, 2},
      {"put_i32le", put_int<4, true, false>, 1, 1, kInt, 2}, {"put_u32le", put_int<4, false, false>, 1, 1, kInt, 2},
      {"put_f32be", put_f32<true>, 1, 1, kFloat, 2}, {"put_f32le", put_f32<false>, 1, 1, kFloat, 2},
      {"get_i8", get_int<1, true, true>, 0, 0}, {"get_u8", get_int<1, false, true>, 0, 0},
      {"get_i16be", get_int<2, true, true>, 0, 0}, {"get_u16be", get_int<2, false, true>, 0, 0},
      {"get_i32be", get_int<4, true, true>, 0, 0}, {"get_u32be", get_int<4, false, true>, 0, 0},
      {"get_i16le", get_int<2, true, false>, 0, 0}, {"get_u16le", get_int<2, false, false>, 0, 0},
      {"get_i32le", get_int<4, true, false>, 0, 0}, {"get_u32le", get_int<4, false, false>, 0, 0},
      {"get_f32be", get_f32<true>, 0, 0}, {"get_f32le", get_f32<false>, 0, 0},
  };
  for (const M& m : ms) {
    NativeFun* nf = def_method(cx, st, m.n, m.f, m.lo, m.hi);
    // Only methods with declared parameters get declarations.
    if (m.decl != kAny) declare_params(cx, nf, m.decl, m.count);
    // The s-prefixed spellings of the signed forms are accepted too.
    std::string_view n = m.n;
    // Signed names such as put_i16be or get_i8 are also bound as put_s16be and get_s8. The
    // unsigned ones have 'u' at index 4 and get no alias.
    if (n.size() > 5 && n[4] == 'i' && (n.substr(0, 4) == "put_" || n.substr(0, 4) == "get_")) {
      nf = def_method(cx, st, std::string(n.substr(0, 4)) + "s" + std::string(n.substr(5)), m.f, m.lo, m.hi);
      if (m.decl != kAny) declare_params(cx, nf, m.decl, m.count);
    }
  }
  // serialize / deserialize belong to the serialisation part, which binds
  // them on Stream over stream_write / stream_read.

  ClassObj* mem = def_class(cx, "MemoryStream", st);
  def_ctor(cx, mem, memory_new, 0, 1, kText);
  def_method(cx, mem, "resize", ms_resize, 1, 1, kInt);
  ClassObj* strs = def_class(cx, "StringStream", st);
  def_ctor(cx, strs, string_new, 0, 1, kText);
  ClassObj* fs = def_class(cx, "FileStream", st);
  def_ctor(cx, fs, file_new, 1, 2, kOpen);
  ClassObj* enc = def_class(cx, "CompressEncoder", st);
  // The encoder and decoder each take one Stream, the target.
  def_ctor(cx, enc, encoder_new, 1, 1, kPourAll);
  ClassObj* dec = def_class(cx, "CompressDecoder", st);
  def_ctor(cx, dec, decoder_new, 1, 1, kPourAll);
  for (const char* n : {"StdinStream", "StdoutStream", "StderrStream"}) {
    ClassObj* c = def_class(cx, n, st);
    // The standard stream classes are marked native and get no constructor here.
    c->flags |= kClsNative;
  }
  struct Std { const char* var; const char* cls; SKind k; FILE* fp; };
  // Each context gets one stream object per standard stream, bound as builtin variables.
  const Std stds[] = {{"stdin", "StdinStream", kStdin, stdin}, {"stdout", "StdoutStream", kStdout, stdout},
                      {"stderr", "StderrStream", kStderr, stderr}};
  for (const Std& s : stds) {
    StreamState* ss;
    Value v = new_stream(cx, sub_class(cx, s.cls), s.k, &ss);
    ss->fp = s.fp;
    cx.def(cx.builtin, cx.intern(s.var), v);
  }
  // The global open takes the same path and mode as the FileStream constructor.
  def_method(cx, cx.builtin, "open", b_open, 1, 2, kOpen);

  // A singleton named filesystem offering open, entries and is_directory.
  ClassObj* fsys = def_class(cx, "filesystem", nullptr, cx.builtin, kClsSingleton);
  def_method(cx, fsys, "open", b_open, 1, 2, kOpen);
  def_method(cx, fsys, "entries", fs_entries, 1, 1, kText);
  def_method(cx, fsys, "is_directory", fs_is_directory, 1, 1, kText);
}

}  // namespace xtal
