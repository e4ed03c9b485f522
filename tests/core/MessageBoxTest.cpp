/*
 * Checks which buttons ShowMessageBox asks for and which report code it returns, using a fake
 * backend that records its arguments in globals and replies with g_reply. A second test leaves the
 * backend unset and expects the text on stderr.
 */
#include "core/MessageBox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/Log.h"
#include "platform/MessageBox.h"

namespace {

platform::messagebox::Buttons g_shownButtons;
platform::messagebox::Answer g_reply;
std::string g_shownText;

platform::messagebox::Answer FakeBox(const char* text, const char* caption,
                                     platform::messagebox::Buttons buttons) {
  g_shownButtons = buttons;
  g_shownText = std::string(caption) + "|" + text;
  return g_reply;
}

class MessageBoxTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::messagebox::SetBackend(nullptr); }
};

TEST_F(MessageBoxTest, ButtonMaskChoosesButtonsAndAnswerMapsToReportCodes) {
  platform::messagebox::SetBackend(&FakeBox);
  for (unsigned mask = 0; mask < 32; ++mask) {
    // A choice needs bit 1 set, bit 8 clear and at least one of bits 2, 4 and 16. So 17 (16+1)
    // offers Cancel, while 1 alone and 25 (16+8+1) show just OK.
    const bool choice =
        mask == 3 || mask == 5 || mask == 7 || mask == 17 || mask == 19 || mask == 21 || mask == 23;
    for (platform::messagebox::Answer reply :
         {platform::messagebox::Answer::Ok, platform::messagebox::Answer::Cancel}) {
      g_reply = reply;
      const unsigned result = ShowMessageBox("text", "caption", mask);
      EXPECT_EQ(g_shownButtons, choice ? platform::messagebox::Buttons::OkCancel
                                       : platform::messagebox::Buttons::Ok)
          << mask;
      EXPECT_EQ(result, reply == platform::messagebox::Answer::Cancel ? kReport_Cancel : kReport_Ok)
          << mask;
      EXPECT_EQ(g_shownText, "caption|text");
    }
  }
}

// Without a display server, or with one named that does not answer, the message
// reaches the error stream and the box answers OK without waiting.
TEST_F(MessageBoxTest, WithoutDisplayPrintsToErrorStream) {
  const char* displays[] = {nullptr, ":97"};
  unsetenv("WAYLAND_DISPLAY");
  // ":97" makes HasDisplay true, yet the text must still reach stderr. Mask 17 would normally
  // offer Cancel, so kReport_Ok shows the fallback answers by itself.
  for (const char* display : displays) {
    if (display) setenv("DISPLAY", display, 1);
    else unsetenv("DISPLAY");
    EXPECT_EQ(platform::messagebox::HasDisplay(), display != nullptr);
    testing::internal::CaptureStderr();
    const unsigned result = ShowMessageBox("disk on fire", "Talvek", 17);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, kReport_Ok);
    EXPECT_NE(err.find("Talvek: disk on fire"), std::string::npos) << err;
  }
}

}  // namespace
