/*
 * Simulates an entity's dangling joints as Verlet chains and hair strands and offers the result
 * for skinning. AddChain and AddHair turn rig joints into chain records, pins, planes and ragdoll
 * shapes refer to joints by slot number, and Initialise then builds the matrix table those slots
 * index. Activate takes a private copy of the pose and puts a node on the blend stack, without
 * which Tick does nothing. In a frame, PrepareFrame gathers pose, transform and ground, Simulate
 * steps the chains, perhaps on a worker, and FinishSimulate closes the step. Chains and slots
 * therefore have to exist before Initialise.
 */
#include "clothsim/CoSimulation.h"

#include <cmath>
#include <cstring>
#include <string>

#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "anim/JointTransform.h"
#include "anim/Rig.h"
#include "anim/Skeleton.h"
#include "anim/SkeletonPose.h"
#include "clothsim/Verlet.h"
#include "core/StringHash.h"
#include "core/Log.h"
#include "core/String.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsHit.h"
#include "physics/PhysicsWorld.h"
#include "reflect/ReflectRegistration.h"
#include "script/ScriptArgs.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimWorld.h"

class CoSimulationAttributes {
 public:
  static void Declare(AttributeList& list) {
    REFLECT_MEMBER(list, CoSimulation, m_debug, "Debug")->SetDefault(Any(false));
  }
};

namespace {

// A script's handle on the building operations: sim:AddChain(base, first, last
// [, mass, minLength, parentShare, tautFraction]) and sim:AddHair(root,
// {strands}[, mass, lengthScale, stiff, straight]) answer the record index or
// -1; sim:Initialise() prepares the tables and, when the entity already has its
// skeleton and transform, activates. Bad arguments do nothing and leave one
// "Lua" line.
CoSimulation* SimulationAt(const ScriptArgs& a) {
  // The methods are called with a colon, so the simulation itself is argument 1 and the script's
  // own arguments start at 2.
  return static_cast<CoSimulation*>(a.ObjectAt(1, CoSimulation::StaticType(), "the simulation"));
}

bool NameAt(const ScriptArgs& a, int index, Name* out) {
  // The exact type is tested because Lua's lua_isstring also accepts numbers, and lua_tostring
  // would turn such a number into a string in place.
  if (lua_type(a.L, index) != LUA_TSTRING) return a.Fail("a joint name is not a string");
  *out = Name(lua_tostring(a.L, index));
  return true;
}

int ScriptAddChain(lua_State* L) {
  const ScriptArgs a(L, "CoSimulation:AddChain");
  // The count includes the simulation: four is that plus base, first and last, and eight adds the
  // four optional numbers.
  CoSimulation* sim = a.CountIn(4, 8) ? SimulationAt(a) : nullptr;
  Name base;
  int first = 0, last = 0;
  float mass, minLength, share, taut;
  // The tests short-circuit, so the first bad argument ends the call and later ones are not looked
  // at. That is how one bad call leaves a single line.
  if (!sim || !NameAt(a, 2, &base) || !a.IntAt(3, &first) || !a.IntAt(4, &last) ||
      !a.FloatOr(5, 0.25f, &mass) || !a.FloatOr(6, 0.9f, &minLength) ||
      !a.FloatOr(7, 0.5f, &share) || !a.FloatOr(8, 0.0f, &taut))
    return 0;
  lua_pushnumber(L, sim->AddChain(base, first, last, mass, minLength, share, taut));
  return 1;
}

int ScriptAddHair(lua_State* L) {
  const ScriptArgs a(L, "CoSimulation:AddHair");
  CoSimulation* sim = a.CountIn(3, 7) ? SimulationAt(a) : nullptr;
  Name root;
  float mass, lengthScale, stiff, straight;
  if (!sim || !NameAt(a, 2, &root) || !a.FloatOr(4, 0.1f, &mass) ||
      !a.FloatOr(5, 1.0f, &lengthScale) || !a.FloatOr(6, 0.2f, &stiff) ||
      !a.FloatOr(7, 0.8f, &straight))
    return 0;
  if (!lua_istable(L, 3)) return a.Fail("the strands are not a table"), 0;
  InlineArray<Name, 8> strands{kMem_VerletSim};
  // Reads entries 1, 2, 3 and so on up to the first nil, without metamethods. An empty table gives
  // no strands, and AddHair then answers -1.
  for (int i = 1;; ++i) {
    lua_rawgeti(L, 3, i);
    const bool text = lua_type(L, -1) == LUA_TSTRING;
    // The Name is made while the string is still on the Lua stack, because the pointer from
    // lua_tostring is not guaranteed to last once the value is popped.
    if (text) strands.Add(Name(lua_tostring(L, -1)));
    const bool end = lua_isnil(L, -1);
    // Popped before either exit from the loop, so the stack stays level however many strands there
    // are.
    lua_pop(L, 1);
    if (end) break;
    if (!text) return a.Fail("a strand name is not a string"), 0;
  }
  lua_pushnumber(
      L, sim->AddHair(root, strands.Data(), strands.Count(), mass, lengthScale, stiff, straight));
  return 1;
}

int ScriptInitialise(lua_State* L) {
  const ScriptArgs a(L, "CoSimulation:Initialise");
  CoSimulation* sim = a.CountIn(1, 1) ? SimulationAt(a) : nullptr;
  if (!sim) return 0;
  sim->Initialise();
  Entity* entity = sim->GetOwner();
  CoSkeleton* skeleton = entity ? SkeletonComponentOf(entity) : nullptr;
  auto* transform =
      entity ? static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform)) : nullptr;
  // If the skeleton or the transform is not there yet, nothing is lost: OnComponentAdded activates
  // when it arrives.
  if (skeleton && transform && !sim->IsInactive()) sim->Activate(transform, skeleton);
  lua_pushboolean(L, !sim->IsInactive());
  return 1;
}

void AddSimulationMethods(Array<ScriptMethod>& methods) {
  methods.Add({"AddChain", &ScriptAddChain});
  methods.Add({"AddHair", &ScriptAddHair});
  methods.Add({"Initialise", &ScriptInitialise});
}

}  // namespace

RTTI_DEFINE_CLASS_WITH_METHODS(CoSimulation, Component, kMem_Entity, &AddSimulationMethods)
void CoSimulation::DeclareAttributes(AttributeList& list) { CoSimulationAttributes::Declare(list); }

CoPhysicsCharacter* GetPhysicsCharacter(const Entity* entity);

namespace {

constexpr float kBlendTime = 0.1f;
// Initialise leaves a base joint with this value out of m_highestPoseJoint, where it would make
// the pose copy far too long.
constexpr uint8_t kUnsetJoint = 254;

// Rotation rows scaled, translation as the last row.
mat4 MatrixOf(const JointTransform& t) {
  mat4 m;
  mat4::FromQuat(t.rotation, m);
  for (int r = 0; r < 3; ++r) {
    // Row r is the image of axis r, so scaling the rows scales a point before it is rotated. With
    // the translation in the last row this gives the same result as PointIn.
    const vec3 row = m.Row3(r) * t.scale[r];
    m.SetRow(r, {row.x, row.y, row.z, 0.0f});
  }
  m.SetRow(3, {t.translation.x, t.translation.y, t.translation.z, 1.0f});
  return m;
}

vec3 PointIn(const JointTransform& t, vec3 p) {
  // Scale comes first, along the joint's own axes, then rotation, then translation. Another order
  // would give a different point as soon as the scale is uneven.
  vec3 scaled = {p.x * t.scale.x, p.y * t.scale.y, p.z * t.scale.z};
  vec3 out;
  quat::Rotate(out, scaled, t.rotation);
  return out + t.translation.xyz();
}

float SegmentDistance(vec3 p, vec3 a, vec3 b) {
  const vec3 ab = b - a;
  const float l2 = vec3::LengthSq(ab);
  // The projection onto the segment is clamped to its ends. For a segment from x = 0 to x = 2 and
  // a point at x = 3, t is 6 / 4 = 1.5, cut to 1, and the distance is 1. A segment of no length
  // uses t = 0 and avoids dividing by zero.
  float t = l2 > 0.0f ? vec3::Dot(p - a, ab) / l2 : 0.0f;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return vec3::Distance(p, a + ab * t);
}

bool Contains(const Array<uint8_t>& list, uint8_t joint) {
  for (uint8_t j : list)
    if (j == joint) return true;
  return false;
}

uint32_t SeedOf(const char* text) {
  // An FNV-1a hash, so the same text gives the same seed on every run. The cast to uint8_t keeps
  // characters above 127 from being sign-extended, null counts as empty text, and a result of 0
  // becomes 1.
  uint32_t h = 2166136261u;
  for (const char* c = text; c && *c; ++c) h = (h ^ uint8_t(*c)) * 16777619u;
  return h ? h : 1u;
}

}  // namespace

// --- blend node ----------------------------------------------------------

BlendNode_Simulation::~BlendNode_Simulation() { FreeAnimObject(m_factors); }

void BlendNode_Simulation::Bind(Skeleton* skeleton) {
  m_skeleton = skeleton;
  if (!skeleton || !m_owner) return;
  InlineArray<uint8_t, 64> joints{kMem_AnimRuntime};
  // Index 0 of a chain is the base joint it hangs from, which the simulation does not drive, so
  // the list starts at 1. The joints are gathered when the node is bound; a chain added later is
  // not in the list until the next Bind.
  for (const CoSimulation::Chain* chain : m_owner->Chains())
    for (uint32_t i = 1; i < chain->joints.Count(); ++i) joints.Add(chain->joints[i]);
  SetJoints(joints.Data(), joints.Count());
  // A second Bind without an Unbind would otherwise leak the old array. The new one starts at
  // zero, so no joint counts as blended in before the first Apply.
  FreeAnimObject(m_factors);
  m_factors = nullptr;
  if (m_jointCount) {
    m_factors = static_cast<float*>(AllocAnimObject(m_jointCount * sizeof(float)));
    if (m_factors) memset(m_factors, 0, m_jointCount * sizeof(float));
  }
}

void BlendNode_Simulation::Unbind() {
  FreeAnimObject(m_factors);
  m_factors = nullptr;
  BlendNode_Procedural::Unbind();
}

// Only notes the node's share for each of its joints; no joint is moved here. The null test covers
// a node with no joints as well as a failed allocation.
void BlendNode_Simulation::Apply(float* totals, Skeleton& skeleton) {
  if (!m_factors) return;
  const uint32_t level = skeleton.CurrentLevelJointCount();
  for (uint32_t i = 0; i < m_jointCount; ++i) {
    m_factors[i] = 0.0f;
    // Joints beyond the skeleton's current level get 0, not the value left from an earlier frame.
    if (m_joints[i] < level) m_factors[i] = BlendFactor(totals, i);
  }
}

// --- component -----------------------------------------------------------

CoSimulation::CoSimulation() { m_task.Set(this, &RunTask, &FinishTask); }

CoSimulation::~CoSimulation() {
  if (m_blendNode) {
    // The listener goes first, so that removing the node cannot call back into a component that is
    // being destroyed.
    m_blendNode->m_deleteListener = nullptr;
    m_blendNode->Forget();
    if (CoSkeleton* skeleton = GetOwner() ? SkeletonComponentOf(GetOwner()) : nullptr)
      if (BlendStack* stack = skeleton->GetMasterBlendStack()) stack->RemoveNode(m_blendNode);
    m_blendNode = nullptr;
  }
  for (Chain* chain : m_chains) {
    // The chain record does not free its simulation, so both are deleted here. In a hair chain,
    // hair points to the same object as sim and must not be deleted as well.
    delete chain->sim;
    delete chain;
  }
  delete m_pose;
}

// Looked up afresh at each call and null while there is no owner or no skeleton component, so a
// caller has to test it or rely on a test made before.
Skeleton* CoSimulation::MasterSkeleton() const {
  CoSkeleton* component = GetOwner() ? SkeletonComponentOf(GetOwner()) : nullptr;
  return component ? component->GetMasterSkeleton() : nullptr;
}

void CoSimulation::WarnOnce(const char* what) {
  // One flag serves all messages of the component: after the first, a different warning stays
  // silent too.
  if (m_warned) return;
  m_warned = true;
  LOG_WARN(kLogCh_Anim, "simulation of '%s': %s", GetOwner() ? GetOwner()->GetName().CStr() : "?",
           what);
}

// The record is in m_chains before it has been filled, so a builder that gives up afterwards must
// call DropLastChain.
CoSimulation::Chain* CoSimulation::NewChain() {
  Chain* chain = new (kMem_VerletSim) Chain;
  m_chains.Add(chain);
  return chain;
}

// Meant for the record NewChain has just added. Its sim may still be null, which delete accepts.
void CoSimulation::DropLastChain() {
  Chain* chain = m_chains.Last();
  m_chains.RemoveAt(m_chains.Count() - 1);
  delete chain->sim;
  delete chain;
}

// Room for the joint names rigs use; longer ones take the slow way.
constexpr size_t kMaxJointNameProbe = 128;

// The style is both input and output: 0 is undecided, 1 plain digits, 2 two digits, 3 a letter.
// For base "Hair" and number 1 the undecided search tries "Hair1", "Hair01" and "HairA" in turn,
// and the first hit fixes the style for the rest of the chain.
uint8_t CoSimulation::FindNumberedJoint(int32_t number, uint8_t startJoint, int32_t& style,
                                        const char* baseName) const {
  Skeleton* skeleton = MasterSkeleton();
  if (!skeleton || style < 0 || style > 3 || number < 0) return kNoJoint;
  const Rig& rig = *skeleton->GetRig();
  // Built in place and looked up by hash: chains probe many names that no joint
  // has, and interning each would fill the name table.
  char name[kMaxJointNameProbe];
  const size_t baseLength = strlen(baseName);
  auto lookUp = [&](const char* suffix, size_t suffixLength) -> uint8_t {
    // The name is hashed by length and needs no terminator, so exactly 128 characters still fit.
    // Longer ones are built in a std::string and hashed the same way.
    if (baseLength + suffixLength > sizeof(name)) {
      const std::string longName = std::string(baseName) + std::string(suffix, suffixLength);
      return rig.FindJointByHash(NameHash(longName.data(), longName.size()), startJoint);
    }
    memcpy(name, baseName, baseLength);
    memcpy(name + baseLength, suffix, suffixLength);
    return rig.FindJointByHash(NameHash(name, baseLength + suffixLength), startJoint);
  };
  auto find = [&](int32_t value, int32_t width) {
    char digits[12];
    size_t n = 0;
    // The digits come out last first and are turned round below. The width pads with zeros: 7 at
    // width 2 gives '7' then '0', which becomes "07", and 0 at width 1 still gives "0". Twelve
    // places hold the ten digits of the largest int32_t.
    for (int32_t v = value; v > 0 || n < size_t(width); v /= 10) digits[n++] = char('0' + v % 10);
    char suffix[12];
    for (size_t i = 0; i < n; ++i) suffix[i] = digits[n - 1 - i];
    return lookUp(suffix, n);
  };
  auto letter = [&]() -> uint8_t {
    // Number 1 is 'A' and 26 is 'Z'; outside that range there is no letter, and a lettered chain
    // ends.
    if (number < 1 || number > 26) return kNoJoint;
    const char suffix = char('A' + number - 1);
    return lookUp(&suffix, 1);
  };
  if (style == 3) return letter();
  // With the style settled, only that spelling is tried. From 10 on, styles 1 and 2 build the same
  // text.
  if (style == 1 || style == 2) return find(number, style == 1 && number <= 9 ? 1 : 2);
  uint8_t j = kNoJoint;
  if (number <= 9 && (j = find(number, 1)) != kNoJoint) {
    style = 1;
    return j;
  }
  if ((j = find(number, 2)) != kNoJoint) {
    style = 2;
    return j;
  }
  if ((j = letter()) != kNoJoint) style = 3;
  return j;
}

// Places each joint's bind transform under the joint before it in the list, not under its parent
// in the rig. The callers must have checked the skeleton and pass at least one joint, and
// strandStarts, if given, needs an entry for each joint.
void CoSimulation::ChainPositions(const Array<uint8_t>& joints, const Array<bool>* strandStarts,
                                  Array<vec3>& out) const {
  const Rig& rig = *MasterSkeleton()->GetRig();
  out.Clear();
  JointTransform root, previous;
  rig.GetBindModelTransform(root, joints[0]);
  previous = root;
  out.Add(root.translation.xyz());
  for (uint32_t i = 1; i < joints.Count(); ++i) {
    // A strand hangs from the root, not from the strand before it.
    const JointTransform& under = strandStarts && (*strandStarts)[i] ? root : previous;
    JointTransform t;
    JointTransform::Multiply(rig.m_bindPose[joints[i]], t, under);
    out.Add(t.translation.xyz());
    // Copied only after the multiply, since under may refer to previous.
    previous = t;
  }
}

int32_t CoSimulation::AddChain(const Name& baseJoint, int32_t first, int32_t last,
                               float particleMass, float minLength, float parentShare,
                               float tautFraction) {
  Skeleton* skeleton = MasterSkeleton();
  if (!skeleton || !skeleton->GetRig()) return -1;
  const Rig& rig = *skeleton->GetRig();
  Chain& chain = *NewChain();
  // Equal numbers ask for a pair and not for a numbered run: base "Tail" gives "Tail" and
  // "TailTip", and both must exist.
  if (first == last) {
    const uint8_t a = rig.FindJoint(baseJoint);
    String tip;
    tip.Format("%sTip", baseJoint.CStr());
    const uint8_t b = a != kNoJoint ? rig.FindJoint(Name(tip.CStr())) : kNoJoint;
    if (b != kNoJoint) {
      chain.joints.Add(a);
      chain.joints.Add(b);
    }
  } else {
    int32_t style = 0;
    uint8_t from = 0;
    for (int32_t n = first; n <= last; ++n) {
      const uint8_t j = FindNumberedJoint(n, from, style, baseJoint.CStr());
      // A missing number ends the chain there.
      if (j == kNoJoint) break;
      chain.joints.Add(j);
      // The next search starts just behind the joint found. In a rig of 60 joints, 10 leads to 11,
      // while 59, the last one, leads back to 0.
      from = uint8_t(j + 1 < int32_t(rig.m_jointCount) ? j + 1 : 0);
    }
  }
  // A chain needs at least one link. Exactly one joint found earns a warning, none at all passes
  // quietly, and in both cases the empty record is taken back.
  if (chain.joints.Count() < 2) {
    if (!chain.joints.IsEmpty())
      LOG_WARN(kLogCh_Anim, "simulation chain '%s' %d-%d: fewer than two joints found, no chain",
               baseJoint.CStr(), int(first), int(last));
    DropLastChain();
    return -1;
  }
  for (uint8_t j : chain.joints)
    if (j < chain.lowestJoint) chain.lowestJoint = j;
  chain.baseJoint = chain.joints[0];

  Array<vec3> positions{kMem_VerletSim};
  ChainPositions(chain.joints, nullptr, positions);
  JointTransform base;
  rig.GetBindModelTransform(base, chain.baseJoint);
  const uint32_t count = positions.Count();
  chain.sim = new (kMem_VerletSim)
      VerletSim({base.translation.xyz(), base.rotation}, count, positions.Data());
  chain.restLength = 0.0f;
  chain.rootRestPosition = positions[0];
  chain.sim->AddPin({0, 0, 0}, 0, 1.0f);
  chain.sim->m_particleMass = particleMass;
  Array<float> mins{kMem_VerletSim}, maxs{kMem_VerletSim};
  // There is one link fewer than joints. A link of 0.2 with a minLength of 0.9 may be between 0.18
  // and 0.2 long, so the rest length is also its maximum.
  for (uint32_t k = 0; k + 1 < count; ++k) {
    const float l = vec3::Distance(positions[k], positions[k + 1]);
    mins.Add(minLength * l);
    maxs.Add(l);
    chain.restLength += l;
  }
  // With no taut fraction the taut length is passed as 0 too, not as the rest length.
  chain.sim->AddChain(0, int32_t(count), mins.Data(), maxs.Data(), 1.0f, parentShare,
                      tautFraction > 0.0f ? chain.restLength : 0.0f, tautFraction);
  return int32_t(m_chains.Count()) - 1;
}

int32_t CoSimulation::AddHair(const Name& rootJoint, const Name* strandNames, uint32_t strandCount,
                              float particleMass, float lengthScale, float hairStiff,
                              float hairStraight) {
  Skeleton* skeleton = MasterSkeleton();
  if (!skeleton || !skeleton->GetRig()) return -1;
  const Rig& rig = *skeleton->GetRig();
  Chain& chain = *NewChain();
  uint8_t root = rig.FindJoint(rootJoint);
  // A root that is not found falls back to joint 0; AddChain, by contrast, gives up without its
  // joints.
  if (root == kNoJoint) root = 0;
  chain.joints.Add(root);
  Array<bool> starts{kMem_VerletSim};
  // The starts run in step with chain.joints, so the root needs an entry as well.
  starts.Add(false);
  Array<uint32_t> lengths{kMem_VerletSim};
  for (uint32_t s = 0; s < strandCount; ++s) {
    // Spelling style and search position begin anew for each strand, so strands in one group may
    // be numbered differently.
    int32_t style = 0;
    uint32_t m = 0;
    uint8_t from = 0;
    for (int32_t n = 1; n < 255; ++n) {
      const uint8_t j = FindNumberedJoint(n, from, style, strandNames[s].CStr());
      if (j == kNoJoint) break;
      chain.joints.Add(j);
      starts.Add(m == 0);
      // The root is not counted here, so whether the hair is active depends on its strand joints
      // alone.
      if (j < chain.lowestJoint) chain.lowestJoint = j;
      from = uint8_t(j + 1 < int32_t(rig.m_jointCount) ? j + 1 : 0);
      ++m;
    }
    // A strand without joints leaves no entry. Past the count test below, lengths thus holds at
    // least one strand, and the division for the mean cannot be by zero.
    if (m) lengths.Add(m);
  }
  if (chain.joints.Count() < 2) {
    DropLastChain();
    return -1;
  }
  chain.baseJoint = root;
  Array<vec3> positions{kMem_VerletSim};
  ChainPositions(chain.joints, &starts, positions);
  vec3 mean = {0, 0, 0};
  float longest = 0.0f;
  // Index 0 is the root, so the strands begin at 1. With strands of 3 and 2 joints, first goes 1,
  // 4, 6.
  uint32_t first = 1;
  for (uint32_t m : lengths) {
    mean += positions[first];
    // The gap from the root to the strand's first joint is part of its length. The longest strand,
    // times lengthScale, becomes the rest length that later sets the collider reach.
    float length = vec3::Distance(positions[0], positions[first]);
    for (uint32_t k = first; k + 1 < first + m; ++k)
      length += vec3::Distance(positions[k], positions[k + 1]);
    if (length > longest) longest = length;
    first += m;
  }
  chain.rootRestPosition = mean * (1.0f / float(lengths.Count()));
  chain.restLength = longest * lengthScale;
  JointTransform base;
  rig.GetBindModelTransform(base, root);
  auto* hair =
      new (kMem_VerletSim) HairSim(positions.Data(), positions.Count(), lengths.Data(),
                                   lengths.Count(), {base.translation.xyz(), base.rotation});
  hair->m_hairStiff = hairStiff;
  hair->m_hairStraight = hairStraight;
  hair->m_particleMass = particleMass;
  // Phases from the entity's name, never a shared generator.
  m_phaseSeed = SeedOf(GetOwner() ? GetOwner()->GetName().CStr() : "");
  // The count already includes this chain, so two hair groups on one entity get different seeds.
  hair->SetPhaseSeed(m_phaseSeed + m_chains.Count());
  chain.sim = hair;
  chain.hair = hair;
  return int32_t(m_chains.Count()) - 1;
}

// Slots count from 1, because entry 0 of the matrix table is the identity. The first joint asked
// for gets slot 1, and asking again returns the same slot. A new slot has no matrix until
// BuildJointTables runs.
int32_t CoSimulation::GetJointSlot(uint8_t joint) {
  for (uint32_t k = 0; k < m_jointList.Count(); ++k)
    if (m_jointList[k] == joint) return int32_t(k) + 1;
  m_jointList.Add(joint);
  if (joint > m_highestPoseJoint) m_highestPoseJoint = joint;
  return int32_t(m_jointList.Count());
}

// There are three kinds of answer: 0 for an empty name, meaning the identity frame, -1 for a joint
// that is not in the rig, and a slot from 1 up otherwise.
int32_t CoSimulation::FindJointSlot(const Name& joint) {
  if (joint.IsEmpty()) return 0;
  Skeleton* skeleton = MasterSkeleton();
  const uint8_t j =
      skeleton && skeleton->GetRig() ? skeleton->GetRig()->FindJoint(joint) : kNoJoint;
  return j == kNoJoint ? -1 : GetJointSlot(j);
}

void CoSimulation::AddPinByJoint(const Name& joint, int32_t chain, int32_t particle, vec3 offset,
                                 float weight) {
  // The sign is tested before the cast, since -1, the answer of a failed AddChain, would turn into
  // a huge unsigned index. A bad chain or joint leaves no pin.
  if (chain < 0 || uint32_t(chain) >= m_chains.Count()) return;
  const int32_t slot = FindJointSlot(joint);
  if (slot < 0) return;
  VerletPin pin{};
  pin.offset = {offset.x, offset.y, offset.z, 0.0f};
  pin.weight = weight;
  pin.invWeight = 1.0f - weight;
  pin.particle = particle;
  pin.frame = slot;
  m_chains[uint32_t(chain)]->sim->m_pins.Add(pin);
}

void CoSimulation::AddPlaneConstraintByJoint(const Name& joint, int32_t chain, int32_t particle,
                                             vec4 plane, float stiffness) {
  if (chain < 0 || uint32_t(chain) >= m_chains.Count()) return;
  const int32_t slot = FindJointSlot(joint);
  if (slot < 0) return;
  VerletPlaneConstraint c{};
  c.normal = plane.xyz();
  c.offset = plane.w;
  c.particle = particle;
  c.stiffness = stiffness;
  c.frame = slot;
  m_chains[uint32_t(chain)]->sim->m_planeConstraints.Add(c);
}

void CoSimulation::AddRagdollColliders(Chain& chain) {
  const Rig& rig = *MasterSkeleton()->GetRig();
  if (!rig.m_extension) return;
  struct Kept {
    uint8_t joint;
    bool capsule;
    vec3 p0, p1;  // the joint's frame
    vec3 m0, m1;  // bind-pose model space
    float radius;
  };
  Array<Kept> kept{kMem_VerletSim};
  const vec3 R = chain.rootRestPosition;
  for (const RigExtensionRecord& record : rig.m_extension->records) {
    if (record.words[0] >= rig.m_jointCount) continue;
    const uint8_t joint = uint8_t(record.words[0]);
    float f[7];
    // The seven words after the joint index are two end points and a radius, stored as float bits.
    // Copying the memory reads them without breaking the aliasing rules.
    memcpy(f, &record.words[1], sizeof(f));
    const vec3 p0 = {f[0], f[1], f[2]}, p1 = {f[3], f[4], f[5]};
    const float r = f[6];
    // Written as a negated test so that a NaN radius fails it as well; infinity is caught by the
    // second half.
    if (!(r > 0.0f) || !std::isfinite(r)) continue;
    // Inclusion beats exclusion, and an included shape also skips the distance tests below.
    const bool included = Contains(chain.ragdollIncluded, joint);
    if (!included && Contains(chain.ragdollExcluded, joint)) continue;
    JointTransform bind;
    rig.GetBindModelTransform(bind, joint);
    const vec3 P0 = PointIn(bind, p0), P1 = PointIn(bind, p1);
    // The comparison is on the squared length, so ends nearer than about 0.032 make a sphere.
    const bool capsule = vec3::LengthSq(p0 - p1) > 0.001f;
    Kept k{joint, capsule, p0, p1, P0, P1, r};
    if (!included) {
      // The farthest centre a shape can have and still touch the chain at full stretch. With
      // radius 0.1 and rest length 0.5 that is 0.6 from the root's rest position.
      const float reach = r + chain.restLength;
      const float a = vec3::Distance(R, P0), b = vec3::Distance(R, P1);
      // True when that end lies wholly above the chain's root, with even its lowest point higher
      // than R.
      const bool above0 = R.y < P0.y - r, above1 = R.y < P1.y - r;
      if (capsule) {
        // With a reach of 0.6 and ends at 0.4 and 0.9, only the near end matters, and the capsule
        // shrinks to a sphere there. If p1 is the near end it is moved into p0 and m0, the only
        // points a sphere uses.
        if (a < reach && reach < b && !above0) {
          k.capsule = false;
        } else if (b < reach && reach < a && !above1) {
          k.capsule = false;
          k.p0 = p1;
          k.m0 = P1;
        } else if (reach <= a || reach <= b || (above0 && above1)) {
          continue;
        }
      } else if (!(reach > a && !above0)) {
        continue;
      }
    }
    kept.Add(k);
  }
  // Spheres inside another kept shape add nothing; compared in model space.
  for (uint32_t i = 0; i < kept.Count(); ++i) {
    const Kept& s = kept[i];
    bool inside = false;
    if (!s.capsule) {
      for (uint32_t o = 0; o < kept.Count() && !inside; ++o) {
        if (o == i) continue;
        const Kept& other = kept[o];
        // A sphere of 0.15 whose centre is 0.1 away from one of 0.3 is inside it, as 0.1 + 0.15 is
        // no more than 0.3. Without the index test, two equal spheres would remove each other.
        const float d = other.capsule ? SegmentDistance(s.m0, other.m0, other.m1)
                                      : vec3::Distance(s.m0, other.m0);
        // Of two equal spheres the later one goes.
        if (other.radius >= d + s.radius && (other.capsule || other.radius > s.radius || o < i))
          inside = true;
      }
    }
    if (inside) continue;
    // Slots are asked for only now, so that discarded shapes do not lengthen the joint list. The
    // collider goes in with the joint's own frame; the model-space points served the tests alone.
    const int32_t frame = GetJointSlot(s.joint);
    if (s.capsule) chain.sim->AddCapsuleCollider(s.p0, s.p1, s.radius, frame);
    else chain.sim->AddSphereCollider({s.p0.x, s.p0.y, s.p0.z, s.radius}, frame);
  }
}

void CoSimulation::BuildJointTables() {
  Skeleton* skeleton = MasterSkeleton();
  m_lodJointCount = uint8_t(skeleton->CurrentLevelJointCount());
  // Comes before the tables, because the colliders may add joints to m_jointList and those need
  // matrices as well.
  if (m_ragdollCollision)
    for (Chain* chain : m_chains) AddRagdollColliders(*chain);
  const Rig& rig = *skeleton->GetRig();
  m_bindMatrices.Clear();
  for (uint8_t j : m_jointList) {
    JointTransform bind;
    rig.GetBindModelTransform(bind, j);
    m_bindMatrices.Add(MatrixOf(bind));
  }
  m_jointMatrices.Clear();
  // The identity takes slot 0, which shifts joint k of the list to entry k + 1.
  m_jointMatrices.Add(mat4::kIdentity);
  for (uint32_t k = 0; k < m_jointList.Count(); ++k) m_jointMatrices.Add(m_bindMatrices[k]);
  UpdateJointMatrices();
}

// Prefers the private pose, which does not change under a worker, and falls back on the live one
// before Activate has made it. A joint outside the current level or the pose gets its bind matrix.
void CoSimulation::UpdateJointMatrices() {
  Skeleton* skeleton = m_pose ? nullptr : MasterSkeleton();
  SkeletonPose* pose = m_pose ? m_pose : (skeleton ? &skeleton->Pose() : nullptr);
  if (!pose) return;
  for (uint32_t k = 0; k < m_jointList.Count() && k + 1 < m_jointMatrices.Count(); ++k) {
    const uint8_t j = m_jointList[k];
    if (j < m_lodJointCount && j < pose->JointCount())
      m_jointMatrices[k + 1] = MatrixOf(pose->GetModelTransform(j));
    else if (k < m_bindMatrices.Count()) m_jointMatrices[k + 1] = m_bindMatrices[k];
  }
}

void CoSimulation::Initialise() {
  Skeleton* skeleton = MasterSkeleton();
  if (m_chains.IsEmpty() || !skeleton || !skeleton->GetRig()) return;
  BuildJointTables();
  m_longestChain = 0.0f;
  m_highestChainJoint = 0;
  m_lowestChainJoint = 254;
  const Rig& rig = *skeleton->GetRig();
  SkeletonPose& master = skeleton->Pose();
  for (Chain* chain : m_chains) {
    VerletSim& sim = *chain->sim;
    // The simulations receive the address of the table here, and Simulate later rewrites its
    // entries in place. Joints that gain a slot after this point need another Initialise.
    sim.SetJointMatrices(m_jointMatrices.Data(), m_jointMatrices.Count());
    sim.Reset();
    chain->gravity = sim.m_gravity;
    // Kept apart because Simulate overwrites m_iterations with a count reduced for the level;
    // reading it back from there would shrink it frame by frame.
    chain->steps = int32_t(sim.m_iterations);
    JointTransform bind;
    rig.GetBindModelTransform(bind, chain->baseJoint);
    chain->baseBindPosition = bind.translation.xyz();
    chain->baseBindRotation = bind.rotation;
    sim.UpdateRoot(master, chain->baseJoint, false);
    // Placing the root for the first time is not movement, so what UpdateRoot may have recorded as
    // such is cleared.
    sim.m_rootMotionVector = {0, 0, 0};
    sim.m_carryOffset = {0, 0, 0, 0};
    if (chain->restLength > m_longestChain) m_longestChain = chain->restLength;
    if (chain->baseJoint > m_highestPoseJoint && chain->baseJoint != kUnsetJoint)
      m_highestPoseJoint = chain->baseJoint;
    for (uint8_t j : chain->joints)
      if (j > m_highestChainJoint) m_highestChainJoint = j;
    if (chain->lowestJoint < m_lowestChainJoint) m_lowestChainJoint = chain->lowestJoint;
  }
  m_inactive = false;
}

// Without an owner or a transform it answers the origin with no rotation.
void CoSimulation::CurrentTransform(vec3& position, quat& rotation) const {
  const Entity* entity = GetOwner();
  const auto* t =
      entity ? static_cast<const CoTransform*>(entity->GetKnownComponent(kKC_Transform)) : nullptr;
  const Transform w = t ? t->GetWorldTransform() : Transform{{0, 0, 0}, {0, 0, 0, 1}};
  position = w.position;
  rotation = w.rotation;
}

void CoSimulation::Activate(CoTransform* transform, CoSkeleton* skeleton) {
  if (transform) {
    const Transform w = transform->GetWorldTransform();
    m_prevPosition = w.position;
    m_prevRotation = w.rotation;
  }
  Skeleton* master = skeleton ? skeleton->GetMasterSkeleton() : MasterSkeleton();
  if (!m_pose && master && master->GetRig()) {
    // The private pose is made once and kept. It lets Simulate read joints while the live skeleton
    // goes on changing.
    m_pose = new (kMem_VerletSim) SkeletonPose(master->GetRig());
    *m_pose = master->Pose();
    PrepareFrame(*master, 0.0f);
  }
  SetSimulationEnabled(true);
  m_inactive = false;
  // Previous and current place are made equal, so the first step sees no displacement.
  CurrentTransform(m_prevPosition, m_prevRotation);
}

void CoSimulation::SetSimulationEnabled(bool enable) {
  Entity* entity = GetOwner();
  CoSkeleton* component = entity ? SkeletonComponentOf(entity) : nullptr;
  if (!component) return;
  BlendStack* stack = component->GetMasterBlendStack();
  // Enabling without chains falls through to the removal below. Enabling twice does nothing, as
  // the node is already there.
  if (enable && !m_chains.IsEmpty()) {
    if (m_blendNode || !stack) return;
    m_blendNode = new BlendNode_Simulation(this);
    if (!m_blendNode) return;
    m_blendNode->m_deleteListener = this;
    // A negative answer means the stack did not take the node, so it is still ours to delete.
    if (stack->AddNode(m_blendNode, m_animPriority, kBlendTime, kBlendTime) < 0) {
      delete m_blendNode;
      m_blendNode = nullptr;
    }
    return;
  }
  if (!m_blendNode) return;
  BlendNode_Simulation* node = m_blendNode;
  // The node is cut loose from the component before the stack removes it, so its deletion does not
  // come back here as a surprise.
  node->m_deleteListener = nullptr;
  node->Forget();
  m_blendNode = nullptr;
  if (stack) stack->RemoveNode(node);
}

bool CoSimulation::OnDelete(BlendNode* node) {
  // A node that is no longer the current one is ignored.
  if (node == m_blendNode) OnBlendNodeDeleted();
  return true;
}

void CoSimulation::OnComponentAdded(Component* component) {
  // The two components may come in either order. If the transform is first, there is no blend
  // stack and no node yet, so the test lets the skeleton's arrival activate again.
  if (m_blendNode || !component || !GetOwner()) return;
  const RTTIType* type = component->GetType();
  if (type->IsA(CachedTypeOf<CoSkeleton>())) {
    Activate(static_cast<CoTransform*>(GetOwner()->GetKnownComponent(kKC_Transform)),
             static_cast<CoSkeleton*>(component));
  } else if (type->IsA(CachedTypeOf<CoTransform>())) {
    Activate(static_cast<CoTransform*>(component), SkeletonComponentOf(GetOwner()));
  }
}

void CoSimulation::OnComponentRemoved(Component* component) {
  if (!m_blendNode || !component) return;
  const RTTIType* type = component->GetType();
  if (type->IsA(CachedTypeOf<CoSkeleton>()) || type->IsA(CachedTypeOf<CoTransform>())) {
    m_inactive = true;
    SetSimulationEnabled(false);
  }
}

void CoSimulation::OnDetach() {
  // The matrices go away here, so the simulations must also let go of the address they were given.
  m_bindMatrices.Clear();
  m_jointMatrices.Clear();
  m_jointList.Clear();
  m_highestPoseJoint = 0;
  for (Chain* chain : m_chains)
    if (chain->sim) chain->sim->SetJointMatrices(nullptr, 0);
}

bool CoSimulation::ChainActive(const Chain& chain) const {
  // The chain runs if its lowest joint is in the current level. A minSteps above 0 keeps it
  // running at any level.
  return chain.lowestJoint < m_lodJointCount || chain.minSteps > 0;
}

int32_t CoSimulation::IterationsFor(int32_t steps, int32_t minSteps, int32_t lodLevel) {
  const int32_t floor = minSteps > 1 ? minSteps : 1;
  // Each level costs two iterations: 8 steps at level 2 leave 4. At level 4 nothing would be left,
  // so the floor applies, which is 1, or minSteps if that is larger.
  const int32_t n = steps - 2 * lodLevel;
  return n > floor ? n : floor;
}

void CoSimulation::Tick(float dt) {
  Skeleton* skeleton = MasterSkeleton();
  if (m_inactive || !m_blendNode || m_chains.IsEmpty() || !skeleton || !skeleton->GetRig()) {
    if (m_settleFrames > 0) --m_settleFrames;
    return;
  }
  m_lodLevel = skeleton->m_currentLevel;
  m_lodJointCount = uint8_t(skeleton->CurrentLevelJointCount());
  bool any = false;
  for (const Chain* chain : m_chains) any = any || ChainActive(*chain);
  if (!any) {
    // With no active chain the place is still followed. Otherwise the first step after coming back
    // would take the whole way covered meanwhile as one jolt.
    CurrentTransform(m_position, m_rotation);
    m_prevPosition = m_position;
    m_prevRotation = m_rotation;
    return;
  }
  PrepareFrame(*skeleton, dt);
  SimWorld* world = GetOwner()->GetWorld();
  ThreadPool* pool = world ? world->GetPool() : nullptr;
  if (pool && pool->WorkerCount() > 0) {
    // The task calls Simulate and then FinishSimulate, the same pair as the direct path, so both
    // routes do the same work.
    world->GetBackgroundDispatcher().Add(&m_task);
  } else {
    Simulate();
    FinishSimulate();
  }
}

void CoSimulation::RunTask(CoSimulation* self, TaskInstance<CoSimulation>*) { self->Simulate(); }

void CoSimulation::FinishTask(CoSimulation* self, TaskDispatcher*, TaskInstance<CoSimulation>*) {
  self->FinishSimulate();
}

// Collects what Simulate will need from the world, so that the step itself reads only members. It
// has to run on the main thread and before the task is queued.
void CoSimulation::PrepareFrame(Skeleton& skeleton, float dt) {
  m_deltaTime = dt;
  CurrentTransform(m_position, m_rotation);
  m_needsGround = false;
  bool fake = false;
  for (const Chain* chain : m_chains) {
    if (chain->groundKind == 1 || chain->groundKind == 3) m_needsGround = true;
    // The ground is shared by the component: one chain of kind 1 makes the flat plane through the
    // entity's origin the ground for the chains of kind 3 as well.
    if (chain->groundKind == 1) fake = true;
  }
  m_groundFound = false;
  m_groundHeight = 0.0f;
  if (m_needsGround) {
    if (fake) {
      m_groundKnown = true;
      quat::Rotate(m_groundNormal, {0, 1, 0}, m_rotation);
    } else if (CoPhysicsCharacter* character = GetPhysicsCharacter(GetOwner())) {
      m_groundKnown = character->IsGrounded();
      m_groundNormal = *character->GetGroundNormal();
    } else {
      m_groundKnown = false;
    }
    // The ray runs here, on the main thread, while no body moves.
    m_groundFound = m_groundKnown;
    if (!m_groundKnown) {
      SimWorld* world = GetOwner() ? GetOwner()->GetWorld() : nullptr;
      physics::PhysicsWorld* physics = world ? world->GetPhysicsWorld() : nullptr;
      const vec3 start = m_position + vec3{0, 0.33f, 0};
      const vec3 end = m_position - vec3{0, m_longestChain + 0.66f, 0};
      physics::PhysicsHit hit;
      if (physics && physics->RayCast(kQUERY_Static, start, end, &hit, 1) > 0) {
        m_groundNormal = hit.normal;
        m_groundFound = true;
        // The ray starts 0.33 above the entity, and that part is taken off again. Ground 0.5 below
        // the origin is hit at 0.83 and gives a height of 0.5, positive downwards.
        m_groundHeight = vec3::Distance(start, hit.point) - 0.33f;
      }
    }
  }
  uint32_t h = 0;
  // Rescaling the lengths reads the chain's own joints from the pose, so the copy then has to
  // reach up to the highest of them.
  for (const Chain* chain : m_chains)
    if (chain->sim && chain->sim->m_rescaleLengths) h = m_highestChainJoint;
  uint32_t n = (m_highestPoseJoint > h ? m_highestPoseJoint : h) + 1u;
  if (m_pose) {
    if (n > skeleton.Pose().JointCount()) n = skeleton.Pose().JointCount();
    m_pose->CopyFrom(skeleton.Pose(), n);
  }
}

void CoSimulation::Simulate() {
  vec3 displacement = {0, 0, 0}, axisChange = {0, 0, 0};
  // While settle frames remain, displacement and axis change stay zero, so the chains do not feel
  // the entity's move.
  if (m_settleFrames <= 0) {
    quat::InverseRotate(displacement, m_position - m_prevPosition, m_rotation);
    quat::InverseRotate(axisChange, quat::GetZAxis(m_rotation) - quat::GetZAxis(m_prevRotation),
                        m_rotation);
  }
  if (m_needsGround && m_groundFound) {
    vec3 n;
    quat::InverseRotate(n, m_groundNormal, m_rotation);
    // With a radius of 0.05 and ground 0.5 below, the plane's last value is -0.45: the ground
    // raised by the radius. The normal was turned into the entity's frame, in which the chains
    // live.
    for (Chain* chain : m_chains)
      if (chain->groundKind == 1 || chain->groundKind == 3)
        chain->sim->SetGroundPlane({n.x, n.y, n.z, chain->groundRadius - m_groundHeight});
  }
  const Transform current{m_position, m_rotation}, previous{m_prevPosition, m_prevRotation};
  bool first = true;
  // The chains' relaxations run side by side, a step of each in turn: they
  // share nothing, and each alone is a chain of dependent steps.
  InlineArray<VerletSim*, 8> stepped{kMem_VerletSim};
  for (Chain* chain : m_chains) {
    if (!ChainActive(*chain)) continue;
    VerletSim& sim = *chain->sim;
    const int32_t iterations = IterationsFor(chain->steps, chain->minSteps, m_lodLevel);
    // A plane set in an earlier frame would otherwise stay in force after the ground has gone.
    if (sim.m_groundPlaneCount > 0 && !m_groundFound) sim.m_groundPlaneCount = 0;
    sim.FilterInertia(axisChange, displacement);
    sim.m_iterations = uint32_t(iterations);
    sim.SetEntityFrames(current, previous);
    sim.m_localGravity = chain->localGravity;
    // The matrices are common to the chains, so they are refreshed once, before the first active
    // one, and not at all if none is active.
    if (first) {
      UpdateJointMatrices();
      first = false;
    }
    if (chain->baseJoint != kNoJoint && chain->baseJoint < m_lodJointCount && m_pose)
      sim.UpdateRoot(*m_pose, chain->baseJoint, m_settleFrames > 0);
    if (sim.m_rescaleLengths && m_pose)
      sim.RescaleChainLengths(*m_pose, m_lodJointCount, chain->joints.Data());
    // Starts the step from the inputs set above, so it has to come after them.
    sim.BeginStep(m_deltaTime);
    stepped.Add(&sim);
    m_simulated = true;
  }
  for (bool more = true; more;) {
    more = false;
    // SolveStep stands on the left of the || so that it is called even when more is already true.
    // The loop ends with the first round in which no chain wants another step; a chain that is
    // done sooner is still called until then.
    for (VerletSim* sim : stepped) more = sim->SolveStep() || more;
  }
  for (VerletSim* sim : stepped) sim->FinishStep();
  // Moved on only now, since the displacement and the entity frames above needed the old place.
  m_prevPosition = m_position;
  m_prevRotation = m_rotation;
}

void CoSimulation::FinishSimulate() {
  // Counts down by one and stops at 0, so 3 goes to 2, 1 and 0.
  m_settleFrames = m_settleFrames >= 2 ? m_settleFrames - 1 : 0;
  for (Chain* chain : m_chains) {
    if (chain->sim && chain->sim->m_nonFiniteSeen) {
      // The flag is cleared so that the next failure can be noticed, though WarnOnce logs only the
      // component's first message.
      chain->sim->m_nonFiniteSeen = false;
      WarnOnce("a step went non-finite; the chain returned to rest");
    }
  }
}

const Array<SimulationChain>* CoSimulation::GetSkinningChains() {
  if (m_inactive || m_chains.IsEmpty()) return nullptr;
  // Both arrays reach their full size before the address of a state is taken below; growing them
  // in the same loop could move states already pointed to.
  if (m_skinChains.Count() != m_chains.Count()) {
    m_skinStates.Clear();
    m_skinChains.Clear();
    for (uint32_t i = 0; i < m_chains.Count(); ++i) {
      m_skinStates.AddDefault();
      m_skinChains.AddDefault();
    }
  }
  for (uint32_t i = 0; i < m_chains.Count(); ++i) {
    const Chain& chain = *m_chains[i];
    const VerletSim& sim = *chain.sim;
    SimulationChainState& state = m_skinStates[i];
    // These are fetched again at each call, so the caller should ask anew each frame and not hold
    // on to an old result.
    state.positions = sim.Positions();
    state.directions = sim.ParticleDirections();
    state.restDirections = sim.ResetDirections();
    const HairSim* hair = chain.hair;
    // A plain chain reports no strands and a null list of lengths, which marks it as one run of
    // joints.
    state.subChainCount = hair ? hair->StrandCount() : 0;
    state.linkCounts = hair ? hair->StrandLengths() : nullptr;
    SimulationChain& out = m_skinChains[i];
    out.state = &state;
    out.rootJoint = chain.baseJoint;
    if (out.joints.Count() != chain.joints.Count()) {
      out.joints.Clear();
      out.joints.Append(chain.joints.Data(), chain.joints.Count());
    }
    out.orientation = chain.usePrecisePose;
    out.translationOnly = chain.positionOnlyPose;
    out.rootIncluded = chain.poseRootJoint;
    out.weight = chain.weight;
  }
  return &m_skinChains;
}
