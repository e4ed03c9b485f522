#pragma once
// The value codec of EntityRef fields, for classes that reflect them: include
// before declaring an attribute over an EntityRef. Entity handles have no
// compiled form: compiling one is an error.
#include "reflect/ValueCodec.h"
#include "world/EntityRef.h"

void ReportEntityRefNotCompiled(InputDataStream& stream);

template <>
struct ValueCodec<EntityRef> {
  static void Write(OutputDataStream& stream, const EntityRef& value) { value.WriteText(stream); }
  static void Read(InputDataStream& stream, EntityRef& value) { value.ReadText(stream); }
  static bool Compile(CompiledWords&, Array<uint8_t>&, InputDataStream& stream) {
    ReportEntityRefNotCompiled(stream);
    return false;
  }
  static CompiledUse Apply(EntityRef&, const CompiledWord*, const uint8_t*) { return {}; }
};
