// Binary value reading over arbitrary bytes: lengths, strings, blocks, byte arrays
// and prefix-length integers, in an order the input chooses.
#include <cstdint>
#include <cstring>

#include "core/Array.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "resources/BinaryStreamReader.h"
#include "resources/MemFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    Log::Get().SetThreshold(kLogCh_Rsrc, -1);
    return true;
  }();
  (void)quiet;
  if (size < 2) return 0;
  const uint8_t ops = data[0];
  const ByteOrder order = (data[1] & 1) ? ByteOrder::kBigEndian : ByteOrder::kLittleEndian;
  data += 2;
  size -= 2;

  // Prefix-length integers straight from memory; every step must stay inside.
  const uint8_t* p = data;
  uint32_t value;
  while (ReadVarUInt(p, data + size, &value)) {
  }

  MemFile file("fuzz", data, uint32_t(size), true);
  BinaryStreamReader reader(&file, order);
  for (int i = 0; i < 8; ++i) {
    switch ((ops >> (i % 4 * 2)) & 3) {
      case 0: {
        char text[17];
        const int32_t n = reader.ReadString(uint32_t(1 + (i * 5) % 17), text);
        if (n >= 0 && strlen(text) >= 17) __builtin_trap();  // always terminated
        break;
      }
      case 1: {
        uint8_t* block = nullptr;
        reader.ReadBlock(&block);
        MemoryManager::Instance().Free(block);
        break;
      }
      case 2: {
        Array<uint8_t> bytes;
        reader.ReadByteArray(&bytes);
        break;
      }
      default:
        reader.ExpectU32(0x12345678);
        break;
    }
  }
  return 0;
}
