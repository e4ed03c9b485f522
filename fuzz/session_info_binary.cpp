// Any bytes as the binary form of a session description (LAN replies and host
// migration carry it from other machines). An accepted description writes a
// form that reads back to the same bytes. Must stay inside its buffers, never
// end the program and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/NetMessage.h"
#include "net/NetSessionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NetSessionInfo info;
  NetReader reader(data, size);
  if (!info.ReadBinary(reader)) return 0;
  Array<uint8_t> once(kMem_Temp1);
  NetWriter writer(once);
  info.WriteBinary(writer);
  NetSessionInfo again;
  NetReader readerAgain(once.Data(), once.Count());
  if (!again.ReadBinary(readerAgain) || readerAgain.Remaining() != 0) abort();
  Array<uint8_t> twice(kMem_Temp1);
  NetWriter writerAgain(twice);
  again.WriteBinary(writerAgain);
  if (twice.Count() != once.Count() || memcmp(twice.Data(), once.Data(), once.Count()) != 0)
    abort();
  return 0;
}
