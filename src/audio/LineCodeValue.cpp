/*
 * Converts a line between its index and its name, in text and in compiled data, since only the
 * name holds from one run to the next.
 */
#include "audio/LineCodeValue.h"

#include "core/LineCode.h"
#include "core/String.h"

void ValueCodec<LineCodeValue>::Write(OutputDataStream& stream, const LineCodeValue& value) {
  if (value.code < 0) {
    stream.WriteNull();
    return;
  }
  stream.WriteString(String(LineCode::GetName(value.code)));
}

void ValueCodec<LineCodeValue>::Read(InputDataStream& stream, LineCodeValue& value) {
  if (stream.ReadNull()) {
    value.code = -1;
    return;
  }
  String text;
  // A failed read leaves the old code standing.
  if (!stream.ReadString(text)) return;
  // Starts at -1, so a lookup that sets nothing gives no line.
  int code = -1;
  LineCode::FromText(code, text.CStr());
  value.code = code;
}

// Compiled as the name: line indices belong to one run of the program.
bool ValueCodec<LineCodeValue>::Compile(CompiledWords& words, Array<uint8_t>& bytes,
                                        InputDataStream& stream) {
  if (stream.ReadNull()) {
    // Null becomes an empty name, so Apply finds a Name in either case and needs no marker.
    words.Add(Any(Name()));
    return true;
  }
  return ValueCodec<Name>::Compile(words, bytes, stream);
}

CompiledUse ValueCodec<LineCodeValue>::Apply(LineCodeValue& value, const CompiledWord* words,
                                             const uint8_t* bytes) {
  Name name;
  const CompiledUse use = ValueCodec<Name>::Apply(name, words, bytes);
  int code = -1;
  LineCode::FromText(code, name.CStr());
  value.code = code;
  return use;
}
