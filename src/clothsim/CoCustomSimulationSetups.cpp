// The set-up records of CoCustomSimulation: their classes and keys, their
// copies, and the text and compiled forms of their constraint and collider
// tuples.
#include "clothsim/CoCustomSimulation.h"

#include <cstring>

#include <cctype>

#include "reflect/ReflectRegistration.h"

namespace {

// Blanks skipped, the number of "<" that open the next value.
uint32_t LeadingAngles(InputDataStream& stream) {
  // Only the position is read here and the stream does not move, so the caller can still parse the
  // same text from its start. "< <<1" gives 3, and text that opens with a digit gives 0.
  const char* data = stream.GetData();
  const uint32_t size = stream.GetSize();
  uint32_t angles = 0;
  for (uint32_t p = stream.GetPosition(); p < size; ++p) {
    const char c = data[p];
    if (c == '<') ++angles;
    else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
  }
  return angles;
}

// The four functors below are what Visit calls with the fields of a tuple, one after the other.
// Each stands for one direction: to text, from text, from value to compiled form, and back.
struct TupleWriter {
  OutputDataStream& stream;
  template <class F>
  void operator()(const F& field) const {
    ValueCodec<F>::Write(stream, field);
  }
};
// The text holds no field names, so a value is known only by its place. The field order in Visit
// is therefore the text format itself.
struct TupleReader {
  InputDataStream& stream;
  template <class F>
  void operator()(F& field) const {
    ValueCodec<F>::Read(stream, field);
  }
};
// Names compile to a word each, everything else to its bytes.
struct TupleCompiler {
  CompiledWords& words;
  Array<uint8_t>& bytes;
  template <class F>
  void operator()(const F& field) const {
    // The branch is constexpr so that a Name is never handed to AppendBytes as raw memory. Words
    // and bytes grow as two separate runs, and a Name leaves no gap in the bytes.
    if constexpr (std::is_same_v<F, Name>) words.Add(Any(field));
    else codec_detail::AppendBytes(bytes, field);
  }
};
// The running total in use is also the read position in both runs: it starts at zero and moves
// past a field once that field is loaded. After one four-byte field the next one loads from bytes
// + 4, while the word position has not moved.
struct TupleApplier {
  const CompiledWord* words;
  const uint8_t* bytes;
  CompiledUse use{};
  template <class F>
  void operator()(F& field) {
    if constexpr (std::is_same_v<F, Name>) {
      use += ValueCodec<Name>::Apply(field, words + use.words, bytes + use.bytes);
    } else {
      // The step of sizeof(F) has to match what TupleCompiler appended for the same field type,
      // otherwise the fields after it load from the wrong place.
      field = codec_detail::LoadBytes<F>(bytes + use.bytes);
      use.bytes += uint32_t(sizeof(F));
    }
  }
};

// The Visit overloads hold the one field order that writing, reading, compiling and applying
// share. Swapping two fields here changes both the text and the compiled form, so data made with
// the old order would load into the wrong members.
template <class V>
void Visit(V& v, SimRestPosConstraint& t) {
  // The comma operator runs its operands from left to right, which function arguments would not
  // promise. The readers depend on that, since a call to v moves their position.
  v(t.particle), v(t.weight), v(t.offset);
}
template <class V>
void Visit(V& v, SimStickConstraint& t) {
  v(t.a), v(t.b), v(t.rest), v(t.stiffness);
}
template <class V>
void Visit(V& v, SimFixedConstraint& t) {
  // The offset comes before the weight here, while SimRestPosConstraint has the weight first. The
  // order belongs to the tuple and cannot be carried over from one type to another.
  v(t.particle), v(t.offset), v(t.weight), v(t.joint);
}
template <class V>
void Visit(V& v, SimPlaneConstraint& t) {
  v(t.particle), v(t.plane), v(t.stiffness), v(t.joint);
}
template <class V>
void Visit(V& v, SimDistanceConstraint& t) {
  v(t.particle), v(t.offset), v(t.maxDistance), v(t.parameter);
}
template <class V>
void Visit(V& v, SimSphereCollider& t) {
  v(t.sphere), v(t.joint);
}
template <class V>
void Visit(V& v, SimCapsuleCollider& t) {
  v(t.capsule), v(t.joint);
}
template <class V>
void Visit(V& v, SimPlaneCollider& t) {
  v(t.plane), v(t.joint);
}

// The collider tuples open with a shape of their own ("<<" at least), so their
// outer angle is there only when three open them.
template <class T>
constexpr bool kShapeFirst =
    std::is_same_v<T, SimSphereCollider> || std::is_same_v<T, SimCapsuleCollider> ||
    std::is_same_v<T, SimPlaneCollider>;

template <class T>
void WriteTuple(OutputDataStream& stream, const T& value) {
  stream.WriteToken(kToken_OpenAngle);
  TupleWriter w{stream};
  // Visit takes a non-const tuple because the readers fill it. TupleWriter takes its fields by
  // const reference, so dropping the const here changes nothing in the value.
  Visit(w, const_cast<T&>(value));
  stream.WriteToken(kToken_CloseAngle);
}

template <class T>
void ReadTuple(InputDataStream& stream, T& value) {
  // Starting from a fresh T keeps the old contents of a reused element from mixing with the new
  // ones.
  value = T();
  bool outer;
  // With "<<<" the count is 3, so one angle is taken as the tuple's own and "<<" is left for the
  // shape. With "<<" the count is 2 and both belong to the shape; taking one would break its
  // parse.
  if constexpr (kShapeFirst<T>) {
    outer = LeadingAngles(stream) >= 3;
    if (outer) stream.ExpectToken(kToken_OpenAngle);
  } else {
    // The other tuples do not start with a shape, so it is enough to try for the angle. The answer
    // is kept because the closing angle is demanded only when the opening one was taken.
    outer = stream.ExpectToken(kToken_OpenAngle, true);
  }
  TupleReader r{stream};
  Visit(r, value);
  if (outer) stream.ExpectToken(kToken_CloseAngle);
}

template <class T>
bool CompileTuple(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream) {
  // The tuple is parsed whole into a local value first. On a stream error the function returns
  // before it has added a word or a byte, so the output does not end in half a tuple.
  T value;
  ReadTuple(stream, value);
  if (stream.HasError()) return false;
  TupleCompiler c{words, bytes};
  Visit(c, value);
  return true;
}

// Mirrors CompileTuple field by field and returns how many words and bytes the tuple took, which
// tells the caller where the next value begins.
template <class T>
CompiledUse ApplyTuple(T& value, const CompiledWord* words, const uint8_t* bytes) {
  TupleApplier a{words, bytes};
  Visit(a, value);
  return a.use;
}

}  // namespace

// Defines the four ValueCodec members of one tuple type as thin calls to the templates above.
// Those templates are local to this source file, so these members are the way in for other code.
#define SIM_TUPLE_CODEC_DEFINE(Type)                                                              \
  void ValueCodec<Type>::Write(OutputDataStream& stream, const Type& value) {                     \
    WriteTuple(stream, value);                                                                    \
  }                                                                                               \
  void ValueCodec<Type>::Read(InputDataStream& stream, Type& value) { ReadTuple(stream, value); } \
  bool ValueCodec<Type>::Compile(CompiledWords& words, Array<uint8_t>& bytes,                     \
                                 InputDataStream& stream) {                                       \
    return CompileTuple<Type>(words, bytes, stream);                                              \
  }                                                                                               \
  CompiledUse ValueCodec<Type>::Apply(Type& value, const CompiledWord* words,                     \
                                      const uint8_t* bytes) {                                     \
    return ApplyTuple(value, words, bytes);                                                       \
  }
// A new tuple type needs a Visit overload, a place in kShapeFirst if it opens with a shape, and a
// line in this list.
SIM_TUPLE_CODEC_DEFINE(SimRestPosConstraint)
SIM_TUPLE_CODEC_DEFINE(SimStickConstraint)
SIM_TUPLE_CODEC_DEFINE(SimFixedConstraint)
SIM_TUPLE_CODEC_DEFINE(SimPlaneConstraint)
SIM_TUPLE_CODEC_DEFINE(SimDistanceConstraint)
SIM_TUPLE_CODEC_DEFINE(SimSphereCollider)
SIM_TUPLE_CODEC_DEFINE(SimCapsuleCollider)
SIM_TUPLE_CODEC_DEFINE(SimPlaneCollider)
#undef SIM_TUPLE_CODEC_DEFINE

// ---- Set-ups by pointer ----

namespace {

// The colon counts as a name character so that "CoCustomSimulation::HairSetup" is read as one word
// and does not stop at "CoCustomSimulation".
bool ClassNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':';
}

// The class name that opens the next value, read without consuming it; `length`
// gets its length.
const char* PeekClassName(InputDataStream& stream, uint32_t& length) {
  const char* data = stream.GetData();
  const uint32_t size = stream.GetSize();
  uint32_t p = stream.GetPosition();
  while (p < size && (data[p] == ' ' || data[p] == '\t' || data[p] == '\r' || data[p] == '\n')) ++p;
  // The result points into the stream's own buffer and has no terminator at its end, so it is
  // usable only together with length. At the end of the text, or before a character that cannot be
  // in a name, length is 0.
  const uint32_t start = p;
  while (p < size && ClassNameChar(data[p])) ++p;
  length = p - start;
  return data + start;
}

// Reports a name that is no set-up class; true when the name is one (or null).
bool CheckSetupClass(InputDataStream& stream) {
  uint32_t length = 0;
  const char* text = PeekClassName(stream, length);
  // An empty word passes as well as "null", because there is no class name to judge. What stands
  // there instead is left to the reading that follows.
  if (length == 0 || (length == 4 && memcmp(text, "null", 4) == 0)) return true;
  // Set-up class names are short; a longer word names none of them.
  char name[96];
  // The copy exists to give FindByName a terminated string. A word of 95 characters still fits
  // whole; from 96 on kept stays at 95 and differs from length, so the lookup is skipped and a
  // cut-off name cannot match some other class.
  const uint32_t kept = length < sizeof(name) ? length : uint32_t(sizeof(name) - 1);
  memcpy(name, text, kept);
  name[kept] = '\0';
  const RTTIType* type = kept == length ? RTTITypeRegistry::FindByName(name) : nullptr;
  // Being registered is not enough: the class has to be Setup or derive from it, because the
  // callers cast the object they get to Setup.
  if (type && type->IsA(codec_detail::RecordOf<CoCustomSimulation::Setup>())) return true;
  // The precision in the format bounds the print to length characters, which it must, as text runs
  // on into the rest of the stream.
  stream.ReportError(String::Formatted("unknown set-up class '%.*s'", int(length), text));
  return false;
}

}  // namespace

// The pointer owns its set-up. The old object is deleted only after the read and only if another
// pointer, or null, took its place; when the read filled the same object, it stays.
void ValueCodec<CoCustomSimulation::Setup*>::Read(InputDataStream& stream, P& value) {
  P held = value;
  ReadLeavingHeld(stream, value);
  if (held && value != held) delete held;
}

// Does the work of Read without the delete. A caller that uses it directly still has to deal with
// the object value pointed to before.
void ValueCodec<CoCustomSimulation::Setup*>::ReadLeavingHeld(InputDataStream& stream, P& value) {
  CheckSetupClass(stream);
  // ReadObjectPointer works on an RTTIObject pointer by reference, and a Setup pointer cannot bind
  // to that, hence the detour through a local. Setup's record goes along as the required base,
  // which is what the cast back relies on.
  RTTIObject* object = value;
  codec_detail::ReadObjectPointer(stream, object,
                                  codec_detail::RecordOf<CoCustomSimulation::Setup>());
  value = static_cast<P>(object);
}

bool ValueCodec<CoCustomSimulation::Setup*>::Compile(CompiledWords& words, Array<uint8_t>&,
                                                     InputDataStream& stream) {
  // An unknown class ends the compile before anything has been added to words.
  if (!CheckSetupClass(stream)) return false;
  return codec_detail::CompileNested(words, stream, TypeIdOf<CoCustomSimulation::Setup>(),
                                     codec_detail::RecordOf<CoCustomSimulation::Setup>());
}

CompiledUse ValueCodec<CoCustomSimulation::Setup*>::Apply(P& value, const CompiledWord* words,
                                                          const uint8_t*) {
  // Ownership follows the same rule as in Read: the former object is remembered, and deleted only
  // if applying the nested record put a different one in its place.
  P held = value;
  RTTIObject* object = value;
  codec_detail::ApplyObjectPointer(object, codec_detail::NestedOf(words[0]),
                                   codec_detail::RecordOf<CoCustomSimulation::Setup>());
  value = static_cast<P>(object);
  if (held && value != held) delete held;
  // A set-up pointer takes one word, the reference to its nested record, and no bytes. The caller
  // steps on by exactly this, so it has to agree with what Compile adds.
  return {1, 0};
}

// ---- The classes ----

using Setup = CoCustomSimulation::Setup;
using RingSetup = CoCustomSimulation::RingSetup;
using HairSetup = CoCustomSimulation::HairSetup;
using ClothSetup = CoCustomSimulation::ClothSetup;

// The three kinds name Setup as their parent, and that makes the IsA test in CheckSetupClass
// accept them. A peeked name cannot contain a blank, so it is the form without the leading "class
// " that data has to use.
RTTI_DEFINE_CLASS_EX(CoCustomSimulation::Setup, RTTIObject, "CoCustomSimulation::Setup",
                     "class CoCustomSimulation::Setup", kMem_VerletSim,
                     &rtti_detail::Construct<CoCustomSimulation::Setup>)
RTTI_DEFINE_CLASS_EX(CoCustomSimulation::RingSetup, CoCustomSimulation::Setup,
                     "CoCustomSimulation::RingSetup", "class CoCustomSimulation::RingSetup",
                     kMem_VerletSim, &rtti_detail::Construct<CoCustomSimulation::RingSetup>)
RTTI_DEFINE_CLASS_EX(CoCustomSimulation::HairSetup, CoCustomSimulation::Setup,
                     "CoCustomSimulation::HairSetup", "class CoCustomSimulation::HairSetup",
                     kMem_VerletSim, &rtti_detail::Construct<CoCustomSimulation::HairSetup>)
RTTI_DEFINE_CLASS_EX(CoCustomSimulation::ClothSetup, CoCustomSimulation::Setup,
                     "CoCustomSimulation::ClothSetup", "class CoCustomSimulation::ClothSetup",
                     kMem_VerletSim, &rtti_detail::Construct<CoCustomSimulation::ClothSetup>)

// Arrays with inline room are reflected through their Array part.
#define SETUP_ARRAY(list, member, Element, name) \
  AddAttribute(list, new (kMem_Attribute)        \
                         ReferenceAttribute<Array<Element>>(name, REFLECT_OFFSET(Setup, member)))

void Setup::DeclareAttributes(AttributeList& list) {
  // The quoted names are the keys used in data; renaming a member is harmless, while changing a
  // string cuts off data that uses it. The order here need not match CopyFrom.
  REFLECT_MEMBER(list, Setup, m_baseJoint, "BaseJoint");
  REFLECT_MEMBER(list, Setup, m_firstJoint, "FirstJoint");
  REFLECT_MEMBER(list, Setup, m_lastJoint, "LastJoint");
  REFLECT_MEMBER(list, Setup, m_poseRootJoint, "PoseRootJoint");
  REFLECT_MEMBER(list, Setup, m_usePrecisePose, "UsePrecisePose");
  REFLECT_MEMBER(list, Setup, m_positionOnlyPose, "PositionOnlyPose");
  REFLECT_MEMBER(list, Setup, m_groundCollision, "GroundCollision");
  REFLECT_MEMBER(list, Setup, m_fakeGroundCollision, "FakeGroundCollision");
  REFLECT_MEMBER(list, Setup, m_groundRadius, "GroundRadius");
  REFLECT_MEMBER(list, Setup, m_localGravity, "LocalGravity");
  REFLECT_MEMBER(list, Setup, m_worldspace, "Worldspace");
  REFLECT_MEMBER(list, Setup, m_particleMass, "ParticleMass");
  REFLECT_MEMBER(list, Setup, m_minLength, "MinLength");
  REFLECT_MEMBER(list, Setup, m_isFixedEnd, "IsFixedEnd");
  REFLECT_MEMBER(list, Setup, m_isLoop, "IsLoop")->SetDefault(Any(false));
  REFLECT_MEMBER(list, Setup, m_tautConstraint, "TautConstraint");
  REFLECT_MEMBER(list, Setup, m_particleRadius, "ParticleRadius");
  REFLECT_MEMBER(list, Setup, m_maxParticleSpeed, "MaxParticleSpeed");
  REFLECT_MEMBER(list, Setup, m_damping, "Damping");
  REFLECT_MEMBER(list, Setup, m_motionFilter, "MotionFilter");
  REFLECT_MEMBER(list, Setup, m_rootDamping, "RootDamping");
  REFLECT_MEMBER(list, Setup, m_rootRotationDamping, "RootRotationDamping");
  REFLECT_MEMBER(list, Setup, m_transDamping, "TransDamping");
  REFLECT_MEMBER(list, Setup, m_rotationDamping, "RotationDamping");
  REFLECT_MEMBER(list, Setup, m_steps, "Steps");
  REFLECT_MEMBER(list, Setup, m_minSteps, "MinSteps");
  REFLECT_MEMBER(list, Setup, m_restPosConstraints, "RestPosConstraints");
  REFLECT_MEMBER(list, Setup, m_stickConstraints, "StickConstraints");
  REFLECT_MEMBER(list, Setup, m_fixedConstraints, "FixedConstraints");
  REFLECT_MEMBER(list, Setup, m_planeConstraints, "PlaneConstraints");
  REFLECT_MEMBER(list, Setup, m_distanceConstraints, "DistanceConstraints");
  REFLECT_MEMBER(list, Setup, m_worldConstraints, "WorldConstraints");
  // The macro reflects an Array<Element> at the offset of the whole member, so that part has to
  // sit at the very start of the member's type.
  SETUP_ARRAY(list, m_sphereColliders, SimSphereCollider, "SphereColliders");
  SETUP_ARRAY(list, m_capsuleColliders, SimCapsuleCollider, "CapsuleColliders");
  SETUP_ARRAY(list, m_planeColliders, SimPlaneCollider, "PlaneColliders");
  SETUP_ARRAY(list, m_ragdollExcluded, Name, "RagdollExcluded");
  SETUP_ARRAY(list, m_ragdollIncluded, Name, "RagdollIncluded");
}

// The ring's fields live in Setup itself, which is why the entries are declared against Setup. The
// derived classes only choose which of them are open to data, and the same holds for hair and
// cloth below.
void RingSetup::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, Setup, m_centerToRingHardness, "CenterToRingHardness");
  REFLECT_MEMBER(list, Setup, m_centerToRingMinLen, "CenterToRingMinLen");
  REFLECT_MEMBER(list, Setup, m_centerToRingMaxLen, "CenterToRingMaxLen");
  REFLECT_MEMBER(list, Setup, m_ringPositionHardness, "RingPositionHardness");
}

void HairSetup::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, Setup, m_scaleChainLengths, "ScaleChainLengths");
  REFLECT_MEMBER(list, Setup, m_hairPoseWeight, "HairPoseWeight");
  REFLECT_MEMBER(list, Setup, m_hairStraight, "HairStraight");
  REFLECT_MEMBER(list, Setup, m_hairStiff, "HairStiff");
  REFLECT_MEMBER(list, Setup, m_hairRoot, "HairRoot");
  REFLECT_MEMBER(list, Setup, m_hairStrands, "HairStrands");
  REFLECT_MEMBER(list, Setup, m_windSpeedMult, "WindSpeedMult");
  REFLECT_MEMBER(list, Setup, m_hairRestConstraints, "HairRestConstraints");
  REFLECT_MEMBER(list, Setup, m_hairPosedConstraints, "HairPosedConstraints");
}

void ClothSetup::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, Setup, m_hairStraight, "HairStraight");
  REFLECT_MEMBER(list, Setup, m_hairStiff, "HairStiff");
  REFLECT_MEMBER(list, Setup, m_panelStiff, "PanelStiff");
  // Cloth shares the root and strand fields with hair but shows them under its own keys, so
  // "ClothRoot" and "HairRoot" fill the same member.
  REFLECT_MEMBER(list, Setup, m_hairRoot, "ClothRoot");
  REFLECT_MEMBER(list, Setup, m_hairStrands, "ClothStrands");
  REFLECT_MEMBER(list, Setup, m_windSpeedMult, "WindSpeedMult");
}
#undef SETUP_ARRAY

// Copies member by member, with the ring, hair and cloth fields included whatever the class of
// either side. A new member of Setup has to be added here too, or clones will silently keep its
// default.
void Setup::CopyFrom(const Setup& from) {
  m_baseJoint = from.m_baseJoint;
  m_firstJoint = from.m_firstJoint;
  m_lastJoint = from.m_lastJoint;
  m_usePrecisePose = from.m_usePrecisePose;
  m_positionOnlyPose = from.m_positionOnlyPose;
  m_poseRootJoint = from.m_poseRootJoint;
  m_groundCollision = from.m_groundCollision;
  m_fakeGroundCollision = from.m_fakeGroundCollision;
  m_groundRadius = from.m_groundRadius;
  m_particleMass = from.m_particleMass;
  m_minLength = from.m_minLength;
  m_tautConstraint = from.m_tautConstraint;
  m_isFixedEnd = from.m_isFixedEnd;
  m_isLoop = from.m_isLoop;
  m_scaleChainLengths = from.m_scaleChainLengths;
  m_isRing = from.m_isRing;
  m_centerToRingHardness = from.m_centerToRingHardness;
  m_centerToRingMinLen = from.m_centerToRingMinLen;
  m_centerToRingMaxLen = from.m_centerToRingMaxLen;
  m_ringPositionHardness = from.m_ringPositionHardness;
  m_isHair = from.m_isHair;
  m_hairStraight = from.m_hairStraight;
  m_hairStiff = from.m_hairStiff;
  m_windSpeedMult = from.m_windSpeedMult;
  m_hairPoseWeight = from.m_hairPoseWeight;
  m_hairRoot = from.m_hairRoot;
  m_hairStrands = from.m_hairStrands;
  m_hairRestConstraints = from.m_hairRestConstraints;
  m_hairPosedConstraints = from.m_hairPosedConstraints;
  m_isCloth = from.m_isCloth;
  m_panelStiff = from.m_panelStiff;
  m_particleRadius = from.m_particleRadius;
  m_maxParticleSpeed = from.m_maxParticleSpeed;
  m_damping = from.m_damping;
  m_motionFilter = from.m_motionFilter;
  m_rootDamping = from.m_rootDamping;
  m_rootRotationDamping = from.m_rootRotationDamping;
  m_transDamping = from.m_transDamping;
  m_rotationDamping = from.m_rotationDamping;
  m_gravity = from.m_gravity;
  m_localGravity = from.m_localGravity;
  m_worldspace = from.m_worldspace;
  m_minSteps = from.m_minSteps;
  m_steps = from.m_steps;
  m_restPosConstraints = from.m_restPosConstraints;
  m_stickConstraints = from.m_stickConstraints;
  m_fixedConstraints = from.m_fixedConstraints;
  m_planeConstraints = from.m_planeConstraints;
  m_distanceConstraints = from.m_distanceConstraints;
  m_worldConstraints = from.m_worldConstraints;
  m_sphereColliders = from.m_sphereColliders;
  m_capsuleColliders = from.m_capsuleColliders;
  m_planeColliders = from.m_planeColliders;
  m_ragdollExcluded = from.m_ragdollExcluded;
  m_ragdollIncluded = from.m_ragdollIncluded;
  // Runs after the flags m_isRing, m_isHair and m_isCloth have been taken from the source, so
  // whatever it sets stands over the copied values.
  SetKind();
}

// The copy is a new object that the caller owns.
Setup* Setup::Clone() const {
  auto* copy = new (kMem_VerletSim) Setup;
  copy->CopyFrom(*this);
  return copy;
}
// Each class news its own type so that the clone keeps its class. The CopyFrom of Setup is enough
// for the contents, as the kind's fields sit in the base. A further class without a Clone of its
// own would be copied as its parent.
Setup* RingSetup::Clone() const {
  auto* copy = new (kMem_VerletSim) RingSetup;
  copy->CopyFrom(*this);
  return copy;
}
Setup* HairSetup::Clone() const {
  auto* copy = new (kMem_VerletSim) HairSetup;
  copy->CopyFrom(*this);
  return copy;
}
Setup* ClothSetup::Clone() const {
  auto* copy = new (kMem_VerletSim) ClothSetup;
  copy->CopyFrom(*this);
  return copy;
}
