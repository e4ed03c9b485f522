// protospawn [--compiled on|off] DATADIR [NAME...]: loads every prototype of the
// data folder as the program does (on the "Prototype Init" thread), spawns each
// NAME (without names: every registered prototype, in byte order of the names)
// at the origin into the Debug domain, steps the worlds once and writes each
// entity that spawned as pretty text on standard output; a NAME that does not
// spawn prints "NAME: no entity". Diagnostics go to standard error. Exit status 2
// for bad arguments, 1 when the data folder does not exist.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "core/FrameworkConfig.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "reflect/RTTIPrototype.h"
#include "reflect/TextOutputDataStream.h"
#include "reflect/ObjectIO.h"
#include "resources/File.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityRef.h"
#include "world/Prototype.h"
#include "world/PrototypeCompiler.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

void ToStderr(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

const char kUsage[] =
    "Usage: protospawn [--compiled on|off] DATADIR [NAME...]\n"
    "Loads DATADIR's prototypes as the program does, spawns each NAME (or every\n"
    "prototype) into the Debug domain, steps once and prints each entity as text.\n"
    "  --compiled on|off   spawn from compiled records or from the text\n"
    "Example: protospawn --compiled on data PropBarrel\n";

int Usage() { return tool::BadUsage(); }

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("protospawn", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  int compiled = -1;
  const char* dataDir = nullptr;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--compiled") == 0 && i + 1 < argc) {
      const char* value = argv[++i];
      if (strcmp(value, "on") == 0) compiled = 1;
      else if (strcmp(value, "off") == 0) compiled = 0;
      else return Usage();
    } else if (argv[i][0] == '-') {
      return Usage();
    } else if (!dataDir) {
      dataDir = argv[i];
    } else {
      names.push_back(argv[i]);
    }
  }
  if (!dataDir) return Usage();
  if (!tool::CheckFolder(dataDir)) return 1;

  InitMainThread();
  Log& log = Log::Init();
  log.AddListener(&ToStderr, nullptr);
  if (!tool::EnterDataFolder(dataDir)) return 1;
  SetCompiledPrototypesEnabled(compiled == 1);

  SimulationManager& sim = SimulationManager::Instance();
  sim.Init();
  sim.CreateWorlds();
  PrototypeRsMgr::JoinLoadThread(PrototypeRsMgr::StartLoadThread());
  if (names.empty()) {
    PrototypeRsMgr::ForEachLoaded(
        [](RTTIPrototype* prototype, void* user) {
          auto* out = static_cast<std::vector<std::string>*>(user);
          const std::string name = prototype->GetClassName().CStr();
          if (name.empty()) return;
          for (const std::string& seen : *out)
            if (seen == name) return;
          out->push_back(name);
        },
        &names);
    std::sort(names.begin(), names.end());
  }

  std::vector<EntityRef> spawned;
  Domain* domain = Domain::GetKnown(kKD_Debug);
  for (const std::string& name : names) {
    RTTIPrototype* prototype = RTTIPrototype::Find(name.c_str());
    Entity* entity = prototype ? Prototype::SpawnEntity(prototype, domain, true, vec3{0, 0, 0},
                                                        quat{0, 0, 0, 1}, 1.f)
                               : nullptr;
    spawned.push_back(EntityRef(entity));
  }
  for (int world = 0; world < int(sim.GetWorldCount()); ++world) sim.GetWorld(world)->Step();
  int status = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    Entity* entity = spawned[i].Get();
    if (!entity) {
      printf("%s: no entity\n", names[i].c_str());
      status = 1;
      continue;
    }
    TextOutputDataStream out;
    out.m_pretty = true;
    WriteObject(out, entity);
    printf("%s: %s\n%.*s\n", names[i].c_str(), entity->GetName().CStr(), int(out.Size()),
           out.Data());
  }
  fflush(stdout);
  spawned.clear();
  Domain::ShutdownDomains();
  sim.Shutdown();
  PrototypeRsMgr::UnloadAll();
  log.RemoveListener(nullptr, &ToStderr);
  if (status) {
    fflush(stdout);
    tool::Fail("a prototype named gave no entity");
  }
  return status;
}
