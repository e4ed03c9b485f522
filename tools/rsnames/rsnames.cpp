// rsnames types: one line per registered resource type: index, name, tags,
// flags, type hash and schema hash.
// rsnames key TYPE NAME...: each name normalised under the type, with its key.
// The tool registers the program's own types, as the program does, and the
// resource system's demonstration types. Exit status 2 on bad usage or an
// unknown type.
#include <cstdio>
#include <cstring>

#include "ToolCli.h"
#include "resources/RsHandle.h"
#include "resources/Rs_Descriptor.h"
#include "game/ProgramTypes.h"
#include "resources/demo/RsDemoTypes.h"

namespace {

const char kUsage[] =
    "Usage: rsnames types\n"
    "       rsnames key TYPE NAME...\n"
    "  types   lists the registered resource types with their hashes\n"
    "  key     prints each name normalised under TYPE and its registry key\n"
    "Example: rsnames key AnimResource Characters/Walker/Walk\n";

int Usage() { return tool::BadUsage(); }

int ListTypes() {
  const Rs_DescriptorRegistry& registry = Rs_DescriptorRegistry::Instance();
  for (uint32_t i = 0; i < registry.Count(); ++i) {
    const Rs_Descriptor* d = registry.Get(i);
    printf("%3u %-24s %-8s flags 0x%04X type 0x%08X schema 0x%08X\n", d->GetTypeIndex(),
           d->GetName(), d->GetExtension(), d->GetFlags(), d->GetTypeHash(), d->GetSchemaHash());
  }
  return 0;
}

int PrintKeys(const char* typeName, int count, char** names) {
  const Rs_Descriptor* d = Rs_DescriptorRegistry::Instance().FindByName(typeName);
  if (!d) {
    fprintf(stderr, "rsnames: no resource type '%s'\n", typeName);
    return 2;
  }
  for (int i = 0; i < count; ++i) {
    char normalized[RsNameKey::kBufferSize];
    RsNameKey::Normalize(names[i], (d->GetFlags() & kRsFlag_KeepExtension) != 0, normalized);
    const RsNameKey key = RsNameKey::Make(names[i], d);
    printf("%s {0x%08X, 0x%08X}\n", normalized, key.fnv, key.murmur);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("rsnames", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  if (argc < 2) return Usage();
  tool::LogToStderr();
  // The program's first, so that their indices are the program's.
  RegisterProgramTypes();
  RegisterRsDemoTypes();
  if (strcmp(argv[1], "types") == 0 && argc == 2) return ListTypes();
  if (strcmp(argv[1], "key") == 0 && argc >= 4) return PrintKeys(argv[2], argc - 3, argv + 3);
  return Usage();
}
