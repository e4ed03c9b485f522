/*
 * Holds the particle system resource's behaviour: its reflected attributes, the values derived
 * from them, a text form and a compact binary form, and the registration that ties them to the
 * resource system. Text passes through ReadResourceText, which ends in OnRead; that refuses a bad
 * Duration, repairs curves and calls Derive. Binary data passes through ParticleCompiledForm
 * instead, whose Read takes most derived values straight from the bytes. Write and Read there must
 * keep the same field order, since the format has no field names. RegisterParticleSystemResource
 * has to run before the text reader can resolve the class and its enumerations, so
 * ReadParticleSystemText calls it itself.
 */
#include "particles/ParticleSystemData.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/Log.h"
#include "gfx/Material.h"
#include "gfx/ShaderNames.h"
#include "reflect/EnumRegistry.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/MemFile.h"
#include "resources/RsManager.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/VisualTypes.h"

namespace {

// Stored as a native word, so on a little-endian machine the low byte 0x70 comes first and the
// bytes in the file read p, t, r, p. The end tag works the same way.
constexpr uint32_t kTechniqueTag = 0x70727470;  // "ptrp"
constexpr uint32_t kEndTag = 0x70727463;        // "ctrp"
// Both limits are compared with the stored length, which counts the terminator, so a shader name
// may have 255 characters and a texture name 259.
constexpr uint32_t kMaxShaderNameBytes = 256;
constexpr uint32_t kMaxReferenceBytes = 260;
// The stored single-precision factor, not the exact one.
constexpr float kParticleDegToRad = 0.017453292f;

// True for a record that bears one of three names and also has a built-in id. A record with a
// matching name but an id at or past kBuiltInShaderCount is not advanced. Null gives false.
bool RecordIsAdvanced(const ShaderNameRecord* record) {
  if (!record) return false;
  for (const char* name :
       {"RenderParticleAdvanced", "RenderParticleNormalAdvanced", "RenderRibbonAdvanced"})
    if (!std::strcmp(record->name, name)) return record->id < kBuiltInShaderCount;
  return false;
}

}  // namespace

// Takes the largest magnitude the curve reaches on either side of zero: a maximum of 0.2 with a
// minimum of -0.5 gives 0.5, so the curve is not zero. The negated comparison makes a result that
// is not a number count as zero.
bool CurveIsZero(const AttributeCurve& curve) {
  const float most = curve.Maximum() > -curve.Minimum() ? curve.Maximum() : -curve.Minimum();
  return !(most > 0.00001f);
}

// --- technique properties

REFLECT_DEFINE_STRUCT(ParticleTechniqueProperties, "struct ParticleTechniqueProperties")

void ParticleTechniqueProperties::DeclareAttributes(AttributeList& list) {
  using T = ParticleTechniqueProperties;
  REFLECT_MEMBER(list, T, BlendMode, "BlendMode");
  REFLECT_MEMBER(list, T, AnimTimeScale, "AnimTimeScale")->SetDefault(Any(1.0f));
  REFLECT_MEMBER(list, T, AnimAlphaRampWidth, "AnimAlphaRampWidth");
  REFLECT_MEMBER(list, T, BillboardOrientation, "BillboardOrientation");
  REFLECT_MEMBER(list, T, RibbonOrientation, "RibbonOrientation");
  REFLECT_MEMBER(list, T, LightingNormal, "LightingNormal");
  REFLECT_MEMBER(list, T, LightingModel, "LightingModel");
  REFLECT_MEMBER(list, T, AnimationType, "AnimationType");
  REFLECT_MEMBER(list, T, UVDisplacementType, "UVDisplacementType");
  REFLECT_MEMBER(list, T, UVDisplacementScrollRate, "UVDisplacementScrollRate")
      ->SetDefault(Any(vec2{0.f, 1.f}));
  REFLECT_MEMBER(list, T, UVDisplacementTileRate, "UVDisplacementTileRate")
      ->SetDefault(Any(vec2{1.f, 1.f}));
  REFLECT_MEMBER(list, T, UVDisplacementMag, "UVDisplacementMag")->SetDefault(Any(vec2{1.f, 1.f}));
  REFLECT_MEMBER(list, T, TopDownMixLighting, "TopDownMixLighting");
  REFLECT_MEMBER(list, T, UserVec, "UserVec");
  REFLECT_MEMBER(list, T, DiffuseColor, "DiffuseColor")->SetDefault(Any(vec3{1.f, 1.f, 1.f}));
  REFLECT_MEMBER(list, T, SpecularColor, "SpecularColor")->SetDefault(Any(vec3{0.f, 0.f, 0.f}));
  REFLECT_MEMBER(list, T, SceneImageStrength, "SceneImageStrength")->SetDefault(Any(1.0f));
  REFLECT_MEMBER(list, T, LightBloomStrength, "LightBloomStrength")->SetDefault(Any(0.0f));
  REFLECT_MEMBER(list, T, InkBloomStrength, "InkBloomStrength")->SetDefault(Any(0.0f));
  REFLECT_MEMBER(list, T, EdgeAlpha, "EdgeAlpha");
  REFLECT_MEMBER(list, T, BottomPivot, "BottomPivot");
  REFLECT_MEMBER(list, T, NormalMapped, "NormalMapped");
  REFLECT_MEMBER(list, T, SoftParticle, "SoftParticle");
  REFLECT_MEMBER(list, T, Opaque, "Opaque");
}

// The flags are a cache of the three strengths, so this has to run again after any of them
// changes. The threshold is strict and one-sided: a negative strength, or exactly 0.00001f, leaves
// its flag off.
void ParticleTechniqueProperties::DeriveBloomFlags() {
  sceneImageUsed = SceneImageStrength > 0.00001f;
  lightBloomUsed = LightBloomStrength > 0.00001f;
  inkBloomUsed = InkBloomStrength > 0.00001f;
}

// --- the resource

RTTI_DEFINE_CLASS(ParticleSystemData, RTTIObject, kMem_Particle)

ParticleSystemData::ParticleSystemData() {
  GoalSplineT = AttributeCurve::MakeLinear(vec2{0.f, 1.f}, vec2{0.f, 0.f});
  GoalSplineT.SetTimesMinMax(vec4{1.f, 1.f, 0.f, 1.f});
  // Goes through the setter so that m_shader and m_advancedShader are set together from the start.
  SetShaderName(String());
}

// The quoted names tie the text form to the members. Renaming one changes what a text must say,
// while the binary form has no names and depends on the order in ParticleCompiledForm alone.
void ParticleSystemData::DeclareAttributes(AttributeList& list) {
  using D = ParticleSystemData;
  REFLECT_MEMBER(list, D, ParticleLifetime, "ParticleLifetime");
  REFLECT_MEMBER(list, D, ParticleRate, "ParticleRate");
  REFLECT_MEMBER(list, D, Duration, "Duration");
  REFLECT_MEMBER(list, D, SmoothOrient, "SmoothOrient");
  REFLECT_MEMBER(list, D, DurationType, "DurationType")->SetDefault(Any(kDURATION_Limited));
  REFLECT_MEMBER(list, D, emitterType, "EmitterType");
  REFLECT_MEMBER(list, D, EmitterLength, "EmitterLength");
  REFLECT_MEMBER(list, D, EmitterWidth, "EmitterWidth");
  REFLECT_MEMBER(list, D, EmitterHeight, "EmitterHeight");
  REFLECT_MEMBER(list, D, RagdollAreaRate, "RagdollAreaRate");
  REFLECT_MEMBER(list, D, UseEmitterNormal, "UseEmitterNormal");
  REFLECT_MEMBER(list, D, MaxEmitPerMeter, "MaxEmitPerMeter");
  REFLECT_MEMBER(list, D, DirectionCone, "DirectionCone");
  REFLECT_MEMBER(list, D, SmoothTCBX, "SmoothTCBX");
  REFLECT_MEMBER(list, D, InitialSpeed, "InitialSpeed");
  REFLECT_MEMBER(list, D, GlobalForceX, "GlobalForceX");
  REFLECT_MEMBER(list, D, GlobalForceY, "GlobalForceY");
  REFLECT_MEMBER(list, D, GlobalForceZ, "GlobalForceZ");
  REFLECT_MEMBER(list, D, GlobalDragX, "GlobalDragX");
  REFLECT_MEMBER(list, D, GlobalDragY, "GlobalDragY");
  REFLECT_MEMBER(list, D, GlobalDragZ, "GlobalDragZ");
  REFLECT_MEMBER(list, D, Warmup, "Warmup");
  REFLECT_MEMBER(list, D, InitRotation, "InitRotation");
  REFLECT_MEMBER(list, D, InheritVelocity, "InheritVelocity");
  REFLECT_MEMBER(list, D, InheritTransformScale, "InheritTransformScale");
  REFLECT_MEMBER(list, D, InheritOrientationScale, "InheritOrientationScale");
  REFLECT_MEMBER(list, D, InheritTransformFalloff, "InheritTransformFalloff");
  REFLECT_MEMBER(list, D, BoundingBoxSortScale, "BoundingBoxSortScale");
  REFLECT_MEMBER(list, D, ProportionalVelocity, "ProportionalVelocity");
  REFLECT_MEMBER(list, D, ThreeDRotation, "ThreeDRotation");
  REFLECT_MEMBER(list, D, HeightfieldCollision, "HeightfieldCollision");
  REFLECT_MEMBER(list, D, CollisionRestitution, "CollisionRestitution");
  REFLECT_MEMBER(list, D, CollisionTolerance, "CollisionTolerance");
  REFLECT_MEMBER(list, D, GoalSeekPos, "GoalSeekPos");
  REFLECT_MEMBER(list, D, GoalSeekOri, "GoalSeekOri");
  REFLECT_MEMBER(list, D, GoalOffset, "GoalOffset");
  REFLECT_MEMBER(list, D, GoalKillRadius, "GoalKillRadius");
  REFLECT_MEMBER(list, D, GoalSplineT, "GoalSplineT");
  REFLECT_MEMBER(list, D, GoalSplineX, "GoalSplineX");
  REFLECT_MEMBER(list, D, GoalSplineY, "GoalSplineY");
  REFLECT_MEMBER(list, D, GoalSplineZ, "GoalSplineZ");
  REFLECT_MEMBER(list, D, NoiseParam, "NoiseParam");
  REFLECT_MEMBER(list, D, NoiseResolution, "NoiseResolution");
  REFLECT_MEMBER(list, D, NoiseGain, "NoiseGain");
  REFLECT_MEMBER(list, D, NoiseForce, "NoiseForce");
  REFLECT_MEMBER(list, D, NoiseAccel, "NoiseAccel");
  REFLECT_MEMBER(list, D, NoiseRotation, "NoiseRotation");
  REFLECT_MEMBER(list, D, NoiseMagnitude, "NoiseMagnitude");
  REFLECT_MEMBER(list, D, Albedo, "Albedo");
  REFLECT_MEMBER(list, D, Normal, "Normal");
  REFLECT_MEMBER(list, D, Sparkle, "Sparkle");
  // ShaderName has no plain member behind it. The accessor pair makes a text read go through
  // SetShaderName, which looks up the record and refreshes the advanced flag, and a text write go
  // through GetShaderName.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<String, ParticleSystemData>(
                         "ShaderName", &ParticleSystemData::GetShaderName,
                         &ParticleSystemData::SetShaderName));
  REFLECT_MEMBER(list, D, EffectsPass, "EffectsPass");
  REFLECT_MEMBER(list, D, SoftParticleScale, "SoftParticleScale")->SetDefault(Any(1.0f));
  REFLECT_MEMBER(list, D, FogAmount, "FogAmount");
  REFLECT_MEMBER(list, D, ScaleX, "ScaleX");
  REFLECT_MEMBER(list, D, ScaleY, "ScaleY");
  REFLECT_MEMBER(list, D, RotationSpeed, "RotationSpeed");
  REFLECT_MEMBER(list, D, ColorR, "ColorR");
  REFLECT_MEMBER(list, D, ColorG, "ColorG");
  REFLECT_MEMBER(list, D, ColorB, "ColorB");
  REFLECT_MEMBER(list, D, Alpha, "Alpha");
  REFLECT_MEMBER(list, D, Incandescence, "Incandescence");
  REFLECT_MEMBER(list, D, User, "User");
  REFLECT_MEMBER(list, D, FarCullRange, "FarCullRange");
  REFLECT_MEMBER(list, D, NearCullRange, "NearCullRange");
  REFLECT_MEMBER(list, D, DistanceCull, "DistanceCull");
  REFLECT_MEMBER(list, D, TechniqueProperties, "TechniqueProperties");
  REFLECT_MEMBER(list, D, Ribbon, "Ribbon");
  REFLECT_MEMBER(list, D, RibbonToEmitter, "RibbonToEmitter");
  REFLECT_MEMBER(list, D, RibbonLength, "RibbonLength");
  REFLECT_MEMBER(list, D, RibbonTailLength, "RibbonTailLength");
  REFLECT_MEMBER(list, D, CameraOffset, "CameraOffset");
  // These derived values are declared like the rest, but a text's own numbers for them do not
  // survive a successful read, because Derive overwrites them at the end of OnRead.
  REFLECT_MEMBER(list, D, _Cached, "_Cached");
  REFLECT_MEMBER(list, D, _SpawnCount, "_SpawnCount");
  REFLECT_MEMBER(list, D, _AvgLifetime, "_AvgLifetime");
}

// Gives the name of the record in use, not the text last passed to the setter. After a name was
// not found this is the fallback's name, and that is what gets written out.
String ParticleSystemData::GetShaderName() const {
  return m_shader ? String(m_shader->name) : String();
}

// Tries the name as given first; if that yields no record, RenderParticleAdvanced takes its place,
// so an unknown name is replaced without an error. m_advancedShader is worked out from the record
// finally chosen, so the two members must change together.
void ParticleSystemData::SetShaderName(const String& name) {
  const ShaderNameRecord* record = InternShaderName(name.CStr(), false);
  if (!record) record = InternShaderName("RenderParticleAdvanced", true);
  m_shader = record;
  m_advancedShader = RecordIsAdvanced(record);
}

// One sample per kFrameStep plus one for the start, with the fraction dropped: a Duration of 0
// gives one sample, and two and a half steps give 3.
uint32_t ParticleSystemData::LifetimeSamples() const {
  // Bounded before the conversion: a Duration past the refusal limit, or one that
  // is not a number, takes no samples.
  const float n = Duration / kFrameStep + 1.0f;
  // Both tests are written negated so that NaN fails them. Converting a negative or too large
  // float to uint32_t is undefined in C++, so the order of test and conversion matters.
  if (!(n >= 1.0f) || !(Duration < kMaxDuration)) return 0;
  return uint32_t(n);
}

// Averages the longest lifetime the curve can give at each sampled moment, not the typical one: at
// every t the curve is evaluated at -1, 0 and 1 of its second argument and the largest result
// counts. The sample count follows the same formula and bounds as LifetimeSamples, so the two
// should change together. A refused duration gives 0, which also keeps the division away from a
// zero count.
float ParticleSystemData::ComputeAvgLifetime(const AttributeCurve& lifetime, float duration) {
  const float n = duration / kFrameStep + 1.0f;
  if (!(n >= 1.0f) || !(duration < kMaxDuration)) return 0.f;
  const uint32_t count = uint32_t(n);
  // The step divides by the count, not by the count less one, so t stops short of 1: four samples
  // fall at 0, 0.25, 0.5 and 0.75.
  const float step = 1.0f / float(count);
  double sum = 0.0;
  float t = 0.f;
  for (uint32_t i = 0; i < count; ++i) {
    const float a = lifetime.Evaluate(t, -1.f), b = lifetime.Evaluate(t, 0.f),
                c = lifetime.Evaluate(t, 1.f);
    float most = a > b ? a : b;
    most = c > most ? c : most;
    sum += double(most);
    t = t + step;
  }
  return float(sum / double(count));
}

// Integrates the highest rate over the duration in steps of kFrameStep and adds a half, so that
// cutting off the fraction rounds to nearest. The early returns give 0.5, which is that half on an
// empty sum and truncates to 0 particles.
float ParticleSystemData::ComputeSpawnCount(const AttributeCurve& rate, float duration) {
  if (duration < 0.f) return 0.5f;
  if (!(duration < kMaxDuration)) return 0.5f;  // refused on read; never loops forever
  double sum = 0.0;
  // Both ends are included: a duration of two steps visits tau at 0, one and two steps, so a
  // constant rate of 10 sums to 10 * 3 * kFrameStep. The limit checked above matters here because
  // a large float is too coarse for a small step to change it, and tau would then stop advancing.
  for (float tau = 0.f; tau <= duration; tau = tau + kFrameStep) {
    // A zero duration would divide zero by zero, so its single sample is taken at the end of the
    // curve.
    const float t = duration == 0.f ? 1.f : tau / duration;
    // Starting from 0 means a rate below zero adds nothing and cannot cancel particles from other
    // samples.
    float most = 0.f;
    for (float r : {1.f, 0.f, -1.f}) {
      const float v = rate.Evaluate(t, r);
      if (v > most) most = v;
    }
    sum += double(most * kFrameStep);
  }
  return float(sum + 0.5);
}

// Recomputes every derived value from the authored ones and reads none of its own results, so
// running it twice changes nothing. It has to come after the curves are repaired, since a
// non-finite curve value would spread into both sums.
void ParticleSystemData::Derive() {
  _Cached = true;
  _AvgLifetime = ComputeAvgLifetime(ParticleLifetime, Duration);
  _SpawnCount = ComputeSpawnCount(ParticleRate, Duration);
  // DirectionCone is in degrees, and the cosines are kept for each axis: 0 degrees gives 1 and 60
  // gives about 0.5. Changing DirectionCone without calling Derive leaves the old cosines in
  // place.
  const float ax = DirectionCone.x * kParticleDegToRad, ay = DirectionCone.y * kParticleDegToRad;
  m_coneCos[0] = std::cos(ax);
  m_coneCos[1] = std::cos(ay);
  TechniqueProperties.DeriveBloomFlags();
}

// Checks and completes an object after a text read. A Duration that is not finite, or whose
// magnitude reaches kMaxDuration, is reported on the stream, and ReadResourceText then deletes the
// object. It can run twice on one object, so each step here has to tolerate a repeat.
void ParticleSystemData::OnRead(InputDataStream& stream) {
  if (!std::isfinite(Duration) || std::fabs(Duration) >= kMaxDuration) {
    stream.ReportError(String::Formatted(
        "ParticleSystemData: Duration %g is not a finite value below 524288 s", double(Duration)));
    // Leaves before the repairs and Derive, so the object is not usable after this error.
    return;
  }
  struct Named {
    const char* name;
    AttributeCurve* curve;
  };
  // Each curve member has an entry here. A curve added to the class needs one too, otherwise
  // non-finite values from a text reach Derive and the simulation unrepaired.
  const Named curves[] = {{"ParticleLifetime", &ParticleLifetime},
                          {"ParticleRate", &ParticleRate},
                          {"EmitterLength", &EmitterLength},
                          {"EmitterWidth", &EmitterWidth},
                          {"EmitterHeight", &EmitterHeight},
                          {"InitialSpeed", &InitialSpeed},
                          {"GlobalForceX", &GlobalForceX},
                          {"GlobalForceY", &GlobalForceY},
                          {"GlobalForceZ", &GlobalForceZ},
                          {"GlobalDragX", &GlobalDragX},
                          {"GlobalDragY", &GlobalDragY},
                          {"GlobalDragZ", &GlobalDragZ},
                          {"GoalSeekPos", &GoalSeekPos},
                          {"GoalSeekOri", &GoalSeekOri},
                          {"GoalSplineT", &GoalSplineT},
                          {"GoalSplineX", &GoalSplineX},
                          {"GoalSplineY", &GoalSplineY},
                          {"GoalSplineZ", &GoalSplineZ},
                          {"NoiseMagnitude", &NoiseMagnitude},
                          {"ScaleX", &ScaleX},
                          {"ScaleY", &ScaleY},
                          {"RotationSpeed", &RotationSpeed},
                          {"ColorR", &ColorR},
                          {"ColorG", &ColorG},
                          {"ColorB", &ColorB},
                          {"Alpha", &Alpha},
                          {"Incandescence", &Incandescence},
                          {"User", &User}};
  // A damaged curve is repaired with a warning and does not fail the read, unlike a bad Duration.
  // RepairNonFinite returns false when it had something to change.
  for (const Named& n : curves)
    if (!n.curve->RepairNonFinite())
      LOG_WARN(kLogCh_Particle, "ParticleSystemData: curve %s held non-finite values; repaired",
               n.name);
  Derive();
}

// Destination is raw memory with room and alignment for a whole ParticleSystemData; no constructor
// has to have run there. The copy shares whatever the source's members refer to without holding a
// reference of its own, so something else must keep those resources alive while the copy is read.
void ParticleSystemData::CopyForFrame(void* destination, const ParticleSystemData& source) {
  // Byte copy: the copy must not count references, and its destructor never runs.
  std::memcpy(destination, static_cast<const void*>(&source), sizeof(ParticleSystemData));
}

// --- compiled form

class ParticleCompiledForm {
 public:
  // Writer.
  ParticleCompiledForm(std::vector<uint8_t>* out, bool swap) : m_out(out), m_swap(swap) {}
  // Reader.
  ParticleCompiledForm(const uint8_t* bytes, size_t size, const char* name)
      : m_in(bytes), m_size(size), m_name(name ? name : "(unnamed)") {}

  // One object is either a writer or a reader, settled by its constructor: Write needs m_out, Read
  // needs m_in and m_size. The format is a plain run of fields with no padding and no names, so
  // adding, removing or moving a field must be done in Write and Read alike.
  void Write(const ParticleSystemData& d);
  bool Read(ParticleSystemData& d);

 private:
  // --- writing
  void PutU32(uint32_t v) {
    // Swapping is for a target of the other byte order. The value 112 is stored as 70 00 00 00 in
    // hex on a little-endian machine and as 00 00 00 70 when swapped.
    if (m_swap) v = __builtin_bswap32(v);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    m_out->insert(m_out->end(), b, b + 4);
  }
  void PutF(float f) {
    uint32_t v;
    // Copies the bits into an integer before any swap. A swapped pattern held in a float could be
    // a NaN that the hardware alters on the way.
    std::memcpy(&v, &f, 4);
    PutU32(v);
  }
  // One byte with no padding after it, so later words can start at any offset. This is why the
  // reader copies bytes out and does not cast pointers into the data.
  void PutB(bool b) { m_out->push_back(b ? 1 : 0); }
  // Takes the address of a first component and walks on from it, so callers rely on a vector's
  // components being consecutive floats.
  void PutV(const float* v, int n) {
    for (int i = 0; i < n; ++i) PutF(v[i]);
  }
  // Writes a size word, then the rows as floats, then the slots as 16-bit values. The parts are
  // written one by one so each is swapped at its own width; swapping the whole block as words
  // would exchange neighbouring slots. GetCurve copies the block back in one piece, so this order
  // must match the curve's layout in memory.
  void PutCurve(const AttributeCurve& c) {
    PutU32(AttributeCurve::kByteSize);
    for (uint32_t k = 0; k < AttributeCurve::kRowCount; ++k) PutV(&c.Row(k).x, 4);
    for (uint32_t s = 0; s < AttributeCurve::kSlotCount; ++s) {
      uint16_t h = c.Slot(s);
      if (m_swap) h = __builtin_bswap16(h);
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&h);
      m_out->insert(m_out->end(), b, b + 2);
    }
  }
  // The length counts the terminator, which is stored too: "Smoke" becomes the word 6 and six
  // bytes. A null or empty text becomes the word 0 with nothing after it.
  void PutString(const char* text) {
    if (!text || !text[0]) {
      PutU32(0);
      return;
    }
    const uint32_t n = uint32_t(std::strlen(text)) + 1;
    PutU32(n);
    m_out->insert(m_out->end(), text, text + n);
  }
  // A texture is stored by name because a handle's index has meaning just for the running instance
  // manager. Without a manager or a valid handle the result is empty, which PutString stores as a
  // zero length.
  static const char* ReferenceName(RsHandle handle) {
    Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
    return mgr && RsHandleIsValid(handle) ? mgr->GetInstanceName(RsHandleIndex(handle)) : "";
  }

  // --- reading: each fails once, naming the field
  bool Fail(const char* what, double value) {
    // Logs just the first failure, which names the field where reading stopped. It returns false
    // so that callers can fail and return in one statement.
    if (!m_failed)
      LOG_ERROR(kLogCh_Particle, "%s: compiled particle system refused at field %d: %s (%g)",
                m_name, m_field, what, value);
    m_failed = true;
    return false;
  }
  bool Take(void* out, size_t n) {
    // After one failure no further bytes are taken, so a missed return value cannot let the read
    // carry on from a wrong place.
    if (m_failed) return false;
    // m_at never passes m_size, so the subtraction cannot wrap. Adding n to m_at and comparing
    // that could overflow for a large n.
    if (m_size - m_at < n) return Fail("the data ends inside the field", double(m_size));
    std::memcpy(out, m_in + m_at, n);
    m_at += n;
    return true;
  }
  bool GetU32(uint32_t& v) { return Take(&v, 4); }
  bool GetF(float& f) {
    if (!Take(&f, 4)) return false;
    // A lone float that is NaN or infinite refuses the whole system, whereas GetCurve repairs such
    // values inside a curve.
    if (!std::isfinite(f)) return Fail("a float is not finite", double(f));
    return true;
  }
  bool GetB(bool& b) {
    uint8_t v = 0;
    if (!Take(&v, 1)) return false;
    // Reads a byte and compares it, because copying a byte other than 0 or 1 straight into a bool
    // is undefined.
    b = v != 0;
    return true;
  }
  bool GetV(float* v, int n) {
    for (int i = 0; i < n; ++i)
      if (!GetF(v[i])) return false;
    return true;
  }
  // A size word other than the expected one is not an error: the curve keeps its constructed value
  // and reading goes on right after that word, without skipping anything.
  bool GetCurve(AttributeCurve& c) {
    uint32_t size = 0;
    if (!GetU32(size)) return false;
    if (size != AttributeCurve::kByteSize) {
      LOG_WARN(kLogCh_Particle,
               "%s: compiled curve at field %d has size word %u, not 112; kept as constructed",
               m_name, m_field, size);
      return true;
    }
    // Reads into a temporary so that data ending midway leaves the caller's curve whole.
    AttributeCurve read;
    if (!Take(&read, AttributeCurve::kByteSize)) return false;
    if (!read.RepairNonFinite())
      LOG_WARN(kLogCh_Particle, "%s: compiled curve at field %d held non-finite values; repaired",
               m_name, m_field);
    c = read;
    return true;
  }
  // The buffer needs room for limit + 1 characters. A zero length succeeds with present false and
  // an empty buffer; any other accepted length sets present, even if the text itself turns out
  // empty.
  bool GetString(char* buffer, uint32_t limit, bool& present) {
    uint32_t n = 0;
    present = false;
    buffer[0] = 0;
    if (!GetU32(n)) return false;
    if (n == 0) return true;
    if (n > limit) return Fail("the string length is above its limit", double(n));
    // The scan below looks at the bytes directly and not through Take, so the bounds check has to
    // be made here first.
    if (m_size - m_at < n) return Fail("the string runs past the end of the data", double(n));
    // The text ends at the first zero byte or one short of the stored length, whichever comes
    // first: length 6 for "Smoke" copies 5 characters, and three bytes "abc" without a terminator
    // give "ab". The position still moves by the full stored length, which keeps the next field
    // aligned.
    uint32_t len = 0;
    while (len + 1 < n && m_in[m_at + len]) ++len;
    std::memcpy(buffer, m_in + m_at, len);
    buffer[len] = 0;
    m_at += n;
    present = true;
    return true;
  }
  bool GetReference(RsRef<Texture>& ref) {
    char name[kMaxReferenceBytes + 1];
    bool present = false;
    if (!GetString(name, kMaxReferenceBytes, present)) return false;
    // An absent or empty name leaves the reference as it was constructed.
    if (present && name[0]) ref.SetName(name);
    return true;
  }
  bool GetTechnique(ParticleTechniqueProperties& t);

  // m_out and m_swap belong to the writer, the rest to the reader. m_field is the number set last
  // by Read and serves the messages alone; m_failed, once set, stays set for the life of the
  // object.
  std::vector<uint8_t>* m_out = nullptr;
  bool m_swap = false;
  const uint8_t* m_in = nullptr;
  size_t m_size = 0;
  size_t m_at = 0;
  const char* m_name = "";
  int m_field = 0;
  bool m_failed = false;
};

// This order is the file format. The bloom flags are left out because GetTechnique derives them
// from the strengths, while the cone cosines, _Cached, _SpawnCount and _AvgLifetime are stored as
// they stand. The data should therefore have been through Derive before it is written.
void ParticleCompiledForm::Write(const ParticleSystemData& d) {
  const ParticleTechniqueProperties& t = d.TechniqueProperties;
  // The version word; Read refuses any other value than 0.
  PutU32(0);
  PutU32(kTechniqueTag);
  // With these five single bytes the technique block takes 125 bytes after its tag: 5 for the
  // flags, 28 for seven enumerations and 92 for 23 floats. What follows it is thus not aligned to
  // four bytes.
  for (bool b : {t.Opaque, t.EdgeAlpha, t.BottomPivot, t.NormalMapped, t.SoftParticle}) PutB(b);
  // Enumerations are widened to 32 bits, so the stored size does not depend on their underlying
  // type.
  for (uint32_t v :
       {uint32_t(t.BlendMode), uint32_t(t.BillboardOrientation), uint32_t(t.RibbonOrientation),
        uint32_t(t.LightingNormal), uint32_t(t.LightingModel), uint32_t(t.AnimationType),
        uint32_t(t.UVDisplacementType)})
    PutU32(v);
  PutF(t.AnimTimeScale);
  PutF(t.AnimAlphaRampWidth);
  for (const vec2* v : {&t.TopDownMixLighting, &t.UVDisplacementScrollRate,
                        &t.UVDisplacementTileRate, &t.UVDisplacementMag})
    PutV(&v->x, 2);
  PutV(&t.DiffuseColor.x, 3);
  PutV(&t.SpecularColor.x, 3);
  PutV(&t.UserVec.x, 4);
  PutF(t.SceneImageStrength);
  PutF(t.LightBloomStrength);
  PutF(t.InkBloomStrength);
  PutCurve(d.ParticleRate);
  PutCurve(d.ParticleLifetime);
  for (const RsRef<Texture>* r : {&d.Albedo, &d.Normal, &d.Sparkle})
    PutString(ReferenceName(r->GetHandle()));
  PutString(d.m_shader ? d.m_shader->name : nullptr);
  PutF(d.SoftParticleScale);
  PutF(d.Warmup);
  PutF(d.Duration);
  PutU32(uint32_t(d.DurationType));
  PutU32(uint32_t(d.emitterType));
  PutB(d.EffectsPass);
  PutCurve(d.EmitterLength);
  PutCurve(d.EmitterWidth);
  PutCurve(d.EmitterHeight);
  PutF(d.RagdollAreaRate);
  PutF(d.UseEmitterNormal);
  PutF(d.MaxEmitPerMeter);
  PutV(&d.DirectionCone.x, 2);
  PutV(d.m_coneCos, 2);
  for (const AttributeCurve* c :
       {&d.GlobalForceX, &d.GlobalForceY, &d.GlobalForceZ, &d.GlobalDragX, &d.GlobalDragY,
        &d.GlobalDragZ, &d.User, &d.InitialSpeed, &d.Incandescence, &d.Alpha, &d.ScaleX, &d.ScaleY,
        &d.RotationSpeed, &d.ColorR, &d.ColorG, &d.ColorB})
    PutCurve(*c);
  PutV(&d.InitRotation.x, 2);
  PutB(d.SmoothOrient);
  PutV(&d.SmoothTCBX.x, 4);
  PutF(d.InheritTransformScale);
  PutF(d.InheritOrientationScale);
  PutF(d.InheritTransformFalloff);
  PutV(&d.InheritVelocity.x, 3);
  PutF(d.BoundingBoxSortScale);
  PutV(&d.ProportionalVelocity.x, 2);
  PutF(d.ThreeDRotation);
  PutF(d.FogAmount);
  PutV(&d.FarCullRange.x, 2);
  PutV(&d.NearCullRange.x, 2);
  PutV(&d.DistanceCull.x, 2);
  PutCurve(d.GoalSeekPos);
  PutCurve(d.GoalSeekOri);
  PutV(&d.GoalOffset.x, 3);
  PutF(d.GoalKillRadius);
  for (const AttributeCurve* c : {&d.GoalSplineT, &d.GoalSplineX, &d.GoalSplineY, &d.GoalSplineZ})
    PutCurve(*c);
  PutV(&d.NoiseParam.x, 3);
  PutV(&d.NoiseResolution.x, 3);
  PutV(&d.NoiseGain.x, 3);
  PutF(d.NoiseForce);
  PutF(d.NoiseAccel);
  PutF(d.NoiseRotation);
  PutCurve(d.NoiseMagnitude);
  PutB(d.HeightfieldCollision);
  PutF(d.CollisionTolerance);
  PutV(&d.CollisionRestitution.x, 3);
  PutB(d.Ribbon);
  PutB(d.RibbonToEmitter);
  PutU32(d.RibbonLength);
  PutF(d.RibbonTailLength);
  PutF(d.CameraOffset);
  // Read takes these three back without recomputing them, so stale values here would be loaded as
  // they are.
  PutB(d._Cached);
  PutF(d._SpawnCount);
  PutF(d._AvgLifetime);
  PutU32(kEndTag);
}

// Fills a local copy and assigns it at the end, so a failure midway leaves the caller's properties
// untouched. A wrong tag is not a failure: the constructed block stays, and reading continues
// straight after the tag word.
bool ParticleCompiledForm::GetTechnique(ParticleTechniqueProperties& t) {
  uint32_t tag = 0;
  if (!GetU32(tag)) return false;
  if (tag != kTechniqueTag) {
    LOG_WARN(kLogCh_Particle, "%s: technique block tag 0x%08x is not \"ptrp\"; kept as constructed",
             m_name, tag);
    return true;
  }
  ParticleTechniqueProperties r;
  // The order follows Write, not the order of the attributes; Opaque is first in the bytes though
  // it is declared last.
  bool* bools[] = {&r.Opaque, &r.EdgeAlpha, &r.BottomPivot, &r.NormalMapped, &r.SoftParticle};
  for (bool* b : bools)
    if (!GetB(*b)) return false;
  // The enumerations are read as plain words and converted afterwards, since a reference to
  // uint32_t cannot bind to a member of an enumeration type.
  uint32_t e[7];
  for (uint32_t& v : e)
    if (!GetU32(v)) return false;
  r.BlendMode = BlendModes(e[0]);
  r.BillboardOrientation = ShaderVars::ParticleBillboardOrientation(e[1]);
  r.RibbonOrientation = ShaderVars::ParticleRibbonOrientation(e[2]);
  r.LightingNormal = ShaderVars::ParticleLightingNormal(e[3]);
  r.LightingModel = ShaderVars::ParticleLightingModel(e[4]);
  r.AnimationType = ShaderVars::ParticleAnimationType(e[5]);
  r.UVDisplacementType = ShaderVars::ParticleUVDisplacementType(e[6]);
  if (!GetF(r.AnimTimeScale) || !GetF(r.AnimAlphaRampWidth)) return false;
  for (vec2* v : {&r.TopDownMixLighting, &r.UVDisplacementScrollRate, &r.UVDisplacementTileRate,
                  &r.UVDisplacementMag})
    if (!GetV(&v->x, 2)) return false;
  if (!GetV(&r.DiffuseColor.x, 3) || !GetV(&r.SpecularColor.x, 3) || !GetV(&r.UserVec.x, 4) ||
      !GetF(r.SceneImageStrength) || !GetF(r.LightBloomStrength) || !GetF(r.InkBloomStrength))
    return false;
  r.DeriveBloomFlags();
  t = r;
  return true;
}

// Expects a freshly constructed object, because fields may be kept as they are when a tag, a size
// word or a name is missing. On false the object is partly filled and the caller must discard it.
// OnRead and Derive are not called on this path.
bool ParticleCompiledForm::Read(ParticleSystemData& d) {
  // Sets the number that messages report. The numbers group neighbouring values and are not stored
  // in the data, so they do not affect how anything is read.
  auto field = [this](int n) {
    m_field = n;
    return !m_failed;
  };
  uint32_t version = 0;
  field(1);
  if (!GetU32(version)) return false;
  if (version != 0) return Fail("the version is not 0", double(version));
  field(2);
  if (!GetTechnique(d.TechniqueProperties)) return false;
  // GetTechnique already did this for a block it read; the call here covers the block it kept
  // because of a wrong tag.
  d.TechniqueProperties.DeriveBloomFlags();
  field(3);
  if (!GetCurve(d.ParticleRate) || !GetCurve(d.ParticleLifetime)) return false;
  field(4);
  for (RsRef<Texture>* r : {&d.Albedo, &d.Normal, &d.Sparkle})
    if (!GetReference(*r)) return false;
  field(5);
  char shader[kMaxShaderNameBytes + 1];
  bool present = false;
  if (!GetString(shader, kMaxShaderNameBytes, present)) return false;
  // Called even when the name was absent, so the setter settles on a record and the advanced flag
  // in either case.
  d.SetShaderName(String(shader));
  field(6);
  if (!GetF(d.SoftParticleScale) || !GetF(d.Warmup) || !GetF(d.Duration)) return false;
  field(7);
  uint32_t durationType = 0, emitter = 0;
  if (!GetU32(durationType)) return false;
  // The two enumerations are treated differently: an unknown duration type refuses the system,
  // while an unknown emitter type falls back to a point emitter with a warning. Both are checked
  // as integers before they are converted.
  if (durationType > kDURATION_Burst) return Fail("DurationType is above 2", double(durationType));
  if (!GetU32(emitter)) return false;
  if (emitter > kEMITTER_Weather) {
    LOG_WARN(kLogCh_Particle, "%s: EmitterType %u is unknown; a point emitter", m_name, emitter);
    emitter = kEMITTER_Point;
  }
  d.DurationType = EmitterDuration(durationType);
  d.emitterType = EmitterType(emitter);
  field(8);
  if (!GetB(d.EffectsPass)) return false;
  field(9);
  if (!GetCurve(d.EmitterLength) || !GetCurve(d.EmitterWidth) || !GetCurve(d.EmitterHeight))
    return false;
  field(10);
  if (!GetF(d.RagdollAreaRate) || !GetF(d.UseEmitterNormal) || !GetF(d.MaxEmitPerMeter))
    return false;
  field(11);
  if (!GetV(&d.DirectionCone.x, 2)) return false;
  field(12);
  // The cosines come from the data and are not computed again from DirectionCone, so the two agree
  // only if they did when written.
  if (!GetV(d.m_coneCos, 2)) return false;
  field(13);
  for (AttributeCurve* c :
       {&d.GlobalForceX, &d.GlobalForceY, &d.GlobalForceZ, &d.GlobalDragX, &d.GlobalDragY,
        &d.GlobalDragZ, &d.User, &d.InitialSpeed, &d.Incandescence, &d.Alpha, &d.ScaleX, &d.ScaleY,
        &d.RotationSpeed, &d.ColorR, &d.ColorG, &d.ColorB})
    if (!GetCurve(*c)) return false;
  field(14);
  if (!GetV(&d.InitRotation.x, 2)) return false;
  field(15);
  if (!GetB(d.SmoothOrient)) return false;
  field(16);
  if (!GetV(&d.SmoothTCBX.x, 4)) return false;
  field(17);
  if (!GetF(d.InheritTransformScale) || !GetF(d.InheritOrientationScale) ||
      !GetF(d.InheritTransformFalloff))
    return false;
  field(18);
  if (!GetV(&d.InheritVelocity.x, 3)) return false;
  field(19);
  if (!GetF(d.BoundingBoxSortScale)) return false;
  field(20);
  if (!GetV(&d.ProportionalVelocity.x, 2)) return false;
  field(21);
  if (!GetF(d.ThreeDRotation) || !GetF(d.FogAmount)) return false;
  field(22);
  if (!GetV(&d.FarCullRange.x, 2) || !GetV(&d.NearCullRange.x, 2) || !GetV(&d.DistanceCull.x, 2))
    return false;
  field(23);
  if (!GetCurve(d.GoalSeekPos) || !GetCurve(d.GoalSeekOri)) return false;
  field(24);
  if (!GetV(&d.GoalOffset.x, 3)) return false;
  field(25);
  if (!GetF(d.GoalKillRadius)) return false;
  field(26);
  for (AttributeCurve* c : {&d.GoalSplineT, &d.GoalSplineX, &d.GoalSplineY, &d.GoalSplineZ})
    if (!GetCurve(*c)) return false;
  field(27);
  if (!GetV(&d.NoiseParam.x, 3) || !GetV(&d.NoiseResolution.x, 3) || !GetV(&d.NoiseGain.x, 3))
    return false;
  field(28);
  if (!GetF(d.NoiseForce) || !GetF(d.NoiseAccel) || !GetF(d.NoiseRotation)) return false;
  field(29);
  if (!GetCurve(d.NoiseMagnitude)) return false;
  field(30);
  if (!GetB(d.HeightfieldCollision)) return false;
  field(31);
  if (!GetF(d.CollisionTolerance)) return false;
  field(32);
  if (!GetV(&d.CollisionRestitution.x, 3)) return false;
  field(33);
  if (!GetB(d.Ribbon) || !GetB(d.RibbonToEmitter)) return false;
  field(34);
  if (!GetU32(d.RibbonLength)) return false;
  field(35);
  if (!GetF(d.RibbonTailLength) || !GetF(d.CameraOffset)) return false;
  field(36);
  if (!GetB(d._Cached)) return false;
  field(37);
  if (!GetF(d._SpawnCount) || !GetF(d._AvgLifetime)) return false;
  field(38);
  uint32_t end = 0;
  if (!GetU32(end)) return false;
  // The end tag also shows whether the fields stayed in step: if a size differed somewhere
  // earlier, this word would most likely be some other value. Bytes after the tag are not looked
  // at.
  if (end != kEndTag) return Fail("the end tag is not \"ctrp\"", double(end));
  return true;
}

// Appends to the vector without clearing it; out must not be null. The reader in
// ParticleCompiledForm does no swapping, so bytes made with byteSwap set are for a machine of the
// other byte order and cannot be read back here.
void WriteParticleSystemCompiled(const ParticleSystemData& data, bool byteSwap,
                                 std::vector<uint8_t>* out) {
  ParticleCompiledForm(out, byteSwap).Write(data);
}

// Returns a new object that the caller owns, or null after a logged refusal. Null bytes are
// treated as a size of 0, whatever size says, so they fail at the first field and are not read.
ParticleSystemData* ReadParticleSystemCompiled(const uint8_t* bytes, size_t size,
                                               const char* name) {
  ParticleSystemData* data = new (kMem_Particle) ParticleSystemData;
  ParticleCompiledForm form(bytes, bytes ? size : 0, name);
  if (!form.Read(*data)) {
    delete data;
    return nullptr;
  }
  return data;
}

namespace {
// Declared early because the text reader needs it, while its definition sits with the registration
// code. Both belong to the same unnamed namespace.
void ReadResourceText(void** slot, InputDataStream& stream);
}  // namespace

// Returns an object the caller owns, or null if the text was refused. Registration comes first so
// that the class and enumeration names can be resolved; it does its work once, so repeated calls
// cost little.
ParticleSystemData* ReadParticleSystemText(const char* text, uint32_t length, const char* name) {
  RegisterParticleSystemResource();
  TextInputDataStream stream(text, length);
  void* object = nullptr;
  ReadResourceText(&object, stream);
  if (!object)
    LOG_ERROR(kLogCh_Particle, "%s: the particle system text was refused", name ? name : "");
  // The cast is right because ReadResourceText stores a ParticleSystemData pointer in the slot,
  // not a pointer to its RTTIObject base.
  return static_cast<ParticleSystemData*>(object);
}

std::string WriteParticleSystemText(const ParticleSystemData& data) {
  TextOutputDataStream out;
  WriteObject(out, &data);
  return std::string(out.GetText().CStr());
}

// --- enumerations and the resource type

namespace {

template <class E>
struct EnumName {
  const char* name;
  E value;
};

// Taking the array by reference lets a braced list be passed directly, with its length deduced.
// The enumeration type has to be named by the caller.
template <class E, size_t N>
void RegisterNames(const EnumName<E> (&names)[N]) {
  for (const EnumName<E>& n : names) EnumRegistry::Register<E>(n.name, n.value);
}

// Connects the resource system to this type: objects are made with the same allocation in
// CreateObject and in the compiled reader, so DeleteObject can free either. Loading and saving
// both use the compiled form in native byte order.
class ParticleRsManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor*) override {
    return new (kMem_Particle) ParticleSystemData;
  }
  void DeleteObject(const Rs_Descriptor*, void* object) override {
    delete static_cast<ParticleSystemData*>(object);
  }
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*, MemFile* data,
                   RsFile*) override {
    if (!data) return nullptr;
    // Reads from the current position to the end of the data. The position is checked first
    // because a negative one, or one past the end, would turn the remaining size into a huge
    // unsigned number.
    const int64_t pos = data->Tell(), size = data->GetSize();
    if (pos < 0 || pos > size) return nullptr;
    return ReadParticleSystemCompiled(data->Data() + pos, size_t(size - pos), "ParticleSystemData");
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void* object,
                  uint32_t*, File*, File* main) override;
  uint32_t GetObjectMemory(const Rs_Descriptor*, const void*) override {
    // Counts the object itself and not the textures it refers to.
    return uint32_t(sizeof(ParticleSystemData));
  }
};

// Defined before the descriptor, which takes its address; objects in one source file are
// constructed in order of definition and destroyed in reverse.
ParticleRsManager g_manager;
Rs_Descriptor g_descriptor("ParticleSystemData", "Prtcl", "Particle System",
                           uint32_t(sizeof(ParticleSystemData)), kRsCat_Render, 0x300, 1, 0,
                           &g_manager);

// A refused text (bad field, bad Duration) leaves no object.
void ReadResourceText(void** slot, InputDataStream& stream) {
  // Writes the slot on every path: a valid object, or null after any error. The caller owns what
  // it receives, and a pointer already in the slot is overwritten without being freed.
  RTTIObject* object = nullptr;
  ReadObject(stream, object);
  // The text may name another registered class. Such an object is deleted through its base before
  // the cast below could treat it as particle data.
  if (object && !object->GetType()->IsA(ParticleSystemData::StaticType())) {
    stream.ReportError(
        String::Formatted("'%s' is not a ParticleSystemData", object->GetType()->GetName().CStr()));
    delete object;
    object = nullptr;
  }
  // A text without a body never reached OnRead; the derivation is idempotent.
  if (object && !stream.HasError()) static_cast<ParticleSystemData*>(object)->OnRead(stream);
  // Checked after OnRead so that an error it reported, such as a bad Duration, also discards the
  // object. Deleting null is harmless, which lets both cases share this branch.
  if (!object || stream.HasError()) {
    delete object;
    *slot = nullptr;
    return;
  }
  *slot = static_cast<ParticleSystemData*>(object);
}

const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(ParticleSystemData)};

}  // namespace

// Does nothing without an object or a main file. LoadObject expects the same unswapped layout, so
// the two have to change together.
void ParticleRsManager::SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*,
                                   void* object, uint32_t*, File*, File* main) {
  if (!object || !main) return;
  std::vector<uint8_t> bytes;
  // Builds target this machine: stored in native order, as LoadObject reads.
  WriteParticleSystemCompiled(*static_cast<const ParticleSystemData*>(object), false, &bytes);
  main->Write(bytes.data(), uint32_t(bytes.size()));
}

// The work sits in the initialiser of a local static, so it runs once, on the first call, even if
// several threads arrive together.
void RegisterParticleEnums() {
  static const bool done = [] {
    ParticleTechniqueProperties::GetAttributes();
    using namespace ShaderVars;
    RegisterNames<EmitterDuration>({{"kDURATION_Limited", kDURATION_Limited},
                                    {"kDURATION_Infinite", kDURATION_Infinite},
                                    {"kDURATION_Burst", kDURATION_Burst}});
    RegisterNames<EmitterType>({{"kEMITTER_Point", kEMITTER_Point},
                                {"kEMITTER_Box", kEMITTER_Box},
                                {"kEMITTER_Sphere", kEMITTER_Sphere},
                                {"kEMITTER_Spline", kEMITTER_Spline},
                                {"kEMITTER_Cylinder", kEMITTER_Cylinder},
                                {"kEMITTER_Skeleton", kEMITTER_Skeleton},
                                {"kEMITTER_Ragdoll", kEMITTER_Ragdoll},
                                {"kEMITTER_Skydome", kEMITTER_Skydome},
                                {"kEMITTER_Weather", kEMITTER_Weather}});
    RegisterNames<ParticleBillboardOrientation>(
        {{"BILLBOARDORIENTATION_None", BILLBOARDORIENTATION_None},
         {"BILLBOARDORIENTATION_CameraFacing", BILLBOARDORIENTATION_CameraFacing},
         {"BILLBOARDORIENTATION_Velocity", BILLBOARDORIENTATION_Velocity},
         {"BILLBOARDORIENTATION_ProportionalVelocity", BILLBOARDORIENTATION_ProportionalVelocity},
         {"BILLBOARDORIENTATION_FixedAxis", BILLBOARDORIENTATION_FixedAxis},
         {"BILLBOARDORIENTATION_FixedVerticalAxis", BILLBOARDORIENTATION_FixedVerticalAxis},
         {"BILLBOARDORIENTATION_VelocityFixedAxis", BILLBOARDORIENTATION_VelocityFixedAxis},
         {"BILLBOARDORIENTATION_Radial", BILLBOARDORIENTATION_Radial},
         {"BILLBOARDORIENTATION_FreeRotate", BILLBOARDORIENTATION_FreeRotate}});
    RegisterNames<ParticleRibbonOrientation>(
        {{"RIBBONORIENTATION_EmitterUp", RIBBONORIENTATION_EmitterUp},
         {"RIBBONORIENTATION_View", RIBBONORIENTATION_View}});
    RegisterNames<ParticleLightingNormal>(
        {{"LIGHTINGNORMAL_None", LIGHTINGNORMAL_None},
         {"LIGHTINGNORMAL_Facing", LIGHTINGNORMAL_Facing},
         {"LIGHTINGNORMAL_CenterToVert", LIGHTINGNORMAL_CenterToVert},
         {"LIGHTINGNORMAL_Velocity", LIGHTINGNORMAL_Velocity}});
    // TopDownMix is named before Standard, whatever the values say.
    RegisterNames<ParticleLightingModel>({{"LIGHTINGMODEL_None", LIGHTINGMODEL_None},
                                          {"LIGHTINGMODEL_Ambient", LIGHTINGMODEL_Ambient},
                                          {"LIGHTINGMODEL_TopDownMix", LIGHTINGMODEL_TopDownMix},
                                          {"LIGHTINGMODEL_Standard", LIGHTINGMODEL_Standard}});
    RegisterNames<ParticleAnimationType>({{"ANIMATION_None", ANIMATION_None},
                                          {"ANIMATION_Looping", ANIMATION_Looping},
                                          {"ANIMATION_AlphaRamp", ANIMATION_AlphaRamp},
                                          {"ANIMATION_LoopingNoBlend", ANIMATION_LoopingNoBlend}});
    RegisterNames<ParticleUVDisplacementType>(
        {{"UVDISPLACEMENT_None", UVDISPLACEMENT_None},
         {"UVDISPLACEMENT_ScreenSpaceNormalMap", UVDISPLACEMENT_ScreenSpaceNormalMap},
         {"UVDISPLACEMENT_ParticleSpaceNormalMap", UVDISPLACEMENT_ParticleSpaceNormalMap}});
    RegisterVisualTypeNames();
    return true;
  }();
  (void)done;
}

// Enumerations and classes are registered before the descriptor, so the attributes it hands over
// can refer to names already known. Later calls return without doing anything.
void RegisterParticleSystemResource() {
  static const bool done = [] {
    RegisterMaterialEnums();
    RegisterParticleEnums();
    RegisterClasses("particles", kClasses);
    // A descriptor that already has a type index is not registered a second time. Writing uses the
    // generic text function, but reading uses ReadResourceText, because it has to reject foreign
    // classes and run OnRead.
    if (g_descriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
      Rs_Descriptor::Register(&g_descriptor, &ParticleSystemData::GetAttributes,
                              &RsTextFunctions<ParticleSystemData>::Write, &ReadResourceText);
    return true;
  }();
  (void)done;
}

// The address is valid at once, but the descriptor gets its type index only through registration.
Rs_Descriptor* ParticleSystemDataDescriptor() { return &g_descriptor; }

// Returns null for a null reference or when no instance manager exists. An object the reference
// can already reach is returned directly; otherwise the handle is resolved through the descriptor,
// which is what makes the cast from an untyped pointer correct. The caller does not own the
// result.
ParticleSystemData* GetParticleSystemData(const RsRef<ParticleSystemData>& ref) {
  if (ref.IsNull()) return nullptr;
  if (ParticleSystemData* loaded = ref.Get()) return loaded;
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr) return nullptr;
  return static_cast<ParticleSystemData*>(rs_ref::Get(ref.GetHandle(), &g_descriptor));
}
