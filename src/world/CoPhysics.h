#pragma once
// CoPhysics: the base of every component that gives an entity a presence in the
// physics world. Gameplay, scripts and the network never touch the physics
// objects: velocities, impulses, teleports and filter changes are stored here
// and marked pending; ApplyPendingChanges pushes them in one fixed order before
// the physics step, and Tick reads the body back after it, keeping what is
// still pending. It also keeps the collision filter word, the bounds and radii,
// and parks the body with the tile manager while it lies outside the active
// area. Subclasses supply the collision object. Simulation thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Box3.h"
#include "core/math/Vec.h"
#include "physics/BulletWorld.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicalSurfaceMap.h"
#include "physics/PhysicsWorld.h"
#include "world/CoTransform.h"
#include "world/WorldEnums.h"
#include "world/stubs/PhysicsEffectsData.h"

class btCollisionObject;
class CoPhysics;
class SimWorld;

// Layer or query in bits 0-4, object id 5-9, ignored id 10-14, team collision
// mode 15-16, team 17-20, group 21-31.
struct CollisionFilter {
  uint32_t word = 0;

  uint32_t Layer() const { return word & 0x1fu; }
  uint32_t ObjectId() const { return (word >> 5) & 0x1fu; }
  uint32_t IgnoredId() const { return (word >> 10) & 0x1fu; }
  uint32_t TeamMode() const { return (word >> 15) & 0x3u; }
  uint32_t Team() const { return (word >> 17) & 0xfu; }
  uint32_t Group() const { return word >> 21; }
  void SetLayer(uint32_t layer) { word = (word & ~0x1fu) | (layer & 0x1fu); }
  void SetTeamMode(uint32_t mode) { word = (word & ~(0x3u << 15)) | ((mode & 0x3u) << 15); }
  void SetTeam(uint32_t team) { word = (word & ~(0xfu << 17)) | ((team & 0xfu) << 17); }
  // Object id, ignored id and group: what pairs two objects that never meet.
  void SetPairing(uint32_t objectId, uint32_t ignoredId, uint32_t group) {
    word = (word & kKeptByPairing) | ((objectId & 0x1fu) << 5) | ((ignoredId & 0x1fu) << 10) |
           ((group & 0x7ffu) << 21);
  }
  void ClearPairing() { word &= kKeptByPairing; }
  // Layer, team mode and team.
  static constexpr uint32_t kKeptByPairing = 0x1fu | (0x3u << 15) | (0xfu << 17);
};

// The changes a physics component has queued, in the order they are pushed:
// park, position and rotation, velocities, impulses, filter, return.
enum PhysicsPendingChange : uint32_t {
  kPending_Filter = 0x1,
  kPending_Position = 0x2,
  kPending_Rotation = 0x4,
  kPending_Velocity = 0x8,
  kPending_AngularVelocity = 0x10,
  kPending_Impulse = 0x20,
  kPending_AngularImpulse = 0x40,
  kPending_Return = 0x80,
  kPending_Park = 0x100,
};

// The owning entity's name for a message, "(no entity)" without one.
const char* PhysicsOwnerName(const Component* c);

// A float or vec3 attribute's sound range (for a vec3, each coordinate's), and
// the value a refused one is given back.
struct PhysicsAttributeBound {
  const char* name;
  float lo, hi;
  vec3 fallback;
};

// For a setter: whether `value` is refused under the table's bound `name`,
// with one line naming the entity, the attribute and the value. Nothing is
// refused before the component has an entity: the check at attach names it
// then. A name missing from the table refuses nothing.
bool RefusesPhysicsValue(const Component* c, const PhysicsAttributeBound* table, size_t count,
                         const char* name, float value);
bool RefusesPhysicsValue(const Component* c, const PhysicsAttributeBound* table, size_t count,
                         const char* name, vec3 value);
template <size_t N, class T>
bool RefusesPhysicsValue(const Component* c, const PhysicsAttributeBound (&table)[N],
                         const char* name, T value) {
  return RefusesPhysicsValue(c, table, N, name, value);
}
// Whether every coordinate lies in [lo, hi] (a NaN never does).
bool WithinPhysicsBound(vec3 v, float lo, float hi);

class CoPhysics : public CoTransform {
  RTTI_DECLARE_CLASS(CoPhysics)

 public:
  // The first pair group; 1-12 are the teams' own groups.
  static constexpr uint32_t kFirstPairGroup = 13;
  static constexpr uint32_t kLastPairGroup = 2047;

  explicit CoPhysics(uint32_t filterWord = 0);
  ~CoPhysics() override;

  // Subclasses refuse unsound attributes (RefuseUnsoundAttributes) and create
  // their body first, then call these.
  void OnAttach() override;
  void OnDetach() override;
  // Reads the body back, keeping what is still pending.
  void Tick(float dt) override;
  void OnTransformChanged(bool positionChanged, bool rotationChanged) override;

  virtual void SetMass(float mass) = 0;
  virtual float GetMass() const = 0;
  virtual bool IsFixed() const { return false; }
  virtual vec3 GetVelocity() const { return m_velocity; }
  // The velocity SetVelocity queued for the next physics step (zero once applied).
  vec3 GetPendingVelocity() const { return m_velocity; }
  virtual bool IsOnGround() const { return false; }
  // The acceleration with which the body brakes itself, negative, scaled by
  // `factor`; 0 for a body that has none.
  virtual float GetBrakingAcceleration(float factor) const {
    (void)factor;
    return 0.f;
  }
  virtual const vec3* GetGroundNormal() const;
  // Turns the transform; the change queues the rotation.
  virtual void SetRotation(const quat& rotation);
  // Refused (a "Phys" line naming the entity) when not finite.
  virtual void SetVelocity(vec3 velocity);
  virtual float GetTopOffset() const { return 0.f; }
  virtual float GetBottomOffset() const { return 0.f; }
  virtual float GetFootOffset() const { return 0.f; }
  // Teams without a record (outside 0-12) are refused with a line.
  virtual void SetTeam(int team);
  virtual void SetTeamCollisionMode(int mode);
  // Records the world; without `deferred` puts the body into the dynamics
  // world, with it appends the body for the caller to add.
  virtual void AddToWorld(physics::PhysicsWorld* world, Array<btCollisionObject*>* deferred) = 0;
  // Takes the body out of the dynamics world and forgets the world; `removed`,
  // when given, receives the body.
  virtual void RemoveFromWorld(Array<btCollisionObject*>* removed) = 0;
  virtual void SetKeyframed(bool keyframed) { (void)keyframed; }
  virtual const vec3* GetScaleFactors() const;
  // The body's placement and velocities into the component.
  virtual void ReadBodyTransform() = 0;
  virtual void PreApplyPendingChanges() {}
  // Mask kPending_Position/kPending_Rotation: which of the two are given (game
  // coordinates).
  virtual void WriteBodyTransform(uint32_t mask, vec3 position, const quat& rotation) = 0;
  virtual void SetBodyLinearVelocity(vec3 velocity) = 0;
  virtual void SetBodyAngularVelocity(vec3 velocity) = 0;
  virtual void ApplyBodyImpulse(vec3 impulse) = 0;
  virtual void ApplyBodyAngularImpulse(vec3 impulse) = 0;
  // Re-filters the body's pairs after its filter word changed.
  virtual void RefreshCollisionFilter() = 0;
  // For components with a parent transform, before the changes are pushed.
  virtual void FollowParent() {}
  // The collision objects' box in the component's own frame.
  virtual Box3 GetLocalBounds() const = 0;
  virtual float ComputeHorizontalRadius(const Box3& box) const;
  virtual float ComputeBoundingRadius(const Box3& box) const;
  virtual float GetCollisionRadius() const { return 0.f; }
  // Appends the collision objects that queries on this component test; the count.
  virtual uint32_t GetCollisionObjects(Array<btCollisionObject*>& out) const;

  // Refused (a "Phys" line) when not finite.
  void SetAngularVelocity(vec3 velocity);
  vec3 GetAngularVelocity() const { return m_angularVelocity; }
  // Impulses add up until pushed; refused (a "Phys" line) when not finite.
  void AddImpulse(vec3 impulse);
  void AddAngularImpulse(vec3 impulse);
  // What AddAngularImpulse gathered for the next physics step.
  vec3 GetPendingAngularImpulse() const { return m_angularImpulse; }
  // About the centre of mass: an arm of 0.00001 or less turns nothing.
  void AddImpulseAtPoint(vec3 impulse, vec3 point);
  void SetCollisionLayer(uint32_t layer);
  uint32_t GetCollisionLayer() const { return m_filter.Layer(); }
  int GetTeam() const { return int(m_filter.Team()); }
  int GetCollisionTeamMode() const { return int(m_filter.TeamMode()); }
  const CollisionFilter& GetCollisionFilter() const { return m_filter; }

  // Every pair group of every world free again (a new level), except those a
  // pair that outlived the last level still holds: freeing those would hand
  // them out twice.
  static void ResetPairGroups(SimWorld* const* worlds, uint32_t count);
  // Marks taken again every pair group this component holds.
  virtual void HoldPairGroups() const;

  // Links this component and `other` (null unlinks) so that they never meet
  // while both meet everything else. Each link takes a pair group from the
  // physics world; unlinking frees it and clears both words' pairing.
  void SetIgnorePartner(CoPhysics* other);
  CoPhysics* GetIgnorePartner() const { return m_ignorePartner; }
  // Tests against this component's own collision objects only (filters do not
  // apply). Game coordinates.
  bool RayTest(vec3 from, vec3 to, physics::PhysicsHit* out) const;
  bool OverlapsSphere(vec3 centre, float radius) const;
  // `placement` null: the other body where it is.
  bool OverlapsObject(const CoPhysics* other, const mat4* placement) const;

  // Pushes the queued changes in their fixed order.
  void ApplyPendingChanges();
  // Parks, destroys or returns the body as its box leaves or enters the active area.
  void CheckActiveBounds();
  void UpdateBounds();
  // Horizontal speed above 1 starts counting as moving; below 0.1 stops.
  bool IsMovingHorizontally() const;
  bool UpdateMovingFlag();

  uint32_t GetPendingChanges() const { return m_pending; }
  physics::PhysicsWorld* GetWorld() const { return m_world; }
  btCollisionObject* GetBody() const { return m_body; }
  const Box3& GetBounds() const { return m_localBounds; }
  float GetHorizontalRadius() const { return m_horizontalRadius; }
  float GetBoundingRadius() const { return m_boundingRadius; }
  // Overrides the cached radius until the next UpdateBounds.
  void SetHorizontalRadius(float radius) { m_horizontalRadius = radius; }
  bool IsParked() const { return m_parked; }
  // The tile manager took the body out of the world on its own.
  void NoteParked();

  // The attribute faces of the filter setters.
  CollisionLayer GetLayerValue() const { return CollisionLayer(m_filter.Layer()); }
  void SetLayerValue(CollisionLayer layer) { SetCollisionLayer(uint32_t(layer)); }
  TeamType GetTeamValue() const { return TeamType(m_filter.Team()); }
  void SetTeamValue(TeamType team) { SetTeam(int(team)); }
  TeamCollisionMode GetTeamModeValue() const { return TeamCollisionMode(m_filter.TeamMode()); }
  void SetTeamModeValue(TeamCollisionMode mode) { SetTeamCollisionMode(int(mode)); }

  bool m_allowOutsideBroadphase = false;
  bool m_isDOAObstacle = true;
  bool m_includePhantomsInCasts = false;
  float m_lookAtHeightExtentMultiplier = 0.85f;
  PhysicalMaterialType m_physicalMaterial = kPMT_None;
  PhysicalMaterialType m_fallbackMaterial = kPMT_None;
  RsRef<WaterEffectTable> m_waterEffects;

 protected:
  friend class CoPhysicsAttributes;
  // Once, as the component joins its entity: every attribute of this class's
  // bounds and the subclass's `own` that lies outside its bound is refused with
  // one line naming the entity, the attribute and the value, and set back.
  void RefuseUnsoundAttributes(const PhysicsAttributeBound* own, size_t count);
  template <size_t N>
  void RefuseUnsoundAttributes(const PhysicsAttributeBound (&own)[N]) {
    RefuseUnsoundAttributes(own, N);
  }
  // The physics world of the entity's simulation world, or null.
  physics::PhysicsWorld* FindPhysicsWorld() const;
  // The transform's world position and rotation, brought up to date.
  Transform CurrentPlacement();
  // The local bounds placed at the transform (game coordinates).
  Box3 WorldBox();
  // Stores the word; the filter change is queued only when it differs.
  void StoreFilter(uint32_t word);
  // The body's engine record, shared by every subclass.
  physics::ObjectRecord& Record() { return m_record; }
  void SetBody(btCollisionObject* body) { m_body = body; }
  // Gives back the pair group and clears the link on both sides.
  void Unlink();
  void ParkNow();
  // The overlap test of a query object against this component's objects.
  bool OverlapsQuery(btCollisionObject* query) const;

  uint32_t m_pending = 0;
  vec3 m_velocity{0.f, 0.f, 0.f};
  vec3 m_angularVelocity{0.f, 0.f, 0.f};
  vec3 m_impulse{0.f, 0.f, 0.f};
  vec3 m_angularImpulse{0.f, 0.f, 0.f};
  physics::PhysicsWorld* m_world = nullptr;
  btCollisionObject* m_body = nullptr;
  CoPhysics* m_ignorePartner = nullptr;
  // The pair group this side holds (the link's first side), 0 for none.
  uint32_t m_heldGroup = 0;
  physics::PhysicsWorld* m_groupWorld = nullptr;
  CollisionFilter m_filter;
  vec3 m_centreOfMassOffset{0.f, 0.f, 0.f};
  Box3 m_localBounds{{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}};
  float m_horizontalRadius = 0.f;
  float m_boundingRadius = 0.f;
  float m_collisionRadius = 0.f;
  bool m_moving = false;
  bool m_parked = false;
  physics::ObjectRecord m_record;
};

// Vehicles: known by their class record.
class CoPhysicsVehicleBase : public CoPhysics {
  RTTI_DECLARE_CLASS(CoPhysicsVehicleBase)
};

class CoPhysicsCharacter;

// The entity's physics component when it is a character, else null.
CoPhysicsCharacter* GetPhysicsCharacter(const Entity* entity);
// The entity's physics component, or null.
CoPhysics* GetPhysics(const Entity* entity);
// Moves the transform down (or up) onto the ground under it; the move is queued
// like any other.
void SnapTransformToGround(CoTransform* transform);
