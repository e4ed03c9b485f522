/*
 * Pins the byte layout of input messages and of the 16-byte pad state. Encode and Decode wrap
 * InputMessage's Write and Read, so a table can compare a message, its clone and its read-back
 * copy against the same literal bytes. Malformed bytes must give null and one log line, and type
 * numbers beyond the built-in ones go through a factory that is installed globally. The pad test
 * packs and unpacks separately, since triggers and buttons lose precision on the way.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "world/InputMessage.h"
#include "input/PadState.h"

namespace {

std::vector<uint8_t> Encode(InputMessage& message) {
  Array<uint8_t> out(kMem_Network);
  message.Write(out);
  return std::vector<uint8_t>(out.Data(), out.Data() + out.Count());
}

// The caller owns the returned message, which is null when the bytes are rejected. The unread byte
// count is reported in either case, so a test can tell whether a body was consumed exactly.
InputMessage* Decode(const std::vector<uint8_t>& bytes, size_t* left = nullptr) {
  InputTransfer reading(bytes.data(), bytes.size());
  InputMessage* message = InputMessage::Read(reading);
  if (left) *left = reading.Remaining();
  return message;
}

TEST(InputMessageTest, BodiesEncodeLittleEndianAndReadBackThroughClones) {
  InputMessage_Options empty;
  InputMessage_Options abc;
  abc.m_options = "abc";
  InputMessage_Checksum checksum;
  checksum.m_tick = 30;
  checksum.m_checksum = 0x12345678;
  InputMessage_RemovePlayer remove;
  remove.m_player = 2;
  remove.m_tick = -1;
  InputMessage_Surrender surrender;
  surrender.m_team = -1;
  InputMessage_InputDelay delay;
  delay.m_change = InputMessage_InputDelay::kLess;
  InputMessage_Pause pause;
  InputMessage_DebugCommand command;
  command.m_command = "x = 5";
  struct Case {
    InputMessage* message;
    std::vector<uint8_t> bytes;
  };
  // The first byte is the type. Text follows as a four-byte count that includes the terminating
  // zero: "abc" gives 4, 0, 0, 0, then three letters and 0, while untouched options write a count
  // of 0 and no terminator. Integers go low byte first, so 0x12345678 becomes 78 56 34 12, and -1
  // is four 0xff bytes.
  const Case cases[] = {
      {&empty, {4, 0, 0, 0, 0}},
      {&abc, {4, 4, 0, 0, 0, 0x61, 0x62, 0x63, 0}},
      {&checksum, {2, 30, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}},
      {&remove, {5, 2, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
      {&surrender, {6, 0xff, 0xff, 0xff, 0xff}},
      {&delay, {7, 2}},
      {&pause, {3}},
      {&command, {0, 6, 0, 0, 0, 'x', ' ', '=', ' ', '5', 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.message->GetType()));
    EXPECT_EQ(Encode(*c.message), c.bytes);
    InputMessage* clone = c.message->Clone();
    EXPECT_EQ(Encode(*clone), c.bytes);
    // Starts at a value other than 0, so the check below proves that Decode filled it in.
    size_t left = 99;
    InputMessage* read = Decode(c.bytes, &left);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(Encode(*read), c.bytes);
    delete read;
    delete clone;
  }
}

TEST(InputMessageTest, BadBytesGiveNoMessage) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The count in the 4096 row is 0x01, 0x10, 0, 0, which is 0x1001 or 4097, one above the limit.
  // In the row without a terminating zero, the count of 2 fits the bytes left, so the last
  // character is what fails.
  const Case cases[] = {
      {"type 8, no factory", {8}},
      {"type 255", {255, 0, 0}},
      {"nothing", {}},
      {"a heartbeat cut short", {1, 0, 0, 0}},
      {"a count beyond the bytes left", {4, 9, 0, 0, 0, 'a', 0}},
      {"a count above 4096", {0, 0x01, 0x10, 0, 0}},
      {"a huge count", {0, 0xff, 0xff, 0xff, 0x7f, 'a'}},
      {"no terminating zero", {4, 2, 0, 0, 0, 'a', 'b'}},
      {"a checksum without its value", {2, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    EXPECT_EQ(Decode(c.bytes), nullptr);
    // Exactly one line for each rejection: a failure must neither pass silently nor be reported
    // again further up.
    EXPECT_EQ(log.Count(), 1u);
  }
}

// Makes only the object and leaves the transfer untouched. The test below finds m_team set to 3,
// so the body is read after the factory returns.
InputMessage* TypeNine(InputTransfer&, uint8_t type) {
  return type == 9 ? new (kMem_Network) InputMessage_Surrender() : nullptr;
}

TEST(InputMessageTest, AGameFactoryReadsTypesAboveSeven) {
  InputMessage::SetGameFactory(&TypeNine);
  InputMessage* message = Decode({9, 3, 0, 0, 0});
  // The factory is global state, so it is removed before the assertion that may leave the test
  // early. The last line then shows that type 9 is unknown again.
  InputMessage::SetGameFactory(nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(static_cast<InputMessage_Surrender*>(message)->m_team, 3);
  delete message;
  EXPECT_EQ(Decode({9, 3, 0, 0, 0}), nullptr);
}

TEST(InputMessageTest, PadStatesPackToSixteenBytes) {
  struct Case {
    uint8_t value;
    uint8_t nibble;
    uint8_t back;
  };
  // Triggers: value / 17 as a nibble, back as nibble x 17.
  const Case triggers[] = {{16, 0, 0}, {17, 1, 17}, {255, 15, 255}, {0, 0, 0}, {100, 5, 85}};
  // Both triggers get the same value, so byte 4 holds the same nibble twice: 100 / 17 is 5, the
  // byte is 0x55, and 5 x 17 comes back as 85. Values below 17 are lost.
  for (const Case& c : triggers) {
    PadState pad;
    pad.buttons[BUTTON_TriggerLeft] = c.value;
    pad.buttons[BUTTON_TriggerRight] = c.value;
    uint8_t bytes[16];
    PackPadState(bytes, pad);
    EXPECT_EQ(bytes[4], uint8_t(c.nibble | c.nibble << 4)) << int(c.value);
    PadState back;
    UnpackPadState(back, bytes);
    EXPECT_EQ(back.buttons[BUTTON_TriggerLeft], c.back);
    EXPECT_EQ(back.buttons[BUTTON_TriggerRight], c.back);
  }
  // Every digital button: its bit, back as 255.
  const std::pair<ButtonID, int> bits[] = {
      {BUTTON_A, 40},
      {BUTTON_B, 41},
      {BUTTON_X, 42},
      {BUTTON_Y, 43},
      {BUTTON_ShoulderLeft, 44},
      {BUTTON_ShoulderRight, 45},
      {BUTTON_Start, 46},
      {BUTTON_Back, 47},
      {BUTTON_StickLeft, 48},
      {BUTTON_StickRight, 49},
      {BUTTON_DPadUp, 50},
      {BUTTON_DPadRight, 51},
      {BUTTON_DPadDown, 52},
      {BUTTON_DPadLeft, 53},
  };
  for (const auto& [button, bit] : bits) {
    PadState pad;
    // Any nonzero value counts as pressed. For BUTTON_X, bit 42 is bit 2 of byte 5, so that byte
    // becomes 4, and the 3 comes back as 255.
    pad.buttons[button] = 3;
    uint8_t bytes[16];
    PackPadState(bytes, pad);
    EXPECT_EQ(bytes[bit / 8], uint8_t(1u << (bit % 8))) << button;
    PadState back;
    UnpackPadState(back, bytes);
    EXPECT_EQ(back.buttons[button], 255) << button;
  }
  // Axes as they are, the mouse, and no middle button.
  PadState pad;
  pad.axes[0] = -127;
  pad.axes[3] = 64;
  pad.mouseX = 1.5f;
  pad.mouseY = -2.f;
  pad.mouseButtons[0] = 1;
  pad.mouseButtons[2] = 1;
  uint8_t bytes[16];
  PackPadState(bytes, pad);
  // -127 as an unsigned byte is 256 - 127 = 129, or 0x81.
  EXPECT_EQ(bytes[0], 0x81);
  EXPECT_EQ(bytes[3], 64);
  // Indexes 0 and 2 set bits 0 and 2. Index 2 reaches the bytes here, but unpacking does not write
  // it back, as the kept 7 below shows.
  EXPECT_EQ(bytes[7], 1 | 4);
  PadState back;
  back.mouseButtons[2] = 7;  // the caller's, kept
  UnpackPadState(back, bytes);
  EXPECT_EQ(back.axes[0], -127);
  EXPECT_EQ(back.mouseX, 1.5f);
  EXPECT_EQ(back.mouseY, -2.f);
  EXPECT_EQ(back.mouseButtons[0], 1);
  EXPECT_EQ(back.mouseButtons[2], 7);
  EXPECT_EQ(back.mouseValid, 1);
  // The middle button alone packs as an empty pad.
  PadState middle, empty;
  middle.mouseButtons[2] = 1;
  uint8_t a[16], b[16];
  PackPadState(a, middle);
  PackPadState(b, empty);
  // Both arrays start uninitialised, so equality over 16 bytes also requires PackPadState to write
  // every byte.
  EXPECT_EQ(memcmp(a, b, 16), 0);
}

}  // namespace
