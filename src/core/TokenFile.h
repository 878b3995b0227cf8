// The OAuth token file: a 520-byte record (token, token secret, verifier in
// fields of 256, 256 and 8 bytes, zero-padded) in one of two forms.
//
// Protected form (written): "NRVPROT1", a 12-byte nonce, the record sealed
// with AES-256-GCM (the magic as associated data) and the 16-byte tag: 556
// bytes, file mode 0600. The key is 32 random bytes of the user's own, kept
// in ~/.local/share/norvi/token.key (0600, directory 0700), made on first
// use. This stands in for a per-user data-protection facility: anyone who
// can read the user's files can also decrypt, but the token never stands
// readable in a token file, and a copied file is useless without the key.
//
// Plain form (read only): the 520 bytes, each under the scramble mask.
//
// Thread: the game thread. Nothing here logs; callers decide.
#pragma once

#include <cstddef>
#include <string>

namespace tokenfile {

inline constexpr std::size_t kTokenSize = 256;
inline constexpr std::size_t kSecretSize = 256;
inline constexpr std::size_t kVerifierSize = 8;
inline constexpr std::size_t kRecordSize = kTokenSize + kSecretSize + kVerifierSize;
inline constexpr char kMagic[] = "NRVPROT1";  // 8 bytes; the last one is the version
inline constexpr std::size_t kMagicSize = 8;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kProtectedSize = kMagicSize + kNonceSize + kRecordSize + kTagSize;

struct Token {
  std::string token;
  std::string secret;
  std::string verifier;
};

enum class Result {
  Ok,
  TooLong,     // a text does not fit its field
  NoKey,       // the key file could not be made or read, or is not private
  CannotOpen,  // the file could not be opened or created
  BadFile,     // neither form, or a protected file that does not decrypt
};

// The record: each text from its field's start, zero-padded; TooLong when a
// text is longer than its field (nothing is cut).
Result MakeRecord(const Token& token, std::string& record);
// Each field up to its first zero byte, or whole when it has none.
Token ParseRecord(const std::string& record);

// Writes the protected form: a new file beside `path`, renamed over it once
// complete, so a failed write leaves the old file as it was.
Result Save(const std::string& path, const Token& token);
// Reads either form; a file of any other length is BadFile.
Result Load(const std::string& path, Token& token);

// The key file in use: the one in the home directory of the user running
// the process (from the password database), unless the hook in
// core/Hooks.h points elsewhere.
std::string KeyPath();

}  // namespace tokenfile
