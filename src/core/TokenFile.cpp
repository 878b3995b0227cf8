/*
 * Reads and writes the token file and keeps the per-user key that seals it. Save builds the
 * fixed-size record, fetches or creates the key through GetKey, seals the record with AES-256-GCM,
 * and writes the result under a temporary name before renaming it over the target. Load reads at
 * most one byte past the protected size, picks the sealed or the scrambled form by exact length
 * and magic, and parses the fields back. Key and record bytes are held in Secret and SecretString,
 * so they are wiped when those go out of scope, early returns included.
 */
#include "core/TokenFile.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/Hooks.h"
#include "core/Scramble.h"
#include "platform/files/RegularFile.h"

namespace tokenfile {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr const char* kKeyRelativePath = "/.local/share/norvi/token.key";

// Wipes a secret when it goes out of scope.
struct Secret {
  unsigned char bytes[kKeySize] = {};
  // OPENSSL_cleanse is used rather than memset so that the wipe is not dropped as a dead store.
  ~Secret() { OPENSSL_cleanse(bytes, sizeof bytes); }
};
struct SecretString {
  std::string text;
  ~SecretString() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    // A write cut short by a signal is retried; any other error, or a write of zero bytes, fails
    // the whole call.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= std::size_t(n);
  }
  return true;
}

// Reads up to `limit` bytes; the count read, or -1.
ssize_t ReadUpTo(int fd, void* data, std::size_t limit) {
  auto* p = static_cast<unsigned char*>(data);
  std::size_t total = 0;
  while (total < limit) {
    // Short reads are summed until the limit or end of file, so a 10-byte file read with a limit
    // of 32 gives 10, not -1.
    const ssize_t n = ::read(fd, p + total, limit - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    total += std::size_t(n);
  }
  return ssize_t(total);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // For example "/a/b/key" gives "/a/b", "/key" gives "/", and "key" gives ".".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates every missing directory of the key's folder, private to the user.
void MakeDirectories(const std::string& dir) {
  // Each prefix that ends before a slash, and then the whole path, is made in turn: "/a/b" makes
  // "/a" and then "/a/b". mkdir results are ignored, so an existing directory is no error, and a
  // real failure shows later when the temporary file cannot be made.
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    const std::string part = dir.substr(0, i);
    ::mkdir(part.c_str(), 0700);
  }
}

// A file to create beside `path`, complete before it appears under its name.
int MakeTempBeside(const std::string& path, std::string& tempPath) {
  tempPath = path + ".XXXXXX";
  const int fd = ::mkstemp(tempPath.data());  // mode 0600, O_EXCL
  if (fd >= 0) ::fchmod(fd, 0600);
  return fd;
}

enum class KeyRead { Ok, Missing, Bad };

KeyRead ReadKey(const std::string& path, Secret& key) {
  // With O_NOFOLLOW a symbolic link under the key's name fails to open, and any failure other than
  // ENOENT counts as Bad rather than Missing, so no new key is made over it.
  const int fd = platform::files::OpenRegular(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? KeyRead::Missing : KeyRead::Bad;
  struct stat st {};
  // Accepted only as a regular file owned by the real user, with no group or other permission
  // bits, and exactly 32 bytes long.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
            (st.st_mode & 077) == 0 && st.st_size == off_t(kKeySize);
  ok = ok && ReadUpTo(fd, key.bytes, kKeySize) == ssize_t(kKeySize);
  ::close(fd);
  return ok ? KeyRead::Ok : KeyRead::Bad;
}

// The user's key, made on first use. A key file that others may read, or
// that is not ours, is refused rather than used.
bool GetKey(Secret& key) {
  const std::string path = KeyPath();
  // KeyPath is empty when no home directory is known, and then no key is read or made.
  if (path.empty()) return false;
  KeyRead r = ReadKey(path, key);
  if (r == KeyRead::Ok) return true;
  // An existing key file that fails the checks is never replaced by a new key.
  if (r == KeyRead::Bad) return false;

  MakeDirectories(DirectoryOf(path));
  Secret fresh;
  if (RAND_bytes(fresh.bytes, int(kKeySize)) != 1) return false;
  std::string temp;
  const int fd = MakeTempBeside(path, temp);
  if (fd < 0) return false;
  // The key is written and flushed in full before link gives it the final name.
  const bool written = WriteAll(fd, fresh.bytes, kKeySize) && ::fsync(fd) == 0;
  ::close(fd);
  // link() fails when the name exists: another process made the key first,
  // and its key is the one to use.
  if (written) ::link(temp.c_str(), path.c_str());
  ::unlink(temp.c_str());
  // Re-reading takes whichever key now has the name, this call's or another process's; after a
  // failed write it is still Missing, and the call returns false.
  return ReadKey(path, key) == KeyRead::Ok;
}

bool Seal(const Secret& key, const std::string& record, std::string& out) {
  unsigned char nonce[kNonceSize];
  if (RAND_bytes(nonce, int(kNonceSize)) != 1) return false;
  // The output is magic, nonce, ciphertext and tag in that order, 8 + 12 + 520 + 16 = 556 bytes,
  // sized once so that cipher points at its final place.
  out.assign(kMagic, kMagicSize);
  out.append(reinterpret_cast<const char*>(nonce), kNonceSize);
  out.resize(kProtectedSize);
  auto* cipher = reinterpret_cast<unsigned char*>(out.data()) + kMagicSize + kNonceSize;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, total = 0;
  // The magic goes in as associated data only, with a null output, so it is authenticated but not
  // encrypted; a file whose magic was changed fails to open.
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.bytes, nonce) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic),
                              int(kMagicSize)) == 1 &&
            EVP_EncryptUpdate(ctx, cipher, &len, reinterpret_cast<const unsigned char*>(record.data()),
                              int(record.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(ctx, cipher + total, &len) == 1;
  total += len;
  // GCM adds no padding, so the ciphertext must be exactly the record's length; a record of any
  // other size fails here before the tag is written after it.
  ok = ok && std::size_t(total) == kRecordSize &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, int(kTagSize), cipher + kRecordSize) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// The offsets below assume exactly kProtectedSize bytes in file, which Load checks before calling.
bool Open(const Secret& key, const std::string& file, SecretString& record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  const unsigned char* nonce = bytes + kMagicSize;
  const unsigned char* cipher = nonce + kNonceSize;
  unsigned char tag[kTagSize];
  std::memcpy(tag, cipher + kRecordSize, kTagSize);
  record.text.assign(kRecordSize, '\0');
  auto* plain = reinterpret_cast<unsigned char*>(record.text.data());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, total = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.bytes, nonce) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, bytes, int(kMagicSize)) == 1 &&
            EVP_DecryptUpdate(ctx, plain, &len, cipher, int(kRecordSize)) == 1;
  total = len;
  // The expected tag is set before finalizing, and DecryptFinal fails when the key, nonce, magic,
  // ciphertext or tag do not match.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag) == 1 &&
       EVP_DecryptFinal_ex(ctx, plain + total, &len) == 1;
  total += len;
  EVP_CIPHER_CTX_free(ctx);
  return ok && std::size_t(total) == kRecordSize;
}

std::string Field(const std::string& record, std::size_t offset, std::size_t size) {
  const char* start = record.data() + offset;
  // A field ends at its first zero byte, or is taken whole: "abc" followed by 253 zeros gives
  // "abc".
  const void* zero = std::memchr(start, 0, size);
  return std::string(start, zero ? static_cast<const char*>(zero) - start : size);
}

}  // namespace

Result MakeRecord(const Token& token, std::string& record) {
  // All three lengths are checked before anything is written, so TooLong leaves record as it was.
  if (token.token.size() > kTokenSize || token.secret.size() > kSecretSize ||
      token.verifier.size() > kVerifierSize)
    return Result::TooLong;
  // Starting from all zeros supplies the padding; a text that fills its field, such as a 256-byte
  // token, has no zero after it and is read back whole.
  record.assign(kRecordSize, '\0');
  record.replace(0, token.token.size(), token.token);
  record.replace(kTokenSize, token.secret.size(), token.secret);
  record.replace(kTokenSize + kSecretSize, token.verifier.size(), token.verifier);
  return Result::Ok;
}

Token ParseRecord(const std::string& record) {
  // A record of any other length parses as three empty strings.
  if (record.size() != kRecordSize) return {};
  return {Field(record, 0, kTokenSize), Field(record, kTokenSize, kSecretSize),
          Field(record, kTokenSize + kSecretSize, kVerifierSize)};
}

Result Save(const std::string& path, const Token& token) {
  SecretString record;
  if (Result r = MakeRecord(token, record.text); r != Result::Ok) return r;
  Secret key;
  if (!GetKey(key)) return Result::NoKey;
  std::string sealed;
  // A sealing failure is reported as NoKey as well.
  if (!Seal(key, record.text, sealed)) return Result::NoKey;

  // A folder, FIFO or device under the name is left as it is.
  if (platform::files::NamesNonRegular(path)) return Result::CannotOpen;
  std::string temp;
  // The temporary file sits in the target's own directory, so rename replaces the target in one
  // step on the same file system.
  const int fd = MakeTempBeside(path, temp);
  if (fd < 0) return Result::CannotOpen;
  const bool written = WriteAll(fd, sealed.data(), sealed.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // On any failure the temporary file is removed and the old file under path stays as it was.
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return Result::CannotOpen;
  }
  return Result::Ok;
}

Result Load(const std::string& path, Token& token) {
  const int fd = platform::files::OpenRegular(path, O_RDONLY);
  if (fd < 0) return Result::CannotOpen;
  SecretString file;
  // One byte more than the protected size is read, so a longer file comes back with 557 bytes and
  // matches neither form.
  file.text.assign(kProtectedSize + 1, '\0');
  const ssize_t n = ReadUpTo(fd, file.text.data(), file.text.size());
  ::close(fd);
  if (n < 0) return Result::CannotOpen;
  file.text.resize(std::size_t(n));

  SecretString record;
  // The sealed form is exactly 556 bytes starting with the magic; a 556-byte file without the
  // magic falls through to the 520-byte test and is BadFile.
  if (file.text.size() == kProtectedSize && file.text.compare(0, kMagicSize, kMagic, kMagicSize) == 0) {
    Secret key;
    if (!GetKey(key)) return Result::NoKey;
    if (!Open(key, file.text, record)) return Result::BadFile;
  } else if (file.text.size() == kRecordSize) {
    record.text = file.text;
    ScrambleBytes(record.text.data(), record.text.size());
  } else {
    return Result::BadFile;
  }
  token = ParseRecord(record.text);
  return Result::Ok;
}

std::string KeyPath() {
  // A path set through the hook, loaded with acquire ordering, is used in place of the home
  // directory.
  if (const std::string* path = norvi::hooks::tokenKeyPath.load(std::memory_order_acquire)) return *path;
  // The password database, not $HOME: the key belongs to the user running us.
  std::string buffer(16384, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A home directory that is missing or not absolute gives an empty path, which makes GetKey fail.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/')
    return {};
  return std::string(found->pw_dir) + kKeyRelativePath;
}

}  // namespace tokenfile
