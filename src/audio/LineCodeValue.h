#pragma once
// A localised line as a reflected value: its index in the line-code table, -1
// for none; in text the line's name.
#include <cstdint>

#include "reflect/Attribute.h"
#include "reflect/ValueCodec.h"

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
