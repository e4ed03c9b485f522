#pragma once
// The text and compiled forms of a plain reflected record that its holder owns by
// pointer (a weapon's explosions, its core stances): null reads and writes as
// null; a value read or applied is a fresh record with the defaults, and the
// member's setter frees the one it replaces. Specialise ValueCodec<T*> as
// OwnedRecordCodec<T> before any attribute over T*.
#include "reflect/CompiledAttributes.h"
#include "reflect/ObjectIO.h"
#include "reflect/ValueCodec.h"

template <class T>
struct OwnedRecordCodec {
  static void Write(OutputDataStream& stream, T* const& value) {
    if (!value) {
      stream.WriteNull();
      return;
    }
    WriteValueObject(stream, codec_detail::AsObject(*value), TypeIdOf<T>(), T::GetAttributes());
  }
  static void Read(InputDataStream& stream, T*& value) {
    T* held = value;
    ReadLeavingHeld(stream, value);
    if (held && value != held) delete held;
  }
  static void ReadLeavingHeld(InputDataStream& stream, T*& value) {
    if (stream.ReadNull()) {
      value = nullptr;
      return;
    }
    T* fresh = new (kMem_Entity) T;
    ReadAttributes(codec_detail::AsObject(*fresh), T::GetAttributes(), stream);
    value = fresh;
  }
  static bool Compile(CompiledWords& words, Array<uint8_t>&, InputDataStream& stream) {
    (void)T::GetAttributes();
    return codec_detail::CompileNested(words, stream, TypeIdOf<T>(), nullptr);
  }
  static CompiledUse Apply(T*& value, const CompiledWord* words, const uint8_t* bytes) {
    T* held = value;
    const CompiledUse use = ApplyLeavingHeld(value, words, bytes);
    if (held && value != held) delete held;
    return use;
  }
  static CompiledUse ApplyLeavingHeld(T*& value, const CompiledWord* words, const uint8_t*) {
    const CompiledAttributes& record = codec_detail::NestedOf(words[0]);
    if (record.IsEmpty()) {
      value = nullptr;
    } else if (!record.Failed()) {
      T* fresh = new (kMem_Entity) T;
      record.Apply(codec_detail::AsObject(*fresh), nullptr);
      value = fresh;
    }
    return {1, 0};
  }
};
