#pragma once
// The text form of the sound values the world's components hold: a cue (an
// event name with its resolved index, its form in audio/SoundCue.h) and a
// localised line.
#include <cstdint>

#include "audio/SoundManager.h"
#include "core/Name.h"
#include "reflect/Attribute.h"
#include "reflect/ValueCodec.h"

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
