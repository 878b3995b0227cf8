#include "platform/signals.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace platform {

namespace {

std::atomic<bool> g_requested{false};
// One byte a signal: the handler may only write(2); the watcher reads.
int g_pipe[2] = {-1, -1};

void onCloseSignal(int) {
  const int saved = errno;
  g_requested.store(true);
  if (g_pipe[1] >= 0) {
    const char byte = 1;
    // A full pipe already wakes the reader: the byte may be dropped.
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
  }
  errno = saved;
}

}  // namespace

void CatchCloseSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(g_pipe, O_CLOEXEC) == 0)
      fcntl(g_pipe[1], F_SETFL, fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action {};
    action.sa_handler = onCloseSignal;
    sigemptyset(&action.sa_mask);
    // Calls that a signal interrupts elsewhere in the program go on.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      // A signal the starter told us to ignore (nohup, a background job of
      // a script) stays ignored.
      struct sigaction old {};
      if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      sigaction(signal, &action, nullptr);
    }
  });
}

bool CloseRequested() { return g_requested.load(); }

void WaitForCloseSignal() {
  char byte;
  while (!g_requested.load()) {
    const ssize_t n = g_pipe[0] >= 0 ? read(g_pipe[0], &byte, 1) : -1;
    // Without the pipe only the flag tells.
    if (n < 0 && errno != EINTR) usleep(10000);
  }
}

}  // namespace platform
