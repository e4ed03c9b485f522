#pragma once
// A cue: the name of a sound event, resolved against the audio manager's cue
// table on first use. A value type; main thread.
#include <cstdint>

#include "core/Name.h"
#include "reflect/Attribute.h"
#include "reflect/ValueCodec.h"

// A sound event by name, its index in the cue table cached on first use.
struct SoundCue {
  Name name;
  int32_t eventIndex = -1;  // until resolved
  uint8_t flag = 0;

  // True when the name is in the cue table.
  bool Resolve();
  // The index of the event's parameter of that name; -1 when the cue does not
  // resolve to an event (a plain channel sound has none), its flag word is set,
  // or the event has no such parameter.
  int32_t FindParameter(const Name& parameter);
  // Seconds: a voice line's (not -1) from the voice stream table when it has a
  // wave there; a programmer-sound cue's from its kit sound; otherwise the cue
  // table's (filled by the programmer reports whether or not the kit runs); 0
  // for a cue the table does not hold.
  float GetLength(int32_t line = -1);
};

// In text a cue is its event name. Reading a name forgets the index resolved
// for the old one, which would otherwise keep answering for the new name. It is
// declared with the type, so that no unit reflecting a cue can miss it.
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
