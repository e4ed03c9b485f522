// A frame of animated characters on the 64-joint rig: Walk and Idle cross-faded
// at 0.3, sampled, blended and skinned.
//   AnimCharacterFrame: one character on one thread. Ours runs the stack's
//   advance, the skeleton's evaluation and the skinning matrices into a frame
//   arena; the peer samples plain keys (glm::slerp, glm::mix), blends per joint,
//   builds model matrices with glm::mat4 and skins as model × inverse bind.
//   AnimCrowd/N: a world step of N such characters (their waves on a "Sim" pool
//   of four workers, the post pass, root motion) and their skinning jobs; the
//   peer runs the reference per character under an OpenMP parallel for on four
//   threads.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "BenchCharacter.h"
#include "anim/AnimStartup.h"
#include "anim/BlendCombinators.h"
#include "anim/BlendNode_Control.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "anim/Skeleton.h"
#include "core/FrameArena.h"
#include "core/TaskDispatcher.h"
#include "core/Thread.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

using namespace bench_character;

// Sets both the sim worker count and the peer's OpenMP thread count, so the two crowds stay on
// equal terms when it changes.
constexpr int kCrowdWorkers = 4;
// The idle's weight; the peer gives the walk the remaining 0.7, for the pose and for the root's
// travel alike.
constexpr float kIdleShare = 0.3f;

// Walk and Idle cross-faded, the walk's root moving the character.
void AddMovement(BlendStack& stack, const AnimResource* walk, const AnimResource* idle) {
  const Name root = BlendNode_Control::RootMask();
  // Only the walk's control gets the kRootTranslation flag; the idle passes 0u, just as the peer
  // calls Advance without root for it.
  auto* fade = new BlendNode_CrossFade(
      new BlendNode_Control(walk, true, root, BlendNode_Control::kRootTranslation, false),
      new BlendNode_Control(idle, true, root, 0u, false));
  fade->SetBlend(kIdleShare);
  stack.AddNode(fade, kAP_Movement, 0.0f, 0.0f);
}

// For 64 joints this gives 64 * 48 + 64 = 3,136 bytes a character, from which the crowd benchmark
// sizes its arena.
size_t SkinBytes() { return size_t(kJoints) * 48 + 64; }

void AnimCharacterFrame_Ours(benchmark::State& state) {
  std::unique_ptr<Rig> rig = OurRig();
  auto walk = OurRecord(kWalk), idle = OurRecord(kIdle);
  // OurRecord returns a record even when its clip could not be written, so the test is on m_clip
  // and not on the pointer.
  if (!rig || !walk->m_clip || !idle->m_clip) {
    state.SkipWithError("the rig or a clip did not build");
    return;
  }
  // The rig and both records are declared earlier because the skeleton and the stack's nodes
  // receive raw pointers to them; reverse destruction then removes the users first.
  Skeleton skeleton(rig.get());
  skeleton.m_postEvents = false;
  BlendStack stack(&skeleton, 0.0f);
  AddMovement(stack, walk.get(), idle.get());
  FrameArena arena(1u << 20, kMem_AnimRuntime);
  uint32_t frame = 0;
  for (auto _ : state) {
    skeleton.m_breatheTotal = 0.0f;
    stack.Update(nullptr, kStep);
    skeleton.ClearStep();
    // Each iteration asks under a new frame number. The crowd instead shares one number among its
    // characters, tells them apart by the second argument and passes a dispatcher where this call
    // has nullptr.
    SkinningResult* skin =
        skeleton.RequestSkinningMatrices(frame++, 0, kJoints, arena, nullptr, nullptr);
    benchmark::DoNotOptimize(skin);
    // Resetting every iteration, after the result has been used, keeps the requests from piling up
    // in the 1 MiB arena.
    arena.Reset();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// ---- The peer ----

struct PeerData {
  PeerClip walk{kWalk}, idle{kIdle};
  std::vector<glm::mat4> inverseBind;
  PeerData() {
    inverseBind.resize(kJoints);
    std::vector<glm::mat4> bind(kJoints);
    for (uint32_t j = 0; j < kJoints; ++j) {
      const glm::mat4 local = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.2f, 0.0f));
      // Parents have lower indices than their children, so bind[Parent(j)] is already filled.
      // Joint 5 hangs from 2 and 2 from 0, which puts it at y = 0.2 + 0.2 + 0.2 = 0.6, and its
      // inverse moves by -0.6.
      bind[j] = Parent(j) < 0 ? local : bind[size_t(Parent(j))] * local;
      inverseBind[j] = glm::inverse(bind[j]);
    }
  }
};

// All that changes from frame to frame for one character. The vectors get their full size at
// construction, so PeerFrame never allocates, and as no two characters share any of it they can
// run in parallel.
struct PeerCharacter {
  float walkTime = 0.0f, idleTime = 0.0f;
  float travelled = 0.0f;
  std::vector<PeerPose> pose = std::vector<PeerPose>(kJoints);
  std::vector<glm::mat4> model = std::vector<glm::mat4>(kJoints);
  std::vector<glm::mat4> skin = std::vector<glm::mat4>(kJoints);
};

// Steps a clip's time and returns the root's z movement, or 0 without root. One subtraction is
// enough for the wrap because kStep is far shorter than a clip.
float Advance(const PeerClip& clip, float& time, bool root) {
  const float before = time;
  float after = before + kStep;
  const bool wrapped = after >= clip.duration;
  if (wrapped) after -= clip.duration;
  time = after;
  if (!root) return 0.0f;
  // On a wrap the movement is the rest of the old loop plus the start of the new one. With the
  // walk at 0.98 s, after is 0.0133 s and the sum is 0.028 + 0.0187 = 0.0467 m; a plain difference
  // would throw the character back by 1.35 m.
  return wrapped ? clip.Root(clip.duration) - clip.Root(before) + clip.Root(after) - clip.Root(0.0f)
                 : clip.Root(after) - clip.Root(before);
}

void PeerFrame(const PeerData& d, PeerCharacter& c) {
  c.travelled += Advance(d.walk, c.walkTime, true) * (1.0f - kIdleShare);
  Advance(d.idle, c.idleTime, false);
  size_t wa, wb, ia, ib;
  float ww, iw;
  // All joints of a clip share its key times, so one search per clip serves the whole loop. It
  // must follow Advance, so that the pose belongs to the new time.
  d.walk.Locate(c.walkTime, wa, wb, ww);
  d.idle.Locate(c.idleTime, ia, ib, iw);
  for (uint32_t j = 0; j < kJoints; ++j) {
    const glm::quat qw = glm::slerp(d.walk.rotations[j][wa], d.walk.rotations[j][wb], ww);
    const glm::quat qi = glm::slerp(d.idle.rotations[j][ia], d.idle.rotations[j][ib], iw);
    const glm::vec3 pw = glm::mix(d.walk.positions[j][wa], d.walk.positions[j][wb], ww);
    const glm::vec3 pi = glm::mix(d.idle.positions[j][ia], d.idle.positions[j][ib], iw);
    // A quaternion and its negative are the same rotation; flipping the idle's when the dot
    // product is negative blends along the shorter arc.
    const float sign = glm::dot(qw, qi) < 0.0f ? -1.0f : 1.0f;
    PeerPose& p = c.pose[j];
    // A weighted sum of two unit quaternions is generally shorter than one, and mat4_cast needs a
    // unit quaternion to give a pure rotation.
    p.rotation = glm::normalize(qw * (1.0f - kIdleShare) + qi * (sign * kIdleShare));
    p.position = pw * (1.0f - kIdleShare) + pi * kIdleShare;
    const glm::mat4 local =
        glm::translate(glm::mat4(1.0f), p.position) * glm::mat4_cast(p.rotation);
    c.model[j] = Parent(j) < 0 ? local : c.model[size_t(Parent(j))] * local;
    // In the bind pose the two matrices cancel to the identity, so the product holds only the
    // movement away from that pose.
    c.skin[j] = c.model[j] * d.inverseBind[j];
  }
}

void AnimCharacterFrame_Peer(benchmark::State& state) {
  const PeerData data;
  PeerCharacter c;
  for (auto _ : state) {
    PeerFrame(data, c);
    benchmark::DoNotOptimize(c.skin.data());
  }
  benchmark::DoNotOptimize(c.travelled);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// ---- The crowd ----

class CrowdWorld {
 public:
  CrowdWorld(uint32_t count, const Rig* rig, const AnimResource* walk, const AnimResource* idle) {
    InitMainThread();
    InitAnimGlobals();
    m_workers = SimWorld::GetSimWorkerCount();
    // The previous count was read just before and goes back in the destructor. The new one is set
    // ahead of Init and CreateWorlds so that it is in force when the worlds are made.
    SimWorld::SetSimWorkerCount(kCrowdWorkers);
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    m_world = SimulationManager::Instance().GetWorld(0);
    for (uint32_t i = 0; i < count; ++i) {
      Entity* e = Entity::Create(Name("Walker"), m_world);
      Domain::GetKnown(kKD_Debug)->AddEntity(e);
      auto* transform = new (kMem_Entity) CoTransform;
      e->AddComponent(transform);
      // Rows of 32, one unit apart; i / 32 is an integer division, so character 33 stands at x =
      // 1, z = 1.
      transform->SetLocalTransform(quat{0, 0, 0, 1}, vec3{float(i % 32), 0.0f, float(i / 32)});
      auto* skeleton = new (kMem_Entity) CoSkeleton;
      skeleton->Init(rig);
      e->AddComponent(skeleton);
      if (skeleton->GetBlendStack()) AddMovement(*skeleton->GetBlendStack(), walk, idle);
      m_skeletons.push_back(skeleton);
    }
  }
  ~CrowdWorld() {
    // These pointers are borrowed, so they are dropped before the entities and domains behind them
    // are torn down.
    m_skeletons.clear();
    SimulationManager::Instance().FlushDeletedEntities();
    Domain::ShutdownDomains();
    SimulationManager::Instance().Shutdown();
    SimWorld::SetSimWorkerCount(m_workers);
  }
  SimWorld& World() { return *m_world; }
  const std::vector<CoSkeleton*>& Skeletons() const { return m_skeletons; }

 private:
  SimWorld* m_world = nullptr;
  std::vector<CoSkeleton*> m_skeletons;
  int m_workers = 0;
};

void AnimCrowd_Ours(benchmark::State& state) {
  const uint32_t count = uint32_t(state.range(0));
  std::unique_ptr<Rig> rig = OurRig();
  auto walk = OurRecord(kWalk), idle = OurRecord(kIdle);
  if (!rig || !walk->m_clip || !idle->m_clip) {
    state.SkipWithError("the rig or a clip did not build");
    return;
  }
  CrowdWorld crowd(count, rig.get(), walk.get(), idle.get());
  SimWorld& world = crowd.World();
  TaskDispatcher& pass = world.GetPassDispatcher();
  // Twice the skinning bytes of all characters plus 64 KiB; for 1,000 characters that is 6,337,536
  // bytes.
  FrameArena arena(SkinBytes() * count * 2 + (1u << 16), kMem_AnimRuntime);
  uint32_t frame = 0;
  for (auto _ : state) {
    world.Step();
    uint32_t i = 0;
    for (CoSkeleton* s : crowd.Skeletons())
      benchmark::DoNotOptimize(
          s->GetSkeleton()->RequestSkinningMatrices(frame, i++, kJoints, arena, &pass, nullptr));
    // The skinning jobs were given this arena, so they must have finished before it is reset
    // below.
    pass.Wait(true);
    ++frame;
    arena.Reset();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

void AnimCrowd_Peer(benchmark::State& state) {
  const int count = int(state.range(0));
  const PeerData data;
  std::vector<PeerCharacter> crowd(size_t(count), PeerCharacter{});
  for (auto _ : state) {
#pragma omp parallel for num_threads(kCrowdWorkers) schedule(static)
    // Each pass touches only its own PeerCharacter and reads the shared PeerData, so the threads
    // need no locks.
    for (int i = 0; i < count; ++i) PeerFrame(data, crowd[size_t(i)]);
    benchmark::DoNotOptimize(crowd.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

}  // namespace

BENCHMARK(AnimCharacterFrame_Ours);
BENCHMARK(AnimCharacterFrame_Peer);
// The work is spread over several threads, so wall-clock time is measured; the main thread's CPU
// time would miss the workers' share.
BENCHMARK(AnimCrowd_Ours)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime();
BENCHMARK(AnimCrowd_Peer)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime();
