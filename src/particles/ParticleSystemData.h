#pragma once
// The "ParticleSystemData" resource: one emitter described completely (how many
// particles over its cycle, their lives, the shape they leave from, the forces on
// them, how they look and where the system is culled). Read from text (then its
// derived values are computed) or from its compiled form, which stores them.
// Built on the resource system's construction path; read-only afterwards, from
// any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "core/String.h"
#include "core/math/Vec.h"
#include "gfx/RenderContext.h"
#include "reflect/Attribute.h"
#include "reflect/AttributeCurve.h"
#include "reflect/RTTIType.h"
#include "resources/RsRef.h"
#include "resources/TextureType.h"

struct ShaderNameRecord;

enum EmitterDuration : uint32_t {
  kDURATION_Limited = 0,
  kDURATION_Infinite = 1,
  kDURATION_Burst = 2,
};
DECLARE_TYPE_SPELLING(EmitterDuration, "enum EmitterDuration");

enum EmitterType : uint32_t {
  kEMITTER_Point = 0,
  kEMITTER_Box = 1,
  kEMITTER_Sphere = 2,
  kEMITTER_Spline = 3,
  kEMITTER_Cylinder = 4,
  kEMITTER_Skeleton = 5,
  kEMITTER_Ragdoll = 6,
  kEMITTER_Skydome = 7,
  kEMITTER_Weather = 8,
};
DECLARE_TYPE_SPELLING(EmitterType, "enum EmitterType");

namespace ShaderVars {
enum ParticleBillboardOrientation : uint32_t {
  BILLBOARDORIENTATION_None = 0,
  BILLBOARDORIENTATION_CameraFacing = 1,
  BILLBOARDORIENTATION_Velocity = 2,
  BILLBOARDORIENTATION_ProportionalVelocity = 3,
  BILLBOARDORIENTATION_FixedAxis = 4,
  BILLBOARDORIENTATION_FixedVerticalAxis = 5,
  BILLBOARDORIENTATION_VelocityFixedAxis = 6,
  BILLBOARDORIENTATION_Radial = 7,
  BILLBOARDORIENTATION_FreeRotate = 8,
};
enum ParticleRibbonOrientation : uint32_t {
  RIBBONORIENTATION_EmitterUp = 0,
  RIBBONORIENTATION_View = 1,
};
enum ParticleLightingNormal : uint32_t {
  LIGHTINGNORMAL_None = 0,
  LIGHTINGNORMAL_Facing = 1,
  LIGHTINGNORMAL_CenterToVert = 2,
  LIGHTINGNORMAL_Velocity = 3,
};
enum ParticleLightingModel : uint32_t {
  LIGHTINGMODEL_None = 0,
  LIGHTINGMODEL_Ambient = 1,
  LIGHTINGMODEL_Standard = 2,
  LIGHTINGMODEL_TopDownMix = 3,
};
enum ParticleAnimationType : uint32_t {
  ANIMATION_None = 0,
  ANIMATION_Looping = 1,
  ANIMATION_AlphaRamp = 2,
  ANIMATION_LoopingNoBlend = 3,
};
enum ParticleUVDisplacementType : uint32_t {
  UVDISPLACEMENT_None = 0,
  UVDISPLACEMENT_ScreenSpaceNormalMap = 1,
  UVDISPLACEMENT_ParticleSpaceNormalMap = 2,
};
}  // namespace ShaderVars
DECLARE_TYPE_SPELLING(ShaderVars::ParticleBillboardOrientation,
                      "enum ShaderVars::ParticleBillboardOrientation");
DECLARE_TYPE_SPELLING(ShaderVars::ParticleRibbonOrientation,
                      "enum ShaderVars::ParticleRibbonOrientation");
DECLARE_TYPE_SPELLING(ShaderVars::ParticleLightingNormal,
                      "enum ShaderVars::ParticleLightingNormal");
DECLARE_TYPE_SPELLING(ShaderVars::ParticleLightingModel, "enum ShaderVars::ParticleLightingModel");
DECLARE_TYPE_SPELLING(ShaderVars::ParticleAnimationType, "enum ShaderVars::ParticleAnimationType");
DECLARE_TYPE_SPELLING(ShaderVars::ParticleUVDisplacementType,
                      "enum ShaderVars::ParticleUVDisplacementType");

// How the particles are shaded; embedded in the resource as TechniqueProperties.
struct ParticleTechniqueProperties {
  REFLECT_DECLARE_STRUCT(ParticleTechniqueProperties)

 public:
  // The three bloom flags from their strengths.
  void DeriveBloomFlags();

  BlendModes BlendMode = kBLEND_Default;
  float AnimTimeScale = 1.0f;
  float AnimAlphaRampWidth = 0.1f;
  ShaderVars::ParticleBillboardOrientation BillboardOrientation =
      ShaderVars::BILLBOARDORIENTATION_None;
  ShaderVars::ParticleRibbonOrientation RibbonOrientation = ShaderVars::RIBBONORIENTATION_EmitterUp;
  ShaderVars::ParticleLightingNormal LightingNormal = ShaderVars::LIGHTINGNORMAL_None;
  ShaderVars::ParticleLightingModel LightingModel = ShaderVars::LIGHTINGMODEL_None;
  ShaderVars::ParticleAnimationType AnimationType = ShaderVars::ANIMATION_None;
  ShaderVars::ParticleUVDisplacementType UVDisplacementType = ShaderVars::UVDISPLACEMENT_None;
  vec2 UVDisplacementScrollRate{0.f, 1.f};
  vec2 UVDisplacementTileRate{1.f, 1.f};
  vec2 UVDisplacementMag{1.f, 1.f};
  vec2 TopDownMixLighting{0.f, 1.f};
  vec4 UserVec{0.f, 0.f, 0.f, 0.f};
  vec3 DiffuseColor{1.f, 1.f, 1.f};
  vec3 SpecularColor{0.f, 0.f, 0.f};
  float SceneImageStrength = 1.0f;
  float LightBloomStrength = 0.0f;
  float InkBloomStrength = 0.0f;
  bool sceneImageUsed = false;
  bool lightBloomUsed = false;
  bool inkBloomUsed = false;
  bool EdgeAlpha = false;
  bool BottomPivot = false;
  bool NormalMapped = false;
  bool SoftParticle = false;
  bool Opaque = false;
};
DECLARE_CLASS_SPELLING(ParticleTechniqueProperties, "struct ParticleTechniqueProperties");

class ParticleSystemData : public RTTIObject {
  RTTI_DECLARE_CLASS(ParticleSystemData)

 public:
  // Durations from this length on are refused: the spawn-count sampling steps
  // its single-precision time in 1/30 s and would no longer advance.
  static constexpr float kMaxDuration = 524288.0f;
  static constexpr float kFrameStep = 0.033333335f;

  ParticleSystemData();

  // Computes the derived values (every time: a `_Cached` carried by text is
  // ignored). A Duration that is not finite or not below kMaxDuration is
  // reported to the stream and nothing is derived; non-finite curves are
  // repaired, one line each.
  void OnRead(InputDataStream& stream) override;
  // The derived values from the attributes, in their stated rounding.
  void Derive();
  // The number of samples the average lifetime takes (0 for a negative Duration).
  uint32_t LifetimeSamples() const;
  static float ComputeAvgLifetime(const AttributeCurve& lifetime, float duration);
  static float ComputeSpawnCount(const AttributeCurve& rate, float duration);

  String GetShaderName() const;
  // Resolves the name; nothing resolved selects "RenderParticleAdvanced".
  void SetShaderName(const String& name);
  const ShaderNameRecord* Shader() const { return m_shader; }
  bool IsAdvancedShader() const { return m_advancedShader; }
  float ConeCosX() const { return m_coneCos[0]; }
  float ConeCosY() const { return m_coneCos[1]; }

  // A plain copy into memory the caller owns; its texture references hold no
  // count of their own (valid while `source` is loaded).
  static void CopyForFrame(void* destination, const ParticleSystemData& source);

  AttributeCurve ParticleLifetime;
  AttributeCurve ParticleRate;
  float Duration = 0.f;
  bool SmoothOrient = false;
  EmitterDuration DurationType = kDURATION_Limited;
  EmitterType emitterType = kEMITTER_Point;
  AttributeCurve EmitterLength, EmitterWidth, EmitterHeight;
  float RagdollAreaRate = 1.0f;
  float UseEmitterNormal = 0.0f;
  float MaxEmitPerMeter = -1.0f;
  vec2 DirectionCone{0.f, 0.f};
  vec4 SmoothTCBX{-1.0f, 0.0f, 0.0f, 0.7f};
  AttributeCurve InitialSpeed;
  AttributeCurve GlobalForceX, GlobalForceY, GlobalForceZ;
  AttributeCurve GlobalDragX, GlobalDragY, GlobalDragZ;
  float Warmup = 0.0f;
  vec2 InitRotation{0.f, 0.f};
  vec3 InheritVelocity{0.f, 0.f, 0.f};
  float InheritTransformScale = 0.0f;
  float InheritOrientationScale = 1.0f;
  float InheritTransformFalloff = 10.0f;
  float BoundingBoxSortScale = 0.0f;
  vec2 ProportionalVelocity{1.f, 1.f};
  float ThreeDRotation = 0.0f;
  bool HeightfieldCollision = false;
  vec3 CollisionRestitution{0.95f, 0.92f, 0.95f};
  float CollisionTolerance = 0.1f;
  AttributeCurve GoalSeekPos, GoalSeekOri;
  vec3 GoalOffset{0.f, 0.f, 0.f};
  float GoalKillRadius = 0.0f;
  AttributeCurve GoalSplineT;
  AttributeCurve GoalSplineX, GoalSplineY, GoalSplineZ;
  vec3 NoiseParam{1.f, 0.f, 0.f};
  vec3 NoiseResolution{1.f, 1.f, 1.f};
  vec3 NoiseGain{1.f, 1.f, 1.f};
  float NoiseForce = 1.0f;
  float NoiseAccel = 0.0f;
  float NoiseRotation = 0.0f;
  AttributeCurve NoiseMagnitude;
  RsRef<Texture> Albedo, Normal, Sparkle;
  bool EffectsPass = false;
  float SoftParticleScale = 1.0f;
  float FogAmount = 1.0f;
  AttributeCurve ScaleX, ScaleY;
  AttributeCurve RotationSpeed;
  AttributeCurve ColorR, ColorG, ColorB;
  AttributeCurve Alpha;
  AttributeCurve Incandescence;
  AttributeCurve User;
  vec2 FarCullRange{-1.f, -1.f};
  vec2 NearCullRange{0.4f, 0.6f};
  vec2 DistanceCull{300.f, 350.f};
  ParticleTechniqueProperties TechniqueProperties;
  bool Ribbon = false;
  bool RibbonToEmitter = false;
  uint32_t RibbonLength = 0;
  float RibbonTailLength = 2.0f;
  float CameraOffset = 0.0f;
  bool _Cached = false;
  float _SpawnCount = 0.0f;
  float _AvgLifetime = 0.0f;

 private:
  friend class ParticleCompiledForm;
  const ShaderNameRecord* m_shader = nullptr;
  bool m_advancedShader = false;
  float m_coneCos[2] = {0.f, 0.f};
};

// The curve is zero in the resource's sense: neither its maximum nor its
// negated minimum exceeds 0.00001.
bool CurveIsZero(const AttributeCurve& curve);

// The compiled form. Write appends it (byte-reversed when `byteSwap`); Read
// builds a new object from `size` bytes in native order, or answers null after
// one error line on the Particle channel naming `name`, the field number and the
// value; it never reads past `size`.
void WriteParticleSystemCompiled(const ParticleSystemData& data, bool byteSwap,
                                 std::vector<uint8_t>* out);
ParticleSystemData* ReadParticleSystemCompiled(const uint8_t* bytes, size_t size, const char* name);
// The text form as authored. Null (and one line naming `name`) when it is refused.
ParticleSystemData* ReadParticleSystemText(const char* text, uint32_t length, const char* name);
std::string WriteParticleSystemText(const ParticleSystemData& data);

// The eight enumerations and the technique's attribute list; once.
void RegisterParticleEnums();
// The resource type "ParticleSystemData" ("Prtcl"), its classes and enumerations;
// once, before the schemas are finalised.
void RegisterParticleSystemResource();
Rs_Descriptor* ParticleSystemDataDescriptor();
RS_DESCRIPTOR_OF(ParticleSystemData, ParticleSystemDataDescriptor());

// The loaded object, loading it at once (priority 1000, waiting) when needed;
// null for the empty reference or a failed load.
ParticleSystemData* GetParticleSystemData(const RsRef<ParticleSystemData>& ref);
