#include "platform/msgbox.h"

#include <SDL.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/lock.h"
#include "platform/text.h"

namespace platform {

namespace {

// SDL shows an X11 box from a child process that it forks and waits for.
// Should this process end while the box is up (its window closed, SIGTERM:
// the thread waiting for the box is given up on), the box must go too:
// the child is killed when the thread that forked it ends.
thread_local bool t_showingBox = false;
pid_t g_process = 0;

void BoxChildEndsWithItsParent() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_process = getpid();
    pthread_atfork(nullptr, nullptr, [] {
      if (!t_showingBox) return;
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent may have gone before the request was made.
      if (getppid() != g_process) raise(SIGKILL);
    });
  });
}

}  // namespace

MessageBoxAnswer ShowMessageBox(std::string_view textSjis, std::string_view captionSjis,
                                MessageBoxButtons buttons) {
  const std::string text = ToUtf8FromSjis(textSjis);
  const std::string caption = ToUtf8FromSjis(captionSjis);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
  // A box may stay up for long: what this thread keeps between calls goes
  // back first, so no other thread waits for it meanwhile.
  LetGo();

  if (auto policy = hooks::GetMessageBoxPolicy())
    return policy(std::string(textSjis), std::string(captionSjis), buttons);

  static const SDL_MessageBoxButtonData okButtons[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
       int(MessageBoxAnswer::Ok), "OK"},
  };
  static const SDL_MessageBoxButtonData ariButtons[] = {
      {0, int(MessageBoxAnswer::Abort), "Abort"},
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, int(MessageBoxAnswer::Retry), "Retry"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, int(MessageBoxAnswer::Ignore), "Ignore"},
  };
  SDL_MessageBoxData data{};
  data.flags = SDL_MESSAGEBOX_ERROR;
  data.window = nullptr;
  data.title = caption.c_str();
  data.message = text.c_str();
  if (buttons == MessageBoxButtons::Ok) {
    data.numbuttons = 1;
    data.buttons = okButtons;
  } else {
    data.numbuttons = 3;
    data.buttons = ariButtons;
  }
  int pressed = -1;
  BoxChildEndsWithItsParent();
  t_showingBox = true;
  const int shown = SDL_ShowMessageBox(&data, &pressed);
  t_showingBox = false;
  if (shown != 0 || pressed < 0) return MessageBoxAnswer::None;
  return MessageBoxAnswer(pressed);
}

void DebugOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
