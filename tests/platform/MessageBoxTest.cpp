/*
 * Tests ShowMessageBox and DebugOutput. A seams::MessageBoxes object stands in for the dialog: it
 * answers from its queue first and from its default once the queue is empty, and it records each
 * box's text and buttons. The callers pass CP932 text, converted here from UTF-8, and the recorded
 * text is UTF-8. With no seam and no display variables, no box is shown: the caption and text go
 * to stderr as UTF-8, and the answer is None.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/msgbox.h"
#include "platform/testing/seams.h"
#include "platform/text.h"

namespace {

using platform::MessageBoxAnswer;
using platform::MessageBoxButtons;

TEST(MessageBoxTest, ThePolicyAnswersAndSeesTheText) {
  // Ignore is the fallback answer. The queued Retry is used only by the first box.
  platform::seams::MessageBoxes boxes(MessageBoxAnswer::Ignore);
  boxes.Queue(MessageBoxAnswer::Retry);
  const std::string text = platform::ToSjisFromUtf8("エラーが発生しました。");
  EXPECT_EQ(platform::ShowMessageBox(text, "Error", MessageBoxButtons::AbortRetryIgnore),
            MessageBoxAnswer::Retry);
  EXPECT_EQ(platform::ShowMessageBox(text, "Error", MessageBoxButtons::Ok),
            MessageBoxAnswer::Ignore);
  ASSERT_EQ(boxes.Shown().size(), 2u);
  // The recorded text is the UTF-8 form, though the caller passed CP932.
  EXPECT_EQ(boxes.Shown()[0].text, "エラーが発生しました。");
  EXPECT_EQ(boxes.Shown()[0].buttons, MessageBoxButtons::AbortRetryIgnore);
}

TEST(MessageBoxTest, WithoutADisplayNoBoxIsShownAndTheTextGoesToStderr) {
  // Both display variables are cleared so no dialog can be opened. The expected stderr line is
  // "caption: text" in UTF-8.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  ::testing::internal::CaptureStderr();
  const MessageBoxAnswer answer = platform::ShowMessageBox(
      platform::ToSjisFromUtf8("動作ログを参照してください。"),
      platform::ToSjisFromUtf8("Xtalエラー"), MessageBoxButtons::AbortRetryIgnore);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, MessageBoxAnswer::None);
  EXPECT_NE(err.find("Xtalエラー: 動作ログを参照してください。\n"), std::string::npos) << err;
}

TEST(MessageBoxTest, DebugOutputIsWrittenUnchanged) {
  ::testing::internal::CaptureStderr();
  // DebugOutput adds no line end and changes no bytes, so the two writes join exactly.
  platform::DebugOutput("Reset Activate\n");
  platform::DebugOutput("no line end");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Reset Activate\nno line end");
}

}  // namespace
