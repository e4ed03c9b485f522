// Any bytes as session parameters: the first byte picks the binary form, the
// text form or one typed parameter's stand-alone form; every typed value is
// then printed as text. Must stay inside its buffers, never end the program and
// leak nothing.
#include <cstdint>
#include <cstdlib>

#include "net/NetMessage.h"
#include "net/NetSessionParams.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 64 * 1024) return 0;
  const uint8_t kind = data[0] % 3;
  ++data;
  --size;
  NetSessionParams params;
  if (kind == 0) {
    NetReader reader(data, size);
    params.ReadBinary(reader);
  } else if (kind == 1) {
    if (size == 0) return 0;  // length 0 means "to the terminator" to the stream
    TextInputDataStream in(reinterpret_cast<const char*>(data), uint32_t(size));
    params.ReadText(in);
  } else {
    NetTypedParam param;
    NetReader reader(data, size);
    if (param.ReadBinary(reader) && param.m_data.Count() > kNetTypedParamMaxData) abort();
    String text;
    param.ToText(text);
    return 0;
  }
  // Every listed key has its entry once read.
  String text;
  for (uint32_t key : params.GetTypedKeys()) {
    const NetTypedParam* param = params.GetTyped(key);
    if (!param) abort();
    param->ToText(text);
  }
  for (uint32_t key : params.GetEnumKeys())
    if (!params.HasEnum(key)) abort();
  TextOutputDataStream out;
  params.WriteText(out);
  Array<uint8_t> bytes(kMem_Temp1);
  NetWriter writer(bytes);
  params.WriteBinary(writer);
  return 0;
}
