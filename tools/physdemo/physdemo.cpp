// physdemo trigger: drops a box through a physics trigger's ghost region and
// prints the ticks at which it entered and left; then lets a trigger holding a
// resting box go inactive and prints what it reports on the following ticks;
// then prints which collision shape spheres a little off centre make. Exit
// status 1 when the box did not enter once and leave once, or the inactive
// trigger did not report its occupant left exactly once.
// physdemo drop|rays|bounds [--noise N]: boxes dropped onto a static box and a
// heightfield, an all-hits ray per query kind across one body per layer, and
// bodies leaving the world box. --noise makes N throwaway allocations and
// world-2 entities first, so heap addresses and handle slots differ; the
// output must not. The last line hashes every body's transform and velocity.
// physdemo crates [--noise N]: 1,000 rigid-body crates dropped onto a floor,
// with a hash of every body every 30 ticks.
// physdemo walk [--noise N]: characters walking a course (WalkDemo.cpp).
// physdemo seam: two stitched terrain tiles of different height functions, the
// second the first's east neighbour, and a grid of vertical rays across the
// seam and both far edges; prints the misses, whether every hit lies within
// 0.001 of the height interpolated between the stitched samples, and whether
// the ground meets across the seam. Exit status 1 on a miss or either above.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "RegionDemos.h"
#include "ToolCli.h"
#include "core/Log.h"
#include "physics/BulletHeaders.h"
#include "physics/StitchedHeightfield.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "terrain/TileManager.h"
#include "world/WorldRegistration.h"
#include "world/components/CoPhysicsTrigger.h"

int WalkDemo();

namespace {

void PrintLine(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

// Prints every change with the tick it happened on, and counts them.
class Printer : public ITriggerVolumeListener {
 public:
  explicit Printer(SimWorld* world) : m_world(world) {}
  void OnTriggerVolumeChanged(CoTriggerVolume*, const Array<TriggerOccupant>& entered,
                              const Array<TriggerOccupant>& left) override {
    for (const TriggerOccupant& o : entered) Print("entered", o);
    for (const TriggerOccupant& o : left) Print("left", o);
    m_entered += int(entered.Count());
    m_left += int(left.Count());
  }
  int m_entered = 0;
  int m_left = 0;

 private:
  void Print(const char* what, const TriggerOccupant& o) {
    EntityRef ref = o.entity;
    Entity* e = ref.Get();
    printf("tick %u %s %s\n", m_world->GetTotalTicks(), what, e ? e->GetBaseName().CStr() : "?");
  }
  SimWorld* m_world;
};

CoPhysicsTrigger* MakeRegion(SimWorld* world, const char* name, vec3 at, Box3 box) {
  Entity* e = Entity::Create(Name(name), world);
  CoPhysicsTrigger* trigger = new (kMem_Entity) CoPhysicsTrigger();
  trigger->SetLocalPosition(at);
  trigger->SetBox(box);
  e->AddComponent(trigger);
  return trigger;
}

// Rigid-body records of boxes, kept until the program ends.
const PhysicsRigidBody* BoxRecord(vec3 half, float mass) {
  static std::vector<std::unique_ptr<PhysicsRigidBody>> records;
  static std::vector<std::unique_ptr<btCollisionShape>> shapes;
  auto* shape = new btBoxShape(btVector3(half.x, half.y, half.z));
  shapes.emplace_back(shape);
  auto record = std::make_unique<PhysicsRigidBody>();
  record->m_pBtShape = shape;
  record->m_params.fMass = mass;
  record->m_params.fFriction = 0.5f;
  btVector3 inertia(0, 0, 0);
  if (mass > 0.f) shape->calculateLocalInertia(mass, inertia);
  record->m_params.vInertiaTensor = vec3{inertia.x(), inertia.y(), inertia.z()};
  records.push_back(std::move(record));
  return records.back().get();
}

Entity* MakeBody(SimWorld* world, const char* name, vec3 at, vec3 half, float mass, uint32_t layer,
                 bool allowOutside = false) {
  Entity* e = Entity::Create(Name(name), world);
  auto* body = new (kMem_Entity) CoPhysicsRigidBody();
  body->m_allowOutsideBroadphase = allowOutside;
  body->UseRecord(BoxRecord(half, mass));
  body->SetFixed(!(mass > 0.f));
  body->SetCollisionLayer(layer);
  body->SetLocalPosition(at);
  e->AddComponent(body);
  return e;
}

Entity* MakeBox(SimWorld* world, const char* name, vec3 at, float mass) {
  // A character: the trigger's default query sees it.
  return MakeBody(world, name, at, vec3{0.25f, 0.25f, 0.25f}, mass, 1);
}

int Trigger() {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  int status = 0;

  printf("drop: a box from y 10 through a region from y 4 to 6\n");
  CoPhysicsTrigger* region =
      MakeRegion(world, "Region", vec3{0.f, 5.f, 0.f}, Box3{{-1.f, -1.f, -1.f}, {1.f, 1.f, 1.f}});
  Printer drop(world);
  region->AddListener(&drop);
  Entity* box = MakeBox(world, "Box", vec3{0.f, 10.f, 0.f}, 1.f);
  for (int i = 0; i < 60; ++i) world->Step();
  printf("entered %d, left %d\n", drop.m_entered, drop.m_left);
  if (drop.m_entered != 1 || drop.m_left != 1) status = 1;
  box->Destroy();
  region->GetOwner()->Destroy();
  world->Step();

  printf("disable: a resting box inside a region that goes inactive\n");
  region =
      MakeRegion(world, "Holder", vec3{20.f, 0.f, 0.f}, Box3{{-1.f, -1.f, -1.f}, {1.f, 1.f, 1.f}});
  Printer hold(world);
  region->AddListener(&hold);
  MakeBox(world, "Resting", vec3{20.f, 0.f, 0.f}, 0.f);
  for (int i = 0; i < 3; ++i) world->Step();
  printf("tick %u inactive\n", world->GetTotalTicks());
  region->SetActive(false);
  for (int i = 0; i < 3; ++i) world->Step();
  printf("entered %d, left %d\n", hold.m_entered, hold.m_left);
  if (hold.m_entered != 1 || hold.m_left != 1) status = 1;

  printf("spheres off centre\n");
  const float offsets[] = {0.f, 1e-5f, 2e-5f};
  for (float offset : offsets) {
    CoPhysicsTrigger probe;
    probe.SetSphere(Sphere{{offset, 0.f, 0.f}, 1.f});
    btCollisionShape* shape = CoPhysicsTrigger::MakeShape(probe);
    const bool compound = shape->isCompound();
    printf("offset %g: %s\n", double(offset), compound ? "compound" : "sphere");
    if (compound) delete static_cast<btCompoundShape*>(shape)->getChildShape(0);
    delete shape;
  }
  return status;
}

// FNV-1a over the bytes of every body's placement and velocities, in creation
// order.
uint32_t HashBodies(const physics::PhysicsWorld& world) {
  uint32_t h = 0x811c9dc5u;
  auto add = [&h](const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  };
  const btCollisionObjectArray& objects = world.GetDynamicsWorld()->getCollisionObjectArray();
  for (int i = 0; i < objects.size(); ++i) {
    const btRigidBody* rb = btRigidBody::upcast(objects[i]);
    if (!rb) continue;
    const btTransform& t = rb->getWorldTransform();
    const float values[] = {t.getOrigin().x(),
                            t.getOrigin().y(),
                            t.getOrigin().z(),
                            t.getRotation().x(),
                            t.getRotation().y(),
                            t.getRotation().z(),
                            t.getRotation().w(),
                            rb->getLinearVelocity().x(),
                            rb->getLinearVelocity().y(),
                            rb->getLinearVelocity().z(),
                            rb->getAngularVelocity().x(),
                            rb->getAngularVelocity().y(),
                            rb->getAngularVelocity().z()};
    add(values, sizeof values);
  }
  return h;
}

// Throwaway blocks and world-2 entities made before the demo, kept to its end.
struct Noise {
  explicit Noise(int n) {
    SimWorld* other = SimulationManager::Instance().GetWorld(2);
    for (int i = 0; i < n; ++i) {
      blocks.push_back(malloc(size_t(16 + 24 * i)));
      char name[32];
      snprintf(name, sizeof name, "Noise%d", i);
      Entity::Create(Name(name), other);
    }
  }
  ~Noise() {
    for (void* b : blocks) free(b);
  }
  std::vector<void*> blocks;
};

btRigidBody* BodyOf(Entity* e) {
  return static_cast<CoPhysicsRigidBody*>(e->GetKnownComponent(kKC_Physics))->GetRigidBodyObject();
}

int Drop() {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  physics::PhysicsWorld* physicsWorld = world->GetPhysicsWorld();
  MakeBody(world, "Slab", vec3{0.f, -0.5f, 0.f}, vec3{3.f, 0.5f, 3.f}, 0.f, kLAYER_Fixed);
  static float heights[5 * 5] = {};
  physicsWorld->CreateBody(
      new btHeightfieldTerrainShape(5, 5, heights, 1.f, -1.f, 1.f, 1, PHY_FLOAT, false), 0.f,
      Transform{vec3{20.f, 0.f, 0.f}, quat{0.f, 0.f, 0.f, 1.f}}, kLAYER_Fixed, -1);
  struct Drop {
    const char* what;
    Entity* box;
    int restTick;
  } drops[] = {
      {"box",
       MakeBody(world, "OnBox", vec3{0.f, 5.5f, 0.f}, vec3{0.5f, 0.5f, 0.5f}, 1.f, kLAYER_Debris),
       -1},
      {"heightfield",
       MakeBody(world, "OnField", vec3{20.f, 5.5f, 0.f}, vec3{0.5f, 0.5f, 0.5f}, 1.f,
                kLAYER_Debris),
       -1},
  };
  int status = 0;
  for (int tick = 1; tick <= 120; ++tick) {
    world->Step();
    for (Drop& d : drops) {
      const btRigidBody* body = BodyOf(d.box);
      const float speed = float(body->getLinearVelocity().length());
      if (d.restTick < 0 && speed < 0.01f && body->getWorldTransform().getOrigin().y() < 1.f)
        d.restTick = tick;
    }
  }
  for (const Drop& d : drops) {
    const float y = float(BodyOf(d.box)->getWorldTransform().getOrigin().y());
    printf("%s: rest at tick %d, y %.3f\n", d.what, d.restTick, double(y));
    if (d.restTick < 0 || d.restTick > 90 || std::fabs(y - 0.5f) > 0.01f) status = 1;
  }
  printf("hash %08x\n", HashBodies(*physicsWorld));
  return status;
}

int Rays() {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  physics::PhysicsWorld* physicsWorld = world->GetPhysicsWorld();
  // One static box per layer along x, owned by "entity" = its layer.
  for (int layer = 0; layer <= 20; ++layer)
    physicsWorld->CreateBody(
        new btBoxShape(btVector3(0.4f, 0.4f, 0.4f)), 0.f,
        Transform{vec3{2.f * float(layer), 0.f, 0.f}, quat{0.f, 0.f, 0.f, 1.f}}, uint32_t(layer),
        layer);
  world->Step();
  struct Kind {
    const char* name;
    uint32_t word;
  };
  const Kind kinds[] = {
      {"kQUERY_Static", kQUERY_Static},
      {"kQUERY_StaticCamera", kQUERY_StaticCamera},
      {"kQUERY_Character", kQUERY_Character},
      {"kQUERY_AllMoving", kQUERY_AllMoving},
      {"kQUERY_Interactible", kQUERY_Interactible},
      {"kQUERY_AI", kQUERY_AI},
      {"kQUERY_Damageable", kQUERY_Damageable},
      {"kQUERY_Obstruction", kQUERY_Obstruction},
      {"kQUERY_ForCharacter", kQUERY_ForCharacter},
      {"kQUERY_All", kQUERY_All},
  };
  for (const Kind& k : kinds) {
    physics::PhysicsHit hits[32];
    const int n =
        physicsWorld->RayCast(k.word, vec3{-5.f, 0.f, 0.f}, vec3{50.f, 0.f, 0.f}, hits, 32);
    printf("%s sees layers", k.name);
    for (int i = 0; i < n; ++i) printf(" %d", hits[i].entity);
    printf("\n");
  }
  printf("hash %08x\n", HashBodies(*physicsWorld));
  return 0;
}

int Bounds() {
  SimulationManager& sim = SimulationManager::Instance();
  SimWorld* world = sim.GetWorld(0);
  physics::PhysicsWorld* physicsWorld = world->GetPhysicsWorld();
  const Box3& extents = sim.GetWorldExtents();
  btVector3 lo, hi;
  physicsWorld->GetBulletWorld()->broadphase->getBroadphaseAabb(lo, hi);
  printf("physics box (%g, %g, %g) to (%g, %g, %g) for (%g, %g, %g)-(%g, %g, %g)\n", double(lo.x()),
         double(lo.y()), double(lo.z()), double(hi.x()), double(hi.y()), double(hi.z()),
         double(extents.min.x), double(extents.min.y), double(extents.min.z), double(extents.max.x),
         double(extents.max.y), double(extents.max.z));
  auto* tiles = new (kMem_Level) terrain::TileManager(nullptr, vec3{256.f, 200.f, 256.f}, 1, 2, 1);
  world->SetTileManager(tiles);

  // Its box ends on the world box: 499.48 + 0.5 + Bullet's 0.02. Past the
  // active area, it may lie there.
  Entity* edge = MakeBody(world, "Edge", vec3{499.48f, 0.f, 0.f}, vec3{0.5f, 0.5f, 0.5f}, 0.f,
                          kLAYER_Fixed, true);
  btVector3 a, b;
  physicsWorld->GetBulletWorld()->broadphase->getAabb(BodyOf(edge)->getBroadphaseHandle(), a, b);
  printf("on the edge (max x %g): %s\n", double(b.x()),
         physicsWorld->GetBulletWorld()->broadphase->IsInside(a, b) ? "inside" : "outside");

  Entity* loose =
      MakeBody(world, "Loose", vec3{0.f, 0.f, 490.f}, vec3{0.5f, 0.5f, 0.5f}, 1.f, kLAYER_Debris);
  loose->SetPersistent(false);
  Entity* keeper =
      MakeBody(world, "Keeper", vec3{0.f, 0.f, -490.f}, vec3{0.5f, 0.5f, 0.5f}, 1.f, kLAYER_Debris);
  Entity* wall =
      MakeBody(world, "Wall", vec3{0.f, 0.f, 0.f}, vec3{0.5f, 0.5f, 0.5f}, 0.f, kLAYER_Fixed, true);
  BodyOf(loose)->setLinearVelocity(btVector3(0, 0, 60));
  BodyOf(keeper)->setLinearVelocity(btVector3(0, 0, -60));
  btRigidBody* keeperBody = BodyOf(keeper);
  physicsWorld->GetDynamicsWorld()->setGravity(btVector3(0, 0, 0));
  BodyOf(loose)->setGravity(btVector3(0, 0, 0));
  keeperBody->setGravity(btVector3(0, 0, 0));
  // The wall goes far outside: it may, and is never reported.
  CoPhysics* wallPhysics = static_cast<CoPhysics*>(wall->GetKnownComponent(kKC_Physics));
  wallPhysics->SetLocalPosition(vec3{0.f, 0.f, 900.f});
  EntityRef looseRef(loose);
  int destroyed = 0;
  bool wasAlive = true;
  for (int tick = 0; tick < 10; ++tick) {
    world->Step();
    const bool alive = looseRef.Get() != nullptr;
    if (wasAlive && !alive) ++destroyed;
    wasAlive = alive;
  }
  printf("Loose destroyed %d time%s\n", destroyed, destroyed == 1 ? "" : "s");
  printf("Keeper %s\n", tiles->IsParked(keeperBody) ? "parked" : "not parked");
  printf("Wall %s\n", tiles->IsParked(BodyOf(wall)) ? "parked" : "left alone");
  tiles->SetMode(2);
  tiles->SetWorldOffset(vec3{100.f, 0.f, 100.f});
  const vec3 p{10.f, 20.f, 30.f}, q = physicsWorld->WorldToPhysics(p);
  printf("placement mode 2: (%g, %g, %g) -> (%g, %g, %g)\n", double(p.x), double(p.y), double(p.z),
         double(q.x), double(q.y), double(q.z));
  tiles->UnparkEntity(keeper);
  printf("hash %08x\n", HashBodies(*physicsWorld));
  const bool ok = destroyed == 1 && tiles->GetParkedCount() == 0;
  return ok ? 0 : 1;
}

// Tile samples: W' x W' signed 16-bit heights of a function of (x, y).
std::vector<int16_t> TileSamples(int w, double (*height)(int x, int y)) {
  std::vector<int16_t> out(size_t(w) * size_t(w));
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x) out[size_t(y * w + x)] = int16_t(std::lround(height(x, y)));
  return out;
}

int Seam() {
  constexpr int kPoints = 65, kCells = kPoints - 1;
  constexpr float kScale = 65535.f / 1000.f;  // one raw unit is 1 mm
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  physics::PhysicsWorld* physicsWorld = world->GetPhysicsWorld();
  const std::vector<int16_t> westSamples =
      TileSamples(kCells, [](int x, int y) { return 3000.0 * std::sin(0.11 * x) + 40.0 * y; });
  const std::vector<int16_t> eastSamples =
      TileSamples(kCells, [](int x, int y) { return -2500.0 * std::cos(0.07 * (x + y)) - 900.0; });
  // Heights within +-10 m; the object sits at the middle of the height range.
  btStitchedHeightfieldShape* west =
      btStitchedHeightfieldShape::Create(kPoints, kPoints, westSamples.data(), kScale, -10.f, 10.f);
  btStitchedHeightfieldShape* east =
      btStitchedHeightfieldShape::Create(kPoints, kPoints, eastSamples.data(), kScale, -10.f, 10.f);
  if (!west || !east) return 1;
  west->setEastNeighbor(east, false);
  // The west tile spans x and z from 0 to 64, the east one x from 64 to 128.
  const float half = 0.5f * float(kCells);
  physics::PhysicsBody* westBody = physicsWorld->CreateBody(
      west, 0.f, Transform{vec3{half, 0.f, half}, quat{0.f, 0.f, 0.f, 1.f}}, kLAYER_Fixed, -1);
  physics::PhysicsBody* eastBody = physicsWorld->CreateBody(
      east, 0.f, Transform{vec3{half + float(kCells), 0.f, half}, quat{0.f, 0.f, 0.f, 1.f}},
      kLAYER_Fixed, -1);
  if (!westBody || !eastBody) return 1;
  int misses = 0, rays = 0;
  double worst = 0.0;
  // 64 columns across both tiles (the seam at x = 64 among them, the east far
  // edge just inside x = 128) and 64 rows out to the south far edge.
  for (int row = 0; row < 64; ++row) {
    const float z = row == 63 ? 63.999f : 0.37f + float(row);
    for (int column = 0; column < 64; ++column) {
      float x = 0.25f + 2.f * float(column);
      if (column == 31) x = 63.999f;
      if (column == 32) x = 64.f;
      if (column == 63) x = 127.999f;
      ++rays;
      physics::PhysicsHit hit;
      if (physicsWorld->RayCast(kQUERY_Static, vec3{x, 50.f, z}, vec3{x, -50.f, z}, &hit, 1) != 1) {
        ++misses;
        printf("miss at (%g, %g)\n", double(x), double(z));
        continue;
      }
      // Expected from the tile the ray is over. The seam line is both tiles'
      // edge: stitched, they agree on it except at the far corner, which no
      // south neighbour stitches; there either tile's height is an answer.
      auto expectedOn = [&](const btStitchedHeightfieldShape& shape, const btRigidBody* body) {
        int cx = 0, cy = 0;
        float fx = 0.f, fy = 0.f;
        physics::LocateHeightfieldCell(body->getWorldTransform(), btVector3(x, 0.f, z), shape, &cx,
                                       &cy, &fx, &fy);
        if (cx >= kCells) cx = kCells - 1, fx = 1.f;
        return physics::InterpolateCellHeight(shape, cx, cy, fx, fy);
      };
      float expected = 0.f;
      if (x < float(kCells)) expected = expectedOn(*west, westBody->GetBody());
      else if (x > float(kCells)) expected = expectedOn(*east, eastBody->GetBody());
      else {
        const float a = expectedOn(*west, westBody->GetBody());
        const float b = expectedOn(*east, eastBody->GetBody());
        expected = std::fabs(hit.point.y - a) <= std::fabs(hit.point.y - b) ? a : b;
      }
      const double off = std::fabs(double(hit.point.y) - double(expected));
      if (off > worst) worst = off;
      if (off > 0.001)
        printf("off at (%g, %g): hit %g, expected %g\n", double(x), double(z), double(hit.point.y),
               double(expected));
    }
  }
  // Across the seam: just west and just east of it the ground must meet (the
  // south far row excepted: nothing stitches its corner).
  double gap = 0.0;
  for (int row = 0; row < 63; ++row) {
    const float z = 0.37f + float(row);
    physics::PhysicsHit a, b;
    if (physicsWorld->RayCast(kQUERY_Static, vec3{63.99998f, 50.f, z}, vec3{63.99998f, -50.f, z},
                              &a, 1) != 1 ||
        physicsWorld->RayCast(kQUERY_Static, vec3{64.00002f, 50.f, z}, vec3{64.00002f, -50.f, z},
                              &b, 1) != 1) {
      ++misses;
      continue;
    }
    gap = std::max(gap, std::fabs(double(a.point.y) - double(b.point.y)));
  }
  printf("rays %d\nmisses %d\n", rays, misses);
  printf("seam gap %s 0.001\n", gap <= 0.001 ? "within" : "above");
  printf("largest distance %s 0.001\n", worst <= 0.001 ? "within" : "above");
  printf("hash %08x\n", HashBodies(*physicsWorld));
  return misses == 0 && worst <= 0.001 && gap <= 0.001 ? 0 : 1;
}

// A thousand crates in a grid dropped onto one fixed floor, each a
// rigid-body component; the hash of every body every 30 ticks.
int Crates() {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  physics::PhysicsWorld* physicsWorld = world->GetPhysicsWorld();
  MakeBody(world, "Floor", vec3{0.f, -0.5f, 0.f}, vec3{60.f, 0.5f, 60.f}, 0.f, kLAYER_Fixed);
  constexpr int kCrates = 1000, kColumns = 40;
  for (int i = 0; i < kCrates; ++i) {
    const vec3 at{2.5f * float(i % kColumns) - 48.75f, 1.f + 0.25f * float(i % 4),
                  2.5f * float(i / kColumns) - 30.f};
    MakeBody(world, "Crate", at, vec3{0.5f, 0.5f, 0.5f}, 20.f, kLAYER_Debris);
  }
  for (int tick = 1; tick <= 120; ++tick) {
    world->Step();
    if (tick % 30 == 0) printf("tick %d hash %08x\n", tick, HashBodies(*physicsWorld));
  }
  return 0;
}

const char kUsage[] =
    "Usage: physdemo trigger|drop|rays|bounds|seam|crates|regions|obstruct|walk [--noise N]\n"
    "  trigger   drops a box through a physics trigger's ghost region and prints the\n"
    "            ticks it entered and left, lets a trigger holding a resting box go\n"
    "            inactive, and prints which shapes spheres off centre make\n"
    "  drop      boxes dropped onto a static box and a heightfield, until at rest\n"
    "  rays      an all-hits ray per query kind across one body per layer\n"
    "  bounds    bodies leaving the world box: destroyed, parked or left alone\n"
    "  seam      vertical rays across two stitched terrain tiles and their far edges\n"
    "  crates    1,000 crates in a grid onto a floor; a hash every 30 ticks\n"
    "  regions   region events, update periods, box and shape lists, linear cast shapes\n"
    "  obstruct  path obstructions flushed by the world step, their geometry and refusals\n"
    "  walk      characters on ramps, steps, a ledge, a shaft, a crate and teammates\n"
    "  --noise N N throwaway allocations and entities first; the output must not change\n"
    "Example: physdemo drop --noise 50\n";

int Usage() { return tool::BadUsage(); }

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("physdemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  const char* command = argc >= 2 ? argv[1] : "";
  const bool known = strcmp(command, "trigger") == 0 || strcmp(command, "drop") == 0 ||
                     strcmp(command, "rays") == 0 || strcmp(command, "bounds") == 0 ||
                     strcmp(command, "seam") == 0 || strcmp(command, "crates") == 0 ||
                     strcmp(command, "regions") == 0 || strcmp(command, "obstruct") == 0 ||
                     strcmp(command, "walk") == 0;
  int noise = 0;
  if (!known) return Usage();
  if (argc == 4 && strcmp(argv[2], "--noise") == 0) noise = atoi(argv[3]);
  else if (argc != 2) return Usage();
  if (noise < 0 || noise > 100000) return tool::BadUsage("--noise takes 0 to 100000");
  InitWorldGlobals();
  Log::Get().AddListener(&PrintLine, nullptr);
  SimulationManager& sim = SimulationManager::Instance();
  sim.Init();
  sim.CreateWorlds();
  // As a level does: its extents reach the world made before it.
  if (strcmp(command, "bounds") == 0)
    sim.SetWorldExtents(Box3{{0.f, 0.f, 0.f}, {1000.f, 200.f, 1000.f}});
  int status = 2;
  {
    Noise throwaway(noise);
    if (strcmp(command, "trigger") == 0) status = Trigger();
    else if (strcmp(command, "drop") == 0) status = Drop();
    else if (strcmp(command, "rays") == 0) status = Rays();
    else if (strcmp(command, "bounds") == 0) status = Bounds();
    else if (strcmp(command, "seam") == 0) status = Seam();
    else if (strcmp(command, "crates") == 0) status = Crates();
    else if (strcmp(command, "regions") == 0) status = Regions();
    else if (strcmp(command, "obstruct") == 0) status = Obstruct();
    else if (strcmp(command, "walk") == 0) status = WalkDemo();
    else status = Usage();
  }
  sim.Shutdown();
  return status;
}
