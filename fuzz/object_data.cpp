// Any bytes as an object-data file: read, and when it reads, written, read back
// and deleted. Must end, stay inside its buffers and leak nothing.
#include <cstdint>

#include "core/String.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/WorldRegistration.h"
#include "world/level/ObjectData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Resource names are looked up in a registry that opens no files.
  static Rs_InstanceMgr* const instances = [] {
    InitWorldGlobals();
    return new Rs_InstanceMgr;
  }();
  (void)instances;
  if (size > 1u << 20) return 0;
  String error;
  ObjectData* object = ObjectData::Read(data, uint32_t(size), &error);
  if (!object) return 0;
  Array<uint8_t> bytes(kMem_Temp1);
  object->Write(bytes);
  delete object;
  delete ObjectData::Read(bytes.Data(), bytes.Count(), &error);
  return 0;
}
