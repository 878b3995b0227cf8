// Seams through which the test-only library (platform/testing) steers the
// base layer. The shipped program never sets any of them, so every hook is
// off (null, -1, false) there and the layer talks to the system directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class MessageBoxButtons { Ok, AbortRetryIgnore };
enum class MessageBoxAnswer { None, Ok, Abort, Retry, Ignore };

namespace hooks {

// A replacement clock: now() gives milliseconds, sleep() lets them pass.
struct Clock {
  uint32_t (*now)();
  void (*sleep)(uint32_t ms);
};
void SetClock(const Clock* clock);  // null restores the system clock
const Clock* GetClock();

// Answers message boxes instead of showing them. Text and caption are the
// Shift-JIS bytes the caller gave. Returning None means "no box could be
// shown", so the caller's fallback runs.
using MessageBoxPolicy = std::function<MessageBoxAnswer(
    const std::string& text, const std::string& caption, MessageBoxButtons buttons)>;
void SetMessageBoxPolicy(MessageBoxPolicy policy);  // empty restores real boxes
MessageBoxPolicy GetMessageBoxPolicy();

// -1: ask SDL whether the window has focus; 0/1: answer this instead
// (the offscreen driver never gives a window focus).
extern std::atomic<int> windowInFront;
// Fault injection.
extern std::atomic<bool> failWindowCreation;
extern std::atomic<bool> failThreadCreation;

}  // namespace hooks
}  // namespace platform
