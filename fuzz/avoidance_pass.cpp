// One walker's avoidance with up to 24 fuzzed neighbour records (kinds, radii,
// bottoms, tops, positions, velocities; NaN and huge values among them) and
// fuzzed desired movements: every pass must leave a finite steering direction
// of unit or zero length and a weight in [0, 1].
#include <cstdlib>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/Log.h"
#include "WalkerWorlds.h"
#include "core/Thread.h"
#include "support/CoLocomotionTest.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/CoObstacleAvoidance.h"

namespace {

// Sizes the bodies array and bounds the count byte, which is taken modulo 25, so 0 to 24
// neighbours fit: a byte of 30 gives 5.
constexpr int kMaxNeighbours = 24;
constexpr int kPasses = 8;

struct Host {
  Host() {
    StartWalkerWorlds();
    // Only the records given below are neighbours.
    CoObstacleAvoidance::SetNeighbourSearch([](CoObstacleAvoidance*, float, Array<Entity*>*) {});
  }
};

// Built on the first call and kept for the life of the process, so the worlds and the emptied
// neighbour search carry over from one input to the next.
Host& TheHost() {
  static Host* host = new Host;
  return *host;
}

struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  // Past the end this gives 0, which Value turns into -12.6, not zero.
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  // One byte makes one float. The top four codes are the extremes; the rest step by 0.1 from -12.6
  // (byte 0) through 0 (byte 126) to 12.5 (byte 251).
  float Value() {
    const uint8_t b = Byte();
    switch (b) {
      case 255:
        return NAN;
      case 254:
        return 1.0e30f;
      case 253:
        return -1.0e30f;
      case 252:
        return INFINITY;
      default:
        return float(int(b) - 126) * 0.1f;
    }
  }
  vec3 Vector() {
    // Declarators are initialised left to right, so x, y and z take three successive bytes in that
    // order.
    const float x = Value(), y = Value(), z = Value();
    return vec3{x, y, z};
  }
};

Entity* MakeBody(vec3 at, float radius, vec3 velocity) {
  Entity* e = Entity::Create(Name("Body"), SimulationManager::Instance().GetWorld(0));
  auto* body = new (kMem_Entity) CoKinematicCapsuleTest;
  // NaN, infinite, non-positive or huge radii become 0.5 here, so the capsule keeps a usable size.
  // Position and velocity go in as read.
  body->m_radius = std::isfinite(radius) && radius > 0.f && radius < 100.f ? radius : 0.5f;
  body->SetLocalPosition(at);
  e->AddComponent(body);
  body->SetVelocity(velocity);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TheHost();
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  Reader in{data, size};
  Entity* self = MakeBody(vec3{0.f, 0.f, 0.f}, 0.5f, vec3{0.f, 0.f, 0.f});
  auto* loco = new (kMem_Entity) CoLocomotionTest;
  loco->m_topSpeed = 4.f;
  self->AddComponent(loco);
  self->AddComponent(new (kMem_Entity) CoNavigation);
  auto* avoidance = new (kMem_Entity) CoObstacleAvoidance;
  self->AddComponent(avoidance);
  const uint8_t flags = in.Byte();
  avoidance->m_stopForFriends = flags & 1;
  avoidance->m_useStopOnlyAvoidance = flags & 2;
  Entity* bodies[kMaxNeighbours] = {};
  const int count = in.Byte() % (kMaxNeighbours + 1);
  for (int i = 0; i < count; ++i) {
    const vec3 at = in.Vector();
    const vec3 velocity = in.Vector();
    AvoidanceNeighbour n;
    bodies[i] = MakeBody(at, in.Value(), velocity);
    n.entity = EntityRef(bodies[i]);
    const uint8_t kind = in.Byte();
    // Bit 0 picks kind 1 or 2 and bit 1 marks a friend: a byte of 3 gives a friend of kind 2.
    n.kind = 1 + (kind & 1);
    n.friendAgent = kind & 2;
    // The record's own radius, bottom and top are read apart from the body's and not clamped, so
    // they may be NaN or have the top below the bottom.
    n.radius = in.Value();
    n.bottom = in.Value();
    n.top = in.Value();
    avoidance->m_neighbours.Add(n);
  }
  for (int pass = 0; pass < kPasses; ++pass) {
    const vec3 goal = in.Vector();
    vec3 direction = in.Vector();
    const float speed = in.Value();
    // The goal entity is null when there are no neighbours, and also once bodies[0] has been
    // destroyed by an earlier pass.
    avoidance->SetDesiredMovement(goal, (in.Byte() & 1) && count ? bodies[0] : nullptr, direction,
                                  speed, in.Byte() & 1);
    avoidance->ComputeSteering();
    avoidance->CheckGoal();
    const vec3 d = avoidance->m_steeringDirection;
    const float w = avoidance->m_steeringWeight;
    if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z)) __builtin_trap();
    const float lengthSq = d.x * d.x + d.y * d.y + d.z * d.z;
    // Zero must be exact; otherwise the squared length may be off by 0.001, about 0.0005 in
    // length.
    if (lengthSq != 0.f && std::fabs(lengthSq - 1.f) > 1e-3f) __builtin_trap();
    // Written as a negated range so that a NaN weight, which fails both comparisons, traps too.
    if (!(w >= 0.f && w <= 1.f)) __builtin_trap();
    if (!avoidance->m_steeringReady) __builtin_trap();
    // A neighbour may die between passes.
    if (const uint8_t kill = in.Byte(); kill < count && bodies[kill]) {
      // The record stays in m_neighbours, so later passes steer with a neighbour whose entity was
      // destroyed.
      bodies[kill]->Destroy();
      // Clearing the slot keeps a later kill byte, the goal choice and the final loop from using
      // this entity again.
      bodies[kill] = nullptr;
    }
  }
  for (Entity* e : bodies)
    if (e) e->Destroy();
  self->Destroy();
  world->Step();
  return 0;
}
