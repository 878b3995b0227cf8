/*
 * Opens paths only when they name regular files, so a FIFO, device or folder fails at once instead
 * of blocking. OpenRegularStream turns an fopen-style mode into open flags, calls OpenRegular, and
 * wraps the descriptor with fdopen. NamesNonRegular is a separate stat check.
 */
#include "platform/files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::files {

int OpenRegular(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    // Retried on EINTR; O_NONBLOCK keeps a FIFO with no writer from stopping open itself.
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (!S_ISREG(st.st_mode))
    error = ENXIO;
  if (error == 0 && !(flags & O_NONBLOCK)) {
    // Reads and writes of the file itself may wait as usual.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    ::close(fd);
    // errno is set after close, so close cannot overwrite the reason the caller sees.
    errno = error;
    return -1;
  }
  return fd;
}

std::FILE* OpenRegularStream(const std::string& path, const char* mode) {
  if (!mode) {
    errno = EINVAL;
    return nullptr;
  }
  int flags;
  switch (mode[0]) {
    case 'r': flags = 0; break;
    case 'w': flags = O_CREAT | O_TRUNC; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  bool update = false;
  for (const char* c = mode + 1; *c; ++c) {
    if (*c == '+')
      update = true;
    else if (*c == 'x' && mode[0] != 'r')
      flags |= O_EXCL;
    else if (*c != 'b') {
      errno = EINVAL;
      return nullptr;
    }
  }
  flags |= update ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
  const int fd = OpenRegular(path, flags);
  if (fd < 0) return nullptr;
  // The file is already created, emptied or positioned as the mode says.
  const char stdioMode[3] = {mode[0], update ? '+' : '\0', '\0'};
  std::FILE* f = ::fdopen(fd, stdioMode);
  if (!f) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}

bool NamesNonRegular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace platform::files
