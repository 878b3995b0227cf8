#include "platform/msgbox.h"

#include <SDL.h>

#include <cstdio>
#include <string>

#include "platform/text.h"

namespace platform {

MessageBoxAnswer ShowMessageBox(std::string_view textSjis, std::string_view captionSjis,
                                MessageBoxButtons buttons) {
  const std::string text = ToUtf8FromSjis(textSjis);
  const std::string caption = ToUtf8FromSjis(captionSjis);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);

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
  if (SDL_ShowMessageBox(&data, &pressed) != 0 || pressed < 0) return MessageBoxAnswer::None;
  return MessageBoxAnswer(pressed);
}

void DebugOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
