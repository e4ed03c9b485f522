/*
 * Drives one particle system on behalf of an effect, through a handle that is resolved again on
 * each use because the system can go before the playback does. Create filters the event, picks the
 * joint and asks the manager for the system. Place then chooses between the joint's transform and
 * the given one, stores the choice and passes it to the system. Pausing, stopping and releasing
 * are only written to the system's command field, while Start sets the state directly. Both
 * updates return that state, or released when the handle no longer resolves.
 */
#include "particles/ParticleEventPlayback.h"

#include "anim/CoSkeleton.h"
#include "anim/Rig.h"
#include "anim/Skeleton.h"
#include "particles/ParticleManager.h"
#include "world/Entity.h"

ParticleEventPlayback::~ParticleEventPlayback() {
  // A system that finished by itself needs no order; any other is told to go.
  if (ParticleSystemInstance* s = System(); s && s->state != kPSS_Released)
    s->command = kPSS_ReleaseRequested;
}

ParticleSystemInstance* ParticleEventPlayback::System() const {
  ParticleManager* manager = ParticleManager::Get();
  return manager ? manager->Resolve(m_handle) : nullptr;
}

void ParticleEventPlayback::Create(const ParticleEventSetup& setup) {
  m_transform = setup.transform;
  m_parent = EntityRef(setup.parent);
  // Leaves before a system is made, so the handle stays as it was and the playback has nothing to
  // drive. The transform and parent are already stored by then.
  if ((setup.goreOnly && !setup.goreOption) || (setup.noGoreOnly && setup.goreOption)) return;
  if (setup.parent && !setup.attachJoint.IsEmpty()) {
    auto* component =
        static_cast<CoSkeleton*>(setup.parent->GetComponent(CoSkeleton::StaticType()));
    const Skeleton* skeleton = component ? component->GetSkeleton() : nullptr;
    const Rig* rig = skeleton ? skeleton->GetRig() : nullptr;
    // An unknown joint leaves the playback following the effect.
    if (rig) m_attachJoint = rig->FindJoint(setup.attachJoint, 0);
    if (m_attachJoint == kNoJoint) m_attachJoint = kNotAttached;
  }
  ParticleManager* manager = ParticleManager::Get();
  if (!manager) return;
  // Scaled per axis but not rotated here: an event at (1, 2, 0) under a scale of (2, 2, 3) is
  // passed on as (2, 4, 0).
  const vec3 offset{setup.eventPosition.x * setup.scale.x, setup.eventPosition.y * setup.scale.y,
                    setup.eventPosition.z * setup.scale.z};
  m_handle = *manager->CreateSystem(setup.system, m_transform.position, m_transform.rotation,
                                    offset, setup.eventOrientation, setup.sortOrder, setup.sortBias,
                                    setup.durationScale, setup.worldIndex, setup.parent);
  if (setup.simTicking) manager->RegisterSimTicked(m_handle);
}

// Finds the skeleton through the parent on each call, since the entity or its component may go
// between frames. When this returns false, out has not been written.
bool ParticleEventPlayback::JointTransform(Transform& out) {
  Entity* parent = m_parent.Get();
  auto* component =
      parent ? static_cast<CoSkeleton*>(parent->GetComponent(CoSkeleton::StaticType())) : nullptr;
  Skeleton* skeleton = component ? component->GetMasterSkeleton() : nullptr;
  if (!skeleton) return false;
  skeleton->GetJointWorldTransform(m_attachJoint, out);
  return true;
}

void ParticleEventPlayback::Place(const Transform& given) {
  Transform placed = given;
  // A parent that went, or lost its skeleton, leaves the given transform.
  if (m_attachJoint == kNotAttached || !JointTransform(placed)) placed = given;
  // The chosen transform replaces the stored one, even when it came from the joint. Update passes
  // m_transform back in, so after the skeleton goes an attached system stays at the joint's last
  // transform.
  m_transform = placed;
  if (ParticleSystemInstance* s = System()) s->SetTransform(placed.position, placed.rotation);
}

void ParticleEventPlayback::Start() {
  // Comes before ResetHistory so that the reset happens after the jump to the new transform.
  Place(m_transform);
  ParticleSystemInstance* s = System();
  if (!s || s->state == kPSS_Released || s->state == kPSS_Stopping) return;
  s->state = kPSS_Running;
  s->ResetHistory();
}

void ParticleEventPlayback::Pause() {
  ParticleSystemInstance* s = System();
  if (s && s->state != kPSS_Released && s->state != kPSS_Stopping) s->command = kPSS_Paused;
}

// Unlike Pause, this also applies to a system that is already stopping, and it replaces a pause
// still waiting in the same command field.
void ParticleEventPlayback::Stop() {
  ParticleSystemInstance* s = System();
  if (s && s->state != kPSS_Released) s->command = kPSS_Stopping;
}

void ParticleEventPlayback::SetTransform(const Transform& transform) { Place(transform); }

int32_t ParticleEventPlayback::Update(float) {
  ParticleSystemInstance* s = System();
  if (!s) return kPSS_Released;
  if (m_attachJoint != kNotAttached && s->state != kPSS_Released && s->state != kPSS_Idle)
    Place(m_transform);
  return s->state;
}

int32_t ParticleEventPlayback::UpdateWithTransform(float, const Transform& transform) {
  ParticleSystemInstance* s = System();
  if (!s) return kPSS_Released;
  // An idle system is not moved; the transform is kept for Start, which places the system from it
  // and looks up the joint then.
  if (s->state == kPSS_Released || s->state == kPSS_Idle) m_transform = transform;
  else Place(transform);
  return s->state;
}

void ParticleEventPlayback::SetTarget(const EntityRef& target, vec3 offset) {
  m_target = target;
  m_targetOffset = offset;
  if (ParticleSystemInstance* s = System()) s->SetTarget(target, offset);
}

void ParticleEventPlayback::SetEventVector(vec3 v) {
  if (ParticleSystemInstance* s = System()) s->sizeMultiplier = v;
}

void ParticleEventPlayback::SetSpline(const SplinePath* path) {
  ParticleSystemInstance* s = System();
  if (s && s->emitterKind == kEMITTER_Spline) s->SetSpline(path);
}

void ParticleEventPlayback::SetColor(vec4 colour) {
  if (ParticleSystemInstance* s = System()) s->colour = colour;
}

void ParticleEventPlayback::SetAlpha(float alpha) {
  if (ParticleSystemInstance* s = System()) s->alpha = alpha;
}

void ParticleEventPlayback::SetDistanceCull(float nearDistance, float farDistance) {
  if (ParticleSystemInstance* s = System()) s->OverrideDistanceCull(nearDistance, farDistance);
}

void ParticleEventPlayback::SetSortBias(float bias) {
  if (ParticleSystemInstance* s = System()) s->sortBias = bias;
}

void ChainParticlePlaybacksForSorting(ParticleEventPlayback* const* playbacks, uint32_t count) {
  ParticleManager* manager = ParticleManager::Get();
  if (!manager) return;
  const ParticleEventPlayback* previous = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const ParticleEventPlayback* p = playbacks[i];
    // Skipping leaves previous alone, so the chain closes over gaps: for A, null, C the one link
    // made is A to C.
    if (!p || !p->IsActive()) continue;
    if (previous) manager->LinkForSorting(previous->Handle(), p->Handle());
    previous = p;
  }
}
