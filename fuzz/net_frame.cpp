// Any bytes as one message frame, through every registered class (the pump
// messages and the lockstep ones): decoding must stay inside the bytes, never
// allocate for a count they cannot hold, and a frame it accepts must encode back
// to the same bytes (a one-byte frame gains its relay byte 255).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/NetMessage.h"
#include "world/sync/SyncMessages.h"

namespace {
bool Setup() {
  RegisterSyncMessages();
  RegisterPumpMessages();
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  NetMessage* message = NetMessage::Decode(data, size, 0, nullptr);
  if (!message) return 0;
  Array<uint8_t> bytes(kMem_Temp1);
  NetMessage::Encode(*message, bytes);
  const size_t want = size == 1 ? 2 : size;
  if (bytes.Count() != want || bytes[0] != data[0] ||
      (size == 1 ? bytes[1] != kNetNoRelay : memcmp(bytes.Data(), data, size) != 0))
    abort();
  delete message;
  return 0;
}
