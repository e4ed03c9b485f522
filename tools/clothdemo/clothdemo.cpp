// clothdemo: chains, hair and a cage swinging on characters, without a window.
//   solver SCENE      one chain stepped by itself, particle by particle
//   walker            a draped walker walking a winding path, then standing
//   cage              the cage bearer's pendulum, standing or turned
//   data FILE         a simulation data file and what it builds on the draped rig
//   switch            a draped walker's data switched while it walks
//   external          a draped walker's belt end hooked to another entity
// Diagnostics go to standard error. Exit status 2 for bad arguments, 1 when the
// data does not load or a check fails.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "WorldSession.h"
#include "anim/AnimResource.h"
#include "anim/AnimStartup.h"
#include "anim/BlendNode_Control.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "anim/Rig.h"
#include "anim/RigBuilder.h"
#include "anim/SkeletonPose.h"
#include "anim/Skeleton.h"
#include "clothsim/CoCustomSimulation.h"
#include "clothsim/CoSimulation.h"
#include "clothsim/CoSimulation_D23_Tall.h"
#include "clothsim/SimulationData.h"
#include "clothsim/Verlet.h"
#include "reflect/EnumRegistry.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "reflect/RTTIPrototype.h"
#include "resources/FileSystem.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityRef.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/stubs/StubLog.h"

namespace {

const char kUsage[] =
    "Usage: clothdemo solver SCENE [--data DIR]\n"
    "       clothdemo walker --ticks N [--workers W] [--no-sim] [--noise N] [--entities E]\n"
    "                        [--data DIR]\n"
    "       clothdemo cage --ticks N [--turn DEG@T] [--data DIR]\n"
    "       clothdemo data FILE [--data DIR]\n"
    "       clothdemo switch --ticks N --to NAME@T [--data DIR]\n"
    "       clothdemo external --ticks N [--destroy-anchor@T] [--data DIR]\n"
    "  solver   steps the scene Demo/Cloth/SCENE.txt (freefall, catchup) and prints\n"
    "           \"step S particle I X Y Z\" and, for root moves, \"frame F substeps N\"\n"
    "  walker   E draped walkers (prototype \"DrapedWalker\", default 1) in world 0 with\n"
    "           a tail, a strap and hair built by code walk a winding path, then stand\n"
    "           for the last 90 ticks; every 30 ticks \"tick T tailtip X Y Z sway A\"\n"
    "           and \"world 0 tick T hash H\", last \"walking sway A (ok)\" and\n"
    "           \"stopped sway A (ok)\" (else \"(fails)\"); W \"Sim\" workers (default\n"
    "           0), N unrelated entities made first, --no-sim without the simulation,\n"
    "           --simdata NAME with the simulation data NAME (\"Sim/Draped.SimDt\") instead\n"
    "  cage     the cage bearer stands; --turn turns it DEG degrees at tick T; every\n"
    "           30 ticks \"tick T cage angle A\", last \"largest angle A (ok)\"\n"
    "  data     reads FILE (under the data folder) and prints \"setups N ragdoll R\n"
    "           priority P\", then, built on the draped rig, one line a chain: \"chain K\n"
    "           KIND particles P pins N sticks S ranges R anchors A spheres S capsules C\n"
    "           planes L worldpins W weight G\"\n"
    "  switch   the \"DrapedCustom\" walker walks; at tick T its data becomes NAME;\n"
    "           prints \"switch at tick T max step D before B\" (the largest particle\n"
    "           move of the switch frame and of the ten frames before) and \"settle S\n"
    "           forced F\" (the fewest catch-up steps a chain owes)\n"
    "  external the \"DrapedCustom\" walker's belt end follows the hook of an\n"
    "           \"Anchor\"; every 30 ticks \"tick T belt5 X Y Z worldpin W\";\n"
    "           --destroy-anchor@T destroys the anchor at tick T\n"
    "  --data DIR   the data folder (default data)\n"
    "Example: clothdemo walker --ticks 240\n";

constexpr float kStep = 1.0f / 30.0f;
constexpr uint32_t kStandTicks = 90;

// Takes the whole text or nothing: "12" gives 12, while "", "12x" and "-1" are refused. Text too
// large for a long comes back from strtol as LONG_MAX, which is above `most` and refused too.
// `out` keeps its old value on failure.
bool ParseCount(const char* text, uint32_t most, uint32_t& out) {
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  if (!end || end == text || *end || v < 0 || v > long(most)) return false;
  out = uint32_t(v);
  return true;
}

// Unlike ParseCount, this writes `out` even when it returns false, so a caller must drop the value
// then. The finite test refuses "nan", "inf" and numbers such as "1e99" that overflow a float.
bool ParseNumber(const char* text, float& out) {
  char* end = nullptr;
  out = strtof(text, &end);
  return end && end != text && !*end && std::isfinite(out);
}

// FNV-1a folding: a byte is xored in before the multiply, so the order of the bytes counts. The
// result goes back in as `h` for the next block, which lets several blocks make one hash.
uint32_t Fnv(uint32_t h, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// The resource system over the data folder, and the worlds, for one run.
using tool::WorldSession;

// ---- solver: a scene of one chain ----

struct Scene {
  uint32_t particles = 2;
  uint32_t steps = 3;
  float spacing = 0.2f;
  vec3 gravity = {0, -9.8f, 0};
  uint32_t iterations = 5;
  bool pinned = false;
  // A root move: at frame `moveFrame` the root jumps by `move` and turns.
  int32_t moveFrame = -1;
  vec3 move = {0, 0, 0};
  // Degrees about the y axis, applied at moveFrame; without a move statement it has no effect.
  float turn = 0.0f;
};

// Later statements override earlier ones, and the first line not understood ends the read. `scene`
// may then be partly filled, so the caller must not run it.
bool ReadScene(const std::string& path, Scene& scene) {
  std::string text;
  if (!tool::ReadInputFile(path.c_str(), &text)) return false;
  uint32_t line = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    at = end + 1;
    ++line;
    if (l.empty() || l[0] == '#') continue;
    char word[32] = {};
    float a = 0, b = 0, c = 0, d = 0;
    // %31s leaves room for the terminating zero in `word`. A bare "steps" gives n = 1 and is
    // refused, as is a line of blanks. Numbers not given stay 0, so the finite tests pass for
    // them.
    const int n = sscanf(l.c_str(), "%31s %f %f %f %f", word, &a, &b, &c, &d);
    const std::string w = word;
    bool ok = n >= 2 && std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
    // The range is tested on the float before the cast, because converting a float that does not
    // fit the integer is undefined. The cast drops the fraction: "particles 3.9" gives 3. A value
    // out of range falls through to the error branch.
    if (ok && w == "particles" && a >= 1 && a <= 64) scene.particles = uint32_t(a);
    else if (ok && w == "steps" && a >= 0 && a <= 10000) scene.steps = uint32_t(a);
    else if (ok && w == "spacing" && a > 0) scene.spacing = a;
    else if (ok && w == "iterations" && a >= 1 && a <= 100) scene.iterations = uint32_t(a);
    else if (ok && w == "gravity" && n == 4) scene.gravity = {a, b, c};
    else if (ok && w == "pinned") scene.pinned = a != 0;
    else if (ok && w == "move" && n == 5 && a >= 0 && std::isfinite(d))
      scene.moveFrame = int32_t(a), scene.move = {b, c, d};
    else if (ok && w == "turn") scene.turn = a;
    else {
      fprintf(stderr, "clothdemo: %s line %u: not a scene statement: %s\n", path.c_str(), line,
              l.c_str());
      return false;
    }
  }
  return true;
}

// Steps a VerletSim directly, with no entity or world step around it, and prints the particles
// after each step. The scene path is relative and works because WorldSession::Open has made the
// data folder the working one.
int SolverCommand(const char* name) {
  Scene scene;
  const std::string path = std::string("Demo/Cloth/") + name + ".txt";
  if (!ReadScene(path, scene)) return 1;
  std::vector<vec3> points;
  for (uint32_t i = 0; i < scene.particles; ++i)
    points.push_back({0, -scene.spacing * float(i), 0});
  VerletSim sim({{0, 0, 0}, {0, 0, 0, 1}}, uint32_t(points.size()), points.data());
  sim.m_gravity = scene.gravity;
  sim.m_iterations = scene.iterations;
  if (scene.pinned) sim.AddPin({0, 0, 0}, 0, 1.0f);
  // P particles have P - 1 links, so a single particle gets no chain. The default spacing gives
  // each link a minimum of 0.18 and a maximum of 0.2.
  if (scene.particles > 1) {
    std::vector<float> mins(scene.particles - 1, scene.spacing * 0.9f),
        maxs(scene.particles - 1, scene.spacing);
    sim.AddChain(0, int32_t(scene.particles), mins.data(), maxs.data(), 1.0f, 0.5f, 0.0f, 0.0f);
  }
  sim.Reset();
  // The root frame: one joint that the scene moves.
  JointTransform root = JointTransform::kIdentity;
  // UpdateRoot takes its root from a SkeletonPose, so a rig of a single joint is made for it. The
  // parent -1 marks that joint as the root.
  RigBuilder builder;
  RigBuilder::Joint j;
  j.name.Assign("Root");
  j.parent = -1;
  j.bind = root;
  builder.joints.Add(j);
  builder.levelCount = 1;
  builder.levels[0] = 1;
  std::unique_ptr<Rig> rig(builder.Build("scene"));
  if (!rig) return tool::Fail("the scene's root could not be made");
  SkeletonPose pose(rig.get());
  for (uint32_t s = 1; s <= scene.steps; ++s) {
    // Steps count from 1 and moveFrame is -1 without a move, so then neither branch runs and
    // UpdateRoot is not called at all.
    if (int32_t(s) == scene.moveFrame) {
      root.translation = {scene.move.x, scene.move.y, scene.move.z, 0};
      quat::FromAxisAngle(root.rotation, {0, 1, 0, scene.turn});
      pose.Locals()[0] = root;
      // The local transform was written straight into the array, so the model transform is marked
      // stale by hand before UpdateRoot gets the pose.
      pose.Flags()[0] = SkeletonPose::kModelStale;
      pose.LowerModelStale(0);
      const uint32_t substeps = sim.UpdateRoot(pose, 0, true);
      printf("frame %u substeps %u\n", s, substeps);
    } else if (scene.moveFrame >= 0) {
      sim.UpdateRoot(pose, 0, false);
    }
    sim.Step(kStep);
    for (uint32_t i = 0; i < sim.ParticleCount(); ++i) {
      const vec4 p = sim.Positions()[i];
      printf("step %u particle %u %.7f %.7f %.7f\n", s, i, double(p.x), double(p.y), double(p.z));
    }
  }
  return 0;
}

// ---- walker: a draped walker on a winding path ----

struct WalkerOptions {
  uint32_t ticks = 0;
  uint32_t workers = 0;
  uint32_t noise = 0;
  // At least 1, which main enforces: the tick loop reads walkers[0] without a test.
  uint32_t entities = 1;
  // False leaves out the component, the sway lines and the checks, while the hash lines still
  // print, so hashes with and without the simulation can be compared.
  bool sim = true;
  const char* simData = nullptr;  // a SimulationData name: the custom component
};

struct Walker {
  // Asked anew for the entity on each tick. `sim` and `playing` are plain pointers, not owned
  // here: the component was given to the entity and the node to its blend stack.
  EntityRef entity;
  CoSimulation* sim = nullptr;
  BlendNode* playing = nullptr;
};

// The path: 1.4 m/s, the heading winding ±30° with a 2 s period.
void PathAt(uint32_t tick, float x0, vec3& position, quat& rotation) {
  // The position is summed from tick 0 on each call, so equal ticks give equal results whatever
  // was asked before, at a cost that grows with the tick. The sine peaks at 0.52 rad, about 30
  // degrees, for t = 15, half a second in.
  float px = x0, pz = 0.0f, heading = 0.0f;
  for (uint32_t t = 0; t < tick; ++t) {
    heading = 0.52f * std::sin(6.2831853f * float(t) * kStep / 2.0f);
    px += std::sin(heading) * 1.4f * kStep;
    pz += std::cos(heading) * 1.4f * kStep;
  }
  position = {px, 0, pz};
  // The heading is in radians for sin and cos, and FromAxisAngle takes degrees.
  quat::FromAxisAngle(rotation, {0, 1, 0, heading * 57.29578f});
}

// The stack takes over the new node once AddNode accepts it; on a negative result the node is
// deleted here and null returned. `previous` has been removed by then either way. The first clip
// has nothing to blend from, so it passes 0 instead of 0.2.
BlendNode* Play(CoSkeleton* skeleton, const RsRef<AnimResource>& clip, BlendNode* previous) {
  BlendStack* stack = skeleton->GetBlendStack();
  if (previous) stack->RemoveNode(previous, 0.2f);
  auto* node = new BlendNode_Control(clip, true, BlendNode_Control::RootMask(), 0, false);
  if (stack->AddNode(node, kAP_Movement, previous ? 0.2f : 0.0f, 0.2f) < 0) {
    delete node;
    return nullptr;
  }
  return node;
}

// The tail is added first because WalkerCommand measures the sway on chain 0. The component must
// already be on the entity, and Initialise comes after.
bool BuildChains(CoSimulation& sim) {
  const int32_t tail = sim.AddChain(Name("Tail"), 1, 10, 0.25f, 0.9f, 0.5f, 0.0f);
  const int32_t strap = sim.AddChain(Name("Strap"), 0, 0, 0.25f, 0.9f, 0.5f, 0.0f);
  const Name strands[] = {Name("HairA"), Name("HairB"), Name("HairC")};
  const int32_t hair = sim.AddHair(Name("HairRoot"), strands, 3, 0.1f, 1.0f, 0.2f, 0.8f);
  // Tested before the indices are used: -1 cast to uint32_t would be 4294967295, far past the
  // chain list.
  if (tail < 0 || strap < 0 || hair < 0) return false;
  sim.Chains()[uint32_t(tail)]->sim->m_damping = 0.93f;
  sim.Chains()[uint32_t(tail)]->groundKind = 1;
  sim.Chains()[uint32_t(tail)]->groundRadius = 0.05f;
  return true;
}

// Spawns the walkers, steps the world and measures the sway of the first one; the others count in
// the hash and in the test for non-finite particles. The hash leaves the chains out, so comparing
// runs shows whether workers, noise or the simulation change the gameplay side.
int WalkerCommand(const WalkerOptions& options) {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  if (!physicsWorld || !physicsWorld->HasBulletWorld())
    return tool::Fail("world 0 has no physics world");
  RTTIPrototype* prototype = RTTIPrototype::Find("DrapedWalker");
  if (!prototype) return tool::Fail("no prototype DrapedWalker");
  RsRef<AnimResource> walk, idle;
  walk.SetName("Characters/Draped/Walk");
  idle.SetName("Characters/Draped/Idle");
  if (!BlendNode_Control::IsPlayable(walk) || !BlendNode_Control::IsPlayable(idle))
    return tool::Fail("Characters/Draped/Walk or Idle does not load");
  // btBoxShape takes half extents, so this box is 2 high; centred at y = -1, its top lies at y =
  // 0, the height the walkers are placed at.
  physics::PhysicsBody* ground =
      physicsWorld->CreateBody(new btBoxShape(btVector3(200.0f, 1.0f, 200.0f)), 0.0f,
                               Transform{{0, -1, 0}, {0, 0, 0, 1}}, kLAYER_Fixed, -1);
  // Boxes tumbling on the ground: bodies move while the chains step.
  std::vector<physics::PhysicsBody*> boxes;
  for (int i = 0; i < 4; ++i)
    boxes.push_back(physicsWorld->CreateBody(
        new btBoxShape(btVector3(0.3f, 0.3f, 0.3f)), 1.0f,
        Transform{{-4.0f + 2.5f * float(i), 2.0f + float(i), 3.0f}, {0, 0, 0, 1}}, kLAYER_Fixed,
        -1));
  Domain* domain = Domain::GetKnown(kKD_Debug);
  std::vector<EntityRef> noise(options.noise);
  for (uint32_t i = 0; i < options.noise; ++i) {
    Entity* e = Entity::Create(Name("Noise"), world);
    domain->AddEntity(e);
    e->AddComponent(new (kMem_Entity) CoTransform);
    noise[i].Set(e);
  }
  std::vector<std::unique_ptr<Walker>> walkers;
  for (uint32_t i = 0; i < options.entities; ++i) {
    vec3 at;
    quat turn;
    // Walkers start 2 m apart in x and keep that lane: the tick loop passes the same offset to
    // PathAt, otherwise they would jump at the first tick.
    PathAt(0, 2.0f * float(i), at, turn);
    Entity* entity = Prototype::SpawnEntity(prototype, domain, true, at, turn, 1.0f);
    CoSkeleton* skeleton = SkeletonComponentOf(entity);
    if (!skeleton || !skeleton->GetBlendStack()) return tool::Fail("walker %u has no skeleton", i);
    auto w = std::make_unique<Walker>();
    w->entity.Set(entity);
    w->playing = Play(skeleton, walk, nullptr);
    // Here the data is set before AddComponent and the chains are looked for after it. Chains
    // built by code go the other way round: the component first, then the chains, then Initialise
    // and Activate.
    if (options.sim && options.simData) {
      auto* custom = new (kMem_Entity) CoCustomSimulation;
      RsRef<SimulationData> data;
      data.SetName(options.simData);
      if (data.IsNull() || !data.Get()) return tool::Fail("%s does not load", options.simData);
      custom->SetSimData(data);
      w->sim = custom;
      entity->AddComponent(custom);
      if (custom->Chains().IsEmpty()) return tool::Fail("%s builds no chains", options.simData);
    } else if (options.sim) {
      w->sim = new (kMem_Entity) CoSimulation;
      entity->AddComponent(w->sim);
      if (!BuildChains(*w->sim)) return tool::Fail("the draped rig lacks its chains");
      w->sim->Initialise();
      w->sim->Activate(static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform)),
                       skeleton);
    }
    walkers.push_back(std::move(w));
  }
  // With 240 ticks the walk ends at 150. The comparison guards an unsigned difference: 60 - 90
  // would wrap to a huge tick.
  const uint32_t stopAt = options.ticks > kStandTicks ? options.ticks - kStandTicks : 0;
  float walkingSway = 0.0f, stoppedSway = 0.0f;
  float windowLow = 1e9f, windowHigh = -1e9f;
  for (uint32_t t = 1; t <= options.ticks; ++t) {
    for (uint32_t i = 0; i < walkers.size(); ++i) {
      Entity* entity = walkers[i]->entity.Get();
      if (!entity) continue;
      auto* transform = static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform));
      vec3 at;
      quat turn;
      // From stopAt on the tick passed stays the same, so place and heading freeze.
      PathAt(t < stopAt ? t : stopAt, 2.0f * float(i), at, turn);
      transform->SetWorldPosition(at);
      transform->SetWorldRotation(turn);
      if (t == stopAt)
        walkers[i]->playing = Play(SkeletonComponentOf(entity), idle, walkers[i]->playing);
    }
    world->Step();
    Walker& first = *walkers[0];
    vec3 tip = {0, 0, 0};
    // Particle 9 of chain 0 serves as the tail tip, so chain 0 must have at least ten particles,
    // also when a data file builds the chains.
    if (first.sim) tip = first.sim->Chains()[0]->sim->Positions()[9].xyz();
    windowLow = std::fmin(windowLow, tip.x);
    windowHigh = std::fmax(windowHigh, tip.x);
    if (t % 30 == 0) {
      // Half the width of the window: x from -0.04 to 0.10 gives 0.07.
      const float sway = 0.5f * (windowHigh - windowLow);
      // With 240 ticks the windows ending at 30 to 150 count as walking and the one ending at 240
      // as stopped. Those ending at 180 and 210 count for neither, which gives the tail 60 ticks
      // to settle.
      if (t <= stopAt) walkingSway = std::fmax(walkingSway, sway);
      if (t == options.ticks) stoppedSway = sway;
      if (first.sim)
        printf("tick %u tailtip %.3f %.3f %.3f sway %.3f\n", t, double(tip.x), double(tip.y),
               double(tip.z), double(sway));
      // What the world holds: transforms and the gameplay poses, never the chains.
      uint32_t hash = 2166136261u;
      // Walkers are taken in spawn order, since the order changes the hash. Raw bytes go in, so a
      // difference in the last bit of a float shows.
      for (auto& w : walkers) {
        Entity* entity = w->entity.Get();
        if (!entity) continue;
        auto* transform = static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform));
        const Transform placed = transform->GetWorldTransform();
        hash = Fnv(hash, &placed, sizeof placed);
        Skeleton* skeleton = SkeletonComponentOf(entity)->GetSkeleton();
        for (uint32_t j = 0; j < skeleton->GetRig()->m_jointCount; ++j) {
          const JointTransform& m = skeleton->Pose().GetModelTransform(uint8_t(j));
          // Three floats: the fourth component of the translation takes no part.
          hash = Fnv(hash, &m.translation, 3 * sizeof(float));
          hash = Fnv(hash, &m.rotation, sizeof m.rotation);
        }
      }
      printf("world 0 tick %u hash %08x\n", t, hash);
      windowLow = 1e9f;
      windowHigh = -1e9f;
    }
  }
  int status = 0;
  if (options.sim) {
    // A walking tail must swing more than 0.05 and a standing one less than 0.01: the first shows
    // that the chain moves, the second that it comes to rest.
    const bool walkingOk = walkingSway > 0.05f, stoppedOk = stoppedSway < 0.01f;
    printf("walking sway %.3f (%s)\n", double(walkingSway), walkingOk ? "ok" : "fails");
    printf("stopped sway %.3f (%s)\n", double(stoppedSway), stoppedOk ? "ok" : "fails");
    // fmin and fmax drop a NaN operand, so the sway can hide a broken particle, and it covers one
    // chain of one walker. This scan looks at x, y and z of all particles of all walkers.
    for (auto& w : walkers)
      for (CoSimulation::Chain* chain : w->sim->Chains())
        for (uint32_t p = 0; p < chain->sim->ParticleCount(); ++p)
          for (int k = 0; k < 3; ++k)
            if (!std::isfinite(chain->sim->Positions()[p][k])) {
              printf("non-finite particle (fails)\n");
              status = 1;
            }
    if (!walkingOk || !stoppedOk) status = 1;
  }
  // The references are cleared before the flush, and the `sim` pointers must not be read after it.
  // The boxes and the ground were made by this command, so it destroys them by hand, once the
  // entities are gone.
  for (auto& w : walkers)
    if (Entity* e = w->entity.Get()) e->Destroy();
  for (auto& n : noise)
    if (Entity* e = n.Get()) e->Destroy();
  walkers.clear();
  noise.clear();
  SimulationManager::Instance().FlushDeletedEntities();
  for (physics::PhysicsBody* b : boxes) physicsWorld->DestroyBody(b);
  physicsWorld->DestroyBody(ground);
  return status;
}

// ---- cage: the pendulum ----

int CageCommand(uint32_t ticks, float turnDegrees, uint32_t turnAt) {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  RTTIPrototype* prototype = RTTIPrototype::Find("CageBearer");
  if (!prototype) return tool::Fail("no prototype CageBearer");
  Entity* entity = Prototype::SpawnEntity(prototype, Domain::GetKnown(kKD_Debug), true, {0, 0, 0},
                                          quat::kIdentity, 1.0f);
  auto* cage = entity ? entity->GetComponent<CoSimulation_D23_Tall>() : nullptr;
  if (!cage || !cage->GetSim()) return tool::Fail("the cage bearer has no pendulum");
  auto* transform = static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform));
  // Taken over all ticks, not just the printed ones, so a short overshoot between two lines still
  // fails the run.
  float largest = 0.0f;
  for (uint32_t t = 1; t <= ticks; ++t) {
    if (turnAt > 0 && t >= turnAt) {
      // The turn over six ticks.
      const float done = std::fmin(1.0f, float(t - turnAt + 1) / 6.0f);
      quat q;
      quat::FromAxisAngle(q, {0, 1, 0, turnDegrees * done});
      transform->SetWorldRotation(q);
    }
    world->Step();
    const vec4* p = cage->GetSim()->Positions();
    const vec4* rest = cage->GetSim()->RestPositions();
    // The swing is the angle between the first segment now and the same segment at rest; dividing
    // by both lengths makes it independent of stretch.
    const vec3 a = p[1].xyz() - p[0].xyz(), b = rest[1].xyz() - rest[0].xyz();
    float c = vec3::Dot(a, b) / (vec3::Length(a) * vec3::Length(b));
    // Rounding can leave the cosine just above 1, for which acos gives NaN, and fmax would then
    // drop that tick unseen.
    c = c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c);
    const float angle = std::acos(c) * 57.29578f;
    largest = std::fmax(largest, angle);
    if (t % 30 == 0) printf("tick %u cage angle %.2f\n", t, double(angle));
  }
  const bool ok = largest <= 35.05f;
  printf("largest angle %.2f (%s)\n", double(largest), ok ? "ok" : "fails");
  entity->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  return ok ? 0 : 1;
}

// ---- data, switch, external: the custom component ----

const char* KindName(const CoCustomSimulation::Setup& s) {
  // The first flag set wins, in this order; a setup with none of them is a plain chain.
  return s.m_isCloth ? "cloth" : s.m_isHair ? "hair" : s.m_isRing ? "ring" : "chain";
}

// Null means the reason has already been printed, so callers just return 1.
Entity* Spawn(const char* name, vec3 at) {
  RTTIPrototype* prototype = RTTIPrototype::Find(name);
  if (!prototype) {
    tool::Fail("no prototype %s", name);
    return nullptr;
  }
  Entity* entity = Prototype::SpawnEntity(prototype, Domain::GetKnown(kKD_Debug), true, at,
                                          quat::kIdentity, 1.0f);
  if (!entity) tool::Fail("%s does not spawn", name);
  return entity;
}

// dataDir must still hold after the working folder has changed, which is why main passes the
// resolved path.
int DataCommand(const std::string& dataDir, const char* file) {
  const std::string path = dataDir + "/" + file;
  if (!tool::CheckInputFile(path.c_str())) return 1;
  std::unique_ptr<SimulationData> data(static_cast<SimulationData*>(
      Rs_LoadTextResourceFile(path.c_str(), SimulationDataDescriptor())));
  if (!data) return tool::Fail("%s: no simulation data", file);
  const char* priority =
      EnumRegistry::NameOf(EnumRegistry::KeyOf<AnimationPriority>(), int(data->animPriority));
  // A priority without a name prints as "?", since null for %s is undefined.
  printf("setups %u ragdoll %d priority %s\n", data->setups.Count(), data->ragdollCollision ? 1 : 0,
         priority ? priority : "?");
  Entity* entity = Spawn("DrapedWalker", {0, 0, 0});
  if (!entity) return 1;
  auto* sim = new (kMem_Entity) CoCustomSimulation;
  sim->ApplySimulationData(*data);
  entity->AddComponent(sim);
  for (uint32_t k = 0; k < sim->Chains().Count(); ++k) {
    const CoSimulation::Chain& chain = *sim->Chains()[k];
    const VerletSim& v = *chain.sim;
    // Chain k need not come from setup k, so ChainSetups gives the index of the setup behind it.
    const CoCustomSimulation::Setup& setup = *sim->Setups()[sim->ChainSetups()[k]];
    printf(
        "chain %u %s particles %u pins %u sticks %u ranges %u anchors %u spheres %u capsules %u "
        "planes %u worldpins %u weight %.2f\n",
        k, KindName(setup), v.ParticleCount(), v.m_pins.Count(), v.m_stickConstraints.Count(),
        v.m_rangeConstraints.Count(), v.m_anchorConstraints.Count(), v.m_sphereColliders.Count(),
        v.m_capsuleColliders.Count(), v.m_planeColliders.Count(), v.m_worldPins.Count(),
        double(chain.weight));
  }
  entity->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  return 0;
}

// The particles' places by joint (model space), for the frame-to-frame moves.
void JointPlaces(CoSimulation& sim, std::vector<vec3>& places, std::vector<bool>& known) {
  // Indexed by joint, not by chain and particle, so frames before and after a switch can be
  // compared though the chains differ. Joints without a particle stay false in `known`; a joint in
  // two chains keeps the later place.
  places.assign(256, {0, 0, 0});
  known.assign(256, false);
  for (const CoSimulation::Chain* chain : sim.Chains())
    for (uint32_t i = 0; i < chain->sim->ParticleCount() && i < chain->joints.Count(); ++i) {
      places[chain->joints[i]] = chain->sim->Positions()[i].xyz();
      known[chain->joints[i]] = true;
    }
}

// Compares the largest joint move in the switch tick with the ten ticks before it: chains that
// jump show as a step well above "before". It reports both without judging them, so a large step
// does not change the exit status.
int SwitchCommand(uint32_t ticks, const std::string& to, uint32_t at) {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  RsRef<SimulationData> target;
  target.SetName(to.c_str());
  if (target.IsNull() || !target.Get()) return tool::Fail("%s does not load", to.c_str());
  RsRef<AnimResource> walk;
  walk.SetName("Characters/Draped/Walk");
  if (!BlendNode_Control::IsPlayable(walk))
    return tool::Fail("Characters/Draped/Walk does not load");
  Entity* entity = Spawn("DrapedCustom", {0, 0, 0});
  if (!entity) return 1;
  auto* sim = entity->GetComponent<CoCustomSimulation>();
  if (!sim || sim->Chains().IsEmpty()) return tool::Fail("DrapedCustom builds no chains");
  Play(SkeletonComponentOf(entity), walk, nullptr);
  auto* transform = static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform));
  std::vector<vec3> before, now;
  std::vector<bool> knownBefore, knownNow;
  JointPlaces(*sim, before, knownBefore);
  float window = 0.0f, largest = 0.0f;
  int32_t settle = -1;
  uint32_t forced = 0;
  for (uint32_t t = 1; t <= ticks; ++t) {
    vec3 p;
    quat q;
    PathAt(t, 0.0f, p, q);
    transform->SetWorldPosition(p);
    transform->SetWorldRotation(q);
    if (t == at) sim->SetSimulationData(target);
    const bool switching = t == at;
    // The pending switch is applied here, ahead of the world step, so that the settle count and
    // the forced steps are read before that step can work on them.
    if (switching && sim->ApplyPendingSwitch()) {
      settle = sim->GetSettleFrames();
      // Starts at the largest value so that the loop finds the minimum; with no chains it stays
      // there and is printed as 0.
      forced = ~0u;
      for (CoSimulation::Chain* chain : sim->Chains())
        forced = chain->sim->m_forcedSteps < forced ? chain->sim->m_forcedSteps : forced;
    }
    world->Step();
    JointPlaces(*sim, now, knownNow);
    float step = 0.0f;
    // A joint known in just one of the two frames has no move to measure: its other place would be
    // the {0, 0, 0} filler.
    for (uint32_t j = 0; j < 256; ++j)
      if (knownNow[j] && knownBefore[j]) step = std::fmax(step, vec3::Distance(now[j], before[j]));
    // For a switch at tick 60 these are ticks 50 to 59. Adding to t avoids at - 10, which would
    // wrap for a switch before tick 10.
    if (t + 10 >= at && t < at) window = std::fmax(window, step);
    if (t == at) largest = step;
    before.swap(now);
    knownBefore.swap(knownNow);
  }
  if (at > ticks) return tool::Fail("the switch tick %u is past the last tick", at);
  printf("switch at tick %u max step %.4f before %.4f\n", at, double(largest), double(window));
  printf("settle %d forced %u\n", settle, forced == ~0u ? 0u : forced);
  entity->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  return 0;
}

int ExternalCommand(uint32_t ticks, uint32_t destroyAt) {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  Entity* entity = Spawn("DrapedCustom", {0, 0, 0});
  Entity* anchor = entity ? Spawn("Anchor", {0.0f, 0.0f, 0.4f}) : nullptr;
  if (!entity || !anchor) return 1;
  auto* sim = entity->GetComponent<CoCustomSimulation>();
  int32_t belt = -1;
  // Without the component the loop does not run and belt stays -1, so the message below covers
  // both cases. If several chains start at Belt, the last is taken.
  for (uint32_t k = 0; sim && k < sim->Chains().Count(); ++k)
    if (sim->Setups()[sim->ChainSetups()[k]]->m_baseJoint == Name("Belt")) belt = int32_t(k);
  if (belt < 0) return tool::Fail("DrapedCustom has no belt");
  sim->AddExternalConstraint({0, 0, 0}, belt, anchor, Name("Hook"));
  // The tick loop reads the chain's first world pin, so a hook that did not take has to stop the
  // run here.
  if (sim->ExternalConstraints().IsEmpty()) return tool::Fail("the belt does not hook on");
  EntityRef anchorRef;
  anchorRef.Set(anchor);
  const VerletSim& v = *sim->Chains()[uint32_t(belt)]->sim;
  for (uint32_t t = 1; t <= ticks; ++t) {
    if (t == destroyAt)
      if (Entity* a = anchorRef.Get()) {
        // The flush follows at once, so the anchor's deletion is dealt with before this tick's
        // step and not after it.
        a->Destroy();
        SimulationManager::Instance().FlushDeletedEntities();
      }
    world->Step();
    // The tick after the destruction is printed as well: destroying at 45 in a run of 60 gives
    // lines for 30, 46 and 60.
    if (t % 30 == 0 || t == destroyAt + 1) {
      const vec4 p = v.Positions()[5];
      printf("tick %u belt5 %.3f %.3f %.3f worldpin %.0f\n", t, double(p.x), double(p.y),
             double(p.z), double(v.m_worldPins[0].weight));
    }
  }
  anchorRef.Release();
  entity->Destroy();
  if (Entity* a = anchorRef.Get()) a->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("clothdemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  if (argc < 2) return tool::BadUsage();
  const std::string verb = argv[1];
  // An unknown verb stops here, so the choice at the end can take whatever is left as cage.
  if (verb != "solver" && verb != "walker" && verb != "cage" && verb != "data" &&
      verb != "switch" && verb != "external")
    return tool::BadUsage();
  const char* dataDir = "data";
  const char* scene = nullptr;
  WalkerOptions walker;
  uint32_t ticks = 0, turnAt = 0;
  float turn = 0.0f;
  bool hasTicks = false;
  const char* dataFile = nullptr;
  std::string switchTo;
  uint32_t switchAt = 0, destroyAt = 0;
  int i = 2;
  if (verb == "data") {
    if (argc < 3 || argv[2][0] == '-') return tool::BadUsage("data needs a FILE");
    dataFile = argv[2];
    i = 3;
  }
  if (verb == "solver") {
    if (argc < 3 || argv[2][0] == '-') return tool::BadUsage("solver needs a SCENE");
    scene = argv[2];
    // The name becomes part of a path, so slashes and dots are refused and the file stays under
    // Demo/Cloth. The cast matters because isalnum is undefined for most negative values.
    for (const char* c = scene; *c; ++c)
      if (!isalnum(uint8_t(*c)) && *c != '_') return tool::BadUsage("a SCENE is a plain name");
    i = 3;
  }
  for (; i < argc; ++i) {
    // An option that needs a value but comes last matches no branch and ends in the general usage
    // error.
    const bool hasValue = i + 1 < argc;
    const std::string a = argv[i];
    if (a == "--data" && hasValue) {
      dataDir = argv[++i];
    } else if (verb == "walker" && a == "--simdata" && hasValue) {
      walker.simData = argv[++i];
    } else if (verb == "switch" && a == "--to" && hasValue) {
      const std::string v = argv[++i];
      // The last '@' splits, so NAME may hold one itself: "Sim/A.SimDt@60" gives "Sim/A.SimDt" and
      // tick 60. An empty name is refused.
      const size_t at = v.rfind('@');
      if (at == std::string::npos || at == 0 ||
          !ParseCount(v.substr(at + 1).c_str(), 100000, switchAt) || switchAt == 0)
        return tool::BadUsage("--to takes NAME@TICK, the tick from 1");
      switchTo = v.substr(0, at);
    } else if (verb == "external" && a.rfind("--destroy-anchor@", 0) == 0) {
      // 17 is the length of "--destroy-anchor@", so "--destroy-anchor@45" leaves "45". Tick 0 is
      // refused because destroyAt = 0 stands for never.
      if (!ParseCount(a.substr(17).c_str(), 100000, destroyAt) || destroyAt == 0)
        return tool::BadUsage("--destroy-anchor@T takes a tick from 1");
    } else if (verb != "solver" && verb != "data" && a == "--ticks" && hasValue) {
      if (!ParseCount(argv[++i], 100000, ticks))
        return tool::BadUsage("--ticks takes a whole number from 0 to 100000");
      // --ticks 0 is allowed, so a flag tells it from no --ticks at all.
      hasTicks = true;
    } else if (verb == "walker" && a == "--workers" && hasValue) {
      if (!ParseCount(argv[++i], 64, walker.workers))
        return tool::BadUsage("--workers takes a whole number from 0 to 64");
    } else if (verb == "walker" && a == "--noise" && hasValue) {
      if (!ParseCount(argv[++i], 10000, walker.noise))
        return tool::BadUsage("--noise takes a whole number from 0 to 10000");
    } else if (verb == "walker" && a == "--entities" && hasValue) {
      if (!ParseCount(argv[++i], 1000, walker.entities) || walker.entities == 0)
        return tool::BadUsage("--entities takes a whole number from 1 to 1000");
    } else if (verb == "walker" && a == "--no-sim") {
      walker.sim = false;
    } else if (verb == "cage" && a == "--turn" && hasValue) {
      const std::string v = argv[++i];
      const size_t at = v.find('@');
      if (at == std::string::npos || !ParseNumber(v.substr(0, at).c_str(), turn) ||
          !ParseCount(v.substr(at + 1).c_str(), 100000, turnAt) || turnAt == 0)
        return tool::BadUsage("--turn takes DEG@TICK, the tick from 1");
    } else {
      return tool::BadUsage();
    }
  }
  if (verb != "solver" && verb != "data" && !hasTicks) return tool::BadUsage("needs --ticks N");
  if (verb == "switch" && switchTo.empty()) return tool::BadUsage("switch needs --to NAME@T");
  walker.ticks = ticks;
  if (verb == "walker") SimWorld::SetSimWorkerCount(int(walker.workers));
  if (!tool::CheckFolder(dataDir)) return 1;
  // The session works from the data folder; files named on the command line are
  // read under it.
  char absolute[4096];
  // Resolved now, because Open changes the working folder: a relative "data" would afterwards be
  // looked for inside the data folder itself. When realpath fails the path stays as given.
  const std::string dataRoot = realpath(dataDir, absolute) ? absolute : dataDir;
  // The globals, schemas and file system come before the session, whose Open loads resources and
  // prototypes. The log listener is in place by then too, so warnings from loading reach standard
  // error.
  InitMainThread();
  InitAnimGlobals();
  Rs_DescriptorRegistry::Instance().FinalizeSchemas();
  tool::LogToStderr();
  InitPlatformFileSystem();
  WorldSession session;
  if (!session.Open(dataDir)) return 1;
  const int status = verb == "solver"     ? SolverCommand(scene)
                     : verb == "walker"   ? WalkerCommand(walker)
                     : verb == "data"     ? DataCommand(dataRoot, dataFile)
                     : verb == "switch"   ? SwitchCommand(ticks, switchTo, switchAt)
                     : verb == "external" ? ExternalCommand(ticks, destroyAt)
                                          : CageCommand(ticks, turn, turnAt);
  // The results are written out before the worlds come down, so output still buffered is not lost
  // should the shutdown end the process. A command that failed gets the same shutdown.
  fflush(stdout);
  session.Close();
  return status;
}
