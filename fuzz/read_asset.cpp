// One entry read on one thread from arbitrary bytes with an arbitrary description:
// compression, sizes, a self-described header, the offset and the device. A read
// either fails or leaves exactly the declared object size in its buffers.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Log.h"
#include "resources/Rs_ReadContext.h"
#include "support/TestContainer.h"

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  uint32_t Take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes && n > 0; ++i, ++p, --n) v = (v << 8) | *p;
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    Log::Get().SetThreshold(kLogCh_Rsrc, -1);  // refusals are expected here by the million
    return true;
  }();
  (void)quiet;
  static Rs_ReadContext context;
  Input in{data, size};
  const uint32_t shape = in.Take(1);
  TestContainer::Entry e;
  e.selfDescribed = shape & 1;
  const int32_t device = (shape >> 1) & 1;
  const bool unknownLength = shape & 4;
  e.compression = uint8_t(in.Take(1));
  e.mainSize = in.Take(3);
  e.storedSize = in.Take(3);
  e.headerStream = in.Take(2);
  e.offset = in.Take(2) % 4096;
  const int32_t length = int32_t(in.Take(3));
  std::string image(reinterpret_cast<const char*>(in.p), in.n);
  e.storedLength = unknownLength ? -1 : length;
  TestContainer container(image, "", device);
  container.entries.push_back(e);

  Rs_EntryRead read;
  read.file = &container;
  read.device = device;
  int32_t stored, header, main;
  container.GetReadRange(0, &read.offset, &stored, &header, &main);
  read.headerSize = header;
  read.byteCount = stored < 0 ? -1 : stored - header;
  HeapBufferSource source;
  context.ReadEntry(&read, &source);
  if (context.ok && ReadObject(read).size() != size_t(read.objectSize) + read.buffers.headerSize)
    abort();
  Rs_ReadContext::ReleaseBuffers(&read, &source, context.ok);
  if (source.live != 0 || container.opened != container.closed) abort();
  return 0;
}
