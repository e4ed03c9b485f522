// physdemo walk: characters driven by root motion over a course of flat
// ground, ramps, steps, a ledge, a shaft, a crate, a teammate and an arm
// phantom. One line a case: what it shows, and for the state cases the state
// held at the start, each state entered, and their ticks in brackets. The last
// line hashes every character's position and velocity.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/CoSkeleton.h"
#include "anim/RigBuilder.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsHit.h"
#include "world/CoAnnotation.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/EntityMessages.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

// Each case below builds its own ground and characters on a separate stretch of x in world 0 and
// leaves them there, so later steps still simulate the earlier characters. Course makes the bodies
// and walkers and holds the shapes, records and rigs they point to. Walk drives one character tick
// by tick and samples its state after each world step, and StateTrace turns the samples into the
// printed text. When the cases are done, every walker, in creation order, feeds the closing hash.
int WalkDemo();

namespace {

using C = CoPhysicsCharacter;

constexpr float kPi = 3.14159265f;

// Counts the state messages its entity receives.
struct StateMessages : CoAnnotation {
  // Never reset; Walk reads it before and after its loop and reports the difference.
  int count = 0;
  void OnMessage(Message* message) override { count += IsMessage<PhysicsStateChanged>(message); }
};

struct Course {
  SimWorld* world = nullptr;
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  // Held by pointer so that growth of the vector leaves the addresses given to UseRecord valid.
  std::vector<std::unique_ptr<PhysicsRigidBody>> records;
  std::vector<std::unique_ptr<Rig>> rigs;
  std::vector<C*> walkers;

  // A box of half extents `half`, turned about z by `degrees`; fixed when
  // mass is 0.
  CoPhysicsRigidBody* Box(const char* name, vec3 at, vec3 half, float degrees = 0.f,
                          float mass = 0.f) {
    auto* shape = new btBoxShape(btVector3(half.x, half.y, half.z));
    shapes.emplace_back(shape);
    auto record = std::make_unique<PhysicsRigidBody>();
    record->m_pBtShape = shape;
    record->m_params.fMass = mass;
    record->m_params.fFriction = 0.5f;
    btVector3 inertia(0, 0, 0);
    // Fixed boxes keep a zero inertia tensor; only a box with mass has one computed from its
    // shape.
    if (mass > 0.f) shape->calculateLocalInertia(mass, inertia);
    record->m_params.vInertiaTensor = vec3{inertia.x(), inertia.y(), inertia.z()};
    records.push_back(std::move(record));
    auto* body = new (kMem_Entity) CoPhysicsRigidBody();
    body->UseRecord(records.back().get());
    body->SetFixed(!(mass > 0.f));
    body->SetCollisionLayer(mass > 0.f ? kLAYER_Dressing : kLAYER_Fixed);
    // A quaternion stores half the turn, hence 360 rather than 180: 30 degrees gives a = 0.262, so
    // z = 0.259 and w = 0.966.
    const float a = degrees * kPi / 360.f;
    body->SetLocalTransform(quat{0.f, 0.f, std::sin(a), std::cos(a)}, at);
    Entity::Create(Name(name), world)->AddComponent(body);
    return body;
  }
  // A slope rising along +x from `foot` by `degrees` for `length` metres,
  // with flat ground before it and after it.
  void Ramp(vec3 foot, float degrees, float length) {
    const float t = degrees * kPi / 180.f;
    // The foot lies on the upper face, so the centre is half the length up the slope and then half
    // the thickness (0.5) down along the face's normal. For a foot at (20, 0), 30 degrees and
    // length 4 that is x = 20 + 1.732 + 0.25 = 21.98 and y = 1 - 0.433 = 0.567.
    const vec3 centre{foot.x + 0.5f * length * std::cos(t) + 0.5f * std::sin(t),
                      foot.y + 0.5f * length * std::sin(t) - 0.5f * std::cos(t), foot.z};
    Box("Ramp", centre, vec3{0.5f * length, 0.5f, 2.f}, degrees);
    Box("Ground", vec3{foot.x - 5.f, foot.y - 0.5f, foot.z}, vec3{5.f, 0.5f, 2.f});
    const vec3 top{foot.x + length * std::cos(t), foot.y + length * std::sin(t), foot.z};
    Box("Top", vec3{top.x + 5.f, top.y - 0.5f, top.z}, vec3{5.f, 0.5f, 2.f});
  }
  // A null `initial` leaves the component's own starting state in place. The StateMessages
  // component added here is the one Walk looks up to count messages.
  C* Walker(const char* name, vec3 at, const char* initial = "CoPhysicsCharacter::PhysOnGround") {
    auto* c = new (kMem_Entity) C();
    c->SetLocalPosition(at);
    if (initial) c->m_initialState = Name(initial);
    Entity* e = Entity::Create(Name(name), world);
    e->AddComponent(c);
    e->AddComponent(new (kMem_Entity) StateMessages());
    walkers.push_back(c);
    return c;
  }
  // Builds a rig of a single root joint. Its name has to match the one the phantom case adds to
  // m_ragdollJointsToImportAsPhantoms.
  CoSkeleton* Arm() {
    RigBuilder b;
    RigBuilder::Joint j;
    j.name.Assign("Arm");
    j.parent = -1;
    j.bind = JointTransform::kIdentity;
    j.bind.translation = vec4{0.f, 1.2f, 0.f, 0.f};
    b.joints.Add(j);
    b.levelCount = 1;
    b.levels[0] = 1;
    b.hasExtension = true;
    const float f[7] = {0.f, 0.f, 0.f, 0.8f, 0.f, 0.f, 0.1f};
    b.extensionWords.Add(0u);
    for (float v : f) {
      uint32_t w;
      // The extension is an array of words, so each float goes in as its bit pattern, not
      // converted to an integer.
      std::memcpy(&w, &v, sizeof(w));
      b.extensionWords.Add(w);
    }
    rigs.emplace_back(b.Build("arm"));
    auto* skeleton = new (kMem_Entity) CoSkeleton();
    skeleton->Init(rigs.back().get());
    return skeleton;
  }
};

// Keeps what follows the last colon: "CoPhysicsCharacter::PhysOnGround" becomes "PhysOnGround". A
// name without a colon is returned whole.
std::string ShortName(const KQ::State* state) {
  if (!state) return "none";
  const char* name = state->GetType()->GetName().CStr();
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// The states a character holds over `ticks` ticks of root motion `step` per
// tick, as "S0 S1 ... [t0 t1 ...]".
struct StateTrace {
  std::string names;
  std::string ticks;
  void Add(const KQ::State* state, int tick) {
    if (!names.empty()) {
      names += ' ';
      ticks += ' ';
    }
    names += ShortName(state);
    ticks += std::to_string(tick);
  }
  std::string Text() const { return names + " [" + ticks + "]"; }
};

// The state is compared once per tick, after the step, so a state entered and left within one step
// does not show in the trace. `messages` is written only when the owner has a counter; otherwise
// the caller's value stands.
StateTrace Walk(Course& course, C* c, vec3 step, int ticks, int* messages = nullptr) {
  StateTrace trace;
  const KQ::State* last = c->GetCurrentState();
  trace.Add(last, 0);
  // The cast relies on the owner's CoAnnotation being the StateMessages that Walker attached.
  auto* counter =
      static_cast<StateMessages*>(c->GetOwner()->GetComponent(CoAnnotation::StaticType()));
  const int before = counter ? counter->count : 0;
  for (int tick = 1; tick <= ticks; ++tick) {
    // A zero step makes no root motion call at all, which leaves the character to the simulation
    // alone, as the 50 degree ramp case needs.
    if (vec3::LengthSq(step) > 0.f) c->ApplyRootMotion(step, quat::kIdentity, kRootMotion_Move);
    course.world->Step();
    if (c->GetCurrentState() != last) {
      last = c->GetCurrentState();
      trace.Add(last, tick);
    }
  }
  if (messages && counter) *messages = counter->count - before;
  return trace;
}

// One FNV-1a round per byte, lowest byte first by shifting, so byte order in memory does not
// matter. It works on exact bits: even 0 and -0 hash differently.
uint32_t Mix(uint32_t h, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 4; ++i) h = (h ^ ((bits >> (8 * i)) & 0xFFu)) * 16777619u;
  return h;
}

}  // namespace

int WalkDemo() {
  Course course;
  course.world = SimulationManager::Instance().GetWorld(0);
  SimWorld* world = course.world;
  // Only the idle case can set this to 1; the other cases show their outcome in the printed line
  // alone.
  int status = 0;

  {  // Idle on flat ground: the idle path neither moves nor sweeps.
    course.Box("Flat", vec3{0.f, -0.5f, 0.f}, vec3{3.f, 0.5f, 3.f});
    C* c = course.Walker("Idler", vec3{0.f, 0.f, 0.f});
    // One step runs before the start position is read, so movement in that first step does not
    // count as drift.
    world->Step();
    const vec3 start = c->GetLocalPosition();
    int sweeps = 0;
    for (int i = 0; i < 60; ++i) {
      world->Step();
      sweeps += c->GetCharacterBody()->GetController()->SweepCount();
    }
    const vec3 end = c->GetLocalPosition();
    const float drift = vec3::Length(end - start);
    printf("idle: drift %g, sweeps %d\n", double(drift), sweeps);
    // The comparison with zero is exact: any movement or a single sweep in the 60 ticks fails the
    // case.
    if (drift != 0.f || sweeps != 0) status = 1;
  }
  {  // Up a 30 degree ramp.
    course.Ramp(vec3{20.f, 0.f, 0.f}, 30.f, 4.f);
    C* c = course.Walker("Climber", vec3{19.f, 0.f, 0.f});
    const StateTrace t = Walk(course, c, vec3{0.1f, 0.f, 0.f}, 60);
    // The slope ends at 4 * sin(30) = 2, less 0.05 of tolerance. Sixty steps of 0.1 make 6 units,
    // enough for the 1 unit of flat ground and the 4 of slope.
    const bool top = c->GetLocalPosition().y >= 2.f - 0.05f;
    printf("ramp 30: %s, %s\n", t.Text().c_str(), top ? "top reached" : "top not reached");
  }
  {  // Placed on a 50 degree ramp.
    course.Ramp(vec3{40.f, 0.f, 0.f}, 50.f, 20.f);
    const float t50 = 50.f * kPi / 180.f;
    // Ten units up the slope, then 0.2 back towards the foot and 0.05 up. The face is 0.2 *
    // tan(50) = 0.24 lower there, so the start is about 0.29 above it.
    const vec3 at{40.f + 10.f * std::cos(t50) - 0.2f, 10.f * std::sin(t50) + 0.05f, 0.f};
    C* c = course.Walker("Slider", at, nullptr);
    const StateTrace t = Walk(course, c, vec3{0.f, 0.f, 0.f}, 20);
    const bool down = c->GetLocalPosition().y < at.y - 0.5f;
    printf("ramp 50: %s, %s\n", t.Text().c_str(), down ? "sliding down" : "not sliding");
  }
  for (float h : {0.05f, 0.3f}) {  // Steps.
    const float x = h < 0.1f ? 80.f : 100.f;
    course.Box("Before", vec3{x - 5.f, -0.5f, 0.f}, vec3{5.f, 0.5f, 2.f});
    // The centre lies at h - 0.5 with a half height of 0.5, which puts the upper face exactly at
    // h.
    course.Box("Step", vec3{x + 5.f, h - 0.5f, 0.f}, vec3{5.f, 0.5f, 2.f});
    C* c = course.Walker("Stepper", vec3{x - 1.f, 0.f, 0.f});
    Walk(course, c, vec3{0.05f, 0.f, 0.f}, 60);
    // Unhindered, 60 steps of 0.05 would carry the character from x - 1 to x + 2. Both the
    // distance and the height must be reached to count as climbed.
    const bool climbed = c->GetLocalPosition().x > x + 0.5f && c->GetLocalPosition().y > h - 0.01f;
    printf("step %g: %s\n", double(h), climbed ? "climbed" : "blocked");
  }
  {  // Off a 2 m ledge.
    course.Box("Ledge", vec3{115.f, 1.5f, 0.f}, vec3{5.f, 0.5f, 2.f});
    course.Box("Below", vec3{125.f, -0.5f, 0.f}, vec3{5.f, 0.5f, 2.f});
    // Starts 1 unit short of the edge at x = 120, so about ten ticks of walking come before the
    // drop.
    C* c = course.Walker("Dropper", vec3{119.f, 2.f, 0.f});
    int messages = 0;
    const StateTrace t = Walk(course, c, vec3{0.1f, 0.f, 0.f}, 40, &messages);
    printf("drop 2: %s, %d messages\n", t.Text().c_str(), messages);
  }
  {  // Into a 100 m shaft.
    course.Box("Rim", vec3{145.f, -0.5f, 0.f}, vec3{5.f, 0.5f, 2.f});
    course.Box("Bottom", vec3{170.f, -100.5f, 0.f}, vec3{20.f, 0.5f, 5.f});
    C* c = course.Walker("Faller", vec3{149.f, 0.f, 0.f});
    const StateTrace t = Walk(course, c, vec3{0.1f, 0.f, 0.f}, 45);
    printf("shaft 100: %s\n", t.Text().c_str());
  }
  for (bool root : {true, false}) {  // A crate.
    const float x = root ? 210.f : 230.f;
    course.Box("Floor", vec3{x, -0.5f, 0.f}, vec3{5.f, 0.5f, 3.f});
    CoPhysicsRigidBody* crate =
        course.Box("Crate", vec3{x + 1.5f, 0.4f, 0.f}, vec3{0.4f, 0.4f, 0.4f}, 0.f, 20.f);
    C* c = course.Walker("Pusher", vec3{x, 0.f, 0.f});
    // Lets the crate settle first, so that `before` does not take its settling for a push.
    for (int i = 0; i < 5; ++i) world->Step();
    const float before = crate->GetLocalPosition().x;
    int moved = 0;
    // Ticks count from 1 so that 0 can mean the crate never moved; the loop ends at the first
    // shift above 0.001.
    for (int tick = 1; tick <= 30 && !moved; ++tick) {
      if (root) c->ApplyRootMotion(vec3{0.1f, 0.f, 0.f}, quat::kIdentity, kRootMotion_Move);
      else c->SetVelocity(vec3{3.f, 0.f, 0.f});
      world->Step();
      if (std::fabs(crate->GetLocalPosition().x - before) > 0.001f) moved = tick;
    }
    printf("%s: %s\n", root ? "push" : "push without root motion",
           moved ? "crate moved" : "crate still");
  }
  // Both runs set the ignore flag on both characters, so the team number is the only setting that
  // differs.
  for (int team : {2, 0}) {  // Teammates that both ignore teammates.
    const float x = team ? 250.f : 270.f;
    course.Box("Floor", vec3{x, -0.5f, 0.f}, vec3{6.f, 0.5f, 3.f});
    C* a = course.Walker("Mate", vec3{x - 2.f, 0.f, 0.f});
    C* b = course.Walker("Mate", vec3{x + 1.f, 0.f, 0.f});
    for (C* m : {a, b}) {
      m->SetTeam(team);
      m->SetTeammateCollisionDisabled(true);
    }
    // Fifty steps of 0.1 would bring the first mate from x - 2 to x + 3, past the second at x + 1;
    // the test below asks for x + 2.
    Walk(course, a, vec3{0.1f, 0.f, 0.f}, 50);
    printf("teammates team %d: %s\n", team,
           a->GetLocalPosition().x > x + 2.f ? "passed" : "blocked");
  }
  {  // A character ray at an arm phantom.
    course.Box("Floor", vec3{290.f, -0.5f, 0.f}, vec3{3.f, 0.5f, 3.f});
    C* c = course.Walker("Walker", vec3{290.f, 0.f, 0.f});
    c->m_ragdollJointsToImportAsPhantoms.Add(Name("Arm"));
    c->GetOwner()->AddComponent(course.Arm());
    for (int i = 0; i < 3; ++i) world->Step();
    // The arm's capsule: along x from the joint, 1.2 up.
    physics::PhysicsHit hit;
    const int hits = world->GetPhysicsWorld()->RayCast(kQUERY_Character, vec3{290.7f, 1.2f, 3.f},
                                                       vec3{290.7f, 1.2f, -3.f}, &hit, 1);
    // The hit is read only when the ray reported one.
    Entity* e = hits ? EntityHandleTable::Instance().Resolve(hit.entity) : nullptr;
    printf("phantom ray: %s%s\n", e ? "hit " : "miss", e ? e->GetBaseName().CStr() : "");
  }
  uint32_t h = 2166136261u;
  // Adding, removing or reordering walkers changes the hash, as does any change in the last bit of
  // a position or velocity.
  for (C* c : course.walkers) {
    const vec3 p = c->GetLocalPosition();
    const vec3 v = c->GetCharacterVelocity();
    for (float f : {p.x, p.y, p.z, v.x, v.y, v.z}) h = Mix(h, f);
  }
  printf("hash %08x\n", h);
  return status;
}
