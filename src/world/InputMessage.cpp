/*
 * Turns input messages into bytes and back, and packs a pad into the 16 bytes a heartbeat carries.
 * An InputTransfer either appends to an array or consumes a byte range, and each message's
 * TransferBody runs unchanged in both directions. Read takes the type byte, makes the empty
 * message through Create or the game's factory, then fills its body; Write emits the same
 * sequence. The order of fields, table entries and bits is the format itself, so changing it makes
 * existing recordings unreadable.
 */
#include "world/InputMessage.h"

#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "input/PadState.h"

// Transfer

bool InputTransfer::TransferBytes(uint8_t* bytes, uint32_t count) {
  if (m_out) {
    m_out->Append(bytes, count);
    return true;
  }
  // The length is tested before copying, so a failed read consumes nothing and leaves the target
  // untouched. m_ok stays false from then on, even for a later read that would fit.
  if (!m_ok || Remaining() < count) return m_ok = false;
  memcpy(bytes, m_bytes + m_at, count);
  m_at += count;
  return true;
}

bool InputTransfer::Transfer(uint8_t& value) { return TransferBytes(&value, 1); }

bool InputTransfer::Transfer(uint32_t& value) {
  // Shifts fix the byte order on any machine: 0x01020304 becomes 04 03 02 01. When writing, the
  // value is rebuilt from its own bytes and so stays the same.
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  if (!TransferBytes(b, 4)) return false;
  value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool InputTransfer::Transfer(int32_t& value) {
  uint32_t bits = uint32_t(value);
  if (!Transfer(bits)) return false;
  value = int32_t(bits);
  return true;
}

bool InputTransfer::Transfer(float& value) {
  uint32_t bits;
  // The bits are copied, not converted, so negative zero and NaN survive; memcpy avoids an
  // aliasing cast.
  memcpy(&bits, &value, 4);
  if (!Transfer(bits)) return false;
  memcpy(&value, &bits, 4);
  return true;
}

bool InputTransfer::Transfer(String& value) {
  if (m_out) {
    // "abc" gives count 4 and takes eight bytes in all; an empty string takes four. The longest
    // text that reads back has kMaxStringCount - 1 characters.
    uint32_t count = value.Length() ? value.Length() + 1 : 0;
    Transfer(count);
    if (count) m_out->Append(reinterpret_cast<const uint8_t*>(value.CStr()), count);
    return true;
  }
  uint32_t count = 0;
  if (!Transfer(count)) return false;
  // The order matters: the count must be known to fit before the last byte is indexed, and a zero
  // count has no last byte.
  if (count > kMaxStringCount || count > Remaining() || (count && m_bytes[m_at + count - 1] != 0))
    return m_ok = false;
  value.Assign(reinterpret_cast<const char*>(m_bytes + m_at), count ? int(count - 1) : 0);
  m_at += count;
  return true;
}

// Messages

namespace {
InputMessage::GameFactory g_gameFactory = nullptr;

}  // namespace

void InputMessage::SetGameFactory(GameFactory factory) { g_gameFactory = factory; }

// The caller owns the result. A new engine type needs a case here as well as its enum value,
// because Read never offers types below kInputMessageTypeCount to the factory.
InputMessage* InputMessage::Create(uint8_t type) {
  switch (type) {
    case kInputMessage_DebugCommand:
      return new (kMem_Network) InputMessage_DebugCommand();
    case kInputMessage_Heartbeat:
      return new (kMem_Network) InputMessage_Heartbeat();
    case kInputMessage_Checksum:
      return new (kMem_Network) InputMessage_Checksum();
    case kInputMessage_Pause:
      return new (kMem_Network) InputMessage_Pause();
    case kInputMessage_Options:
      return new (kMem_Network) InputMessage_Options();
    case kInputMessage_RemovePlayer:
      return new (kMem_Network) InputMessage_RemovePlayer();
    case kInputMessage_Surrender:
      return new (kMem_Network) InputMessage_Surrender();
    case kInputMessage_InputDelay:
      return new (kMem_Network) InputMessage_InputDelay();
    default:
      return nullptr;
  }
}

InputMessage* InputMessage::Read(InputTransfer& stream) {
  uint8_t type = 0;
  if (!stream.Transfer(type)) {
    LOG_WARN(kLogCh_Net, "input message: no type byte");
    return nullptr;
  }
  InputMessage* message = Create(type);
  // The stream already stands after the type byte. Whatever the factory consumes is gone when
  // TransferBody reads the body.
  if (!message && type >= kInputMessageTypeCount && g_gameFactory)
    message = g_gameFactory(stream, type);
  if (!message) {
    LOG_WARN(kLogCh_Net, "input message of unknown type %u dropped", unsigned(type));
    return nullptr;
  }
  // Messages carry no overall length, so after a failure the next one cannot be located in the
  // stream.
  if (!message->TransferBody(stream)) {
    LOG_WARN(kLogCh_Net, "input message of type %u: its body is cut short or malformed",
             unsigned(type));
    delete message;
    return nullptr;
  }
  return message;
}

// Appends, so several messages can follow each other in one array. A checksum message takes 9
// bytes, a pause just 1.
void InputMessage::Write(Array<uint8_t>& out) {
  InputTransfer stream(out);
  uint8_t type = m_type;
  stream.Transfer(type);
  TransferBody(stream);
}

// Each Clone copies the body by hand: a field added to TransferBody must be added here too, or
// copies carry its default.
InputMessage* InputMessage_DebugCommand::Clone() const {
  auto* copy = new (kMem_Network) InputMessage_DebugCommand();
  copy->m_command.Assign(m_command.CStr(), int(m_command.Length()));
  return copy;
}

InputMessage* InputMessage_Heartbeat::Clone() const {
  auto* copy = new (kMem_Network) InputMessage_Heartbeat();
  memcpy(copy->m_pad, m_pad, kPadBytes);
  return copy;
}

InputMessage* InputMessage_Checksum::Clone() const {
  auto* copy = new (kMem_Network) InputMessage_Checksum();
  copy->m_tick = m_tick;
  copy->m_checksum = m_checksum;
  return copy;
}

InputMessage* InputMessage_Pause::Clone() const { return new (kMem_Network) InputMessage_Pause(); }

InputMessage* InputMessage_Options::Clone() const {
  auto* copy = new (kMem_Network) InputMessage_Options();
  copy->m_options.Assign(m_options.CStr(), int(m_options.Length()));
  return copy;
}

InputMessage* InputMessage_RemovePlayer::Clone() const {
  auto* copy = new (kMem_Network) InputMessage_RemovePlayer();
  copy->m_player = m_player;
  copy->m_tick = m_tick;
  return copy;
}

InputMessage* InputMessage_Surrender::Clone() const {
  auto* copy = new (kMem_Network) InputMessage_Surrender();
  copy->m_team = m_team;
  return copy;
}

InputMessage* InputMessage_InputDelay::Clone() const {
  auto* copy = new (kMem_Network) InputMessage_InputDelay();
  copy->m_change = m_change;
  return copy;
}

// Pads

namespace {
// Byte 5's buttons by bit, then byte 6's.
constexpr ButtonID kByte5[8] = {
    BUTTON_A,     BUTTON_B,   BUTTON_X, BUTTON_Y, BUTTON_ShoulderLeft, BUTTON_ShoulderRight,
    BUTTON_Start, BUTTON_Back};
// Six entries: bits 6 and 7 of byte 6 are written as zero and ignored when read.
constexpr ButtonID kByte6[6] = {BUTTON_StickLeft, BUTTON_StickRight, BUTTON_DPadUp,
                                BUTTON_DPadRight, BUTTON_DPadDown,   BUTTON_DPadLeft};
}  // namespace

void PackPadState(uint8_t out[16], const PadState& pad) {
  for (int i = 0; i < kPadAxisCount; ++i) out[i] = uint8_t(pad.axes[i]);
  // Division maps 0..255 to 0..15, with the left trigger in the low nibble. Left 200 and right 255
  // give 11 and 15, so the byte is 251.
  out[4] =
      uint8_t(pad.buttons[BUTTON_TriggerLeft] / 17 | (pad.buttons[BUTTON_TriggerRight] / 17) << 4);
  out[5] = 0;
  // Any nonzero value counts as pressed; a button at 40 comes back as 255.
  for (int bit = 0; bit < 8; ++bit)
    if (pad.buttons[kByte5[bit]]) out[5] |= uint8_t(1u << bit);
  out[6] = 0;
  for (int bit = 0; bit < 6; ++bit)
    if (pad.buttons[kByte6[bit]]) out[6] |= uint8_t(1u << bit);
  out[7] = uint8_t((pad.mouseButtons[0] ? 1 : 0) | (pad.mouseButtons[1] ? 2 : 0) |
                   (pad.mouseValid ? 4 : 0));
  memcpy(out + 8, &pad.mouseX, 4);
  memcpy(out + 12, &pad.mouseY, 4);
}

// Packing loses trigger precision once only: 200 returns as 187, which packs to 11 again.
void UnpackPadState(PadState& out, const uint8_t in[16]) {
  // The cast through int8_t restores the sign: an axis of -1 travels as 255.
  for (int i = 0; i < kPadAxisCount; ++i) out.axes[i] = int8_t(in[i]);
  out.buttons[BUTTON_TriggerLeft] = uint8_t((in[4] & 15) * 17);
  out.buttons[BUTTON_TriggerRight] = uint8_t((in[4] >> 4) * 17);
  // Groups as ((in[5] >> bit) & 1) ? 255 : 0.
  for (int bit = 0; bit < 8; ++bit) out.buttons[kByte5[bit]] = in[5] >> bit & 1 ? 255 : 0;
  for (int bit = 0; bit < 6; ++bit) out.buttons[kByte6[bit]] = in[6] >> bit & 1 ? 255 : 0;
  out.mouseButtons[0] = in[7] & 1;
  out.mouseButtons[1] = in[7] >> 1 & 1;
  out.mouseValid = in[7] >> 2 & 1;
  memcpy(&out.mouseX, in + 8, 4);
  memcpy(&out.mouseY, in + 12, 4);
}
