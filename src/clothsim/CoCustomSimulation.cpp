/*
 * Builds the chains, rings, hair and cloth simulated on an entity's skeleton from a list of
 * set-ups, and can change to another data resource while running. Attaching takes a hold on the
 * resource, clones its set-ups, builds chains from them and activates the simulation. A later
 * change waits in m_pendingData until the next tick, which swaps the data before the base class
 * steps the chains. The component owns its set-ups, and m_holding records the single hold it must
 * give back. Pins that tie a chain to another entity's joint are refreshed each tick after any
 * swap.
 */
#include "clothsim/CoCustomSimulation.h"

#include <cmath>

#include "anim/CoSkeleton.h"
#include "anim/JointTransform.h"
#include "anim/Rig.h"
#include "anim/Skeleton.h"
#include "anim/SkeletonPose.h"
#include "clothsim/SimulationData.h"
#include "clothsim/Verlet.h"
#include "core/Log.h"
#include "reflect/ReflectRegistration.h"
#include "resources/Rs_InstanceMgr.h"
#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptCatalogue.h"
#include "world/CoTransform.h"
#include "world/Entity.h"

RTTI_DEFINE_CLASS(CoCustomSimulation, CoSimulation, kMem_Entity)

void CoCustomSimulation::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoCustomSimulation, m_customRagdollCollision, "RagdollCollision")
      ->SetDefault(Any(true));
  // Uses accessors instead of a member offset because setting the list must also delete the
  // set-ups it drops.
  AddAttribute(list,
               new (kMem_Attribute) AccessorAttribute<Array<Setup*>, CoCustomSimulation>(
                   "Setups", &CoCustomSimulation::GetSetupList, &CoCustomSimulation::SetSetupList));
  AddAttribute(list,
               new (kMem_Attribute) ReferenceAttribute<Array<Name>>(
                   "RagdollExcluded", REFLECT_OFFSET(CoCustomSimulation, m_ragdollExcludedNames)));
  REFLECT_MEMBER(list, CoCustomSimulation, m_simData, "SimData");
}

namespace {

constexpr int32_t kForcedSteps = 20;
constexpr int32_t kSettleFrames = 2;

// Takes the list's objects, deleting the ones `held` had that it lacks; a
// pointer listed twice is kept once.
template <class List>
void TakeSetups(List& held, const Array<CoCustomSimulation::Setup*>& value) {
  // The old pointers are copied first and deleted last, since the new list may contain some of
  // them. Holding A and B and given B, B, null and C, the list ends as B and C, and A is deleted.
  Array<CoCustomSimulation::Setup*> old(kMem_Container);
  old.Append(held.Data(), held.Count());
  held.Clear();
  for (CoCustomSimulation::Setup* setup : value) {
    if (!setup) continue;
    bool twice = false;
    for (CoCustomSimulation::Setup* kept : held) twice = twice || kept == setup;
    if (!twice) held.Add(setup);
  }
  for (CoCustomSimulation::Setup* setup : old) {
    bool kept = false;
    for (CoCustomSimulation::Setup* now : held) kept = kept || now == setup;
    if (!kept) delete setup;
  }
}

bool FiniteValue(float v) { return std::isfinite(v); }
bool FiniteValue(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool FiniteValue(const vec4& v) { return FiniteValue(v.xyz()) && std::isfinite(v.w); }

// The kind's text for messages.
const char* SetupKindName(const CoCustomSimulation::Setup& s) {
  // Cloth is tested first because BuildSetup reads m_isCloth inside its hair branch: a cloth
  // set-up carries both flags and would otherwise be reported as hair.
  return s.m_isCloth ? "cloth" : s.m_isHair ? "hair" : s.m_isRing ? "ring" : "chain";
}

}  // namespace

CoCustomSimulation::~CoCustomSimulation() {
  DeleteSetups();
  for (ExternalSimConstraint& e : m_external) e.other.Release();
  // A hold is left here only if OnDetach has not already given it back.
  if (m_holding) ReleaseData(m_simData);
}

Array<CoCustomSimulation::Setup*> CoCustomSimulation::GetSetupList() const {
  // The array is a copy but its pointers are not: the set-ups still belong to this component.
  Array<Setup*> out(kMem_Container);
  out.Append(m_setups.Data(), m_setups.Count());
  return out;
}

void CoCustomSimulation::SetSetupList(const Array<Setup*>& setups) { TakeSetups(m_setups, setups); }

void CoCustomSimulation::DeleteSetups() {
  for (Setup* setup : m_setups) delete setup;
  m_setups.Clear();
}

// ---- Data ----

const SimulationData* CoCustomSimulation::ObtainData(const RsRef<SimulationData>& ref) const {
  if (ref.IsNull()) return nullptr;
  return ref.Get();
}

void CoCustomSimulation::HoldData(const RsRef<SimulationData>& ref) {
  Rs_InstanceMgr* manager = Rs_InstanceMgr::Get();
  if (!manager || ref.IsNull()) return;
  manager->Acquire(RsHandleIndex(ref.GetHandle()), RsRef<SimulationData>::Descriptor());
  // One flag stands for one hold, so the earlier hold must be released before another is taken.
  // Without a manager or a reference the flag stays as it was.
  m_holding = true;
}

void CoCustomSimulation::ReleaseData(const RsRef<SimulationData>& ref) {
  Rs_InstanceMgr* manager = Rs_InstanceMgr::Get();
  if (manager && !ref.IsNull() && m_holding)
    manager->Release(RsHandleIndex(ref.GetHandle()), RsRef<SimulationData>::Descriptor());
  // Clearing the flag makes a second release harmless, as when the destructor follows OnDetach.
  m_holding = false;
}

void CoCustomSimulation::ApplySimulationData(const SimulationData& data) {
  // Replaces the set-ups and ragdoll settings but not the chains; the caller has to run
  // BuildFromSetups afterwards.
  DeleteSetups();
  m_customRagdollCollision = data.ragdollCollision;
  m_ragdollExcludedNames = data.ragdollExcluded;
  m_animPriority = int32_t(data.animPriority);
  // Cloned because DeleteSetups deletes whatever m_setups holds, while the resource keeps its own
  // objects.
  for (const Setup* setup : data.setups)
    if (setup) m_setups.Add(setup->Clone());
}

void CoCustomSimulation::SetSimulationData(const RsRef<SimulationData>& data) {
  // Only a component that already has data can change it. Data that cannot be obtained leaves any
  // earlier request pending.
  if (m_simData.IsNull() || data.IsNull()) return;
  if (ObtainData(data)) m_pendingData = data;
}

// ---- Attach, tick ----

void CoCustomSimulation::OnAttach() {
  // The data must be applied before the build below. A component without data builds from the
  // set-ups given through its attributes.
  if (!m_simData.IsNull()) {
    HoldData(m_simData);
    if (const SimulationData* data = ObtainData(m_simData)) ApplySimulationData(*data);
  }
  BuildFromSetups();
  Initialise();
  Entity* entity = GetOwner();
  CoSkeleton* skeleton = entity ? SkeletonComponentOf(entity) : nullptr;
  auto* transform =
      entity ? static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform)) : nullptr;
  if (skeleton && transform && !IsInactive()) Activate(transform, skeleton);
}

void CoCustomSimulation::OnDetach() {
  ReleaseData(m_simData);
  CoSimulation::OnDetach();
}

void CoCustomSimulation::Tick(float dt) {
  // The switch comes first, so external constraints are matched against the new chains and not
  // ones about to be deleted.
  ApplyPendingSwitch();
  if (!m_external.IsEmpty()) UpdateExternalConstraints();
  CoSimulation::Tick(dt);
}

bool CoCustomSimulation::ApplyPendingSwitch() {
  // After a switch the pending reference equals the current one, so this test also stops the
  // switch from repeating every tick.
  if (m_pendingData.IsNull() || m_pendingData == m_simData) return false;
  return SwitchData();
}

// Rebuilds the chains from the pending data while keeping the motion of joints simulated both
// before and after. The order matters: the old hold is released while m_simData still names it,
// particle states are copied out before the chains are deleted, and they are written back only
// after the new chains are activated and initialised.
bool CoCustomSimulation::SwitchData() {
  const SimulationData* data = ObtainData(m_pendingData);
  if (!data) {
    // Data that can no longer be obtained drops the request, and the running chains stay
    // untouched.
    m_pendingData = RsRef<SimulationData>();
    return false;
  }
  ReleaseData(m_simData);
  HoldData(m_pendingData);
  m_simData = m_pendingData;
  ApplySimulationData(*data);

  // Kept so that the rebuild does not change the root pose the next step measures movement from.
  const vec3 savedPosition = m_prevPosition;
  const quat savedRotation = m_prevRotation;
  m_inactive = true;
  SetSimulationEnabled(false);

  // Carried over by joint, so a joint simulated before and after keeps its
  // place and velocity. Sized to the rig, not to a fixed joint count.
  Skeleton* skeleton = MasterSkeleton();
  // Joint numbers are 8-bit, so 256 entries cover every possible one when there is no rig to ask.
  const uint32_t joints = skeleton && skeleton->GetRig() ? skeleton->GetRig()->m_jointCount : 256u;
  Array<vec4> current(kMem_VerletSim), previous(kMem_VerletSim);
  Array<uint8_t> carried(kMem_VerletSim);
  current.Resize(joints);
  previous.Resize(joints);
  carried.Resize(joints);
  for (uint32_t j = 0; j < joints; ++j) {
    current[j] = previous[j] = {0, 0, 0, 0};
    carried[j] = 0;
  }
  for (Chain* chain : m_chains) {
    if (chain->sim) {
      const uint32_t n = chain->sim->ParticleCount();
      // Particles past the end of the joint list have no joint to be carried by. Where two chains
      // share a joint, the later chain's state is kept.
      for (uint32_t i = 0; i < n && i < chain->joints.Count(); ++i) {
        const uint8_t j = chain->joints[i];
        if (j >= joints) continue;
        current[j] = chain->sim->Positions()[i];
        previous[j] = chain->sim->PrevPositions()[i];
        carried[j] = 1;
      }
    }
    delete chain->sim;
    delete chain;
  }
  // Emptied before the build so that the new chains are numbered from 0 again.
  m_chains.Clear();
  m_skinChains.Clear();
  m_skinStates.Clear();
  m_jointList.Clear();
  m_highestPoseJoint = 0;

  BuildFromSetups();
  Entity* entity = GetOwner();
  Activate(entity ? static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform)) : nullptr,
           entity ? SkeletonComponentOf(entity) : nullptr);
  Initialise();
  m_prevPosition = savedPosition;
  m_prevRotation = savedRotation;

  for (Chain* chain : m_chains) {
    VerletSim& sim = *chain->sim;
    const uint32_t n = sim.ParticleCount();
    // A chain with more particles than joints cannot be carried over whole, even if all its joints
    // were found.
    bool whole = n <= chain->joints.Count();
    for (uint32_t i = 0; i < n && i < chain->joints.Count(); ++i) {
      const uint8_t j = chain->joints[i];
      if (j >= joints || !carried[j]) {
        whole = false;
        continue;
      }
      sim.Positions()[i] = {current[j].x, current[j].y, current[j].z, 0.0f};
      // Both positions are carried because Verlet velocity is their difference; setting just the
      // current one would give the particle a false speed.
      sim.PrevPositions()[i] = {previous[j].x, previous[j].y, previous[j].z, 0.0f};
    }
    // Catch-up steps settle particles that start at rest. A chain carried over
    // whole is already in motion: twenty steps in one frame would throw it
    // twenty frames ahead, the jump a switch must not show.
    sim.m_forcedSteps = whole ? 0 : kForcedSteps;
  }
  // Raises a lower count to the minimum but never shortens a longer settling already under way.
  if (m_settleFrames < kSettleFrames) m_settleFrames = kSettleFrames;
  return true;
}

// ---- Building ----

void CoCustomSimulation::BuildFromSetups() {
  // Set before the early return, so the flag holds even when there is no rig to build on.
  m_ragdollCollision = m_customRagdollCollision;
  Skeleton* skeleton = MasterSkeleton();
  if (!skeleton || !skeleton->GetRig()) return;
  const Rig& rig = *skeleton->GetRig();
  Array<uint8_t> excluded(kMem_VerletSim);
  for (const Name& name : m_ragdollExcludedNames) {
    const uint8_t j = rig.FindJoint(name);
    if (j != kNoJoint) excluded.Add(j);
  }
  // Holds the set-up number behind each chain. Starting with no chains, three set-ups of which the
  // second builds nothing give 0 and 2, so chain 1 leads back to set-up 2.
  m_chainSetups.Clear();
  for (uint32_t k = 0; k < m_setups.Count(); ++k) {
    if (!m_setups[k]) continue;
    const uint32_t before = m_chains.Count();
    BuildSetup(*m_setups[k], excluded);
    if (m_chains.Count() > before) m_chainSetups.Add(uint16_t(k));
  }
}

// Turns one set-up into one chain. Checks that refuse the whole set-up run before anything is
// added, so a refusal leaves no partial chain; after that, a bad entry in a constraint or collider
// list is reported and skipped by itself. The caller has already checked that there is a rig.
void CoCustomSimulation::BuildSetup(const Setup& s, const Array<uint8_t>& excluded) {
  const Rig& rig = *MasterSkeleton()->GetRig();
  const char* source =
      m_simData.IsNull() ? nullptr : RsRef<SimulationData>::GetShortName(m_simData.GetHandle());
  const char* owner = GetOwner() ? GetOwner()->GetName().CStr() : "?";
  // Messages name the data resource if there is one, otherwise the entity.
  const char* where = source ? source : owner;
  const char* kind = SetupKindName(s);
  const char* base = s.m_isHair ? s.m_hairRoot.CStr() : s.m_baseJoint.CStr();
  auto report = [&](const char* what, double value) {
    LOG_WARN(kLogCh_Sim, "simulation data '%s': %s set-up '%s': %s %g", where, kind, base, what,
             value);
  };

  const float scalars[] = {s.m_groundRadius,
                           s.m_particleMass,
                           s.m_minLength,
                           s.m_tautConstraint,
                           s.m_centerToRingHardness,
                           s.m_centerToRingMinLen,
                           s.m_centerToRingMaxLen,
                           s.m_ringPositionHardness,
                           s.m_hairStraight,
                           s.m_hairStiff,
                           s.m_windSpeedMult,
                           s.m_hairPoseWeight,
                           s.m_panelStiff,
                           s.m_particleRadius,
                           s.m_maxParticleSpeed,
                           s.m_damping,
                           s.m_motionFilter,
                           s.m_localGravity,
                           s.m_worldspace};
  // One non-finite value would spread from particle to particle through the constraints, so the
  // whole set-up is refused.
  for (float v : scalars)
    if (!FiniteValue(v)) return report("refused, a value is not finite:", double(v));
  // The sum is not finite whenever a component is not, so the message shows a telling value
  // whichever one failed.
  for (vec3 v : {s.m_rootDamping, s.m_rootRotationDamping, s.m_transDamping, s.m_rotationDamping,
                 s.m_gravity})
    if (!FiniteValue(v)) return report("refused, a vector is not finite:", double(v.x + v.y + v.z));
  // The loop step below subtracts these two to find the end particle. Hair finds its joints by
  // strand name and skips the test.
  if (!s.m_isHair && s.m_lastJoint < s.m_firstJoint)
    return report("refused, LastJoint below FirstJoint", double(s.m_lastJoint));

  int32_t index = -1;
  if (s.m_isHair) {
    index = AddHair(s.m_hairRoot, s.m_hairStrands.Data(), s.m_hairStrands.Count(), s.m_particleMass,
                    1.0f, s.m_hairStiff, s.m_hairStraight);
  } else {
    const float share = s.m_isRing || s.m_isLoop ? 0.5f : 0.2f;
    index = AddChain(s.m_baseJoint, int32_t(s.m_firstJoint), int32_t(s.m_lastJoint),
                     s.m_particleMass, s.m_minLength, share, s.m_tautConstraint);
  }
  if (index < 0) return;
  Chain& chain = *m_chains[uint32_t(index)];
  VerletSim& sim = *chain.sim;
  const int32_t count = int32_t(sim.ParticleCount());
  // The 64-bit parameter takes both signed and unsigned particle numbers without changing their
  // value.
  auto inRange = [&](int64_t p, const char* array) {
    if (p >= 0 && p < count) return true;
    report(array, double(p));
    return false;
  };

  if (s.m_isHair) {
    HairSim& hair = *chain.hair;
    // A negative pose weight or wind multiplier keeps what AddHair set up. Zero counts as given,
    // so a multiplier of 0 stops the sway.
    if (s.m_hairPoseWeight >= 0.0f) chain.weight = s.m_hairPoseWeight;
    if (s.m_windSpeedMult >= 0.0f) {
      hair.m_swayVector.x *= s.m_windSpeedMult;
      hair.m_swayVector.y *= s.m_windSpeedMult;
      hair.m_swayVector.z *= s.m_windSpeedMult;
      hair.m_swayVector.w = 0.0f;
    }
    const uint32_t strands = hair.StrandCount();
    const uint32_t* lengths = hair.StrandLengths();
    if (s.m_isCloth && s.m_panelStiff > 0.00001f && strands >= 2) {
      // Particle 0 is the root, so strands start at 1. Neighbouring strands are tied row by row up
      // to the shorter one, leaving out each strand's first particle: lengths 4 and 3 start at 1
      // and 5, giving the links 2-6 and 3-7.
      uint32_t start = 1;
      for (uint32_t k = 0; k + 1 < strands; ++k) {
        const uint32_t next = start + lengths[k];
        const uint32_t n = lengths[k] < lengths[k + 1] ? lengths[k] : lengths[k + 1];
        for (uint32_t i = 1; i < n; ++i) {
          const int32_t a = int32_t(start + i), b = int32_t(next + i);
          // The link's length is the distance at rest, so an undisturbed panel is not pulled out
          // of shape.
          const float rest =
              vec3::Distance(sim.RestPositions()[a].xyz(), sim.RestPositions()[b].xyz());
          sim.m_stickConstraints.Add({int16_t(a), int16_t(b), rest, s.m_panelStiff});
        }
        start = next;
      }
    }
    // One weight a non-root particle of the strand; a longer list is cut.
    auto strandPins = [&](const Array<Array<float>>& weights, bool posed) {
      // A list whose count differs from the number of strands is ignored as a whole.
      if (weights.Count() != strands) return;
      uint32_t first = 1;
      for (uint32_t k = 0; k < strands; ++k) {
        const Array<float>& list = weights[k];
        // Adding 1 on the left avoids lengths[k] - 1, which would wrap for a zero length, as the
        // lengths are unsigned.
        if (list.Count() + 1 > lengths[k])
          report(posed ? "HairPosedConstraints: a strand's list is longer than the strand less one:"
                       : "HairRestConstraints: a strand's list is longer than the strand less one:",
                 double(list.Count()));
        for (uint32_t i = 0; i < list.Count() && i + 1 < lengths[k]; ++i) {
          const float w = list[i];
          if (!FiniteValue(w) || !(w > 0.00001f)) continue;
          // Entry 0 belongs to the strand's second particle. After a first strand of length 4,
          // first is 5 and entry 0 of the next strand pins particle 6.
          const int32_t p = int32_t(first + i + 1);
          if (!posed) {
            sim.AddPin({0, 0, 0}, p, w);
          } else {
            // A posed pin follows the joint's own slot, and the two weights add up to 1: 0.25
            // leaves 0.75. The braces zero the fields not set here.
            VerletPin pin{};
            pin.weight = w;
            pin.invWeight = 1.0f - w;
            pin.particle = p;
            pin.frame = GetJointSlot(chain.joints[uint32_t(p)]);
            sim.m_pins.Add(pin);
          }
        }
        first += lengths[k];
      }
    };
    strandPins(s.m_hairRestConstraints, false);
    strandPins(s.m_hairPosedConstraints, true);
  } else if (s.m_isRing) {
    // Joint 0 is the ring's centre. Distances come from the bind pose, so the ring keeps its
    // modelled size whatever pose is playing.
    JointTransform centre;
    rig.GetBindModelTransform(centre, chain.joints[0]);
    const Transform given = JointTransform::ToTransform(centre);
    for (int32_t i = 1; i < count; ++i) {
      Transform at;
      rig.GetBindTransformUnder(chain.joints[uint32_t(i)], given, at, chain.joints[0]);
      const float d = vec3::Distance(at.position, given.position);
      sim.AddPin({0, 0, 0}, i, s.m_ringPositionHardness);
      // A joint 0.2 from the centre with factors 0.9 and 1.1 may move between 0.18 and 0.22 from
      // it.
      sim.m_rangeConstraints.Add({0, int16_t(i), d * s.m_centerToRingMinLen,
                                  d * s.m_centerToRingMaxLen, s.m_centerToRingHardness});
    }
  }

  // Common steps.
  if (s.m_isLoop && s.m_tautConstraint == 0.0f) {
    // Joints 2 to 7 put the loop's end at particle 5. A fixed end is pinned through AddPin;
    // otherwise the pin follows the slot of the chain's last joint at full weight.
    const int32_t e = int32_t(s.m_lastJoint - s.m_firstJoint);
    if (inRange(e, "loop end past the chain's particles:")) {
      if (s.m_isFixedEnd) {
        sim.AddPin({0, 0, 0}, e, 1.0f);
      } else {
        VerletPin pin{};
        pin.weight = 1.0f;
        pin.invWeight = 0.0f;
        pin.particle = e;
        pin.frame = GetJointSlot(chain.joints.Last());
        sim.m_pins.Add(pin);
      }
    }
  }
  // In the tested fields from here on, zero means not given and keeps the value the chain was
  // built with. Fields copied without a test take zero literally.
  if (s.m_steps != 0) sim.m_iterations = s.m_steps;
  chain.minSteps = s.m_minSteps;
  chain.poseRootJoint = s.m_poseRootJoint;
  chain.usePrecisePose = s.m_usePrecisePose;
  chain.positionOnlyPose = s.m_positionOnlyPose;
  chain.groundRadius = s.m_groundRadius;
  chain.localGravity = s.m_localGravity;
  sim.m_worldspace = s.m_worldspace;
  sim.m_gravity = s.m_gravity;
  // Real ground collision wins when both flags are set.
  if (s.m_groundCollision) chain.groundKind = 3;
  else if (s.m_fakeGroundCollision) chain.groundKind = 1;
  if (s.m_particleRadius != 0.0f) sim.m_particleRadius = s.m_particleRadius;
  // Stored squared: a limit of 5 is kept as 25.
  if (s.m_maxParticleSpeed > 0.0f)
    sim.m_maxParticleSpeedSq = s.m_maxParticleSpeed * s.m_maxParticleSpeed;
  if (s.m_damping > 0.0f) sim.m_damping = s.m_damping;
  if (s.m_motionFilter > 0.0f) sim.m_motionFilter = s.m_motionFilter;
  auto given = [](vec3 v) { return v.x != 0.0f || v.y != 0.0f || v.z != 0.0f; };
  // Root damping fills in the rotation damping too, so the separate rotation value must be applied
  // after it to take effect.
  if (given(s.m_rootDamping)) sim.m_rootDamping = sim.m_rootRotationDamping = s.m_rootDamping;
  if (given(s.m_rootRotationDamping)) sim.m_rootRotationDamping = s.m_rootRotationDamping;
  if (given(s.m_transDamping)) sim.m_transDamping = s.m_transDamping;
  if (given(s.m_rotationDamping)) sim.m_rotationDamping = s.m_rotationDamping;
  if (s.m_scaleChainLengths) sim.m_rescaleLengths = 1;

  // The component's exclusions apply to every chain, and the set-up's own are added to them. Names
  // the rig lacks are passed over without a message.
  chain.ragdollExcluded.Append(excluded.Data(), excluded.Count());
  for (const Name& name : s.m_ragdollExcluded) {
    const uint8_t j = rig.FindJoint(name);
    if (j != kNoJoint) chain.ragdollExcluded.Add(j);
  }
  for (const Name& name : s.m_ragdollIncluded) {
    const uint8_t j = rig.FindJoint(name);
    if (j != kNoJoint) chain.ragdollIncluded.Add(j);
  }

  for (uint32_t p : s.m_worldConstraints) {
    if (!inRange(int64_t(p), "WorldConstraints: particle outside the chain:")) continue;
    VerletWorldPin pin{};
    // World pins start without any pull. UpdateExternalConstraints gives the first of them a
    // position and weight once an external constraint uses the chain.
    pin.weight = 0.0f;
    pin.invWeight = 1.0f;
    pin.particle = int32_t(p);
    pin.frame = 0;
    sim.m_worldPins.Add(pin);
  }
  for (const SimRestPosConstraint& c : s.m_restPosConstraints) {
    if (!inRange(c.particle, "RestPosConstraints: particle outside the chain:")) continue;
    if (!FiniteValue(c.weight) || !FiniteValue(c.offset)) {
      report("RestPosConstraints: a value is not finite, particle", double(c.particle));
      continue;
    }
    sim.AddPin(c.offset, c.particle, c.weight);
  }
  for (const SimFixedConstraint& c : s.m_fixedConstraints) {
    if (!inRange(c.particle, "FixedConstraints: particle outside the chain:")) continue;
    if (!FiniteValue(c.weight) || !FiniteValue(c.offset)) {
      report("FixedConstraints: a value is not finite, particle", double(c.particle));
      continue;
    }
    AddPinByJoint(c.joint, index, c.particle, c.offset, c.weight);
  }
  for (const SimStickConstraint& c : s.m_stickConstraints) {
    if (!inRange(c.a, "StickConstraints: particle outside the chain:") ||
        !inRange(c.b, "StickConstraints: particle outside the chain:"))
      continue;
    if (!FiniteValue(c.rest) || !FiniteValue(c.stiffness)) {
      report("StickConstraints: a value is not finite, particle", double(c.a));
      continue;
    }
    sim.m_stickConstraints.Add({int16_t(c.a), int16_t(c.b), c.rest, c.stiffness});
  }
  for (const SimPlaneConstraint& c : s.m_planeConstraints) {
    if (!inRange(c.particle, "PlaneConstraints: particle outside the chain:")) continue;
    if (!FiniteValue(c.plane) || !FiniteValue(c.stiffness)) {
      report("PlaneConstraints: a value is not finite, particle", double(c.particle));
      continue;
    }
    AddPlaneConstraintByJoint(c.joint, index, c.particle, c.plane, c.stiffness);
  }
  for (const SimDistanceConstraint& c : s.m_distanceConstraints) {
    if (!inRange(c.particle, "DistanceConstraints: particle outside the chain:")) continue;
    if (!FiniteValue(c.offset) || !FiniteValue(c.maxDistance)) {
      report("DistanceConstraints: a value is not finite, particle", double(c.particle));
      continue;
    }
    sim.AddAnchor(c.offset, c.particle, c.maxDistance);
  }
  // -1 for the root frame, the joint's slot, or -2 for a joint the rig lacks.
  auto frameOf = [&](const Name& joint) -> int32_t {
    if (joint.IsEmpty()) return -1;
    const uint8_t j = rig.FindJoint(joint);
    return j == kNoJoint ? -2 : GetJointSlot(j);
  };
  for (const SimSphereCollider& c : s.m_sphereColliders) {
    const int32_t frame = frameOf(c.joint);
    // Drops -2 but lets -1 through: a collider without a joint name sits in the root frame, while
    // one naming a joint the rig lacks is left out.
    if (frame < -1) continue;
    if (!FiniteValue(c.sphere.centre) || !FiniteValue(c.sphere.radius)) {
      report("SphereColliders: a value is not finite, radius", double(c.sphere.radius));
      continue;
    }
    const Sphere& sp = c.sphere;
    sim.AddSphereCollider({sp.centre.x, sp.centre.y, sp.centre.z, sp.radius}, frame);
  }
  for (const SimCapsuleCollider& c : s.m_capsuleColliders) {
    const int32_t frame = frameOf(c.joint);
    if (frame < -1) continue;
    if (!FiniteValue(c.capsule.a) || !FiniteValue(c.capsule.b) || !FiniteValue(c.capsule.radius)) {
      report("CapsuleColliders: a value is not finite, radius", double(c.capsule.radius));
      continue;
    }
    sim.AddCapsuleCollider(c.capsule.a, c.capsule.b, c.capsule.radius, frame);
  }
  for (const SimPlaneCollider& c : s.m_planeColliders) {
    const int32_t frame = frameOf(c.joint);
    if (frame < -1) continue;
    if (!FiniteValue(c.plane.normal) || !FiniteValue(c.plane.d)) {
      report("PlaneColliders: a value is not finite, distance", double(c.plane.d));
      continue;
    }
    vec3 n = c.plane.normal;
    const float length = vec3::Length(n);
    // The normal is scaled to unit length unless it is too short to divide by. The distance is not
    // scaled, so (0, 2, 0) with 3 becomes (0, 1, 0) with 3.
    if (!(length - 0.00001f < 0.0f)) n = n * (1.0f / length);
    sim.AddPlaneCollider({n.x, n.y, n.z, c.plane.d}, frame);
  }
}

// ---- Clone ----

CoCustomSimulation* CoCustomSimulation::CloneForSkeleton(Skeleton* skeleton) {
  // The clone receives only set-ups whose joints are found on the other rig, and no chains. It is
  // not given m_simData, because OnAttach would then replace this filtered list with all the
  // set-ups of the data.
  auto* clone = new (kMem_Entity) CoCustomSimulation;
  clone->m_customRagdollCollision = m_customRagdollCollision;
  clone->m_ragdollExcludedNames = m_ragdollExcludedNames;
  // Where the data can be obtained, its ragdoll settings win over the component's own.
  if (const SimulationData* data = ObtainData(m_simData)) {
    clone->m_customRagdollCollision = data->ragdollCollision;
    clone->m_ragdollExcludedNames = data->ragdollExcluded;
  }
  const Rig* rig = skeleton ? skeleton->GetRig() : nullptr;
  if (!rig) return clone;
  // The lookups run on the other rig, the way the builder's will.
  auto numbered = [&](const char* base, int32_t number, uint8_t start) -> uint8_t {
    // For base "tail" and number 3 this tries tail3, then tail03, and last tailC. Numbers outside
    // 1 to 26 have no letter form.
    for (const char* format : {"%s%d", "%s%02d"}) {
      String name;
      name.Format(format, base, number);
      const uint8_t j = rig->FindJoint(Name(name.CStr()), start);
      if (j != kNoJoint) return j;
    }
    if (number >= 1 && number <= 26) {
      String name;
      name.Format("%s%c", base, char('A' + number - 1));
      return rig->FindJoint(Name(name.CStr()), start);
    }
    return kNoJoint;
  };
  for (const Setup* setup : m_setups) {
    if (!setup) continue;
    bool found = true;
    if (setup->m_isHair) {
      uint8_t from = 0;
      for (const Name& strand : setup->m_hairStrands) {
        const uint8_t j = numbered(strand.CStr(), 1, from);
        if (j == kNoJoint) {
          found = false;
          break;
        }
        // The next strand's search starts after this match, so strands sharing a name can find
        // different joints. A match on the rig's last joint starts again at 0.
        from = uint8_t(uint32_t(j) + 1 < rig->m_jointCount ? j + 1 : 0);
      }
    } else {
      // Only the first joint is looked up; later joints missing from the rig do not keep the
      // set-up out.
      found = numbered(setup->m_baseJoint.CStr(), int32_t(setup->m_firstJoint), 0) != kNoJoint;
    }
    if (found) clone->m_setups.Add(setup->Clone());
  }
  return clone;
}

// ---- External constraints ----

void CoCustomSimulation::AddExternalConstraint(vec3 offset, int32_t chain, Entity* other,
                                               const Name& joint) {
  if (!other || chain < 0 || uint32_t(chain) >= m_chains.Count()) return;
  VerletSim* sim = m_chains[uint32_t(chain)]->sim;
  // The chain needs a world pin to move, which it gets from its set-up's WorldConstraints. Nothing
  // is stored until all the checks have passed.
  if (!sim || sim->m_worldPins.IsEmpty()) return;
  CoSkeleton* component = SkeletonComponentOf(other);
  Skeleton* skeleton = component ? component->GetMasterSkeleton() : nullptr;
  if (!skeleton || !skeleton->GetRig()) return;
  const uint8_t j = skeleton->GetRig()->FindJoint(joint);
  if (j == kNoJoint) return;
  ExternalSimConstraint& e = *m_external.AddDefault();
  e.other.Set(other);
  e.joint = j;
  e.chain = uint16_t(chain);
  e.offset = offset;
  // Run at once so the pin has its place before the next tick.
  UpdateExternalConstraints();
}

void CoCustomSimulation::UpdateExternalConstraints() {
  Entity* self = GetOwner();
  const auto* own =
      self ? static_cast<const CoTransform*>(self->GetKnownComponent(kKC_Transform)) : nullptr;
  // An entity without a transform counts as standing at the origin, unturned.
  const Transform here = own ? own->GetWorldTransform() : Transform{{0, 0, 0}, {0, 0, 0, 1}};
  for (ExternalSimConstraint& e : m_external) {
    if (e.chain >= m_chains.Count() || !m_chains[e.chain]->sim) continue;
    VerletSim& sim = *m_chains[e.chain]->sim;
    if (sim.m_worldPins.IsEmpty()) continue;
    // Only the chain's first world pin is driven, so with two external constraints on one chain
    // the later entry decides.
    VerletWorldPin& w = sim.m_worldPins[0];
    Entity* other = e.other.Get();
    CoSkeleton* component = other ? SkeletonComponentOf(other) : nullptr;
    Skeleton* skeleton = component ? component->GetMasterSkeleton() : nullptr;
    float pinWeight = 1.0f;
    // When the other entity or its skeleton is gone, or its pose lacks the joint, the world pin
    // lets go and the particle's ordinary pins take over.
    if (!skeleton || e.joint >= skeleton->Pose().JointCount()) {
      w.weight = 0.0f;
      w.invWeight = 1.0f;
    } else {
      // The offset is added in the other skeleton's model space, so it turns with that entity but
      // not with the joint.
      const vec3 model = skeleton->Pose().GetModelTransform(e.joint).translation.xyz() + e.offset;
      const auto* t = static_cast<const CoTransform*>(other->GetKnownComponent(kKC_Transform));
      const Transform there = t ? t->GetWorldTransform() : Transform{{0, 0, 0}, {0, 0, 0, 1}};
      vec3 world;
      quat::Rotate(world, model, there.rotation);
      world = world + there.position;
      vec3 local;
      // Brings the point into this entity's space. With neither entity turned, a joint at model x
      // 1 on an entity at x 10 lands at local x 3 for an owner at x 8.
      Transform::InverseTransformPoint(here, world, local);
      w.position = {local.x, local.y, local.z, 0.0f};
      w.weight = 1.0f;
      w.invWeight = 0.0f;
      pinWeight = 0.0f;
    }
    // Ordinary pins on the same particle are off while the external pin holds and at full weight
    // otherwise, so the two do not pull against each other.
    for (VerletPin& pin : sim.m_pins) {
      if (pin.particle != w.particle) continue;
      pin.weight = pinWeight;
      pin.invWeight = 1.0f - pinWeight;
    }
  }
}

// ---- Script ----

namespace {

// game.AddExternalSimConstraint(entity, chain, other, joint [, x [, y [, z]]]).
int AddExternalSimConstraint(lua_State* L) {
  const int n = lua_gettop(L);
  // A wrong argument count, or an argument 1 or 3 that is not an entity, ends the call without an
  // error and with no result for the script.
  if (n < 4 || n > 7) return 0;
  auto* self = static_cast<Entity*>(LuaGetRTTIObject(L, 1, Entity::StaticType()));
  auto* other = static_cast<Entity*>(LuaGetRTTIObject(L, 3, Entity::StaticType()));
  if (!self || !other) return 0;
  // The fraction is cut off, so 1.9 selects chain 1; AddExternalConstraint checks the range.
  const int chain = int(LuaGetFloat(L, 2));
  const Name joint(LuaGetString(L, 4));
  // Missing trailing arguments count as 0, so six arguments set x and y and leave z at 0.
  const vec3 offset = {n >= 5 ? LuaGetFloat(L, 5) : 0.0f, n >= 6 ? LuaGetFloat(L, 6) : 0.0f,
                       n >= 7 ? LuaGetFloat(L, 7) : 0.0f};
  auto* sim = self->GetComponent<CoCustomSimulation>();
  if (sim) sim->AddExternalConstraint(offset, chain, other, joint);
  return 0;
}

}  // namespace

bool RegisterCustomSimulationClasses() {
  static const RTTIClassEntry kClasses[] = {
      RTTI_CLASS_ENTRY_NAMED(CoCustomSimulation::Setup, "CoCustomSimulation::Setup"),
      RTTI_CLASS_ENTRY_NAMED(CoCustomSimulation::RingSetup, "CoCustomSimulation::RingSetup"),
      RTTI_CLASS_ENTRY_NAMED(CoCustomSimulation::HairSetup, "CoCustomSimulation::HairSetup"),
      RTTI_CLASS_ENTRY_NAMED(CoCustomSimulation::ClothSetup, "CoCustomSimulation::ClothSetup"),
      RTTI_CLASS_ENTRY(CoCustomSimulation)};
  return RegisterClasses("custom simulation classes", kClasses);
}

void BindCustomSimulationScriptFunctions() {
  // Static storage keeps the table alive after this function returns.
  static constexpr ScriptBinding kBindings[] = {
      {"game", "AddExternalSimConstraint", &AddExternalSimConstraint},
  };
  BindScriptFunctions("custom simulation functions", kBindings);
}
