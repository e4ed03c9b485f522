#include "anim/CoSkeleton.h"

#include <cmath>
#include <cstring>

#include "anim/BlendStack.h"
#include "anim/SharedRuns.h"
#include "anim/Skeleton.h"
#include "core/Log.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimServices.h"
#include "world/SimWorld.h"

namespace {

const char* EntityNameOf(Entity* entity) { return entity ? entity->GetName().CStr() : "(none)"; }

CoTransform* TransformOf(Entity* entity) {
  return entity ? static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform)) : nullptr;
}

// The master a component follows for its layers or its pose, or null.
CoSkeleton* LinkOf(CoSkeleton* c) {
  Entity* master = nullptr;
  if (c->IsLayerMasterActive()) master = c->LayerMaster().Get();
  else if (c->IsPoseSourceActive()) master = c->PoseSource().Get();
  return SkeletonComponentOf(master);
}

}  // namespace

CoSkeleton* SkeletonComponentOf(const Entity* entity) {
  return entity ? static_cast<CoSkeleton*>(entity->GetKnownComponent(kKC_Skeleton)) : nullptr;
}

class CoSkeletonAttributes {
 public:
  static void Declare(AttributeList& list) {
    using C = CoSkeleton;
    REFLECT_MEMBER(list, C, m_debugDrawJointAxes, "DebugDrawJointAxes")->SetDefault(Any(false));
    REFLECT_MEMBER(list, C, m_debugDrawSkeleton, "DebugDrawSkeleton")->SetDefault(Any(false));
    REFLECT_MEMBER(list, C, m_debugDrawJointNames, "DebugDrawJointNames")->SetDefault(Any(false));
    REFLECT_MEMBER(list, C, m_debugDrawVisualRagdoll, "DebugDrawVisualRagdoll")
        ->SetDefault(Any(false));
    // The rig's older name: read from data, never written.
    Attribute* alias = REFLECT_MEMBER(list, C, m_rig, "Bindpose");
    alias->SetFlags(alias->GetFlags() & ~uint32_t(kAF_Persistent | kAF_Reserved02));
    REFLECT_MEMBER(list, C, m_rig, "Rig");
    REFLECT_MEMBER(list, C, m_attachmentPoints.m_table, "AttachmentPointTable");
    REFLECT_MEMBER(list, C, m_faceJoints, "FaceJoints");
    REFLECT_MEMBER(list, C, m_faceRoot, "FaceRoot");
    AddAttribute(list,
                 new (kMem_Attribute) AccessorAttribute<float, C>(
                     "StopMotionFrameRate", &C::GetStopMotionFrameRate, &C::SetStopMotionFrameRate))
        ->SetDefault(Any(0.0f));
  }
};

RTTI_DEFINE_CLASS(CoSkeleton, Component, kMem_Object)
void CoSkeleton::DeclareAttributes(AttributeList& list) { CoSkeletonAttributes::Declare(list); }

CoSkeleton::CoSkeleton() = default;

CoSkeleton::~CoSkeleton() { DestroyRuntime(); }

void CoSkeleton::SetStopMotionFrameRate(float rate) {
  if (!std::isfinite(rate) || rate < 0.0f) {
    LOG_WARN(kLogCh_Anim, "skeleton of '%s': StopMotionFrameRate %g refused, the old value kept",
             EntityNameOf(GetOwner()), double(rate));
    return;
  }
  m_stopMotionFrameRate = rate;
}

const Rig* CoSkeleton::GetRig() const { return m_skeleton ? m_skeleton->GetRig() : nullptr; }

void CoSkeleton::DestroyRuntime() {
  delete m_blendStack;
  m_blendStack = nullptr;
  delete m_skeleton;
  m_skeleton = nullptr;
}

void CoSkeleton::Init(const RsRef<Rig>& rig) {
  m_rig = rig;
  SetUp(Skeleton::Create(rig));
}

void CoSkeleton::Init(const Rig* rig) {
  SetUp(rig ? new (kMem_AnimRuntime) Skeleton(rig) : nullptr);
}

void CoSkeleton::SetUp(Skeleton* skeleton) {
  DestroyRuntime();
  if (!skeleton) return;
  m_skeleton = skeleton;
  m_skeleton->m_floatChannelLevel = m_floatChannelLevelLimit;
  m_skeleton->SetOwnerTransform(TransformOf(GetOwner()));
  m_blendStack = new (kMem_AnimRuntime) BlendStack(m_skeleton, m_stopMotionFrameRate);
  if (m_skeletonMaster.Get()) return;
  m_skeleton->m_breatheTotal = 0.0f;
  m_skeleton->Evaluate();
  PostUpdate();
  m_skeleton->ApplyProceduralNodes();
}

void CoSkeleton::OnAttach() {
  m_attachmentPoints.m_owner.Set(GetOwner());
  if (!m_skeleton && !m_rig.IsNull()) Init(m_rig);
  // A skeleton made before the component joined its entity finds the transform here.
  else if (m_skeleton && !m_skeleton->GetOwnerTransform())
    m_skeleton->SetOwnerTransform(TransformOf(GetOwner()));
}

void CoSkeleton::OnDetach() { DestroyRuntime(); }

void CoSkeleton::OnComponentAdded(Component* other) {
  if (m_skeleton && other && other->GetType()->IsA(CoTransform::StaticType()))
    m_skeleton->SetOwnerTransform(static_cast<CoTransform*>(other));
}

void CoSkeleton::OnComponentRemoved(Component* other) {
  if (m_skeleton && other && other->GetType()->IsA(CoTransform::StaticType()) &&
      m_skeleton->GetOwnerTransform() == other)
    m_skeleton->SetOwnerTransform(nullptr);
}

CoSkeleton* CoSkeleton::GetMasterComponent() {
  CoSkeleton* at = this;
  // A cycle is refused when set; the cap keeps a walk finite whatever happens.
  for (uint32_t guard = 0; guard < 64; ++guard) {
    CoSkeleton* next = SkeletonComponentOf(at->m_skeletonMaster.Get());
    if (!next || next == this) break;
    at = next;
  }
  return at;
}

Skeleton* CoSkeleton::GetMasterSkeleton() { return GetMasterComponent()->m_skeleton; }

Skeleton* CoSkeleton::GetSkeleton(CoSkeleton* component) {
  if (!component) return nullptr;
  CoSkeleton* driver = SkeletonComponentOf(component->m_skeletonMaster.Get());
  if (!driver || driver == component) return component->m_skeleton;
  if (SkeletonComponentOf(driver->m_skeletonMaster.Get())) return driver->GetMasterSkeleton();
  return driver->m_skeleton;
}
BlendStack* CoSkeleton::GetMasterBlendStack() { return GetMasterComponent()->m_blendStack; }

uint32_t CoSkeleton::MasterDepth() {
  uint32_t depth = 0;
  for (CoSkeleton* at = LinkOf(this); at && depth < kMaxMasterDepth; at = LinkOf(at)) ++depth;
  return depth;
}

bool CoSkeleton::WouldCycle(Entity* candidate) {
  Entity* self = GetOwner();
  CoSkeleton* at = SkeletonComponentOf(candidate);
  for (uint32_t guard = 0; at && guard < 64; ++guard) {
    if (at == this || (self && at->GetOwner() == self)) return true;
    // Any kind of master leads on: each is walked when the step reads it.
    CoSkeleton* next = LinkOf(at);
    if (!next) next = SkeletonComponentOf(at->m_skeletonMaster.Get());
    at = next;
  }
  return false;
}

bool CoSkeleton::SetLayerMaster(Entity* master, const RsRef<AnimMap>& map) {
  if (master && WouldCycle(master)) {
    LOG_WARN(kLogCh_Anim, "skeleton of '%s': layer master '%s' refused, it would close a cycle",
             EntityNameOf(GetOwner()), EntityNameOf(master));
    return false;
  }
  m_layerMaster.Set(master);
  m_layerMap = master ? map : RsRef<AnimMap>();
  m_layerMasterActive = master != nullptr;
  return true;
}

bool CoSkeleton::SetPoseSource(Entity* source, const RsRef<AnimMap>& map, float blendTime) {
  if (source && WouldCycle(source)) {
    LOG_WARN(kLogCh_Anim, "skeleton of '%s': pose source '%s' refused, it would close a cycle",
             EntityNameOf(GetOwner()), EntityNameOf(source));
    return false;
  }
  if (source != m_poseSource.Get()) {
    if (m_skeleton) {
      m_skeleton->StopMirroring(blendTime);
      m_skeleton->SetPoseSource(nullptr, map, blendTime);
    }
    m_poseSource.Set(source);
  }
  m_poseSourceActive = source != nullptr;
  return true;
}

bool CoSkeleton::SetSkeletonMaster(Entity* master) {
  if (master && WouldCycle(master)) {
    LOG_WARN(kLogCh_Anim, "skeleton of '%s': skeleton master '%s' refused, it would close a cycle",
             EntityNameOf(GetOwner()), EntityNameOf(master));
    return false;
  }
  m_skeletonMaster.Set(master);
  CoSkeleton* other = SkeletonComponentOf(master);
  m_rig = other ? other->m_rig : RsRef<Rig>();
  return true;
}

void CoSkeleton::CopyMasterLayers() {
  CoSkeleton* master = SkeletonComponentOf(m_layerMaster.Get());
  if (!master || !master->m_blendStack) {
    m_layerMaster.Release();
    m_layerMap = RsRef<AnimMap>();
    m_layerMasterActive = false;
    return;
  }
  const AnimMap* map = m_layerMap.IsNull() ? nullptr : m_layerMap.Get();
  // Breathe, turn, movement and AI layers.
  static constexpr int32_t kCopied[] = {1, 3, 4, 7};
  for (int32_t p : kCopied) m_blendStack->MirrorFrom(p, master->m_blendStack->GetLayer(p), map);
}

bool CoSkeleton::Update(bool secondWave, float dt, TaskDispatcher* dispatcher) {
  if (!m_blendStack || !m_skeleton) return true;
  if (secondWave != (m_layerMasterActive || m_poseSourceActive)) return false;
  PrepareUpdate();
  m_blendStack->Update(dispatcher, dt);
  return true;
}

void CoSkeleton::PrepareUpdate() {
  if (Skeleton* master = GetMasterSkeleton()) master->m_breatheTotal = 0.0f;
  if (m_layerMasterActive) {
    CopyMasterLayers();
  } else if (m_poseSourceActive) {
    CoSkeleton* source = SkeletonComponentOf(m_poseSource.Get());
    Skeleton* sourceSkeleton = source ? source->GetMasterSkeleton() : nullptr;
    if (sourceSkeleton) {
      // Map and blend time stay as SetPoseSource left them.
      m_skeleton->SetPoseSourceSkeleton(sourceSkeleton);
    } else {
      m_skeleton->SetPoseSourceSkeleton(nullptr);
      m_poseSource.Release();
      m_poseSourceActive = false;
    }
  }
}

void CoSkeleton::PostUpdate() {
  if (!m_skeleton) return;
  if (CoTransform* transform = m_skeleton->GetOwnerTransform()) {
    if (m_useOrigin) {
      const Transform& root = m_skeleton->m_rootPose;
      Transform world;
      vec3 turned;
      quat::Rotate(turned, root.position, m_originRotation);
      world.position = m_originPosition + turned;
      quat::Multiply(world.rotation, root.rotation, m_originRotation);
      transform->SetWorldTransform(world);
    } else if (const uint8_t flags = m_skeleton->RootMotionFlags()) {
      transform->ApplyRootMotion(m_skeleton->m_rootDelta.position, m_skeleton->m_rootDelta.rotation,
                                 flags);
    } else {
      transform->ClearRootMotion();
    }
  }
  if (m_skeleton->EventInstanceCount() != 0) {
    Entity* owner = GetOwner();
    SimWorld* world = owner ? owner->GetWorld() : nullptr;
    m_skeleton->UpdateEventInstances(owner, world ? world->GetStepLength() : 0.0f);
  }
  m_skeleton->ClearStep();
  BlendStack* stack = m_skeletonMaster.Get() ? GetMasterBlendStack() : m_blendStack;
  // Retired nodes are handed to their listeners here too: waiting for a
  // completion would keep a finished idle on its owner's books indefinitely.
  if (stack && (stack->PendingCompletions() != 0 || stack->PendingRetired() != 0))
    stack->DeliverCompletions();
  if (m_skeleton->FollowerCount() != 0) m_skeleton->RefreshFollowers();
}

void CoSkeleton::ForceUpdate(bool rerunBlendStack) {
  if (m_skeletonMaster.Get() || !m_skeleton || !m_blendStack) return;
  m_skeleton->m_breatheTotal = 0.0f;
  if (rerunBlendStack) {
    m_blendStack->Update(nullptr, 0.0f);
  } else {
    m_skeleton->Evaluate();
  }
  PostUpdate();
  m_skeleton->ApplyProceduralNodes();
}

void CoSkeleton::CaptureOrigin(bool capture) {
  if (!capture) return;
  CoTransform* transform = TransformOf(GetOwner());
  if (!transform) return;
  transform->UpdateWorldTransform();
  const Transform world = transform->GetWorldTransform();
  m_originPosition = world.position;
  m_originRotation = world.rotation;
}

void CoSkeleton::CopyPoseByJointNames(CoSkeleton& source, CoSkeleton& target) {
  Skeleton* from = source.GetMasterSkeleton();
  Skeleton* to = target.GetMasterSkeleton();
  if (!from || !to) return;
  const Rig& toRig = *to->GetRig();
  const Rig& fromRig = *from->GetRig();
  SkeletonPose& pose = to->Pose();
  SkeletonPose& sourcePose = from->Pose();
  const uint32_t found = from->CurrentLevelJointCount();
  for (uint32_t i = 0; i < toRig.m_jointCount && i < pose.JointCount(); ++i) {
    const uint8_t joint = uint8_t(i);
    JointTransform local = JointTransform::kIdentity;
    if (i != 0) {
      const uint8_t match = fromRig.FindJoint(Name(toRig.JointName(joint)));
      if (match != kNoJoint && match < found) local = sourcePose.GetLocalTransform(match);
    }
    pose.InvalidateDescendants(joint);
    pose.GetLocalTransform(joint);
    pose.Flags()[i] = SkeletonPose::kModelStale;
    pose.LowerModelStale(i);
    pose.Locals()[i] = local;
  }
}

// ---- What joint phantoms read ----

SkeletonJoints* CoSkeleton::JointsView::GetMasterJoints() {
  return &m_owner->GetMasterComponent()->m_joints;
}

uint8_t CoSkeleton::JointsView::FindJoint(const Name& name) const {
  const Rig* rig = m_owner->GetRig();
  return rig ? rig->FindJoint(name) : kNoJoint;
}

bool CoSkeleton::JointsView::HasCapsules() const {
  const Rig* rig = m_owner->GetRig();
  return rig && rig->m_extension && rig->m_extension->records.Count() != 0;
}

bool CoSkeleton::JointsView::FindCapsule(uint8_t joint, JointCapsule& out) const {
  const Rig* rig = m_owner->GetRig();
  if (!rig || !rig->m_extension) return false;
  static_assert(sizeof(RigExtensionRecord) == sizeof(JointCapsule), "a record is a capsule");
  for (const RigExtensionRecord& record : rig->m_extension->records) {
    if (record.words[0] != joint) continue;
    float f[7];
    std::memcpy(f, &record.words[1], sizeof(f));
    out.joint = record.words[0];
    out.a = vec3{f[0], f[1], f[2]};
    out.b = vec3{f[3], f[4], f[5]};
    out.radius = f[6];
    return true;
  }
  return false;
}

Transform CoSkeleton::JointsView::GetJointModelTransform(uint8_t joint) {
  Skeleton* skeleton = m_owner->m_skeleton;
  if (!skeleton || joint >= skeleton->Pose().JointCount())
    return Transform{{0, 0, 0}, {0, 0, 0, 1}};
  return JointTransform::ToTransform(skeleton->Pose().GetModelTransform(joint));
}

bool CoSkeleton::JointsView::AttachTransformToJoint(CoTransform* transform, uint8_t joint,
                                                    const Transform& local) {
  Skeleton* skeleton = m_owner->m_skeleton;
  return skeleton && skeleton->AttachTransformToJoint(transform, joint, local);
}

// ---- The world step ----

namespace {

// The world's skeleton list: its "CoSkeleton" group, found once a world.
const Array<Component*>* SkeletonList(SimWorld& world) {
  const RTTIType* type = CoSkeleton::StaticType();
  for (uint32_t g = 0; g < world.GetGroupCount(); ++g)
    if (world.GetGroupClass(g) == type) return &world.GetGroup(g);
  return nullptr;
}

}  // namespace

namespace {

// The first wave's skeletons: those without masters of any kind do their whole
// update on the workers (their preparation touches nothing but their own
// skeleton); the others were prepared on this thread.
struct FirstWave {
  CoSkeleton* const* skeletons = nullptr;
  const uint8_t* prepared = nullptr;
  float h = 0.0f;
};

constexpr uint32_t kPrefetchStages = 4;

// For writing: the update writes to nearly every line fetched here.
[[gnu::always_inline]] inline void PrefetchLines(const void* at, size_t bytes, size_t cap) {
  const char* c = static_cast<const char*>(at);
  if (!c) return;
  if (bytes > cap) bytes = cap;
  for (size_t k = 0; k < bytes; k += 64) platform::thread::PrefetchForWrite(c + k);
}

// Starts fetching what a component's update reads, which a worker meets cold
// (another core had it last step, or it was evicted among many): stage 0 the
// component, 1 its skeleton and blend stack, 2 the layer list and the pose, 3
// the layers' nodes; each stage reads addresses the one before fetched. Inlined
// on purpose: a call doing nothing but fetch may be dropped as without effect.
[[gnu::always_inline]] inline void PrefetchUpdate(const CoSkeleton& c, uint32_t stage) {
  if (stage == 0) {
    for (size_t k = 0; k < sizeof(CoSkeleton); k += 64)
      __builtin_prefetch(reinterpret_cast<const char*>(&c) + k);
    return;
  }
  Skeleton* skeleton = c.GetSkeleton();
  BlendStack* stack = c.GetBlendStack();
  if (!skeleton || !stack) return;
  if (stage == 1) {
    PrefetchLines(stack, sizeof(BlendStack), 256);
    skeleton->PrefetchEvaluation();
    return;
  }
  const uint32_t layers = stack->LayerCount();
  if (stage == 2) {
    if (layers != 0) PrefetchLines(stack->GetLayer(0), layers * sizeof(BlendStack::Layer), 4096);
    // The locals and their flags; the models only where the wave brings them
    // up to date, which few skeletons need (see RunFirstWave).
    SkeletonPose& pose = skeleton->Pose();
    PrefetchLines(pose.Locals().Data(), pose.JointCount() * sizeof(JointTransform), 16384);
    PrefetchLines(pose.Flags().Data(), pose.JointCount(), 256);
    if (skeleton->FollowerCount() != 0)
      PrefetchLines(pose.Models().Data(), pose.JointCount() * sizeof(JointTransform), 16384);
    return;
  }
  for (uint32_t p = 0; p < layers; ++p)
    for (const BlendStack::Entry& entry : stack->GetLayer(int32_t(p))->entries)
      if (entry.node) PrefetchLines(entry.node, 128, 128);
}

void RunFirstWave(void* context, uint32_t first, uint32_t end) {
  const FirstWave& wave = *static_cast<const FirstWave*>(context);
  // Each stage starts on addresses the one before brought in: item i + d has
  // had stages up to 3 - d when item i starts. The take's own items only, as
  // the next ones are likely another thread's; none in a short take (a small
  // crowd), where each item would wait for its fetches at once.
  const bool fetch = end - first > kPrefetchStages;
  if (fetch)
    for (uint32_t stage = 0; stage < kPrefetchStages; ++stage)
      for (uint32_t i = first; i < first + kPrefetchStages - stage; ++i)
        PrefetchUpdate(*wave.skeletons[i], stage);
  for (uint32_t i = first; i < end; ++i) {
    for (uint32_t stage = 0; fetch && stage < kPrefetchStages; ++stage) {
      const uint32_t ahead = i + kPrefetchStages - stage;
      if (ahead < end) PrefetchUpdate(*wave.skeletons[ahead], stage);
    }
    CoSkeleton* s = wave.skeletons[i];
    if (!wave.prepared[i]) s->PrepareUpdate();
    s->GetBlendStack()->Update(nullptr, wave.h);
    // The model transforms too, while the locals are in this core's cache,
    // where the step reads them next: followers and procedural nodes. The
    // others' are left to skinning, which works them out without storing them.
    Skeleton* skeleton = s->GetSkeleton();
    if (skeleton->FollowerCount() != 0 || skeleton->ProceduralLeaves().Count() != 0)
      skeleton->Pose().UpdateModelTransforms(int32_t(skeleton->CurrentLevelJointCount()));
  }
}

// About what a 64-joint character's advance and evaluation take.
constexpr uint32_t kSkeletonUpdateNs = 6000;
// How the first wave was split among the threads, kept on the thread that
// steps the world: one world a thread is the usual case, and another only
// shifts who works on what.
thread_local SharedRuns::Split t_firstWaveSplit;
// Components looked at this far ahead of the one worked on.
constexpr uint32_t kLookAhead = 8;

}  // namespace

namespace {

// Starts fetching what PostUpdate reads: a pass over many components calls it
// with stage 0 (the component) furthest ahead, then stage 1 (the skeleton and
// blend stack, whose addresses the first brings), then stage 2 (the owner
// transform, whose address the second brings). Inlined like the wave's.
[[gnu::always_inline]] inline void PrefetchPostUpdate(const CoSkeleton& c, int stage) {
  if (stage == 0) {
    for (size_t k = 0; k < sizeof(CoSkeleton); k += 64)
      __builtin_prefetch(reinterpret_cast<const char*>(&c) + k);
    return;
  }
  const Skeleton* skeleton = c.GetSkeleton();
  if (!skeleton) return;
  if (stage != 1) {
    skeleton->PrefetchOwner();
    return;
  }
  skeleton->PrefetchStepEnd();
  if (const BlendStack* stack = c.GetBlendStack()) __builtin_prefetch(stack);
}

}  // namespace

void UpdateWorldSkeletons(SimWorld& world, float h, TaskDispatcher& pass) {
  const Array<Component*>* list = SkeletonList(world);
  if (!list || list->Count() == 0) return;
  // A copy: nothing joins or leaves the list meanwhile, but a post pass may
  // destroy entities, which the flush removes later.
  Array<CoSkeleton*> skeletons(kMem_AnimRuntime);
  Array<uint8_t> depths(kMem_AnimRuntime);
  const uint32_t listed = list->Count();
  skeletons.Reserve(listed);
  depths.Reserve(listed);
  // The first wave: skeletons with no master of any kind go to the workers
  // whole; the rest are prepared here first, in list order. Skeletons without
  // masters take no pose source, so their tasks never load a map.
  Array<CoSkeleton*> batched(kMem_AnimRuntime);
  Array<uint8_t> prepared(kMem_AnimRuntime);
  batched.Reserve(listed);
  prepared.Reserve(listed);
  uint32_t deepest = 0;
  // The workers are woken now, so that they are running by the time the list
  // below is made.
  const uint32_t threads = pass.Pool() ? uint32_t(pass.Pool()->WorkerCount()) + 1 : 1;
  FirstWave first{nullptr, nullptr, h};
  SharedRuns runs;
  runs.Start(&pass, listed, SharedRuns::TakeSize(listed, threads, kSkeletonUpdateNs), &RunFirstWave,
             &first, &t_firstWaveSplit);
  Component* const* members = list->Data();
  for (uint32_t i = 0; i < listed; ++i) {
    if (i + kLookAhead < listed) {
      const char* ahead = reinterpret_cast<const char*>(members[i + kLookAhead]);
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 64);
      __builtin_prefetch(ahead + 128);
    }
    Component* c = members[i];
    if (!c->GetOwner()) continue;
    auto* s = static_cast<CoSkeleton*>(c);
    const uint32_t depth = s->MasterDepth();
    skeletons.Add(s);
    depths.Add(uint8_t(depth));
    if (depth > deepest) deepest = depth;
    if (depth != 0 || !s->GetBlendStack() || !s->GetSkeleton()) continue;
    const bool alone =
        !s->IsLayerMasterActive() && !s->IsPoseSourceActive() && s->SkeletonMaster().Index() == -1;
    if (!alone) {
      s->PrepareUpdate();
      if (s->IsPoseSourceActive()) {
        s->GetBlendStack()->Update(&pass, h);
        continue;
      }
    }
    batched.Add(s);
    prepared.Add(uint8_t(!alone));
  }
  first.skeletons = batched.Data();
  first.prepared = prepared.Data();
  runs.Close(batched.Count());
  pass.Wait(true);
  runs.Learn();
  // A wave a further master depth: every master's jobs end before a follower
  // reads it.
  for (uint32_t wave = 1; wave <= deepest; ++wave) {
    for (uint32_t i = 0; i < skeletons.Count(); ++i)
      if (depths[i] == wave) {
        CoSkeleton* s = skeletons[i];
        // A master gone since the last step is let go by the update itself.
        s->Update(s->IsLayerMasterActive() || s->IsPoseSourceActive(), h, &pass);
      }
    pass.Wait(true);
  }
  const uint32_t count = skeletons.Count();
  for (uint32_t i = 0; i < count; ++i) {
    if (i + 2 * kLookAhead < count) PrefetchPostUpdate(*skeletons[i + 2 * kLookAhead], 0);
    if (i + kLookAhead < count) PrefetchPostUpdate(*skeletons[i + kLookAhead], 1);
    if (i + kLookAhead / 2 < count) PrefetchPostUpdate(*skeletons[i + kLookAhead / 2], 2);
    skeletons[i]->PostUpdate();
  }
}

void ApplyWorldProceduralNodes(SimWorld& world, float, TaskDispatcher& pass) {
  const Array<Component*>* list = SkeletonList(world);
  if (!list || list->Count() == 0) return;
  Array<Skeleton*> applied(kMem_AnimRuntime);
  Component* const* members = list->Data();
  const uint32_t count = list->Count();
  for (uint32_t i = 0; i < count; ++i) {
    // The component well ahead, then its skeleton's list once its address is
    // in: a crowd's components and skeletons lie apart, and few have nodes, so
    // the pass is all misses otherwise.
    if (i + 4 * kLookAhead < count) __builtin_prefetch(members[i + 4 * kLookAhead]);
    if (i + 2 * kLookAhead < count) {
      const auto* ahead = static_cast<const CoSkeleton*>(members[i + 2 * kLookAhead]);
      if (const Skeleton* skeleton = ahead->GetSkeleton()) skeleton->PrefetchProcedural();
    }
    Component* c = members[i];
    if (!c->GetOwner()) continue;
    Skeleton* skeleton = static_cast<CoSkeleton*>(c)->GetSkeleton();
    if (skeleton && skeleton->ApplyProceduralNodes()) applied.Add(skeleton);
  }
  pass.Wait(true);
  for (Skeleton* skeleton : applied)
    if (skeleton->FollowerCount() != 0) skeleton->RefreshFollowers();
}

void InstallSkeletonServices() {
  SimServices services = SimServices::Get();
  services.updateSkeletons = &UpdateWorldSkeletons;
  services.updateAttachments = &ApplyWorldProceduralNodes;
  SimServices::Set(services);
  SkeletonJoints::SetFinder([](Component* component) -> SkeletonJoints* {
    if (!component->GetType()->IsA(CoSkeleton::StaticType())) return nullptr;
    return &static_cast<CoSkeleton*>(component)->Joints();
  });
}

bool RegisterSkeletonComponentClasses() {
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(CoSkeleton)};
  return RegisterClasses("skeleton component", kClasses);
}
