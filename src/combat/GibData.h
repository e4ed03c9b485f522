#pragma once
// Gib data: the parts a damageable can lose (one record a joint: what flies off,
// how it is kicked, what it leaves behind) and the stages of damage it passes
// through as its health falls. A resource ("GibData", "Gibs") read from the
// text form of reflected data; a part on the ghost layer takes the unit sphere
// as its body when the data is first prepared. Read-only once loaded.
#include <cstdint>

#include "anim/Rig.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Euler.h"
#include "core/math/Range.h"
#include "core/math/Vec.h"
#include "physics/CollisionFilter.h"
#include "physics/ShapeSerialization.h"
#include "reflect/Attribute.h"
#include "resources/RenderResourceTypes.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"
#include "world/level/LevelPlaceholders.h"

class RTTIPrototype;

struct DismembermentInfo {
  REFLECT_DECLARE_STRUCT(DismembermentInfo)

 public:
  DismembermentInfo() = default;
  DismembermentInfo(const DismembermentInfo& other);
  DismembermentInfo& operator=(const DismembermentInfo& other);
  ~DismembermentInfo();

  const vec3& GetDismembermentDirection() const { return m_dismembermentDirection; }
  // Stored normalised.
  void SetDismembermentDirection(const vec3& direction);

  RTTIPrototype* m_prototype = nullptr;  // counted
  CollisionLayer m_collisionLayer = kLAYER_FastDebris;
  RsRef<PhysicsRigidBody> m_rigidBody;
  RsRef<Rig> m_rig;
  RsRef<MeshSet> m_meshSet;
  RsRef<MeshSet> m_damagedMeshSet;
  RsRef<MeshSet> m_stumpCapMeshSet;
  RsRef<Effect> m_partEffect;
  RsRef<Effect> m_jointEffect;
  vec3 m_jointEffectPosition{0.f, 0.f, 0.f};
  Euler m_jointEffectOrientation{0.f, 0.f, 0.f};
  vec3 m_dismembermentAngularVelocity{0.f, 0.f, 0.f};
  vec3 m_dismembermentDirection{0.f, 1.f, 0.f};
  float m_dismembermentMag = 0.f;
  float m_damageImpulseFraction = 0.5f;
  float m_mass = 0.f;
  Name m_joint;
  vec3 m_posOffset{0.f, 0.f, 0.f};
  vec3 m_rotOffset{0.f, 0.f, 0.f};  // Euler angles in degrees
  float m_probability = 0.f;
  Range<float> m_lifetime{4.f, 5.f};
  float m_characterRammingDamage = 0.f;
  bool m_liveDismemberment = false;
};
DECLARE_CLASS_SPELLING(DismembermentInfo, "struct DismembermentInfo");

struct DamageState {
  REFLECT_DECLARE_STRUCT(DamageState)

 public:
  float m_threshold = 0.f;
  RsRef<Effect> m_effect;
  RsRef<MeshSet> m_meshSet;
  RsRef<PhysicsRigidBody> m_rigidBody;
  Name m_effectJoint;
  vec3 m_effectOffset{0.f, 0.f, 0.f};
  Euler m_effectOrientation{0.f, 0.f, 0.f};
  Array<Name> m_jointsToDismember{kMem_GameRsrc};
};
DECLARE_CLASS_SPELLING(DamageState, "struct DamageState");

struct GibData {
  REFLECT_DECLARE_STRUCT(GibData)

 public:
  static constexpr const char* kUnitSphere = "Physics/Model/UnitSphere";

  // The preparation reading does: once, every ghost-layer part takes the unit
  // sphere as its body.
  void Prepare();
  // The first part cutting that joint, or null.
  const DismembermentInfo* FindPart(const Name& joint) const;

  Array<DismembermentInfo> m_dismembermentParts{kMem_GameRsrc};
  Array<DamageState> m_damageStates{kMem_GameRsrc};
  bool m_cached = false;
};
DECLARE_CLASS_SPELLING(GibData, "struct GibData");

Rs_Descriptor* GibDataDescriptor();
RS_DESCRIPTOR_OF(GibData, GibDataDescriptor());
// Start-up: registers the type (nothing when registered).
void RegisterGibDataType();

// Reads gib data from text: null when it is malformed or fails a check (each
// problem logged on "Game" naming `source`, the part or state and the value).
GibData* ReadGibData(const char* text, uint32_t length, const char* source);
void WriteGibData(const GibData& data, String& out);
