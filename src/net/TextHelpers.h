#pragma once
// Byte-string helpers shared by the HTTP client, the OAuth client and the
// status update: splitting and joining, percent-encoding, Base64, decimal
// formatting, CP932 to UTF-8, and handing a URL to the user's browser.
//
// Thread: all but OpenUrl are pure and callable from any thread; OpenUrl runs
// on the game thread.
#include <cstdint>
#include <ios>
#include <string>
#include <vector>

namespace net {

// The standard Base64 alphabet of RFC 4648.
extern const std::string Base64Alphabet;

// Splits at every occurrence of the whole delimiter; after each occurrence,
// following bytes that belong to the delimiter's character set are skipped, so
// no element is empty. "" gives {""}; a text of delimiter characters only, {}.
std::vector<std::string> Split(const std::string& text, const std::string& delimiter);

std::string Join(const std::vector<std::string>& list, const std::string& separator);

// RFC 3986 percent-encoding with the unreserved set, as OAuth 1.0 requires.
std::string UrlEncode(const std::string& text);

std::string Base64Encode(const std::string& bytes);
// Reads up to the first '=' or non-alphabet character.
std::string Base64Decode(const std::string& text);
bool IsBase64(unsigned char c);

// Decimal through a string stream with the given width, fill and flags
// (flags 0 keep the stream's defaults).
std::string ToString(std::uint32_t value, int width = 0, char fill = ' ', std::ios_base::fmtflags flags = {});
std::string ToString(std::int32_t value, int width = 0, char fill = ' ', std::ios_base::fmtflags flags = {});

// Text of the game's code page (CP932) to UTF-8, up to the first zero byte.
// A byte sequence that is not CP932 becomes U+FFFD. "" on conversion failure.
std::string ToUtf8(const std::string& text);

// Hands an http:// or https:// URL to xdg-open as one argument (no shell)
// and returns at once: true once xdg-open runs with the URL, without
// waiting for it or the browser; a thread of its own reaps it when it ends.
// False for any other URL, and when xdg-open cannot be started.
bool OpenUrl(const std::string& url);

}  // namespace net
