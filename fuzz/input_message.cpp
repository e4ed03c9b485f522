// Any bytes as a row of encoded input messages, as peers and recordings carry
// them: each message is read, cloned and written again; the clone writes the
// original's bytes, and those bytes read back write the same once more. Reading
// stops at the first message that cannot be read. Must stay inside its buffers,
// never allocate for a count the bytes cannot hold, and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/Log.h"
#include "world/InputMessage.h"
#include "world/WorldRegistration.h"

namespace {

bool Setup() {
  InitWorldGlobals();
  return true;
}

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  InputTransfer reading(data, size);
  while (reading.Remaining() > 0) {
    InputMessage* message = InputMessage::Read(reading);
    if (!message) break;
    Array<uint8_t> first(kMem_Network), second(kMem_Network), third(kMem_Network);
    message->Write(first);
    InputMessage* clone = message->Clone();
    clone->Write(second);
    Check(first.Count() == second.Count() &&
          memcmp(first.Data(), second.Data(), first.Count()) == 0);
    InputTransfer again(first.Data(), first.Count());
    InputMessage* reread = InputMessage::Read(again);
    Check(reread != nullptr && again.Remaining() == 0);
    reread->Write(third);
    Check(first.Count() == third.Count() && memcmp(first.Data(), third.Data(), first.Count()) == 0);
    delete reread;
    delete clone;
    delete message;
  }
  return 0;
}
