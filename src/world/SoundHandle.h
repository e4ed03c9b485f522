#pragma once
// The text form of the sound values the world's components hold: a cue (an
// event name with its resolved index) and a localised line.
#include <cstdint>

#include "audio/SoundManager.h"
#include "core/Name.h"
#include "reflect/Attribute.h"
#include "reflect/ValueCodec.h"

// In text a cue is its event name. Reading a name forgets the index resolved
// for the old one, which would otherwise keep answering for the new name.
DECLARE_TYPE_SPELLING(SoundCue, "struct SoundCue");
template <>
struct ValueCodec<SoundCue> {
  static void Write(OutputDataStream& stream, const SoundCue& value) {
    ValueCodec<Name>::Write(stream, value.name);
  }
  static void Read(InputDataStream& stream, SoundCue& value) {
    ValueCodec<Name>::Read(stream, value.name);
    value.eventIndex = -1;
  }
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream) {
    return ValueCodec<Name>::Compile(words, bytes, stream);
  }
  static CompiledUse Apply(SoundCue& value, const CompiledWord* words, const uint8_t* bytes) {
    value.eventIndex = -1;
    return ValueCodec<Name>::Apply(value.name, words, bytes);
  }
};
template <>
struct AttributeValueKindOf<SoundCue> {
  static constexpr AttributeValueKind kKind = kAVK_Handle;
};

// A localised line by its index in the line-code table; -1 for none. In text it
// is the line's name.
struct LineCodeValue {
  int32_t code = -1;
  bool operator==(const LineCodeValue& other) const { return code == other.code; }
};
DECLARE_TYPE_SPELLING(LineCodeValue, "struct LineCodeValue");
template <>
struct ValueCodec<LineCodeValue> {
  static void Write(OutputDataStream& stream, const LineCodeValue& value);
  static void Read(InputDataStream& stream, LineCodeValue& value);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(LineCodeValue& value, const CompiledWord* words, const uint8_t* bytes);
};
