/*
 * Describes the gib structures to the reflection system and moves them between text and the
 * resource slots. ReadGib does the central work: it checks the class name, fills a new object
 * through the declared attributes, rejects values that break a rule and then prepares the parts.
 * Both the resource route (LoadGibFile, then ReadGibSlot) and the direct call ReadGibData end in
 * it, and a thread-local path gives the resource route a file name for its log lines.
 * RegisterGibDataType has to run before the resource system can use these readers and loaders.
 */
#include "combat/GibData.h"

#include <cmath>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "reflect/ObjectIO.h"
#include "reflect/RTTIPrototype.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"

REFLECT_DEFINE_STRUCT(DismembermentInfo, "struct DismembermentInfo")
REFLECT_DEFINE_STRUCT(DamageState, "struct DamageState")
REFLECT_DEFINE_STRUCT(GibData, "struct GibData")

void DismembermentInfo::DeclareAttributes(AttributeList& list) {
  using D = DismembermentInfo;
  static const char kDamagedMesh[] =
      "The visual mesh to swap in to make the 'gib' appear damaged, while still attached to the "
      "vehicle.";
  REFLECT_MEMBER(list, D, m_prototype, "Prototype")
      ->SetDescription(
          "Prototype to use for the newly spawned gib - will ignore rigid body and mesh "
          "attributes");
  REFLECT_MEMBER(list, D, m_collisionLayer, "CollisionLayer")
      ->SetDescription("The layer in which to put the newly spawned gib");
  REFLECT_MEMBER(list, D, m_rigidBody, "RigidBody")
      ->SetDescription("The rigid body to use for the newly spawned gib");
  REFLECT_MEMBER(list, D, m_rig, "Rig")
      ->SetDescription("The bindpose to use for ragdolling the gib");
  // The rig's older name: read from data, never written.
  Attribute* alias = REFLECT_MEMBER(list, D, m_rig, "Bindpose");
  alias->SetDescription("The bindpose to use for ragdolling the gib");
  // Clears just these two bits and leaves the other flags as REFLECT_MEMBER set them. Both names
  // address m_rig, so a persistent alias would write the same rig twice.
  alias->SetFlags(alias->GetFlags() & ~uint32_t(kAF_Persistent | kAF_Reserved02));
  REFLECT_MEMBER(list, D, m_meshSet, "MeshSet")
      ->SetDescription("The visual mesh to use for the newly spawned gib");
  REFLECT_MEMBER(list, D, m_damagedMeshSet, "DamagedMeshSet")->SetDescription(kDamagedMesh);
  REFLECT_MEMBER(list, D, m_stumpCapMeshSet, "StumpCapMeshSet")->SetDescription(kDamagedMesh);
  REFLECT_MEMBER(list, D, m_partEffect, "PartEffect")
      ->SetDescription("The effect to attach to the gib upon dismemberment.");
  REFLECT_MEMBER(list, D, m_jointEffect, "JointEffect")
      ->SetDescription("The effect to attach to the joint upon dismemberment.");
  REFLECT_MEMBER(list, D, m_jointEffectPosition, "JointEffectPosition")
      ->SetDescription("The orientation of the joint effect relative to the joint.");
  REFLECT_MEMBER(list, D, m_jointEffectOrientation, "JointEffectOrientation")
      ->SetDescription("The orientation of the joint effect relative to the joint.");
  REFLECT_MEMBER(list, D, m_dismembermentAngularVelocity, "DismembermentAngularVelocity")
      ->SetDescription("The angular velocity of the gib.");
  // Goes through the accessors instead of the member so that a direction read from data passes
  // through the setter and is stored normalised: (0, 2, 0) in the text becomes (0, 1, 0).
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<vec3, D>("DismembermentDirection",
                                                                     &D::GetDismembermentDirection,
                                                                     &D::SetDismembermentDirection))
      ->SetDescription("The direction in which to kick the gib upon dismemberment.");
  REFLECT_MEMBER(list, D, m_dismembermentMag, "DismembermentMag")
      ->SetDescription("The magnitude along the dismemberment direction.");
  REFLECT_MEMBER(list, D, m_damageImpulseFraction, "DamageImpulseFraction")
      ->SetDescription("The fraction of the damage impulse to apply to the gib.");
  REFLECT_MEMBER(list, D, m_mass, "Mass")->SetDescription("A user specifiable mass override.");
  REFLECT_MEMBER(list, D, m_joint, "Joint")->SetDescription("The joint to gib.");
  REFLECT_MEMBER(list, D, m_posOffset, "PosOffset")->SetDescription("Positional offset");
  REFLECT_MEMBER(list, D, m_rotOffset, "RotOffset")
      ->SetDescription("Rotational offset in euler angles");
  REFLECT_MEMBER(list, D, m_probability, "Probability")
      ->SetDescription("The probability of this joint gibbing during death.");
  // The minimum may equal the maximum but not exceed it; FindBrokenGib rejects the whole resource
  // otherwise.
  REFLECT_MEMBER(list, D, m_lifetime, "Lifetime")
      ->SetDescription("A range of possible gib lifetimes.");
  REFLECT_MEMBER(list, D, m_liveDismemberment, "LiveDismemberment")
      ->SetDescription("Weather this joint can be gibbed while the entity is still alive.");
  REFLECT_MEMBER(list, D, m_characterRammingDamage, "CharacterRammingDamage")
      ->SetDescription("Damage applied to struck characters.");
}

void DamageState::DeclareAttributes(AttributeList& list) {
  using S = DamageState;
  REFLECT_MEMBER(list, S, m_threshold, "Threshold")
      ->SetDescription("The percent of damage at which point this effect kicks in");
  REFLECT_MEMBER(list, S, m_effect, "Effect")
      ->SetDescription("The looping effect to play when in this damage state");
  REFLECT_MEMBER(list, S, m_meshSet, "MeshSet")
      ->SetDescription("The new visual mesh to use when in this damage state");
  REFLECT_MEMBER(list, S, m_rigidBody, "RigidBody")
      ->SetDescription("The new collision mesh to use when in this damage state");
  REFLECT_MEMBER(list, S, m_effectJoint, "EffectJoint")
      ->SetDescription("The joint at which to attach the Effect");
  REFLECT_MEMBER(list, S, m_effectOffset, "EffectOffset")
      ->SetDescription("The positional offset at which to attach the Effect");
  REFLECT_MEMBER(list, S, m_effectOrientation, "EffectOrientation")
      ->SetDescription("The rotational offset at which to attach the Effect");
  REFLECT_MEMBER(list, S, m_jointsToDismember, "JointsToDismember")
      ->SetDescription("A list of joints to dismember when going into this state");
}

void GibData::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, GibData, m_dismembermentParts, "DismembermentParts")
      ->SetDescription("The parts that can be cut off");
  REFLECT_MEMBER(list, GibData, m_damageStates, "DamageStates")
      ->SetDescription("Damage stages, from the least to the most damaged");
  // As an attribute the flag can also arrive from the text. Data that comes in with it set passes
  // through Prepare unchanged and keeps the bodies it was read with.
  REFLECT_MEMBER(list, GibData, m_cached, "Cached")
      ->SetDescription("Set once the parts have been prepared");
}

// ---- The part record ----

DismembermentInfo::DismembermentInfo(const DismembermentInfo& other) { *this = other; }

// Copies field by field because the prototype is a counted raw pointer. The copy constructor also
// ends up here, with m_prototype still null from its initialiser, so nothing is released in that
// case. A field added to the struct must be added here too, or copies will silently carry its
// default.
DismembermentInfo& DismembermentInfo::operator=(const DismembermentInfo& other) {
  if (this == &other) return *this;
  // The new reference is taken before the old one is dropped. When both records share one
  // prototype, the reverse order could bring its count to zero and destroy it before it is taken
  // again.
  if (other.m_prototype) other.m_prototype->AddRef();
  if (m_prototype) m_prototype->Release();
  m_prototype = other.m_prototype;
  m_collisionLayer = other.m_collisionLayer;
  m_rigidBody = other.m_rigidBody;
  m_rig = other.m_rig;
  m_meshSet = other.m_meshSet;
  m_damagedMeshSet = other.m_damagedMeshSet;
  m_stumpCapMeshSet = other.m_stumpCapMeshSet;
  m_partEffect = other.m_partEffect;
  m_jointEffect = other.m_jointEffect;
  m_jointEffectPosition = other.m_jointEffectPosition;
  m_jointEffectOrientation = other.m_jointEffectOrientation;
  m_dismembermentAngularVelocity = other.m_dismembermentAngularVelocity;
  m_dismembermentDirection = other.m_dismembermentDirection;
  m_dismembermentMag = other.m_dismembermentMag;
  m_damageImpulseFraction = other.m_damageImpulseFraction;
  m_mass = other.m_mass;
  m_joint = other.m_joint;
  m_posOffset = other.m_posOffset;
  m_rotOffset = other.m_rotOffset;
  m_probability = other.m_probability;
  m_lifetime = other.m_lifetime;
  m_characterRammingDamage = other.m_characterRammingDamage;
  m_liveDismemberment = other.m_liveDismemberment;
  return *this;
}

// Gives back the one reference this record holds; each copy took its own in the assignment
// operator.
DismembermentInfo::~DismembermentInfo() {
  if (m_prototype) m_prototype->Release();
}

void DismembermentInfo::SetDismembermentDirection(const vec3& direction) {
  // Works on a copy because the normalisation happens in place and the argument is const.
  vec3 v = direction;
  vec3::Normalize(v);
  m_dismembermentDirection = v;
}

// ---- The data ----

void GibData::Prepare() {
  // Runs once per object. The flag is set at the end even when no part is on the ghost layer, so
  // later calls return at once.
  if (m_cached) return;
  RsRef<PhysicsRigidBody> sphere;
  bool found = false;
  for (DismembermentInfo& part : m_dismembermentParts) {
    if (part.m_collisionLayer != kLAYER_Ghost) continue;
    // The sphere is named at the first ghost part, so data without such parts makes no reference
    // to that resource. Further ghost parts share the same reference.
    if (!found) {
      sphere.SetName(kUnitSphere);
      found = true;
    }
    // Replaces whatever body the data gave this part.
    part.m_rigidBody = sphere;
  }
  m_cached = true;
}

// A linear search in array order, so with two records for one joint the earlier one wins. The
// result points into the array and must not be kept across a reload, because ReadGibSlot reassigns
// the parts of an object already held.
const DismembermentInfo* GibData::FindPart(const Name& joint) const {
  for (const DismembermentInfo& part : m_dismembermentParts)
    if (part.m_joint == joint) return &part;
  return nullptr;
}

// ---- Reading ----

namespace {

// Carries the path from LoadGibFile to ReadGibSlot, whose signature has no room for it. It is
// borrowed, not copied, and is kept per thread so that loads on different threads do not mix up
// their names. Null means no file load is under way on this thread, and the log then says
// "GibData".
thread_local const char* t_gibSource = nullptr;

// Fails on NaN as well as on either infinity.
bool FiniteVec(const vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The first value that breaks a rule of the data, logged; false when all hold.
bool FindBrokenGib(const GibData& data, const char* source) {
  for (uint32_t i = 0; i < data.m_dismembermentParts.Count(); ++i) {
    const DismembermentInfo& p = data.m_dismembermentParts[i];
    // Pairs each vector with its attribute name so that one loop can test them all and the log can
    // say which one failed. The Euler angles are unpacked into a vec3 to fit the table. A new
    // vector attribute needs a row here to be checked.
    const struct {
      const char* name;
      vec3 value;
    } vectors[] = {{"JointEffectPosition", p.m_jointEffectPosition},
                   {"JointEffectOrientation",
                    {p.m_jointEffectOrientation.x, p.m_jointEffectOrientation.y,
                     p.m_jointEffectOrientation.z}},
                   {"DismembermentAngularVelocity", p.m_dismembermentAngularVelocity},
                   {"DismembermentDirection", p.m_dismembermentDirection},
                   {"PosOffset", p.m_posOffset},
                   {"RotOffset", p.m_rotOffset}};
    for (const auto& v : vectors)
      if (!FiniteVec(v.value)) {
        LOG_WARN(kLogCh_Game, "%s: part %u (%s): %s is not finite (%g %g %g)", source, i,
                 p.m_joint.CStr(), v.name, double(v.value.x), double(v.value.y), double(v.value.z));
        return true;
      }
    // Lifetime has two rows under one name, one for each end of the range.
    const struct {
      const char* name;
      float value;
    } numbers[] = {{"DismembermentMag", p.m_dismembermentMag},
                   {"DamageImpulseFraction", p.m_damageImpulseFraction},
                   {"Mass", p.m_mass},
                   {"Probability", p.m_probability},
                   {"Lifetime", p.m_lifetime.min},
                   {"Lifetime", p.m_lifetime.max},
                   {"CharacterRammingDamage", p.m_characterRammingDamage}};
    for (const auto& n : numbers)
      if (!std::isfinite(n.value)) {
        LOG_WARN(kLogCh_Game, "%s: part %u (%s): %s is not a finite number (%g)", source, i,
                 p.m_joint.CStr(), n.name, double(n.value));
        return true;
      }
    // The finite check has to come first: a comparison with NaN is false, so a NaN limit would
    // slip past this test. The default range of 4 to 5 passes, while 5 to 4 is rejected.
    if (p.m_lifetime.min > p.m_lifetime.max) {
      LOG_WARN(kLogCh_Game, "%s: part %u (%s): Lifetime minimum %g is above its maximum %g", source,
               i, p.m_joint.CStr(), double(p.m_lifetime.min), double(p.m_lifetime.max));
      return true;
    }
  }
  for (uint32_t i = 0; i < data.m_damageStates.Count(); ++i) {
    const DamageState& s = data.m_damageStates[i];
    const vec3 orientation{s.m_effectOrientation.x, s.m_effectOrientation.y,
                           s.m_effectOrientation.z};
    // The three values share one message, which prints the threshold; the state's index tells
    // where to look.
    if (!std::isfinite(s.m_threshold) || !FiniteVec(s.m_effectOffset) || !FiniteVec(orientation)) {
      LOG_WARN(kLogCh_Game, "%s: damage state %u: Threshold %g or an offset is not finite", source,
               i, double(s.m_threshold));
      return true;
    }
  }
  return false;
}

// Returns a new object that the caller owns, or null. Input that is at its end or holds an
// explicit null gives null without a log line; the later failures delete the partly filled object
// and log the reason.
GibData* ReadGib(InputDataStream& stream, const char* source) {
  if (stream.AtEnd() || stream.ReadNull()) return nullptr;
  auto* data = new (kMem_GameRsrc) GibData();
  StackString<64> className;
  stream.ReadTokenString(className);
  // If the class name itself could not be read, the comparison is skipped and the error is
  // reported further down, together with the line.
  if (!stream.HasError() && strcmp(className.CStr(), "GibData") != 0) {
    LOG_WARN(kLogCh_Game, "%s (line %d): the class %s is not GibData", source, stream.GetLine(),
             className.CStr());
    delete data;
    return nullptr;
  }
  // GibData has no Object base, so the pointer goes through void* to suit the reader's signature;
  // the attribute list supplies the actual layout.
  ReadAttributes(static_cast<Object*>(static_cast<void*>(data)), GibData::GetAttributes(), stream);
  if (stream.HasError()) {
    // The last element present is taken as the one being read when the stream failed. States are
    // looked at first because they are declared after the parts: 3 parts and no states reports
    // part 2, while 3 parts and 2 states reports damage state 1.
    const uint32_t parts = data->m_dismembermentParts.Count();
    const uint32_t states = data->m_damageStates.Count();
    if (states)
      LOG_WARN(kLogCh_Game, "%s (line %d): damage state %u could not be read", source,
               stream.GetLine(), states - 1);
    else if (parts)
      LOG_WARN(kLogCh_Game, "%s (line %d): part %u could not be read", source, stream.GetLine(),
               parts - 1);
    else
      LOG_WARN(kLogCh_Game, "%s (line %d): the gib data could not be read", source,
               stream.GetLine());
    delete data;
    return nullptr;
  }
  // Checked before Prepare, so only data that passed the rules is prepared and returned.
  if (FindBrokenGib(*data, source)) {
    delete data;
    return nullptr;
  }
  data->Prepare();
  return data;
}

// Puts a newly read object into a resource slot. A failed read leaves the slot as it was, so data
// loaded earlier stays in use.
void ReadGibSlot(void** slot, InputDataStream& stream) {
  GibData* fresh = ReadGib(stream, t_gibSource ? t_gibSource : "GibData");
  if (!fresh) return;
  // An object already in the slot keeps its address and takes over the new contents, so pointers
  // to the GibData itself stay valid across a reload. The prepared flag is copied along with the
  // parts it describes. A new GibData field has to be copied here as well.
  if (auto* held = static_cast<GibData*>(*slot)) {
    held->m_dismembermentParts = fresh->m_dismembermentParts;
    held->m_damageStates = fresh->m_damageStates;
    held->m_cached = fresh->m_cached;
    delete fresh;
    return;
  }
  *slot = fresh;
}

void WriteGibSlot(const void* object, TextOutputDataStream& stream) {
  RsClassTextFunctions<GibData>::Write(object, stream);
}

void* LoadGibFile(const char* path, const Rs_Descriptor* descriptor) {
  // The previous path is put back after the load, so a gib file loaded from within another on the
  // same thread does not leave the outer one with the wrong name.
  const char* outer = t_gibSource;
  t_gibSource = path;
  void* object = Rs_LoadTextResourceFile(path, descriptor);
  t_gibSource = outer;
  return object;
}

class GibDataManager : public RsObjectManager<GibData> {
 public:
  GibDataManager() : RsObjectManager<GibData>(kMem_GameRsrc) {}
  uint32_t GetObjectMemory(const Rs_Descriptor*, const void* object) override {
    const auto* data = static_cast<const GibData*>(object);
    // Counts the elements in the two arrays, not their capacity: 3 parts and 2 states give the
    // struct plus three part records and two state records.
    return uint32_t(sizeof(GibData) +
                    data->m_dismembermentParts.Count() * sizeof(DismembermentInfo) +
                    data->m_damageStates.Count() * sizeof(DamageState));
  }
};

// Defined ahead of the descriptor, which takes its address; objects in one source file are
// initialised in the order of their definitions.
GibDataManager g_gibManager;
Rs_Descriptor g_gibDescriptor("GibData", "Gibs", "Describes how to dismember an entity",
                              uint32_t(sizeof(GibData)), kRsCat_Game, kRsFlag_KeepExtension, 1, 0,
                              &g_gibManager);

}  // namespace

Rs_Descriptor* GibDataDescriptor() { return &g_gibDescriptor; }

void RegisterGibDataType() {
  // A type index already assigned means the type is registered, so a repeated call does nothing.
  if (g_gibDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor* d = Rs_Descriptor::Register(&g_gibDescriptor, &GibData::GetAttributes,
                                             &WriteGibSlot, &ReadGibSlot);
  if (!d) return;
  // Registration comes first because the loader list is read from the descriptor it returns.
  // Entries that use the general text loader are switched to LoadGibFile, which records the path
  // and then calls that same loader; entries with a different loader stay as they are.
  for (const RsExtensionEntry* e = d->GetExtensionLoaders(); e; e = e->next)
    if (e->loader == &Rs_LoadTextResourceFile)
      const_cast<RsExtensionEntry*>(e)->loader = &LoadGibFile;
}

GibData* ReadGibData(const char* text, uint32_t length, const char* source) {
  static const char kEmpty[1] = {0};
  // With a length of zero the text pointer is not used, so it may be null; the stream still gets a
  // valid, terminated buffer.
  TextInputDataStream stream(length ? text : kEmpty, length);
  return ReadGib(stream, source);
}

void WriteGibData(const GibData& data, String& out) {
  TextOutputDataStream stream;
  // Uses the same writer as the resource system, so both produce the same text form.
  WriteGibSlot(&data, stream);
  out = stream.GetText();
}
