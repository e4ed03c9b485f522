// physdemo trigger: drops a box through a physics trigger's ghost region and
// prints the ticks at which it entered and left; then lets a trigger holding a
// resting box go inactive and prints what it reports on the following ticks;
// then prints which collision shape spheres a little off centre make. Exit
// status 1 when the box did not enter once and leave once, or the inactive
// trigger did not report its occupant left exactly once.
#include <cstdio>
#include <cstring>

#include "ToolCli.h"
#include "core/Log.h"
#include "physics/BulletHeaders.h"
#include "world/CoPhysics.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"
#include "world/components/CoPhysicsTrigger.h"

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

Entity* MakeBox(SimWorld* world, const char* name, vec3 at, float mass) {
  Entity* e = Entity::Create(Name(name), world);
  CoPhysics* body = new (kMem_Entity) CoPhysics();
  body->SetCollisionLayer(1);  // a character: the trigger's default query sees it
  body->SetBoxShape(vec3{0.25f, 0.25f, 0.25f});
  body->SetMass(mass);
  body->SetLocalPosition(at);
  e->AddComponent(body);
  return e;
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

const char kUsage[] =
    "Usage: physdemo trigger\n"
    "  trigger   drops a box through a physics trigger's ghost region and prints the\n"
    "            ticks it entered and left, lets a trigger holding a resting box go\n"
    "            inactive, and prints which shapes spheres off centre make\n"
    "Example: physdemo trigger\n";

int Usage() { return tool::BadUsage(); }

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("physdemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  if (argc != 2 || strcmp(argv[1], "trigger") != 0) return Usage();
  InitWorldGlobals();
  Log::Get().AddListener(&PrintLine, nullptr);
  SimulationManager& sim = SimulationManager::Instance();
  sim.Init();
  sim.CreateWorlds();
  const int status = (argc == 2 && strcmp(argv[1], "trigger") == 0) ? Trigger() : Usage();
  sim.Shutdown();
  return status;
}
