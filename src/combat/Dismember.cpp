// Dismemberment and damage states: cutting a part off a body into a gib, the
// hit-time cut that first leaves a damaged piece hanging, cuts by joint name and
// at death, and the stages of damage the body shows as its health falls.
//
// Every peer cuts alike: the local gore option decides only what is drawn (the
// gib's and the cap's mesh Active flag, the hidden joint), never what exists.
#include <cmath>

#include "anim/CoSkeleton.h"
#include "anim/Skeleton.h"
#include "combat/CoDamageable.h"
#include "combat/CoProjectile.h"
#include "combat/DamageResponseStates.h"
#include "combat/FadeOut.h"
#include "core/math/Random.h"
#include "effects/CoEffect.h"
#include "gameplay/inventory/CoInventory.h"
#include "physics/PhysicalSurfaceMap.h"
#include "scene/CoRenderMesh.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

// The names are built on the first call and then shared. The index is not checked and must be 0
// for a gib, 1 for the joint effect's entity or 2 for the stump cap.
const Name& DismemberName(int which) {
  static const Name kNames[] = {Name("DismemberedPart"), Name("DismembermentEffect"),
                                Name("StumpCap")};
  return kNames[which];
}

CoTransform* TransformOf(Entity* e) {
  return e ? static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform)) : nullptr;
}

CoSkeleton* SkeletonOf(Entity* e) {
  return e ? static_cast<CoSkeleton*>(e->GetKnownComponent(kKC_Skeleton)) : nullptr;
}

// The joint of the master skeleton, kNoJoint when the name is not there.
uint8_t MasterJoint(CoSkeleton* skeleton, const Name& name) {
  Skeleton* master = skeleton ? skeleton->GetMasterSkeleton() : nullptr;
  return master && master->GetRig() ? master->GetRig()->FindJoint(name) : kNoJoint;
}

// Refreshes the transform before reading it, so a pose changed earlier in the same step is seen. A
// null transform gives the identity at the origin, which lets callers pass a failed lookup
// straight in.
Transform WorldOf(CoTransform* t) {
  if (!t) return Transform{vec3{0.f, 0.f, 0.f}, quat::kIdentity};
  t->UpdateWorldTransform();
  return t->GetWorldTransform();
}

// Marks the joint hidden in the pose (its subtree collapses when drawn).
void HideJoint(CoSkeleton* skeleton, const Name& name) {
  Skeleton* master = skeleton->GetMasterSkeleton();
  const Rig* rig = skeleton->GetRig();
  if (!master || !rig) return;
  const uint8_t joint = rig->FindJoint(name);
  SkeletonPose& pose = master->Pose();
  if (joint == kNoJoint || joint >= pose.HiddenMarks().Count()) return;
  // Counted only on the first mark, so hiding the same joint twice leaves the count equal to the
  // number of marked joints.
  if (!pose.HiddenMarks()[joint]) ++pose.m_hiddenCount;
  pose.HiddenMarks()[joint] = 1;
}

// Takes the items held on the cut joint out of the owner's inventory and moves them to the gib.
// With no gib, or when an item is flagged destroyWithJoint, the item's entity is destroyed
// instead.
void HandOverItems(Entity* owner, CoSkeleton* skeleton, const Name& joint, Entity* gib) {
  auto* inventory = owner->GetComponent<CoInventory>();
  if (!inventory) return;
  const Rig* rig = skeleton ? skeleton->GetRig() : nullptr;
  // Chooses which items leave. The cut joint's own name always matches; other joints match only
  // through the rig's ancestor test, so without a rig an item on any other joint stays in the
  // inventory.
  auto below = [&](const Name& held) {
    if (held == joint) return true;
    if (!rig) return false;
    const uint8_t h = rig->FindJoint(held), j = rig->FindJoint(joint);
    return h != kNoJoint && j != kNoJoint && rig->IsAncestorJoint(h, j);
  };
  // The gib's fade-out timer is copied to each item below. Dismember therefore has to add the
  // gib's CoDerez before it calls this function.
  CoDerez* clock = gib ? gib->GetComponent<CoDerez>() : nullptr;
  CoSkeleton* gibSkeleton = SkeletonOf(gib);
  Array<CoInventory::Item> taken(kMem_Temp1);
  inventory->TakeItems(below, taken);
  for (CoInventory::Item& item : taken) {
    Entity* e = item.entity.Get();
    if (!e) continue;
    if (!gib || item.destroyWithJoint) {
      e->Destroy();
      continue;
    }
    CoTransform* t = TransformOf(e);
    if (t) {
      const uint8_t at = MasterJoint(gibSkeleton, item.joint);
      if (at != kNoJoint) {
        // The world pose is read before the item is attached and turned into the joint's space, so
        // the item does not jump. With no rotation, an item at x = 3 and a joint at x = 2 give a
        // local x of 1.
        const Transform world = WorldOf(t);
        Transform jointWorld;
        gibSkeleton->GetMasterSkeleton()->GetJointWorldTransform(at, jointWorld);
        Transform local;
        Transform::InverseMultiply(jointWorld, local, world);
        gibSkeleton->GetMasterSkeleton()->AttachTransformToJoint(t, at, local);
      } else if (CoTransform* gt = TransformOf(gib)) {
        // The gib has no joint of that name, so the item hangs on the gib's own transform.
        t->SetParent(gt, nullptr);
      }
    }
    // An item that already has a fade-out keeps its own.
    if (clock && !e->GetComponent<CoDerez>()) e->AddComponent(new (kMem_Entity) CoDerez(*clock));
  }
}

}  // namespace

// Attaches a transform to the parent of the named joint, not to the joint itself, because a cut
// joint is hidden and its subtree collapses. Fails without a rig or transform, for an unknown
// joint, and for a root joint, which has no parent.
bool AttachToParentJoint(CoSkeleton* skeleton, CoTransform* transform, const Name& joint,
                         const Transform* local) {
  Skeleton* master = skeleton ? skeleton->GetMasterSkeleton() : nullptr;
  const Rig* rig = master ? master->GetRig() : nullptr;
  if (!rig || !transform) return false;
  const uint8_t j = rig->FindJoint(joint);
  if (j == kNoJoint || rig->m_parents[j] < 0) return false;
  const uint8_t parent = uint8_t(rig->m_parents[j]);
  Transform placed;
  // A given local pose is taken as already in the parent joint's space. With null, the transform
  // keeps its present world pose and the matching local pose is worked out here.
  if (local) {
    placed = *local;
  } else {
    Transform parentWorld;
    master->GetJointWorldTransform(parent, parentWorld);
    Transform::InverseMultiply(parentWorld, placed, WorldOf(transform));
  }
  return master->AttachTransformToJoint(transform, parent, placed);
}

const GibData* CoDamageable::ResolveGibData() const {
  if (m_gibData.IsNull()) return nullptr;
  return m_gibData.Get();
}

// Makes the cut itself, in one of two ways: a first cut hides and records the joint and builds a
// gib, while a cut at a joint with a hanging piece sets that piece loose. Null does not always
// mean refusal: a part with neither a prototype nor both a rigid body and a mesh set is still
// hidden and recorded, and still gets its effect and stump cap.
Entity* CoDamageable::Dismember(const DismembermentInfo& part, vec3 impulse, bool force) {
  Entity* owner = GetOwner();
  if (!owner) return nullptr;
  // A living body loses only parts marked for live dismemberment, unless the caller forces the
  // cut.
  if (!m_dead && !part.m_liveDismemberment && !force) return nullptr;
  // A part that names a rig is refused before anything has changed, and force does not override
  // this.
  if (!part.m_rig.IsNull()) return nullptr;

  auto* bodyPhysics = static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics));
  CoTransform* bodyTransform = TransformOf(owner);
  // The gore option matters only for flesh, and only when the physics component is also the body's
  // transform. All other bodies are drawn in full whatever the option says.
  const bool flesh = bodyPhysics && static_cast<CoTransform*>(bodyPhysics) == bodyTransform &&
                     bodyPhysics->m_physicalMaterial == kPMT_Flesh;
  const bool shown = !flesh || IsGoreEnabled();
  CoSkeleton* skeleton = SkeletonOf(owner);
  const Name& joint = part.m_joint;

  // Index of the piece still hanging at this joint, or -1 when there is none. It selects between
  // the two ways through the rest of the method.
  int32_t hanging = -1;
  for (uint32_t i = 0; i < m_dismemberedParts.Count(); ++i)
    if (m_dismemberedParts[i].joint == joint) hanging = int32_t(i);

  // Skipped for a hanging piece, whose joint was hidden and recorded when the piece was first cut.
  // Running the test below for it would find that record and refuse to set the piece loose.
  if (hanging < 0) {
    if (skeleton) {
      const Rig* rig =
          skeleton->GetMasterSkeleton() ? skeleton->GetMasterSkeleton()->GetRig() : nullptr;
      // Refuses a joint that was cut before, or that the rig's ancestor test ties to an earlier
      // cut. So the first hit can leave a piece hanging, the second frees it and a third returns
      // null. The test is skipped when the rig does not know the joint.
      if (rig && rig->FindJoint(joint) != kNoJoint)
        for (const Name& cut : m_dismemberedJoints) {
          if (rig->FindJoint(cut) == kNoJoint) continue;
          if (cut == joint || rig->IsAncestorJointByName(cut, joint)) return nullptr;
        }
      if (m_lowGoreDismemberment || shown) HideJoint(skeleton, joint);
    }
    // Recorded even when the joint stays visible, so later cuts are judged alike on peers with
    // different gore options.
    m_dismemberedJoints.Add(joint);
  }

  const vec3 bodyVelocity = bodyPhysics && static_cast<CoTransform*>(bodyPhysics) == bodyTransform
                                ? bodyPhysics->GetVelocity()
                                : vec3{0.f, 0.f, 0.f};

  // F is the frame of the cut and turns the kick; W is where the gib itself starts and turns the
  // spin. They differ by the part's offset.
  Entity* gib = nullptr;
  Transform F{vec3{0.f, 0.f, 0.f}, quat::kIdentity};
  Transform W = F;
  if (hanging >= 0) {
    gib = m_dismemberedParts[uint32_t(hanging)].entity.Get();
    if (gib) {
      CoTransform* t = TransformOf(gib);
      // F comes from the transform the piece hangs on, or from the piece itself if it has no
      // parent. Both poses must be read before the transform is destroyed. It has to go because
      // the physics body added further down is a transform too.
      F = WorldOf(t ? t->GetParent() : nullptr);
      if (t && !t->GetParent()) F = WorldOf(t);
      W = WorldOf(t);
      if (t) gib->DestroyComponent(t);
      m_dismemberedParts.RemoveAt(uint32_t(hanging));
    }
  } else if (part.m_prototype || (!part.m_rigidBody.IsNull() && !part.m_meshSet.IsNull())) {
    // Starts from the joint's world pose, or the body's when the joint is not found, and applies
    // the part's offset in that frame. An unrotated joint at (0, 1, 0) with an offset of (0, 0.5,
    // 0) puts the gib at (0, 1.5, 0).
    const uint8_t j = MasterJoint(skeleton, joint);
    if (j != kNoJoint) skeleton->GetMasterSkeleton()->GetJointWorldTransform(j, F);
    else F = WorldOf(bodyTransform);
    Transform offset;
    offset.position = part.m_posOffset;
    quat::FromEuler(Euler{part.m_rotOffset.x, part.m_rotOffset.y, part.m_rotOffset.z},
                    offset.rotation);
    Transform::Multiply(F, W, offset);
    if (part.m_prototype) {
      quat rotation = W.rotation;
      quat::Normalize(rotation);
      gib = Prototype::SpawnEntity(part.m_prototype, owner->GetDomain(), true, W.position, rotation,
                                   1.f);
    } else {
      gib = Entity::Create(DismemberName(0), owner->GetWorld(), owner->GetDomain());
      if (gib) {
        auto* mesh = new (kMem_Entity) CoRenderMesh;
        mesh->SetMeshSet(part.m_meshSet);
        gib->AddComponent(mesh);
      }
    }
    if (gib)
      if (auto* mesh = gib->GetComponent<CoRenderMesh>()) {
        // The gib takes over the body's material remapping so that both are drawn with the same
        // variant. With gore off the mesh is only made inactive; the entity still exists and
        // moves.
        if (auto* bodyMesh = owner->GetComponent<CoRenderMesh>())
          mesh->SetMaterialRemapSet(bodyMesh->GetMaterialRemapSet());
        mesh->SetActive(shown);
      }
  }

  if (gib) {
    gib->SetPersistent(false);
    if (!part.m_partEffect.IsNull())
      gib->AddComponent(new (kMem_Entity)
                            CoEffect(part.m_partEffect, kEB_DoNothingOnComplete, 1.f));
    // A ramming gib flies as a projectile that hurts the characters it strikes.
    if (!part.m_rigidBody.IsNull() && !gib->GetKnownComponent(kKC_Physics)) {
      CoPhysicsRigidBody* body;
      if (part.m_characterRammingDamage > 0.f) {
        auto* projectile = new (kMem_Entity) CoProjectile;
        projectile->m_characterRammingDamage = part.m_characterRammingDamage;
        projectile->m_destroyOnContact = false;
        projectile->m_ignoreAllies = true;
        projectile->m_stickOnImpact = false;
        projectile->SetShooter(owner);
        if (CoTeam* team = owner->GetComponent<CoTeam>())
          gib->AddComponent(new (kMem_Entity) CoTeam(team->GetTeam()));
        body = projectile;
      } else {
        body = new (kMem_Entity) CoPhysicsRigidBody();
      }
      body->SetRigidBody(part.m_rigidBody);
      body->SetCollisionLayer(uint32_t(part.m_collisionLayer));
      body->SetWorldRotationAndPosition(W.rotation, W.position);
      gib->AddComponent(body);
    }
    // Sets the launch for both new and released gibs: the body's own velocity, plus a fixed kick
    // in the cut's frame, plus a share of the hit's impulse.
    if (auto* p = static_cast<CoPhysics*>(gib->GetKnownComponent(kKC_Physics))) {
      if (part.m_mass > 0.f) p->SetMass(part.m_mass);
      p->SetWorldRotationAndPosition(W.rotation, W.position);
      float m = 1.f;
      if (CoPhysicsCharacter* character = GetPhysicsCharacter(owner)) m = character->GetMass();
      else if (auto* rigid = owner->GetComponent<CoPhysicsRigidBody>()) m = rigid->GetMass();
      // A character or rigid body with practically no mass is replaced by the gib's mass. An owner
      // with neither component keeps the default of 1.
      if ((GetPhysicsCharacter(owner) || owner->GetComponent<CoPhysicsRigidBody>()) && m < 0.00001f)
        m = p->GetMass();
      // Divisor that turns the impulse into speed. It is at least 1, so a light body does not
      // magnify the impulse, and 100 when the mass is still below 0.001. With mass 80, impulse 800
      // and fraction 0.5 the gib gains 800 * 0.5 / 80 = 5; a mass of 0.5 divides by 1.
      const float K = m - 0.001f < 0.f ? 100.f : (m > 1.f ? m : 1.f);
      vec3 kick;
      quat::Rotate(kick, part.m_dismembermentDirection * part.m_dismembermentMag, F.rotation);
      p->SetVelocity(bodyVelocity + kick + impulse * part.m_damageImpulseFraction / K);
      vec3 spin;
      quat::Rotate(spin, part.m_dismembermentAngularVelocity, W.rotation);
      p->SetAngularVelocity(spin);
    }
    // Matching by joint name lets a gib with a different rig start in the pose the body had at the
    // cut.
    if (CoSkeleton* gibSkeleton = SkeletonOf(gib))
      if (skeleton) CoSkeleton::CopyPoseByJointNames(*skeleton, *gibSkeleton);
    // The fade takes at most 2, and never longer than the shortest lifetime: a minimum of 0.5
    // gives 0.5, a minimum of 10 gives 2. A released piece gets a fresh timer here because
    // DismemberOnHit removed its first one.
    const float fade = part.m_lifetime.min < 2.f ? part.m_lifetime.min : 2.f;
    if (!gib->GetComponent<CoDerez>())
      gib->AddComponent(new (kMem_Entity) CoDerez(fade, part.m_lifetime));
  }

  // Plays at the wound whether or not a gib was made. Its entity is created in world 1, not in the
  // owner's world.
  if (!part.m_jointEffect.IsNull()) {
    SimWorld* second = SimulationManager::Instance().GetWorld(1);
    if (Entity* effect = Entity::Create(DismemberName(1), second, owner->GetDomain())) {
      auto* t = new (kMem_Entity) CoTransform;
      effect->AddComponent(t);
      quat orientation;
      quat::FromEuler(part.m_jointEffectOrientation, orientation);
      const uint8_t j = MasterJoint(skeleton, joint);
      if (j != kNoJoint) {
        // The effect's offset is given in the cut joint's frame but attached to the parent joint,
        // so it is combined with the joint's local pose first. An unrotated joint at (0, 1, 0) and
        // an effect at (0, 0.2, 0) give (0, 1.2, 0) in the parent's space.
        const JointTransform& J = skeleton->GetMasterSkeleton()->Pose().GetLocalTransform(j);
        const quat jr = J.rotation;
        Transform L;
        vec3 moved;
        quat::Rotate(moved, part.m_jointEffectPosition, jr);
        L.position = vec3{J.translation.x, J.translation.y, J.translation.z} + moved;
        quat::Multiply(L.rotation, orientation, jr);
        (void)AttachToParentJoint(skeleton, t, joint, &L);
      } else if (bodyTransform) {
        const Transform L{part.m_jointEffectPosition, orientation};
        t->SetParent(bodyTransform, &L);
      }
      effect->AddComponent(new (kMem_Entity)
                               CoEffect(part.m_jointEffect, kEB_DestroyOnComplete, 1.f));
    }
  }

  // The cap sits on the body with no offset and takes the owner as its skeleton master, so it
  // follows the body's pose. It is added to m_spawnedEntities, and the gore option decides only
  // whether its mesh is active.
  if (!part.m_stumpCapMeshSet.IsNull()) {
    if (Entity* cap = Entity::Create(DismemberName(2), owner->GetWorld(), owner->GetDomain())) {
      auto* t = new (kMem_Entity) CoTransform;
      cap->AddComponent(t);
      if (bodyTransform) {
        const Transform identity{vec3{0.f, 0.f, 0.f}, quat::kIdentity};
        t->SetParent(bodyTransform, &identity);
      }
      auto* capSkeleton = new (kMem_Entity) CoSkeleton;
      cap->AddComponent(capSkeleton);
      capSkeleton->SetSkeletonMaster(owner);
      auto* mesh = new (kMem_Entity) CoRenderMesh;
      mesh->SetMeshSet(part.m_stumpCapMeshSet);
      mesh->SetActive(shown);
      if (auto* bodyMesh = owner->GetComponent<CoRenderMesh>())
        mesh->SetMaterialRemapSet(bodyMesh->GetMaterialRemapSet());
      cap->AddComponent(mesh);
      m_spawnedEntities.Add(EntityRef(cap));
    }
  }

  if (skeleton) skeleton->AttachmentPoints().DisablePointsOnJoints(joint);
  // Comes last because the items need the finished gib, with its skeleton pose and its timer.
  HandOverItems(owner, skeleton, joint, gib);
  return gib;
}

// The first hit on a joint cuts the part and then hangs it back on the body with its damaged mesh;
// the next hit finds it in m_dismemberedParts and lets it fall. A part without a damaged mesh
// comes off at the first hit.
Entity* CoDamageable::DismemberOnHit(const DismembermentInfo& part, vec3 impulse) {
  for (const DismemberedPart& p : m_dismemberedParts)
    if (p.joint == part.m_joint) return Dismember(part, impulse, false);
  Entity* gib = Dismember(part, impulse, false);
  if (!gib || part.m_damagedMeshSet.IsNull()) return gib;
  Entity* owner = GetOwner();
  CoTransform* old = TransformOf(gib);
  // Saved first because the physics component removed next may be the gib's only transform.
  const Transform world = WorldOf(old);
  // Takes back what Dismember gave a flying gib. With physics left it would drop away, and with
  // the timer left it would fade while still attached.
  if (auto* physics = gib->GetKnownComponent(kKC_Physics)) gib->DestroyComponent(physics);
  if (auto* derez = gib->GetComponent<CoDerez>()) gib->DestroyComponent(derez);
  auto* t = new (kMem_Entity) CoTransform;
  gib->AddComponent(t);
  // Must be placed in the world before the attach below, which is given no local pose and so keeps
  // the one set here.
  t->SetWorldRotationAndPosition(world.rotation, world.position);
  if (CoSkeleton* skeleton = SkeletonOf(owner))
    (void)AttachToParentJoint(skeleton, t, part.m_joint, nullptr);
  if (auto* mesh = gib->GetComponent<CoRenderMesh>()) mesh->SetMeshSet(part.m_damagedMeshSet);
  m_dismemberedParts.Add(DismemberedPart{part.m_joint, EntityRef(gib)});
  return gib;
}

// Cuts without any hit impulse. Null can mean no gib data, no part for that joint, or a result of
// null from Dismember.
Entity* CoDamageable::DismemberJoint(const Name& joint, bool force) {
  const GibData* data = ResolveGibData();
  const DismembermentInfo* part = data ? data->FindPart(joint) : nullptr;
  return part ? Dismember(*part, vec3{0.f, 0.f, 0.f}, force) : nullptr;
}

// A count of -1 cuts every listed part without a random draw, 0 cuts none, and a positive count
// rolls for each part in list order until that many were chosen.
void CoDamageable::DismemberOnDeath(const BaseState& state, int32_t count, vec3 impulse) {
  if (count == 0) return;
  const DamageTypes type = state.Result().Info.Type;
  if (type == kDAMAGE_Fall || type == kDAMAGE_Drown) return;
  if (m_gibData.IsNull() || !m_gibData.IsLoaded()) return;
  const GibData* data = m_gibData.Get();
  if (!data) return;
  int32_t removed = 0;
  Random* random = GetRandom();
  for (const DismembermentInfo& part : data->m_dismembermentParts) {
    bool chosen = count == -1;
    if (!chosen) {
      // Scales a 32-bit draw to the range 0 to 1. A draw of 2147483648 gives 0.5, which picks a
      // part with probability 0.6 but not one with 0.5. One number is drawn for each part visited,
      // so list order and the early break decide how far the generator advances.
      const float u = float(double(random->NextUInt32()) * (1.0 / 4294967296.0));
      chosen = u < part.m_probability;
    }
    if (chosen) {
      Entity* gib = Dismember(part, impulse, false);
      // Counts choices, not gibs: a chosen part that Dismember refuses still uses up one of the
      // count, and listeners are then told of it with a null gib.
      ++removed;
      for (uint32_t i = 0; i < m_listeners.Count(); ++i)
        m_listeners[i]->OnDeathCut(part.m_joint, gib);
    }
    if (count != -1 && removed >= count) break;
  }
}

// ---- Damage states ----

void CoDamageable::UpdateDamageState() {
  const GibData* data = ResolveGibData();
  if (!data || data->m_damageStates.IsEmpty()) return;
  const float ratio = m_currentHealth / m_maxHealth;
  const uint32_t n = data->m_damageStates.Count();
  // The thresholds must be listed from high to low, as the first one below the health ratio ends
  // the search and the state before it is chosen. With 0.75, 0.5 and 0.25, a ratio of 1 gives -1
  // (no damage state), 0.6 gives 0, exactly 0.5 gives 1, and 0.1 finds none and keeps the last, 2.
  int32_t index = int32_t(n) - 1;
  for (uint32_t i = 0; i < n; ++i)
    if (data->m_damageStates[i].m_threshold < ratio) {
      index = int32_t(i) - 1;
      break;
    }
  SetDamageState(index);
}

// Moves the body to a damage state, where -1 is the undamaged one. The old state's looping effect
// is released before anything else, so it also ends when the new state has no effect of its own.
void CoDamageable::SetDamageState(int32_t index) {
  if (index == m_currentDamageState) return;
  if (!m_damageStateEffect.IsInvalid()) {
    EffectServices::Release(m_damageStateEffect, true);
    m_damageStateEffect = EffectHandle();
  }
  const GibData* data = ResolveGibData();
  if (!data || data->m_damageStates.IsEmpty()) return;
  Entity* owner = GetOwner();
  if (owner && index >= 0 && uint32_t(index) < data->m_damageStates.Count()) {
    const DamageState& state = data->m_damageStates[uint32_t(index)];
    if (!state.m_effect.IsNull()) {
      quat rotation;
      vec3 position;
      GetDamageStateEffectTransform(state, rotation, position);
      SimWorld* world = owner->GetWorld();
      m_damageStateEffect = EffectServices::Create(state.m_effect, position, 1.f, rotation,
                                                   world ? int32_t(world->GetNumber()) : 0, owner,
                                                   0xffffffffu, 1.f, true);
    }
    // A state without a mesh set or rigid body leaves the present one in place. The rigid body is
    // also left alone when it is already the right one.
    if (!state.m_meshSet.IsNull())
      if (auto* mesh = owner->GetComponent<CoRenderMesh>()) mesh->SetMeshSet(state.m_meshSet);
    if (!state.m_rigidBody.IsNull())
      if (auto* rigid = owner->GetComponent<CoPhysicsRigidBody>())
        if (!(rigid->GetRigidBodyRef() == state.m_rigidBody))
          rigid->SetRigidBody(state.m_rigidBody);
    // Parts come off only when the damage gets worse: going from 0 to 1 cuts the joints of state
    // 1, going back from 2 to 1 cuts nothing. A jump from 0 to 2 uses only the list of state 2.
    // The cuts are forced because the body may still be alive.
    if (index > m_currentDamageState) {
      // The list is the resource's; a cut may not change it, but copy the names first.
      Array<Name> joints(kMem_Temp1);
      for (const Name& n : state.m_jointsToDismember) joints.Add(n);
      for (const Name& n : joints) (void)DismemberJoint(n, true);
    }
  }
  m_currentDamageState = index;
  // Shifted by one so that the undamaged state, -1, becomes index 0.
  SetDamageTextureState(index + 1);
}

void CoDamageable::SetDamageTextureState(int32_t index) {
  if (index == m_damageTextureState) return;
  Entity* owner = GetOwner();
  auto* mesh = owner ? owner->GetComponent<CoRenderMesh>() : nullptr;
  const GibData* data = ResolveGibData();
  // Returns without storing the index, so a later call with the same value is not taken for a
  // repeat.
  if (!mesh || !data || data->m_damageStates.IsEmpty()) return;
  // The render mesh has no damage-texture blend yet: only the index is kept.
  m_damageTextureState = index;
}

// Gives the effect joint's world pose, or the owner's when the skeleton or joint is missing. With
// no owner either, the result is the identity at the origin.
void CoDamageable::GetDamageStateEffectTransform(const DamageState& state, quat& rotation,
                                                 vec3& position) const {
  rotation = quat::kIdentity;
  Entity* owner = GetOwner();
  CoSkeleton* skeleton = SkeletonOf(owner);
  const uint8_t j = MasterJoint(skeleton, state.m_effectJoint);
  if (j != kNoJoint) {
    Transform world;
    skeleton->GetMasterSkeleton()->GetJointWorldTransform(j, world);
    rotation = world.rotation;
    position = world.position;
    return;
  }
  const Transform world = WorldOf(TransformOf(owner));
  rotation = world.rotation;
  position = world.position;
}
