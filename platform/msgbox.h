// Modal message boxes over SDL_ShowMessageBox, and the debugger output.
// Both may be called on any thread.
#pragma once

#include <string_view>

#include "platform/hooks.h"

namespace platform {

// Shows a box with no parent window on the calling thread and waits for
// the answer; text and caption are Shift-JIS. The text also goes to
// stderr (as UTF-8), so a run without a display still says what happened.
// Returns None when no box could be shown; the caller decides what that
// counts as.
MessageBoxAnswer ShowMessageBox(std::string_view textSjis, std::string_view captionSjis,
                                MessageBoxButtons buttons);

// The debugger output channel: the bytes go to stderr unchanged, with no
// line end added.
void DebugOutput(std::string_view text);

}  // namespace platform
