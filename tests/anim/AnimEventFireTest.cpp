// Event instances run on a skeleton: what each event class does when it fires,
// while it runs and when it stops, against the stand-ins of the systems it calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "anim/AnimEvent.h"
#include "anim/AnimStartup.h"
#include "anim/RigBuilder.h"
#include "anim/Skeleton.h"
#include "audio/SoundManager.h"
#include "core/Thread.h"
#include "reflect/Attribute.h"
#include "scene/CoRenderMesh.h"
#include "support/TempDir.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimulationManager.h"
#include "world/SimWorld.h"
#include "world/CoLocomotion.h"
#include "world/EffectServices.h"
#include "world/stubs/StubLog.h"

namespace {

// Root at (0, 1, 0); RArm one unit along x from it; LFoot under the root. The
// coarse level keeps Root and RArm.
std::unique_ptr<Rig> ArmRig() {
  // The joints' order matters: a level is a joint count, so the coarse level's 2 keeps indices 0
  // and 1 and LFoot must come last to be the one dropped. RArm's translation is local to Root,
  // which puts it at (1, 1, 0) in model space, and LFoot lands at (0, 0, 0).
  RigBuilder b;
  auto joint = [&](const char* name, int16_t parent, vec4 t) {
    RigBuilder::Joint j;
    j.name.Assign(name);
    j.parent = parent;
    j.bind = JointTransform::kIdentity;
    j.bind.translation = t;
    b.joints.Add(j);
  };
  joint("Root", -1, {0, 1, 0, 0});
  joint("RArm", 0, {1, 0, 0, 0});
  joint("LFoot", 0, {0, -1, 0, 0});
  b.levelCount = 2;
  b.levels[0] = 3;
  b.levels[1] = 2;
  return std::unique_ptr<Rig>(b.Build("arm"));
}

void ExpectNear(vec3 a, vec3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// Who sent each hide and unhide that reached its entity, "HideMessage Sword_0001 from
// Walker_0000": the render mesh keeps only whether it is hidden.
std::vector<std::string> g_drawMessages;
// Hung on an entity beside its render mesh, it turns hide and unhide messages into text lines and
// ignores other messages. The lines live in a global because the recorder goes away with its
// entity; SetUp and TearDown clear them.
class DrawMessageRecorder : public Component {
  RTTI_DECLARE_CLASS(DrawMessageRecorder)

 public:
  void OnMessage(Message* message) override {
    const bool hide = message && message->GetType()->IsA(HideMessage::StaticType());
    if (!hide && !(message && message->GetType()->IsA(UnhideMessage::StaticType()))) return;
    const RTTIObject* source = message->GetSource();
    // A message's source may be null or something other than an entity, so the type is checked
    // before the cast; in both cases the line ends in "none".
    const Entity* sender = source && source->GetType()->IsA(Entity::StaticType())
                               ? static_cast<const Entity*>(source)
                               : nullptr;
    g_drawMessages.push_back(std::string(hide ? "HideMessage " : "UnhideMessage ") +
                             GetOwner()->GetName().CStr() + " from " +
                             (sender ? sender->GetName().CStr() : "none"));
  }
};
RTTI_DEFINE_CLASS(DrawMessageRecorder, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(DrawMessageRecorder)

// Records the order of its calls; keeps running while `keep` says so.
struct ProbeLog {
  std::vector<std::string> calls;
};
// Writes its life into a ProbeLog it does not own. Even the destructor writes there, so the log
// has to outlive the instances the skeleton holds.
class ProbeEvent : public AnimEvent_LoopWindow {
 public:
  ProbeEvent(ProbeLog* log, bool keep) : m_log(log), m_keep(keep) {}
  AnimEvent* Clone() const override {
    auto* copy = new ProbeEvent(m_log, m_keep);
    // Marks the copy so that just the skeleton's instance logs "delete". The authored event is a
    // temporary in the tests and dies right after Post; without the mark its destruction would put
    // a stray "delete" ahead of "fire".
    copy->m_instance = true;
    return copy;
  }
  void Fire(Skeleton&, Entity*) override { m_log->calls.push_back("fire"); }
  bool UpdateFired(Skeleton&, Entity*, float) override {
    m_log->calls.push_back("update");
    return m_keep;
  }
  void Stop(Skeleton&) override { m_log->calls.push_back("stop"); }
  ~ProbeEvent() override {
    if (m_instance) m_log->calls.push_back("delete");
  }

 private:
  ProbeLog* m_log;
  bool m_keep;
};

const char kProtos[] = R"(
Prototype Spark : BaseEntity { Add CoTransform; Add CoRenderMesh; }
Prototype Bare : BaseEntity { }
)";

// Gives each test a fresh world with one entity, Walker, whose transform carries a three-joint
// skeleton. Tests post event clones, advance them with Step, then read the traces left in the
// logs, the sound kit calls or the scene.
class AnimEventFireTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitMainThread();
    InitAnimGlobals();
    RegisterRenderComponents();
  }
  void SetUp() override {
    ASSERT_NE(rig, nullptr);
    char cwd[4096];
    // The old directory is saved before the move to the temporary one, where the prototype file
    // has just been written under its relative path; LoadAllPrototypes comes after both.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    m_oldDir = cwd;
    m_dir.Write("Data/All.proto", kProtos);
    ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    PrototypeRsMgr::LoadAllPrototypes();
    entity = Entity::Create(Name("Walker"), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(entity);
    owner = new (kMem_Entity) CoTransform;
    entity->AddComponent(owner);
    quat turn;
    quat::FromAxisAngle(turn, {0, 1, 0, 90});
    // The expected world positions below rest on this placement. A quarter turn about y sends
    // model x to world -z and model z to world +x, so RArm at (1, 1, 0) becomes (10, 1, -1), and
    // an offset of z = 1 adds 1 to world x.
    owner->SetLocalTransform(turn, {10, 0, 0});
    skeleton = std::make_unique<Skeleton>(rig.get());
    skeleton->SetOwnerTransform(owner);
    SoundManager::Instance().Init();
    const Name player("player");
    // Whoosh declares the "player" parameter and Plain declares none, so a test can tell a
    // parameter set to 0 from one not set.
    SoundManager::Instance().AddCue(Name("Whoosh"), 0.f, &player, 1);
    SoundManager::Instance().AddCue(Name("Plain"), 0.f, nullptr, 0);
    SoundManager::Instance().ClearKitCalls();
    StubLog::Clear();
    g_drawMessages.clear();
  }
  void TearDown() override {
    // The skeleton goes first, while the world still stands: its destructor stops live event
    // instances and detaches what hangs on its joints, and it holds a pointer to the entity's
    // transform.
    skeleton.reset();
    SimulationManager::Instance().FlushDeletedEntities();
    Domain::ShutdownDomains();
    SimulationManager::Instance().Shutdown();
    PrototypeRsMgr::UnloadAll();
    SoundManager::Instance().StopAllSounds();
    SoundManager::Instance().Update(0.f);
    SoundManager::Instance().Shutdown();
    StubLog::Clear();
    g_drawMessages.clear();
    // Members are destroyed after TearDown returns, so the process has left the temporary
    // directory by the time m_dir goes.
    EXPECT_EQ(chdir(m_oldDir.c_str()), 0);
  }
  SimWorld* World() { return SimulationManager::Instance().GetWorld(0); }
  // Clones the authored event into the skeleton, as playback does.
  AnimEventHandle Post(const AnimEvent& authored) {
    // The skeleton receives a heap clone and deletes it when the instance ends, so the authored
    // event may be a temporary. Nothing fires here; that waits for the next Step.
    return skeleton->AddEventInstance(authored.Clone());
  }
  // One frame of a thirtieth of a second. The entity passed here is the one the events act for.
  void Step() { skeleton->UpdateEventInstances(entity, 1.0f / 30.0f); }
  // An entity with a transform hung on the joint.
  Entity* HangOn(const char* name, uint8_t joint) {
    Entity* e = Entity::Create(Name(name), World());
    auto* t = new (kMem_Entity) CoTransform;
    e->AddComponent(t);
    e->AddComponent(new (kMem_Entity) CoRenderMesh);
    e->AddComponent(new (kMem_Entity) DrawMessageRecorder);
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(skeleton->AttachTransformToJoint(t, joint, Transform{{0, 0, 0}, {0, 0, 0, 1}}));
    return e;
  }
  static bool Received(const char* text) {
    for (const std::string& line : g_drawMessages)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  static int CountReceived(const char* text) {
    int n = 0;
    // Counts lines that contain the text, not occurrences: the comparison adds 0 or 1 per line.
    for (const std::string& line : g_drawMessages) n += line.find(text) != std::string::npos;
    return n;
  }
  static bool Logged(const char* text) {
    for (const String& line : StubLog::Lines())
      if (strstr(line.CStr(), text)) return true;
    return false;
  }
  static int CountLogged(const char* text) {
    int n = 0;
    for (const String& line : StubLog::Lines()) n += strstr(line.CStr(), text) != nullptr;
    return n;
  }
  static bool KitCalled(const char* prefix) {
    // Matches the start of a line, so a short prefix covers whatever follows: "parameter 3" finds
    // a line for sound 3 with any parameter and value.
    for (const String& line : SoundManager::Instance().KitCalls())
      if (strncmp(line.CStr(), prefix, strlen(prefix)) == 0) return true;
    return false;
  }

  // Built as a member, so it exists before SetUp hands the skeleton a raw pointer to it. Being
  // declared before the skeleton, it is also destroyed after it.
  std::unique_ptr<Rig> rig = ArmRig();
  ProbeLog log, other;  // outlive the skeleton's instances
  TempDir m_dir;
  std::string m_oldDir;
  Entity* entity = nullptr;
  CoTransform* owner = nullptr;
  std::unique_ptr<Skeleton> skeleton;
};

// ---- the instance table ----

TEST_F(AnimEventFireTest, AnInstanceThatIsDoneAtOnceLivesOneUpdate) {
  Post(ProbeEvent(&log, false));
  EXPECT_EQ(skeleton->EventInstanceCount(), 1u);
  Step();
  // One update takes the instance through its whole life: fired, updated, then stopped and deleted
  // because UpdateFired returned false. Stop runs even though nobody asked for it.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"fire", "update", "stop", "delete"}));
  EXPECT_EQ(skeleton->EventInstanceCount(), 0u);
  Step();
  EXPECT_EQ(log.calls.size(), 4u);
}

TEST_F(AnimEventFireTest, ARunningInstanceStopsWhenAskedAndStaleHandlesAreSkipped) {
  const AnimEventHandle h = Post(ProbeEvent(&log, true));
  Step();
  Step();
  EXPECT_EQ(log.calls, (std::vector<std::string>{"fire", "update", "update"}));
  // Asking only marks the instance. The next update still calls UpdateFired once more, hence the
  // third "update", and then stops and deletes it although the probe wants to keep running.
  skeleton->StopEventInstance(h);
  skeleton->StopEventInstance(h);  // the second finds the slot gone
  Step();
  EXPECT_EQ(log.calls,
            (std::vector<std::string>{"fire", "update", "update", "update", "stop", "delete"}));
  EXPECT_EQ(Skeleton::GetEventInstance(h), nullptr);
  // A new instance reuses the slot under a new generation: the old handle stays dead.
  const AnimEventHandle h2 = Post(ProbeEvent(&other, true));
  EXPECT_EQ(h2.index, h.index);
  skeleton->StopEventInstance(h);
  Step();
  EXPECT_EQ(other.calls, (std::vector<std::string>{"fire", "update"}));
}

TEST_F(AnimEventFireTest, TeardownStopsEveryLiveInstanceEvenOneNotFiredYet) {
  Post(ProbeEvent(&log, true));
  Step();
  // Posted with no Step after it, so it is never fired. The log shows its "stop" and "delete"
  // without a second "fire", so Stop has to cope with an event that never started.
  Post(ProbeEvent(&log, true));
  skeleton.reset();
  EXPECT_EQ(log.calls,
            (std::vector<std::string>{"fire", "update", "stop", "delete", "stop", "delete"}));
}

// ---- followers ----

TEST_F(AnimEventFireTest, FollowersCarryWhatHangsOnAJoint) {
  CoTransform a, b;
  const Transform up{{0, 0, 1}, {0, 0, 0, 1}};
  ASSERT_TRUE(skeleton->AttachTransformToJoint(&a, 1, up));
  ASSERT_TRUE(skeleton->AttachTransformToJointByName(Name("RArm"), &b, up));
  EXPECT_EQ(skeleton->FollowerCount(), 1u);  // the second reuses the first's follower
  // RArm in model space is (1, 1, 0); the owner turns it to (10, 1, -1), and the
  // local offset z = 1 turns to x + 1.
  ExpectNear(a.GetWorldPosition(), {11, 1, -1});
  ExpectNear(b.GetWorldPosition(), {11, 1, -1});
  EXPECT_FALSE(skeleton->AttachTransformToJointByName(Name("Tail"), &a, up));
  // The rig's joints are 0 to 2, so 3 is the first index out of range.
  EXPECT_FALSE(skeleton->AttachTransformToJoint(&a, 3, up));  // past the rig's joints
  skeleton->SetOwnerTransform(nullptr);
  // Joint 0 is valid, so the refusal comes from the missing owner: without it there is no world
  // transform to hang from.
  EXPECT_FALSE(skeleton->AttachTransformToJoint(&a, 0, up));
  skeleton->SetOwnerTransform(owner);

  // A new pose reaches the follower at the refresh.
  SkeletonPose& pose = skeleton->Pose();
  pose.Locals()[1].translation = {2, 0, 0, 0};
  // The local was written straight into the pose, so joint 1 is marked stale by hand; otherwise
  // the refresh could go on using the old model transform.
  pose.Flags()[1] = SkeletonPose::kModelStale;
  pose.LowerModelStale(1);
  ExpectNear(a.GetWorldPosition(), {11, 1, -1});
  skeleton->RefreshFollowers();
  // RArm is now at (2, 1, 0) in model space, which the owner turns to (10, 1, -2); the offset adds
  // 1 to x. Before the refresh the transform still read its old place.
  ExpectNear(a.GetWorldPosition(), {11, 1, -2});

  // Torn down, the skeleton lets go of what hung on it.
  skeleton.reset();
  // Both transforms live on the stack and outlast the skeleton, so a parent left set would point
  // at a destroyed follower.
  EXPECT_EQ(a.GetParent(), nullptr);
  EXPECT_EQ(b.GetParent(), nullptr);
}

TEST_F(AnimEventFireTest, AJointAboveTheLevelFollowsItsFallback) {
  CoTransform foot;
  ASSERT_TRUE(skeleton->AttachTransformToJoint(&foot, 2, Transform{{0, 0, 0}, {0, 0, 0, 1}}));
  JointFollower* follower = skeleton->FindFollower(2);
  ASSERT_NE(follower, nullptr);
  // A new follower falls back to its own joint until told otherwise.
  EXPECT_EQ(follower->fallbackJoint, 2);
  follower->fallbackJoint = 0;
  // Half a unit under Root differs on purpose from LFoot's real place one unit below. The fallback
  // gives y = 1 - 0.5 = 0.5 and the joint itself gives 0, so the two checks show which one was
  // used.
  follower->fallbackOffset = Transform{{0, -0.5f, 0}, {0, 0, 0, 1}};
  skeleton->m_currentLevel = 1;  // LFoot is not evaluated there
  skeleton->RefreshFollowers();
  ExpectNear(foot.GetWorldPosition(), {10, 0.5f, 0});
  skeleton->m_currentLevel = 0;
  skeleton->RefreshFollowers();
  ExpectNear(foot.GetWorldPosition(), {10, 0, 0});
}

// ---- the base event ----

TEST_F(AnimEventFireTest, JointsResolveIntoInstancesOnlyAndUnknownOnesPlaceAtTheSkeleton) {
  AnimEvent_LoopWindow authored;
  authored.m_jointName = Name("RArm");
  authored.m_position = {0, 0, 1};
  uint8_t joint = 0;
  ASSERT_TRUE(authored.ResolveJoint(*skeleton, joint));
  EXPECT_EQ(joint, 1);
  EXPECT_EQ(authored.m_jointIndex, 255);  // shared by every rig: never written
  std::unique_ptr<AnimEvent> clone(authored.Clone());
  ASSERT_TRUE(clone->ResolveJoint(*skeleton, joint));
  EXPECT_EQ(clone->m_jointIndex, 1);
  std::unique_ptr<AnimEvent> second(clone->Clone());
  EXPECT_EQ(second->m_jointIndex, 1);  // a clone keeps the cache

  vec3 p;
  quat r;
  clone->GetWorldTransform(*skeleton, p, r);
  ExpectNear(p, {11, 1, -1});

  // Beyond the coarsest level, unknown, or none: nothing cached, placed at the
  // skeleton with the event's own offset.
  for (const char* name : {"LFoot", "Tail", ""}) {
    AnimEvent_LoopWindow e;
    e.m_jointName = Name(name);
    e.m_position = {0, 0, 1};
    std::unique_ptr<AnimEvent> instance(e.Clone());
    EXPECT_FALSE(instance->ResolveJoint(*skeleton, joint)) << name;
    EXPECT_EQ(instance->m_jointIndex, 255) << name;
    instance->GetWorldTransform(*skeleton, p, r);
    // The skeleton stands at (10, 0, 0) and the offset z = 1 turns to x + 1. The y of 0 shows that
    // neither Root's height nor RArm's was used.
    ExpectNear(p, {11, 0, 0});
  }
}

TEST_F(AnimEventFireTest, LoopWindowsAndRagdollsLeaveNoTrace) {
  AnimEvent_LoopWindow loop;
  AnimEvent_GoRagdoll ragdoll;
  ragdoll.m_jointName = Name("Root");
  Post(loop);
  Post(ragdoll);
  Step();
  EXPECT_EQ(skeleton->EventInstanceCount(), 0u);
  EXPECT_TRUE(StubLog::Lines().IsEmpty());
}

// ---- sounds ----

TEST_F(AnimEventFireTest, SoundsFollowTheJointAndStopOnlyWhenAsked) {
  AnimEvent_PlaySound keep;
  keep.m_jointName = Name("RArm");
  keep.SetSound(Name("Whoosh"));
  // Copied after the joint and the sound are set, so the two events differ in m_stopAtEnd alone.
  AnimEvent_PlaySound cut = keep;
  cut.m_stopAtEnd = true;
  const AnimEventHandle hk = Post(keep);
  const AnimEventHandle hc = Post(cut);
  Step();
  EXPECT_EQ(skeleton->EventInstanceCount(), 2u);
  auto* playing = static_cast<AnimEvent_PlaySound*>(Skeleton::GetEventInstance(hk));
  SoundInstance* sound = playing->m_playing.Resolve();
  ASSERT_NE(sound, nullptr);
  ExpectNear(sound->position, {10, 1, -1});
  // Drops the calls made while starting, so the checks below see just what stopping caused. The
  // sounds are numbered in the order they started: the kept one is 1, the cut one 2.
  SoundManager::Instance().ClearKitCalls();

  skeleton->StopEventInstance(hk);
  skeleton->StopEventInstance(hc);
  Step();
  // The kept one plays on where it last was; the other fades out (not at once).
  EXPECT_FALSE(KitCalled("stop 1"));
  EXPECT_TRUE(KitCalled("stop 2 fade"));
  // The sound outlives the event instance that started it, so the pointer taken earlier is still
  // good here.
  EXPECT_TRUE(sound->IsPlaying());
  ExpectNear(sound->position, {10, 1, -1});
}

TEST_F(AnimEventFireTest, ThePlayerParameterTellsTheLocalPlayersCharacter) {
  GameRules rules;
  GameSession session(&rules);
  SessionManager::Instance().AddSession(&session);
  // The session's rules name Walker as a player, and that is what makes the parameter 1 for its
  // sounds.
  rules.GetPlayers().Add(EntityRef(entity));
  AnimEvent_PlaySound whoosh;
  whoosh.SetSound(Name("Whoosh"));
  Post(whoosh);
  Step();
  EXPECT_TRUE(KitCalled("parameter 1 0 1"));
  // Anybody else's character sets 0.
  Entity* other = Entity::Create(Name("Other"), World());
  skeleton->AddEventInstance(whoosh.Clone());
  // Called directly instead of through Step, because the entity passed to the update decides whose
  // sound it is. The skeleton and its owner stay the same, yet the value becomes 0.
  skeleton->UpdateEventInstances(other, 1.0f / 30.0f);
  EXPECT_TRUE(KitCalled("parameter 2 0 0"));
  // A cue without the parameter gets nothing set.
  SoundManager::Instance().ClearKitCalls();
  AnimEvent_PlaySound plain;
  plain.SetSound(Name("Plain"));
  Post(plain);
  Step();
  EXPECT_FALSE(KitCalled("parameter 3"));
  // The player list holds a reference to the entity, and the session and rules are locals, so both
  // are taken out of the shared state before they go out of scope.
  rules.GetPlayers().Clear();
  SessionManager::Instance().RemoveSession(&session);
}

// ---- effects ----

// What the events ask of the effect manager, which lies above animation: a
// recording table of effect services, each effect a slot that a test ends.
struct RecordedEffects {
  struct Played {
    RsHandle effect;
    Entity* parent;
    vec3 position;
    uint64_t moves = 0;
    EntityRef target;
    bool released = false;
  };
  // Records stay after their effect ends, so a test can still read `released`. Starting another
  // effect may move the vector's storage, so a pointer from Of is good only until the next create.
  static inline std::vector<Played> played;
  static inline SlotArray<EffectInstance> slots{kMem_Container};
  // A slot's pointer is its record's index plus one.
  static Played* Of(const EffectHandle& h) {
    // The marker is a number dressed as a pointer and must never be dereferenced. An ended
    // effect's slot no longer resolves, so Of returns null for it.
    EffectInstance* marker = h.Resolve();
    return marker ? &played[reinterpret_cast<uintptr_t>(marker) - 1] : nullptr;
  }
  static void Install() {
    played.clear();
    EffectServices s;
    s.create = [](const RsRef<Effect>& effect, vec3 position, float, const quat&, int32_t,
                  Entity* parent, uint32_t, float, bool) {
      Played p;
      p.effect = effect.GetHandle();
      p.parent = parent;
      p.position = position;
      played.push_back(std::move(p));
      // Taken after the push, so the size is already the index plus one: record 0 gets marker 1.
      // The offset keeps the first marker from being null, which would read as no effect.
      auto* marker = reinterpret_cast<EffectInstance*>(uintptr_t(played.size()));
      const SlotHandle<EffectInstance> slot = slots.Add(marker);
      return EffectHandle{slot.array, int32_t(slot.index), int32_t(slot.generation)};
    };
    s.release = [](const EffectHandle& h, bool) {
      // The comma keeps both actions under the `if`. The record is flagged and its slot removed,
      // so a second release of the same handle finds nothing and does nothing.
      if (Played* p = Of(h)) p->released = true, slots.Remove(h.Slot());
    };
    s.setTransform = [](const EffectHandle& h, const quat&, vec3 position) {
      if (Played* p = Of(h)) p->position = position, ++p->moves;
    };
    s.setTarget = [](const EffectHandle& h, const EntityRef& target, vec3) {
      if (Played* p = Of(h)) p->target = target;
    };
    EffectServices::Install(s);
  }
  static void Uninstall() {
    // The records are static and would outlive the world, so their entity references are dropped
    // while the entities still exist.
    for (Played& p : played) p.target.Release();
    played.clear();
    slots.~SlotArray();
    // Built again in place, so the next Install starts with an empty slot table and the static's
    // own destructor at exit finds a live object.
    new (&slots) SlotArray<EffectInstance>(kMem_Container);
    EffectServices::Install(EffectServices{});
  }
};

TEST_F(AnimEventFireTest, ParticlesStayPutOrFollowTheJoint) {
  RecordedEffects::Install();
  AnimEvent_SpawnParticles follow;
  follow.m_jointName = Name("RArm");
  follow.m_particleSystem.SetHandle(RsHandle(0x11));  // a valid handle; nothing loads
  AnimEvent_SpawnParticles stay = follow;
  stay.m_attachToJoint = false;
  stay.m_stopOnAnimEnd = true;
  const AnimEventHandle hf = Post(follow);
  const AnimEventHandle hs = Post(stay);
  Step();
  ASSERT_EQ(RecordedEffects::played.size(), 2u);
  auto* fi = static_cast<AnimEvent_SpawnParticles*>(Skeleton::GetEventInstance(hf));
  auto* si = static_cast<AnimEvent_SpawnParticles*>(Skeleton::GetEventInstance(hs));
  RecordedEffects::Played* f = RecordedEffects::Of(fi->m_effect);
  RecordedEffects::Played* s = RecordedEffects::Of(si->m_effect);
  ASSERT_TRUE(f && s);
  EXPECT_EQ(f->parent, entity);
  EXPECT_EQ(f->target.Get(), entity);
  // The first update may already have moved the effect after creating it, so the count is compared
  // with this baseline rather than with zero.
  const uint64_t followed = f->moves;
  owner->SetLocalPosition({20, 0, 0});
  Step();
  ExpectNear(f->position, {20, 1, -1});
  // One move per update. The owner went from x = 10 to 20, so RArm is at (20, 1, -1), while the
  // loose effect keeps the place where it fired and gets no move at all.
  EXPECT_EQ(f->moves, followed + 1);
  ExpectNear(s->position, {10, 1, -1});
  EXPECT_EQ(s->moves, 0u);

  // Stopped: only StopOnAnimEnd releases the effect; the other plays on.
  skeleton->StopEventInstance(hf);
  skeleton->StopEventInstance(hs);
  Step();
  EXPECT_FALSE(f->released);
  EXPECT_TRUE(s->released);

  // An effect that ends by itself ends its instance.
  const AnimEventHandle again = Post(follow);
  Step();
  auto* ai = static_cast<AnimEvent_SpawnParticles*>(Skeleton::GetEventInstance(again));
  ASSERT_NE(ai, nullptr);
  // Taking the slot away directly plays an effect that ran out: its handle goes dead without a
  // release, and the instance notices at its next update.
  RecordedEffects::slots.Remove(ai->m_effect.Slot());
  Step();
  EXPECT_EQ(skeleton->EventInstanceCount(), 0u);
  // No particle system: nothing starts.
  const size_t before = RecordedEffects::played.size();
  AnimEvent_SpawnParticles none;
  Post(none);
  Step();
  EXPECT_EQ(RecordedEffects::played.size(), before);
  RecordedEffects::Uninstall();
}

// ---- spawned entities ----

TEST_F(AnimEventFireTest, AttachedSpawnsHangAtTheirOffsetWhateverTheRotation) {
  AnimEvent_SpawnEntity spark;
  spark.m_jointName = Name("RArm");
  spark.m_prototype = Name("Spark");
  spark.m_position = {0, 0, 1};
  spark.m_rotOffsetEuler = {0, 90, 0};
  spark.SetRotation(Euler{45, 0, 0});  // not used when attached
  const AnimEventHandle h = Post(spark);
  Step();
  auto* instance = static_cast<AnimEvent_SpawnEntity*>(Skeleton::GetEventInstance(h));
  ASSERT_NE(instance, nullptr);
  Entity* spawned = instance->m_spawned.Get();
  ASSERT_NE(spawned, nullptr);
  CoTransform* t = spawned->GetComponent<CoTransform>();
  ASSERT_NE(t->GetParent(), nullptr);
  // Hung on the follower of joint 1 and not on the owner, so it moves with the joint; its local
  // position is then the event's offset as authored.
  EXPECT_EQ(t->GetParent(), skeleton->FindFollower(1)->transform);
  ExpectNear(t->GetLocalPosition(), {0, 0, 1});
  quat expected;
  quat::FromEuler(Euler{0, 90, 0}, expected);
  // A quaternion and its negation are the same rotation, so the absolute dot product is compared
  // with 1.
  EXPECT_NEAR(std::fabs(quat::Dot(t->GetLocalRotation(), expected)), 1.0f, 1e-5f);

  // Released by its node: the next update destroys the entity.
  skeleton->StopEventInstance(h);
  Step();
  // Destruction is only pending until the flush, so the pointer can still be read here but not
  // after it.
  EXPECT_TRUE(spawned->IsPendingDestruction());
  SimulationManager::Instance().FlushDeletedEntities();
}

TEST_F(AnimEventFireTest, LooseSpawnsStayWhereTheyFiredAndUnknownPrototypesSpawnNothing) {
  AnimEvent_SpawnEntity loose;
  loose.m_jointName = Name("RArm");
  loose.m_prototype = Name("Spark");
  loose.m_attachToJoint = false;
  const AnimEventHandle h = Post(loose);
  Step();
  Entity* spawned =
      static_cast<AnimEvent_SpawnEntity*>(Skeleton::GetEventInstance(h))->m_spawned.Get();
  ASSERT_NE(spawned, nullptr);
  CoTransform* t = spawned->GetComponent<CoTransform>();
  EXPECT_EQ(t->GetParent(), nullptr);
  ExpectNear(t->GetWorldPosition(), {10, 1, -1});
  // The entity gone, the instance ends at its next update.
  spawned->Destroy();
  // The flush completes the destruction, so the instance's reference no longer finds the entity
  // when Step updates it.
  SimulationManager::Instance().FlushDeletedEntities();
  Step();
  EXPECT_EQ(skeleton->EventInstanceCount(), 0u);

  AnimEvent_SpawnEntity unknown;
  unknown.m_prototype = Name("Nowhere");
  const AnimEventHandle hu = Post(unknown);
  Step();
  EXPECT_EQ(Skeleton::GetEventInstance(hu), nullptr);
  // The loose spawn was placed at RArm without creating a follower, so a joint's position can be
  // read with nothing hung on it.
  EXPECT_EQ(skeleton->FollowerCount(), 0u);
}

// ---- attachments ----

TEST_F(AnimEventFireTest, RemoveEntityDestroysOnlyTheFollowersFirstChild) {
  Entity* older = HangOn("Older", 1);
  Entity* newer = HangOn("Newer", 1);  // a new child goes first in the follower's list
  AnimEvent_RemoveEntity remove;
  remove.m_jointName = Name("RArm");
  Post(remove);
  Step();
  EXPECT_TRUE(newer->IsPendingDestruction());
  EXPECT_FALSE(older->IsPendingDestruction());
  EXPECT_EQ(skeleton->EventInstanceCount(), 0u);
  SimulationManager::Instance().FlushDeletedEntities();
}

TEST_F(AnimEventFireTest, HideAttachmentHidesAndUnhidesAtEndWhenAsked) {
  Entity* sword = HangOn("Sword", 1);
  auto* drawing = sword->GetComponent<CoRenderMesh>();
  AnimEvent_HideAttachment hide;
  hide.m_jointName = Name("RArm");
  EXPECT_FALSE(hide.m_unhideAtEnd);  // a new event shows again only when told
  hide.m_unhideAtEnd = true;
  const AnimEventHandle h = Post(hide);
  Step();
  EXPECT_FALSE(drawing->GetActive());
  EXPECT_TRUE(Received("HideMessage Sword_0001 from Walker_0000"));
  EXPECT_EQ(skeleton->EventInstanceCount(), 1u);  // lives until released
  // A new child goes to the front of the follower's list, so an event that searched the joint
  // again when it stops would reach this one. The end of the event has to go by what it hid.
  Entity* late = HangOn("Late", 1);               // attached after the event fired: untouched
  skeleton->StopEventInstance(h);
  Step();
  EXPECT_TRUE(drawing->GetActive());
  EXPECT_TRUE(Received("UnhideMessage Sword_0001 from Walker_0000"));
  EXPECT_TRUE(late->GetComponent<CoRenderMesh>()->GetActive());
  EXPECT_FALSE(Received("Late"));

  // Without UnhideAtEnd: hidden, and the instance is gone after one update.
  hide.m_unhideAtEnd = false;
  Post(hide);
  Step();
  // Late now stands before Sword under the same follower, and Sword is still hidden: hiding goes
  // past the first child, unlike RemoveEntity.
  EXPECT_FALSE(drawing->GetActive());
  EXPECT_EQ(skeleton->EventInstanceCount(), 0u);
  // The one line is from the first event's end; the second event hid the sword and sent nothing
  // when it ended.
  EXPECT_EQ(CountReceived("UnhideMessage Sword"), 1);

  AnimEvent_UnhideAttachment unhide;
  unhide.m_jointName = Name("RArm");
  Post(unhide);
  Step();
  // The unhide event needs no link to the event that hid the sword; it acts on what hangs on the
  // joint.
  EXPECT_TRUE(drawing->GetActive());
}

TEST_F(AnimEventFireTest, UnhideWithoutAFollowerDoesNothing) {
  AnimEvent_UnhideAttachment unhide;
  unhide.m_jointName = Name("LFoot");
  Post(unhide);
  Step();
  // Nothing was ever hung on LFoot, so there is no follower to look under, and the event ends
  // quietly with neither a message nor a log line.
  EXPECT_TRUE(g_drawMessages.empty());
  EXPECT_TRUE(StubLog::Lines().IsEmpty());
  EXPECT_EQ(skeleton->EventInstanceCount(), 0u);
}

// ---- footsteps ----

// A locomotion that keeps the footsteps it is told of.
class FootstepLocomotion : public CoLocomotion {
 public:
  FootstepLocomotion() : CoLocomotion(180.f) {}
  float GetMaxSpeed(float factor) override { return factor; }
  void OnFootstep(vec3 position, bool playFX, bool playSound) override {
    // Keeps the position to three decimals and the flags as 0 or 1, so a test can compare a whole
    // footstep as one string.
    char line[96];
    snprintf(line, sizeof line, "(%.3f, %.3f, %.3f) fx %d sound %d", double(position.x),
             double(position.y), double(position.z), int(playFX), int(playSound));
    steps.push_back(line);
  }
  std::vector<std::string> steps;
};

TEST_F(AnimEventFireTest, FootstepsReachLocomotionWithTheirFlags) {
  AnimEvent_Footstep step;
  step.m_jointName = Name("RArm");
  // Only the effects flag is turned off; the sound flag keeps its default, so "fx 0 sound 1" also
  // shows that the two are passed on separately and in order.
  step.m_playFX = false;
  Post(step);
  Step();  // no locomotion yet: nothing
  auto* locomotion = new (kMem_Entity) FootstepLocomotion;
  entity->AddComponent(locomotion);
  Post(step);
  Step();
  // Exactly one: the footstep fired before the component was added is lost, not kept for later.
  // The position below is RArm's in the world.
  ASSERT_EQ(locomotion->steps.size(), 1u);
  EXPECT_EQ(locomotion->steps[0], "(10.000, 1.000, -1.000) fx 0 sound 1");
}

}  // namespace
