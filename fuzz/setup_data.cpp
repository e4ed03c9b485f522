// Any bytes as a setup body: read into a setup of 8 player and 13 team slots;
// what reads is written and read again to the same bytes. Must stay inside its
// buffers, never allocate for a count the bytes cannot hold, and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "world/InputMessage.h"
#include "world/WorldRegistration.h"
#include "world/sync/SetupData.h"

namespace {

bool Setup() {
  InitWorldGlobals();
  return true;
}

SetupData* Make() {
  auto* setup = new SetupData;
  setup->playerSlots = 8;
  setup->teamSlots = 13;
  setup->EnsureRecords();
  return setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  SetupData* setup = Make();
  InputTransfer in(data, size);
  if (setup->ReadBody(in)) {
    Array<uint8_t> first(kMem_Network), second(kMem_Network);
    InputTransfer out(first);
    setup->WriteBody(out);
    SetupData* again = Make();
    InputTransfer back(first.Data(), first.Count());
    if (!again->ReadBody(back)) abort();
    InputTransfer out2(second);
    again->WriteBody(out2);
    if (first.Count() != second.Count() || memcmp(first.Data(), second.Data(), first.Count()))
      abort();
    delete again;
  }
  delete setup;
  return 0;
}
