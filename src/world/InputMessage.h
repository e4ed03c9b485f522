#pragma once
// InputMessage: one item of one player's input for one lockstep tick. Its encoded
// form, the type byte and then the body (little-endian integers; strings as a
// 32-bit count including the terminating zero, then the bytes; 0 alone for an
// empty string), is what peers exchange and recordings keep. A body is written
// and read by one transfer routine for both directions. Messages belong to
// whoever holds them last; any thread may make, read or write one.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"

struct PadState;

// Writes to a byte array, or reads from bytes; a read past the end (or a bad
// string) fails and every later read fails too.
class InputTransfer {
 public:
  // Strings longer than this (their count) are refused when read.
  static constexpr uint32_t kMaxStringCount = 4096;

  explicit InputTransfer(Array<uint8_t>& out) : m_out(&out) {}
  InputTransfer(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}

  bool IsReading() const { return m_out == nullptr; }
  bool Ok() const { return m_ok; }
  size_t Remaining() const { return m_size - m_at; }

  bool Transfer(uint8_t& value);
  bool Transfer(uint32_t& value);
  bool Transfer(int32_t& value);
  bool Transfer(float& value);
  bool TransferBytes(uint8_t* bytes, uint32_t count);
  // A count above kMaxStringCount or beyond the bytes left, or bytes that do not
  // end in a zero, fail before anything is allocated.
  bool Transfer(String& value);

 private:
  Array<uint8_t>* m_out = nullptr;
  const uint8_t* m_bytes = nullptr;
  size_t m_size = 0;
  size_t m_at = 0;
  bool m_ok = true;
};

enum InputMessageType : uint8_t {
  kInputMessage_DebugCommand = 0,
  kInputMessage_Heartbeat = 1,
  kInputMessage_Checksum = 2,
  kInputMessage_Pause = 3,
  kInputMessage_Options = 4,
  kInputMessage_RemovePlayer = 5,
  kInputMessage_Surrender = 6,
  kInputMessage_InputDelay = 7,
  kInputMessageTypeCount = 8,
};

class InputMessage {
 public:
  explicit InputMessage(uint8_t type) : m_type(type) {}
  virtual ~InputMessage() = default;
  InputMessage(const InputMessage&) = delete;
  InputMessage& operator=(const InputMessage&) = delete;

  // A new message of the same type and body (category "Network"); null when the
  // allocation failed.
  virtual InputMessage* Clone() const = 0;
  // Writes the body, or reads it; false when a read failed.
  virtual bool TransferBody(InputTransfer& stream) = 0;

  uint8_t GetType() const { return m_type; }

  // One message from a reading stream: its type byte, then its body. Null (with
  // a "Net" line) for a type the engine does not know and no game factory takes,
  // or a body that cannot be read.
  static InputMessage* Read(InputTransfer& stream);
  // The type byte, then the body.
  void Write(Array<uint8_t>& out);
  // The empty message of an engine type (0 to 7), or null.
  static InputMessage* Create(uint8_t type);

  // A game's own messages (types above 7): the factory makes the empty message
  // of a type, or null; its body is then read like the engine's. None is
  // installed by this game. Start-up only; null removes it.
  using GameFactory = InputMessage* (*)(InputTransfer& stream, uint8_t type);
  static void SetGameFactory(GameFactory factory);

 private:
  uint8_t m_type;
};

class InputMessage_DebugCommand : public InputMessage {
 public:
  InputMessage_DebugCommand() : InputMessage(kInputMessage_DebugCommand) {}
  InputMessage* Clone() const override;
  bool TransferBody(InputTransfer& stream) override { return stream.Transfer(m_command); }
  String m_command{kMem_String};
};

class InputMessage_Heartbeat : public InputMessage {
 public:
  static constexpr uint32_t kPadBytes = 16;
  InputMessage_Heartbeat() : InputMessage(kInputMessage_Heartbeat) {}
  InputMessage* Clone() const override;
  bool TransferBody(InputTransfer& stream) override {
    return stream.TransferBytes(m_pad, kPadBytes);
  }
  uint8_t m_pad[kPadBytes] = {};
};

class InputMessage_Checksum : public InputMessage {
 public:
  InputMessage_Checksum() : InputMessage(kInputMessage_Checksum) {}
  InputMessage* Clone() const override;
  bool TransferBody(InputTransfer& stream) override {
    return stream.Transfer(m_tick) && stream.Transfer(m_checksum);
  }
  uint32_t m_tick = 0;
  uint32_t m_checksum = 0;
};

class InputMessage_Pause : public InputMessage {
 public:
  InputMessage_Pause() : InputMessage(kInputMessage_Pause) {}
  InputMessage* Clone() const override;
  bool TransferBody(InputTransfer&) override { return true; }
};

class InputMessage_Options : public InputMessage {
 public:
  InputMessage_Options() : InputMessage(kInputMessage_Options) {}
  InputMessage* Clone() const override;
  bool TransferBody(InputTransfer& stream) override { return stream.Transfer(m_options); }
  String m_options{kMem_String};
};

class InputMessage_RemovePlayer : public InputMessage {
 public:
  InputMessage_RemovePlayer() : InputMessage(kInputMessage_RemovePlayer) {}
  InputMessage* Clone() const override;
  bool TransferBody(InputTransfer& stream) override {
    return stream.Transfer(m_player) && stream.Transfer(m_tick);
  }
  uint32_t m_player = 0;
  int32_t m_tick = 0;
};

class InputMessage_Surrender : public InputMessage {
 public:
  InputMessage_Surrender() : InputMessage(kInputMessage_Surrender) {}
  InputMessage* Clone() const override;
  bool TransferBody(InputTransfer& stream) override { return stream.Transfer(m_team); }
  int32_t m_team = 0;  // -1 for no team
};

class InputMessage_InputDelay : public InputMessage {
 public:
  // One tick more, one tick less.
  enum : uint8_t { kMore = 1, kLess = 2 };
  InputMessage_InputDelay() : InputMessage(kInputMessage_InputDelay) {}
  InputMessage* Clone() const override;
  bool TransferBody(InputTransfer& stream) override { return stream.Transfer(m_change); }
  uint8_t m_change = 0;
};

// The heartbeat's 16 bytes from a pad state: the four axes, the triggers as
// nibbles (value / 17), one bit a digital button, the mouse buttons and valid
// flag, the mouse position. The middle mouse button is not carried.
void PackPadState(uint8_t out[16], const PadState& pad);
// The inverse: buttons 255 or 0, triggers nibble x 17, mouse flags 1 or 0; the
// middle mouse button keeps what the caller put there.
void UnpackPadState(PadState& out, const uint8_t in[16]);
