#pragma once
// The sound values the world's components hold until the sound system exists:
// a cue (an event name with its resolved index) and a handle to a playing
// sound. No sound plays yet, so every handle is the empty one.
#include <cstdint>

#include "core/Name.h"
#include "reflect/Attribute.h"
#include "reflect/ValueCodec.h"

struct SoundCue {
  Name name;
  int32_t eventIndex = -1;  // until resolved
  uint8_t flag = 0;
};

// In text a cue is its event name; reading replaces the name only.
template <>
struct ValueCodec<SoundCue> {
  static void Write(OutputDataStream& stream, const SoundCue& value) {
    ValueCodec<Name>::Write(stream, value.name);
  }
  static void Read(InputDataStream& stream, SoundCue& value) {
    ValueCodec<Name>::Read(stream, value.name);
  }
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream) {
    return ValueCodec<Name>::Compile(words, bytes, stream);
  }
  static CompiledUse Apply(SoundCue& value, const CompiledWord* words, const uint8_t* bytes) {
    return ValueCodec<Name>::Apply(value.name, words, bytes);
  }
};
template <>
struct AttributeValueKindOf<SoundCue> {
  static constexpr AttributeValueKind kKind = kAVK_Handle;
};

// A playing sound: valid while its table slot still carries the serial.
struct SoundHandle {
  void* table = nullptr;
  int32_t index = -1;
  int32_t serial = -1;

  bool IsValid() const { return table != nullptr && index >= 0; }
  // Stops the sound (at once or letting it end) and empties the handle.
  void Stop(bool immediate);
  // Moves a positioned sound.
  void SetPosition(float x, float y, float z) const;
};

// A localised line by its index in the line-code table; -1 for none. In text it
// is the line's name.
struct LineCodeValue {
  int32_t code = -1;
  bool operator==(const LineCodeValue& other) const { return code == other.code; }
};
template <>
struct ValueCodec<LineCodeValue> {
  static void Write(OutputDataStream& stream, const LineCodeValue& value);
  static void Read(InputDataStream& stream, LineCodeValue& value);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(LineCodeValue& value, const CompiledWord* words, const uint8_t* bytes);
};
