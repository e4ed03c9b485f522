// navdemo move: one walker (capsule of radius 0.5, top speed 4, braking -4, a
// navigation) ordered across a baked level in world 0 at 1/30 s, the path
// system on the level's tiles. The walker keeps to the graphs' ground height
// (the test capsule has no body to fall with). Prints the walker's place every
// 30 ticks, the high-level path's patch kinds when it arrives, how the order
// ended and a hash of the run.
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MoveVerbs.h"
#include "NavBake.h"
#include "ToolCli.h"
#include "WorldSession.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "nav/HighLevelGraph.h"
#include "nav/NavTileTable.h"
#include "nav/NavigationGraph.h"
#include "nav/Patch.h"
#include "nav/PathSystem.h"
#include "support/CoLocomotionTest.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/NavigationMessages.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/MovementPath.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "reflect/RTTIPrototype.h"

namespace {

// Takes one walker across a baked level and reports the run. MoveVerb checks the options, brings
// up the worlds and the path system, spawns the walker from the level's prototype or by hand,
// gives it one order and steps the world until EndRecorder hears an end or the ticks run out.
// After each step KeepToGround corrects the height, and the position then goes into a running
// hash, so two runs can be compared by one number. Log text goes to stderr, which leaves stdout to
// the results. Teardown follows a fixed order at the end.
void MoveToStderr(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

// Takes exactly "x,z". "3,4" passes; "3" has no comma, "3," has no second number and "3,4m" has
// text left over. *x may already be written when the result is false, so callers must drop both
// values then.
bool ParsePair(const char* text, float* x, float* z) {
  char* end = nullptr;
  *x = strtof(text, &end);
  if (end == text || *end != ',') return false;
  const char* second = end + 1;
  *z = strtof(second, &end);
  return end != second && *end == 0 && std::isfinite(*x) && std::isfinite(*z);
}

bool ParseTicks(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  const long n = strtol(text, &end, 10);
  // The test for an empty text is needed: strtol would give 0 with nothing left over, which passes
  // where low is 0. Both limits are included, and *out keeps its default on failure.
  if (!*text || *end || n < low || n > high) return false;
  *out = n;
  return true;
}

class EndRecorder : public RTTIObject {
 public:
  void OnMessage(Message* message) override {
    // Keeps the first end result and ignores later ones once it is 0 or more, so a message sent
    // afterwards can't replace the outcome of the order.
    if (IsMessage<NavigationEndMessage>(message) && result < 0)
      result = static_cast<NavigationEndMessage*>(message)->m_result;
  }
  int32_t result = -1;
};

// The 32-bit FNV-1a step, wrapping on overflow. Feeding the last result back in as h chains the
// ticks, so the order of the data counts as well as its content.
uint32_t Mix(uint32_t h, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

}  // namespace

// Where no graph holds the point the input height comes back. A caller that asks from y = 1000
// therefore gets 1000 off the tiles, not 0.
float GroundHeightAt(vec3 p) {
  Patch* patch = nullptr;
  uint32_t node = 0;
  if (!NavTileTable::Get().FindPatchAndNode(p, &patch, &node) || !patch->GetGraph()) return p.y;
  return patch->GetGraph()->GetHeight(node, p);
}

// Gives null when no "Walker" prototype is loaded, and MoveVerb then falls back on SpawnWalker.
Entity* SpawnWalkerFromPrototype(vec3 at) {
  RTTIPrototype* p = RTTIPrototype::Find(Name("Walker"));
  if (!p) return nullptr;
  return Prototype::SpawnEntity(p, Domain::GetKnown(kKD_Debug), true, at, quat{0.f, 0.f, 0.f, 1.f},
                                1.f);
}

Entity* SpawnWalker(vec3 at) {
  Entity* e = Entity::Create(Name("Walker"), SimulationManager::Instance().GetWorld(0));
  auto* body = new (kMem_Entity) CoKinematicCapsuleTest;
  body->m_radius = 0.5f;
  body->m_braking = -4.f;
  // The position is set before the body joins the entity, and the navigation is added last, when
  // the body and the locomotion are already there.
  body->SetLocalPosition(at);
  e->AddComponent(body);
  auto* loco = new (kMem_Entity) CoLocomotionTest;
  loco->m_topSpeed = 4.f;
  e->AddComponent(loco);
  e->AddComponent(new (kMem_Entity) CoNavigation);
  return e;
}

void KeepToGround(Entity* e) {
  auto* t = static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform));
  vec3 p = t->GetWorldPosition();
  const float y = GroundHeightAt(p);
  // Writes the transform only when the height really differs, so a walker already on the ground
  // isn't moved again. The entity must have a transform, as the pointer is used unchecked.
  if (y != p.y) {
    p.y = y;
    t->SetWorldPosition(p);
  }
}

int MoveVerb(int argc, char** argv) {
  if (argc < 3) return tool::BadUsage("move takes LEVEL --from x,z --to x,z");
  const char* levelDir = argv[2];
  float fromX = 0.f, fromZ = 0.f, toX = 0.f, toZ = 0.f;
  bool haveFrom = false, haveTo = false, straight = false;
  // 3000 ticks at 1/30 s are 100 seconds of simulated time.
  long ticks = 3000, noise = 0;
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "--from") == 0 && i + 1 < argc) {
      if (!ParsePair(argv[++i], &fromX, &fromZ)) return tool::BadUsage("--from takes x,z");
      haveFrom = true;
    } else if (strcmp(argv[i], "--to") == 0 && i + 1 < argc) {
      if (!ParsePair(argv[++i], &toX, &toZ)) return tool::BadUsage("--to takes x,z");
      haveTo = true;
    } else if (strcmp(argv[i], "--straight") == 0) {
      straight = true;
    } else if (strcmp(argv[i], "--ticks") == 0 && i + 1 < argc) {
      if (!ParseTicks(argv[++i], 1, 1000000, &ticks))
        return tool::BadUsage("--ticks takes a count");
    } else if (strcmp(argv[i], "--noise") == 0 && i + 1 < argc) {
      if (!ParseTicks(argv[++i], 0, 100000, &noise)) return tool::BadUsage("--noise takes a count");
    } else {
      return tool::BadUsage();
    }
  }
  if (!haveFrom || !haveTo) return tool::BadUsage("move takes --from x,z and --to x,z");
  if (!tool::CheckFolder(levelDir)) return 1;

  InitMainThread();
  Log& log = Log::Init();
  log.AddListener(&MoveToStderr, nullptr);
  int status = 0;
  {
    SimulationManager& sim = SimulationManager::Instance();
    sim.Init();
    sim.CreateWorlds();
    if (!RegisterLocomotionTestClasses()) return 1;
    // The worker count is set before the path system's Init.
    PathSystem::SetWorkerCount(2);
    NavWorld level;
    std::string error;
    if (!level.Load(levelDir, &error)) {
      status = tool::Fail("%s", error.c_str());
    } else {
      PathSystem::Get().Init();
      std::vector<std::unique_ptr<char[]>> blocks;
      tool::MakeNoise<CoTransform>(int(noise), blocks);
      vec3 from{fromX, 0.f, fromZ};
      // The order gives only x and z, so the height is looked up from 1000.
      from.y = GroundHeightAt(vec3{fromX, 1000.f, fromZ});
      vec3 to{toX, 0.f, toZ};
      to.y = GroundHeightAt(vec3{toX, 1000.f, toZ});
      // The level's own walker when it has one ("Walker.proto"), else the same made here.
      const std::string proto = std::string(levelDir) + "/Walker.proto";
      Entity* walker = nullptr;
      // The file is tested for first, so a level without its own walker goes straight to the
      // fallback. A failed load or spawn ends there too, through the null pointer.
      if (access(proto.c_str(), R_OK) == 0 && PrototypeRsMgr::LoadFile(proto.c_str()))
        walker = SpawnWalkerFromPrototype(from);
      if (!walker) walker = SpawnWalker(from);
      EndRecorder ends;
      // The listener is in place before the order is given, so an order that ends at once is still
      // caught. The loop tests endTick and not the result, so such an order takes one step and is
      // reported at tick 1.
      walker->AddMessageListener(&ends);
      CoNavigation* nav = GetNavigation(walker);
      if (straight) nav->MoveToPosition(to, -1.f, -1.f, true, false, false);
      else nav->PathToPosition(to, -1.f, -1.f, true);
      SimWorld* world = sim.GetWorld(0);
      uint32_t hash = 2166136261u;
      bool pathShown = false;
      long endTick = -1;
      for (long tick = 1; tick <= ticks && endTick < 0; ++tick) {
        world->Step();
        // Must come before the position is read: the hash and the printed places use the corrected
        // height.
        KeepToGround(walker);
        const vec3 p = nav->GetPosition();
        hash = Mix(hash, &p, sizeof p);
        if (!pathShown && nav->GetPath()) {
          pathShown = true;
          // The cast is unchecked, so the path held by the navigation here has to be a
          // ReferencePath.
          const auto* reference = static_cast<const ReferencePath*>(nav->GetPath());
          const HighLevelPath* hl = reference->GetHighLevelPath();
          const uint32_t count = hl ? hl->segments.Count() : 0u;
          std::string kinds;
          for (uint32_t i = 0; i < count; ++i) {
            const Patch* patch = NavTileTable::Get().GetPatch(hl->segments[i]->patch);
            // A patch that can't be found or has no graph is listed as terrain, like any patch
            // that isn't a mesh.
            const bool mesh = patch && patch->GetGraph() &&
                              patch->GetGraph()->GetGraphKind() == NavigationGraph::kKind_NavMesh;
            kinds += mesh ? " mesh" : " terrain";
          }
          printf("segments %u patches%s\n", count, kinds.c_str());
        }
        if (tick % 30 == 0) printf("tick %ld pos %.2f %.2f %.2f\n", tick, p.x, p.y, p.z);
        if (ends.result >= 0) endTick = tick;
      }
      const vec3 p = nav->GetPosition();
      // Measured on the ground plane, so a difference in height doesn't count.
      const float distance = std::hypot(p.x - to.x, p.z - to.z);
      if (ends.result >= 0)
        printf("end result %d at tick %ld distance %.2f\n", ends.result, endTick, distance);
      else printf("end none after %ld ticks distance %.2f\n", ticks, distance);
      printf("hash %08x\n", hash);
      // The recorder lives on the stack, so it has to be taken off before this branch ends. The
      // walker is destroyed only afterwards, and one more step lets the world finish with it
      // before the shutdown.
      walker->RemoveMessageListener(&ends);
      walker->Destroy();
      world->Step();
    }
    // Also reached when the level failed to load and the path system's Init was not called.
    PathSystem::Get().Shutdown();
    NavTileTable::Get().Clear();
    Domain::ShutdownDomains();
    sim.Shutdown();
    PrototypeRsMgr::UnloadAll();
  }
  log.RemoveListener(nullptr, &MoveToStderr);
  return status;
}
