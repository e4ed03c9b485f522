/*
 * Spawns walkers in one peer's world and keeps them moving: when a walker's path order closes, it
 * is sent to another point drawn from a seeded generator. Populate comes first, because the search
 * for points asks the path system it makes; Tend then follows each step of the world. Ground
 * heights come from the process-wide tile table, so the level has to be open by then. Print folds
 * the walkers' places into one hash, which lets peers be compared.
 */
#include "SyncAgents.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "NavBake.h"
#include "nav/NavTileTable.h"
#include "nav/NavigationGraph.h"
#include "nav/Patch.h"
#include "nav/PathSystem.h"
#include "support/CoLocomotionTest.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/CoObstacleAvoidance.h"

namespace {

// The height of the graph under the point; the point's own where none holds it.
float AgentGroundAt(vec3 p) {
  Patch* patch = nullptr;
  uint32_t node = 0;
  if (!NavTileTable::Get().FindPatchAndNode(p, &patch, &node) || !patch->GetGraph()) return p.y;
  return patch->GetGraph()->GetHeight(node, p);
}

// 32-bit FNV-1a over raw bytes; passing the result back in as h chains values, so their order
// matters.
uint32_t AgentMix(uint32_t h, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

// The path system current for a scope: orders given between steps cancel and
// ask through the world's own.
class AgentPaths {
 public:
  explicit AgentPaths(PathSystem* system) : m_was(PathSystem::MakeCurrent(system)) {}
  ~AgentPaths() { PathSystem::MakeCurrent(m_was); }
  AgentPaths(const AgentPaths&) = delete;
  AgentPaths& operator=(const AgentPaths&) = delete;

 private:
  PathSystem* m_was;
};

}  // namespace

AgentLevel::AgentLevel() = default;
AgentLevel::~AgentLevel() { Close(); }

bool AgentLevel::Open(const char* dataDir) {
  if (!RegisterLocomotionTestClasses()) {
    fprintf(stderr, "syncdemo: the walkers' classes cannot be registered\n");
    return false;
  }
  m_level = std::make_unique<NavWorld>();
  std::string error;
  if (!m_level->Load(std::string(dataDir) + "/Worlds/NavTest", &error)) {
    fprintf(stderr, "syncdemo: %s\n", error.c_str());
    m_level.reset();
    return false;
  }
  return true;
}

void AgentLevel::Close() {
  if (!m_level) return;
  m_level.reset();
  // The table is shared by the process, so it is emptied only when a level was held here; a second
  // Close does nothing.
  NavTileTable::Get().Clear();
}

PeerAgents::PeerAgents() { points.Seed(kSeed); }

PeerAgents::~PeerAgents() {
  if (paths) paths->Shutdown();
}

vec3 PeerAgents::NextPoint() {
  // Clear cells of the 192 x 192 level, away from its edge.
  for (int tries = 0; tries < 64; ++tries) {
    // The remainder is 0 to 183, so x runs from 4.5 to 187.5. A rejected try has still used two
    // draws.
    const float x = 4.5f + float(points.NextUInt32() % 184u);
    const float z = 4.5f + float(points.NextUInt32() % 184u);
    vec3 p{x, 1000.f, z};
    p.y = AgentGroundAt(p);
    // A point no graph holds keeps its height of 1000 and fails the first test.
    if (p.y < 999.f && paths->IsClearAt(p, 1.0f)) return p;
  }
  return vec3{20.5f, 0.f, 20.5f};
}

void PeerAgents::Populate(SimWorld& world, int count, bool avoidance, int pathWorkers) {
  paths = std::make_unique<PathSystem>();
  paths->SetOwnWorkerCount(pathWorkers);
  paths->Init();
  world.SetPathSystem(paths.get());
  for (int i = 0; i < count; ++i) {
    const vec3 at = NextPoint();
    Entity* e = Entity::Create(Name::Static("Walker"), &world);
    auto* body = new (kMem_Entity) CoKinematicCapsuleTest;
    body->m_radius = 0.5f;
    body->m_braking = -4.f;
    body->SetLocalPosition(at);
    e->AddComponent(body);
    auto* loco = new (kMem_Entity) CoLocomotionTest;
    loco->m_topSpeed = 4.f;
    e->AddComponent(loco);
    e->AddComponent(new (kMem_Entity) CoNavigation);
    if (avoidance) e->AddComponent(new (kMem_Entity) CoObstacleAvoidance);
    walkers.push_back(e);
    targets.push_back(at);
    // Zero keeps Tend from counting the spawn point, which is also the first target, as an
    // arrival.
    ordered.push_back(0);
  }
}

void PeerAgents::Tend() {
  AgentPaths current(paths.get());
  for (size_t k = 0; k < walkers.size(); ++k) {
    Entity* e = walkers[k];
    auto* t = static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform));
    CoNavigation* nav = GetNavigation(e);
    if (!t || !nav) continue;
    vec3 p = t->GetWorldPosition();
    const float y = AgentGroundAt(p);
    if (y != p.y) {
      p.y = y;
      t->SetWorldPosition(p);
    }
    if (nav->m_orderOpen) continue;
    // Height is ignored: 0.3 off on both axes is about 0.42 and counts, 0.4 on both is about 0.57
    // and does not. Either way a new order follows.
    if (ordered[k] && std::hypot(p.x - targets[k].x, p.z - targets[k].z) <= 0.5f) ++arrivals;
    // All walkers draw from one generator, so the visiting order decides who gets which point.
    targets[k] = NextPoint();
    nav->PathToPosition(targets[k], -1.f, -1.f, true);
    ordered[k] = 1;
    ++orders;
  }
}

void PeerAgents::Print(int peer) const {
  uint32_t hash = 2166136261u;
  for (Entity* e : walkers) {
    const CoNavigation* nav = GetNavigation(e);
    const vec3 p = nav ? nav->GetPosition() : vec3{0.f, 0.f, 0.f};
    // Hashing the float bits exposes even a last-bit difference between peers.
    hash = AgentMix(hash, &p, sizeof p);
  }
  printf("peer %d agents: orders %u arrived %u hash %08x\n", peer, orders, arrivals, hash);
}
