/*
 * Implements the clock and message-box seams: each constructor installs a hook in platform::hooks
 * and each destructor clears it. Virtual time lives in one process-wide atomic, which the
 * installed clock and the VirtualClock methods both read and move.
 */
#include "platform/testing/seams.h"

#include <thread>

#include "platform/text.h"

namespace platform::seams {

namespace {

std::atomic<uint32_t> g_now{0};

uint32_t VirtualNow() { return g_now.load(); }

void VirtualSleep(uint32_t ms) {
  g_now.fetch_add(ms);
  std::this_thread::sleep_for(std::chrono::microseconds(20));
}

const hooks::Clock g_virtualClock{&VirtualNow, &VirtualSleep};

}  // namespace

VirtualClock::VirtualClock(uint32_t start) {
  g_now.store(start);
  hooks::SetClock(&g_virtualClock);
}

VirtualClock::~VirtualClock() { hooks::SetClock(nullptr); }

uint32_t VirtualClock::Now() const { return g_now.load(); }

void VirtualClock::Advance(uint32_t ms) { g_now.fetch_add(ms); }

MessageBoxes::MessageBoxes(MessageBoxAnswer defaultAnswer) : m_default(defaultAnswer) {
  // The policy captures this and runs on the thread that shows the box; the destructor removes it
  // before the members go.
  hooks::SetMessageBoxPolicy(
      [this](const std::string& text, const std::string& caption, MessageBoxButtons buttons) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shown.push_back({ToUtf8FromSjis(text), ToUtf8FromSjis(caption), buttons});
        // Queue(Retry) then two boxes: the first gets Retry, the second the default.
        if (m_answers.empty()) return m_default;
        MessageBoxAnswer a = m_answers.front();
        m_answers.pop_front();
        return a;
      });
}

MessageBoxes::~MessageBoxes() { hooks::SetMessageBoxPolicy({}); }

void MessageBoxes::Queue(MessageBoxAnswer answer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers.push_back(answer);
}

std::vector<MessageBoxes::Box> MessageBoxes::Shown() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns a copy taken under the lock.
  return m_shown;
}

}  // namespace platform::seams
