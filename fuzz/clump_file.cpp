// Arbitrary bytes as a clump file. A file that parses must hold only indices
// inside its own tables; a refused one must leave them all empty.
#include <cstdint>
#include <cstring>

#include "core/Log.h"
#include "resources/Rs_ClumpFile.h"
#include "resources/Rs_Descriptor.h"
#include "resources/demo/RsDemoTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process, before the first Parse, which is handed the registry.
  static const bool ready = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    RegisterRsDemoTypes();
    return true;
  }();
  (void)ready;
  Rs_ClumpFile file;
  if (!file.Parse(data, size, Rs_DescriptorRegistry::Instance(), "fuzz")) {
    // A refusal ends the run here, so the checks below only see accepted files.
    if (file.NameCount() || file.Records().Count() || file.Clumps().Count() || file.Runs().Count())
      __builtin_trap();
    return 0;
  }
  // A name and its terminator must fit in the file, hence strictly shorter than size.
  for (uint32_t i = 0; i < file.NameCount(); ++i)
    if (std::strlen(file.GetName(i)) >= size) __builtin_trap();
  const uint32_t records = file.Records().Count();
  for (const Rs_ClumpRecord& r : file.Records())
    if (r.nameIndex >= file.NameCount()) __builtin_trap();
  for (const Rs_ClumpEntry& c : file.Clumps()) {
    if (c.nameIndex >= file.NameCount()) __builtin_trap();
    // Summed in 64 bits: in 32 bits, 4294967295 + 1 would wrap to 0 and pass.
    if (uint64_t(c.firstRun) + c.runCount > file.Runs().Count()) __builtin_trap();
    uint32_t members = 0;
    for (uint32_t r = 0; r < c.runCount; ++r) {
      const uint32_t run = file.Runs()[c.firstRun + r];
      const uint32_t length = Rs_ClumpFile::RunLength(run);
      // An empty run may carry any start, since it names no record.
      if (length && uint64_t(Rs_ClumpFile::RunStart(run)) + length > records) __builtin_trap();
      members += length;
    }
    // The stored count must equal the sum of the run lengths: runs of 3 and 5 need a memberCount
    // of 8.
    if (members != c.memberCount || members > Rs_ClumpFile::kMaxMembers) __builtin_trap();
  }
  return 0;
}
