// The engine's own script functions over files and the microblog client:
// data files, the token file and the four authorisation functions.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/Norvi.h"
#include "core/Scramble.h"
#include "core/TokenFile.h"
#include "net/TextHelpers.h"
#include "platform/files/RegularFile.h"
#include "platform/text.h"

net::OAuth Norvi::oauth;
bool Norvi::oauthAuthorized = false;

namespace {

const char kLoadFailed[] = "ファイルの読み込みに失敗しました(Name:%s)\n";
const char kSaveFailed[] = "#ファイルの書き込みに失敗しました(Name:%s)\n";
const char kOAuthFailed[] = "#OAuth認証に失敗しました\n";
const char kTokenTooLong[] = "#OAuth認証情報が長すぎるため保存できません\n";
const char kTokenKeyFailed[] = "#OAuth認証情報の保護に失敗しました\n";

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace

// ---- Data files ------------------------------------------------------------

bool Norvi::SaveFile(const std::string& path, std::string_view stream) {
  // Written beside the target and renamed over it: a failed write (a full
  // disk) keeps the previous save instead of leaving it emptied.
  const std::string target = platform::MapPath(path);
  // A folder, FIFO or device under the name is left as it is.
  if (platform::files::NamesNonRegular(target)) {
    Log(kSaveFailed, path.c_str());
    return false;
  }
  const std::string temp = target + ".norvi-tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    // Left by an interrupted save.
    ::unlink(temp.c_str());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  bool ok = fd >= 0;
  if (ok) {
    std::string bytes(stream);
    ScrambleBytes(bytes.data(), bytes.size());
    ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
  }
  if (!ok) Log(kSaveFailed, path.c_str());
  return ok;
}

bool Norvi::LoadFile(const std::string& path, std::string& stream) {
  FILE* f = platform::files::OpenRegularStream(platform::MapPath(path), "rb");
  if (!f) {
    Log(kLoadFailed, path.c_str());
    return false;
  }
  std::string bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    Log(kLoadFailed, path.c_str());
    return false;
  }
  ScrambleBytes(bytes.data(), bytes.size());
  if (stream.size() < bytes.size()) stream.resize(bytes.size());
  stream.replace(0, bytes.size(), bytes);
  return true;
}

// ---- Authorisation -----------------------------------------------------------

void Norvi::RequestOAuth() { oauth.RequestToken(); }

bool Norvi::SaveOAuth(const std::string& path, const std::string& pin) {
  oauth.SetVerifier(pin);
  if (!oauth.RequestAccessToken()) {
    Log(kOAuthFailed);
    return false;
  }
  const tokenfile::Token token{oauth.GetToken(), oauth.GetTokenSecret(), oauth.GetVerifier()};
  switch (tokenfile::Save(platform::MapPath(path), token)) {
    case tokenfile::Result::Ok:
      oauthAuthorized = true;
      return true;
    case tokenfile::Result::TooLong:
      // Cutting a token would store one the service refuses later.
      Log(kTokenTooLong);
      return false;
    case tokenfile::Result::NoKey:
      Log(kTokenKeyFailed);
      return false;
    default:
      return false;  // the file could not be created: silent
  }
}

bool Norvi::LoadOAuth(const std::string& path) {
  tokenfile::Token token;
  // Only a whole record of either form is taken; the client is left as it
  // was otherwise.
  if (tokenfile::Load(platform::MapPath(path), token) != tokenfile::Result::Ok) return false;
  oauth.SetToken(token.token);
  oauth.SetTokenSecret(token.secret);
  oauth.SetVerifier(token.verifier);
  oauthAuthorized = true;
  return true;
}

bool Norvi::Tweet(const std::string& text) {
  if (!oauthAuthorized) return false;
  const std::string reply = oauth.SignedPost(net::OAuth::MakeUrl(net::OAuth::STATUS_UPDATE_PATH), {},
                                             {{"status", net::UrlEncode(net::ToUtf8(text))}});
  const std::string statusLine = reply.substr(0, reply.find('\n'));
  return statusLine.find("200") != std::string::npos;
}
