// Any bytes through the text input stream: the generic copy and every typed read
// must end, stay inside the buffer, and the canonical copy must be a fixed point.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Name.h"
#include "core/String.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "reflect/TextValueCopy.h"

namespace {

// Each step is one read chosen by a byte of the input's tail.
void TypedReads(const char* text, uint32_t size, const uint8_t* script, size_t steps) {
  TextInputDataStream in(text, size);
  String s;
  Name n;
  for (size_t i = 0; i < steps && !in.AtEnd(); ++i) {
    union {
      int64_t i64;
      uint64_t u64;
      double d;
      float f;
      char c;
      bool b;
    } v;
    char buffer[8];
    char* block = nullptr;
    switch (script[i] % 24) {
      case 0:
        in.ReadInt32(reinterpret_cast<int32_t&>(v.i64));
        break;
      case 1:
        in.ReadUInt64(v.u64);
        break;
      case 2:
        in.ReadDouble(v.d);
        break;
      case 3:
        in.ReadFloat(v.f);
        break;
      case 4:
        in.ReadBool(v.b);
        break;
      case 5:
        in.ReadChar(v.c);
        break;
      case 6:
        in.ReadString(s);
        break;
      case 7:
        in.ReadName(n);
        break;
      case 8:
        in.ReadCString(buffer, sizeof buffer);
        break;
      case 9:
        in.ReadCStringAlloc(block);
        break;
      case 10:
        in.ReadKeyString(s);
        break;
      case 11:
        in.ReadKeyCString(block);
        break;
      case 12:
        in.SkipValue();
        break;
      case 13:
        in.BeginObject(n);
        break;
      case 14:
        in.EndObject();
        break;
      case 15:
        in.ExpectOpenBracket();
        break;
      case 16:
        in.ExpectCloseBracket();
        break;
      case 17:
        in.ExpectOpenAngle();
        break;
      case 18:
        in.ExpectCloseAngle();
        break;
      case 19:
        in.ReadReference(s);
        break;
      case 20:
        in.ReadNull();
        break;
      case 21:
        in.ReadTokenString(s);
        break;
      case 22:
        in.ReadInt8(reinterpret_cast<int8_t&>(v.c));
        break;
      default:
        in.ReadUInt16(reinterpret_cast<uint16_t&>(v.i64));
        break;
    }
    MemoryManager::Instance().Free(block);
    if (in.GetPosition() > in.GetSize()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // An exact copy: no terminator after the text, so any read past it is caught.
  std::vector<char> text(data, data + size);
  const uint32_t length = uint32_t(size);
  if (length == 0) return 0;  // length 0 means "measure", which needs a terminator

  TextInputDataStream in(text.data(), length);
  TextOutputDataStream first;
  CopyTextValues(in, first);
  if (!in.AtEnd()) __builtin_trap();

  // The copy is canonical: copying it again changes nothing and finds no error.
  const std::vector<char> canonical(first.Data(), first.Data() + first.Size());
  if (!canonical.empty()) {
    TextInputDataStream again(canonical.data(), uint32_t(canonical.size()));
    TextOutputDataStream second;
    CopyTextValues(again, second);
    if (second.Size() != canonical.size() ||
        memcmp(second.Data(), canonical.data(), canonical.size()) != 0)
      __builtin_trap();
  }

  TypedReads(text.data(), length, data, size < 64 ? size : 64);
  return 0;
}
