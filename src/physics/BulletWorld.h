#pragma once
// Our layer over the distribution's stock Bullet: the engine record every
// collision object carries, a broadphase with a fixed box of valid space, a
// dispatcher with the engine's dispatch rules, a dynamics world whose box
// update knows the engine's box extensions, and the holder of all of them.
// Bullet uses bits 0x80 to 0x400 of its own collision flags itself, so the
// engine's bits live in the record, never in Bullet's word.
// Simulation thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "physics/BulletHeaders.h"

namespace physics {

// Engine flags of a collision object (the record's flags word).
enum : uint32_t {
  kObject_NeverDispatched = 0x80,    // no algorithm runs and no contact is made for its pairs
  kObject_QueryGhost = 0x100,        // a ghost that rays and sweeps see; leads to an owner
  kObject_EntityGhost = 0x200,       // a ghost that leads to an entity
  kObject_Region = 0x800,            // the ghost of a region
  kObject_CastShape = 0x1000,        // the ghost of a linear cast shape
  kObject_NoCharacterPush = 0x4000,  // never pushed as a character
  kObject_OutsideBounds = 0x8000,    // may lie outside the world box
  kObject_ParkAlone = 0x20000,       // a body parked on its own, without its entity
};

// The engine's side of a collision object, reached through Bullet's user
// pointer. The owner fields are the owning component's, copied in by it.
struct ObjectRecord {
  uint32_t filter = 0;  // the full collision filter word
  uint32_t flags = 0;   // kObject_* bits
  // Broadphase box extensions: grown by margin on every side, then further
  // down and up (y is up).
  float aabbMargin = 0.f;
  float aabbExtendDown = 0.f;
  float aabbExtendUp = 0.f;
  int32_t levelObjectId = -1;  // the level data's id of a placed object
  int32_t owner = -1;          // owning entity's handle index; -1 for none
  int32_t ownerLevelObjectId = -1;
  bool ownerHasPhysics = false;  // the owner has a physics component
  bool ownerPersistent = false;  // the owner's domain keeps its entities
  uint8_t physicalMaterial = 0;  // the component's material type (0: none)
  uint8_t fallbackMaterial = 0;  // used when neither component nor part names one
};

// Bullet's group and mask for every proxy: both pass Bullet's bit test, so the
// engine's filter alone decides (in the record).
inline constexpr int kProxyGroup = 1;
inline constexpr int kProxyMask = -1;

inline ObjectRecord* RecordOf(const btCollisionObject* object) {
  return object ? static_cast<ObjectRecord*>(object->getUserPointer()) : nullptr;
}
inline bool IsGhost(const btCollisionObject* object) {
  return object->getInternalType() == btCollisionObject::CO_GHOST_OBJECT;
}

// The engine's pair test: both words pass the collision filter in either order
// (pairs reach the filter in tree order, which must not decide). A region ghost
// pairs with anything but another region: it applies its own word when asked.
class KQbtOverlapFilterCallback : public btOverlapFilterCallback {
 public:
  bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override;
  static KQbtOverlapFilterCallback* Instance();
};

// A dynamic-tree broadphase with a fixed box; a proxy whose new box is not
// wholly inside it is reported to the callback (per update, while it stays out).
class btBoundedDbvtBroadphase : public btDbvtBroadphase {
 public:
  class BroadphaseCallback {
   public:
    virtual ~BroadphaseCallback() = default;
    virtual void OnProxyLeftBounds(btBroadphaseProxy* proxy) = 0;
  };

  btBoundedDbvtBroadphase(const btVector3& minimum, const btVector3& maximum);
  void setAabb(btBroadphaseProxy* proxy, const btVector3& aabbMin, const btVector3& aabbMax,
               btDispatcher* dispatcher) override;
  void getBroadphaseAabb(btVector3& aabbMin, btVector3& aabbMax) const override;
  // Bullet's step, then a top-down rebuild of the resting tree once many
  // proxies have settled into it since the last one.
  void calculateOverlappingPairs(btDispatcher* dispatcher) override;
  void SetCallback(BroadphaseCallback* callback) { m_callback = callback; }
  // Moves every tree node by the offset; appends the collision objects whose
  // boxes are then not wholly inside the fixed box.
  void ShiftOrigin(const btVector3& offset, btVector3& applied,
                   btAlignedObjectArray<btCollisionObject*>& outside);
  bool IsInside(const btVector3& aabbMin, const btVector3& aabbMax) const;
  void SetBox(const btVector3& minimum, const btVector3& maximum) {
    m_boxMin = minimum;
    m_boxMax = maximum;
  }
  // Appends the collision objects whose boxes are not wholly inside the box.
  void GatherOutside(btAlignedObjectArray<btCollisionObject*>& outside) const;

 private:
  btVector3 m_boxMin;
  btVector3 m_boxMax;
  BroadphaseCallback* m_callback = nullptr;
  static constexpr int kRebuildAfterSettled = 64;
  int m_settledSinceRebuild = 0;
};

// The dispatcher with the engine's rules before Bullet's own: a pair holding a
// never-dispatched object is skipped, and so (unless contacts without response
// are switched on) are two objects without contact response and one without
// response against a static one.
class KQCollisionDispatcher : public btCollisionDispatcher {
 public:
  explicit KQCollisionDispatcher(btCollisionConfiguration* configuration);
  void SetContactsWithoutResponse(bool on) { m_contactsWithoutResponse = on; }
  bool GetContactsWithoutResponse() const { return m_contactsWithoutResponse; }
  // Whether the engine's rules let the pair through to Bullet.
  bool PassesEngineRules(const btCollisionObject* a, const btCollisionObject* b) const;

 private:
  bool m_contactsWithoutResponse = false;
};

// The dynamics world: boxes carry the engine extensions, and flags changes keep
// Bullet's list of moving bodies right.
class KQDynamicsWorld : public btDiscreteDynamicsWorld {
 public:
  KQDynamicsWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                  btConstraintSolver* solver, btCollisionConfiguration* configuration);
  void updateAabbs() override;
  // The object's box with the contact threshold and its extensions; forced,
  // the broadphase re-pairs it even when the box is unchanged. A moving object
  // with an absurd box is taken out of the simulation instead.
  void UpdateSingleAabb(btCollisionObject* object, bool force);
  // Stores Bullet's flags; a body turning static or moving leaves or joins the
  // list of moving bodies (joining at its end).
  void updateCollisionFlags(btCollisionObject* object, int flags);
  const btAlignedObjectArray<btRigidBody*>& MovingBodies() const { return m_nonStaticRigidBodies; }
};

// Takes every pair of the cache that holds the proxy through the filter again:
// a pair that may still touch keeps its algorithm and contacts; one that may
// not is removed Bullet's way (ghosts are told).
void RemoveRejectedProxyPairs(btOverlappingPairCache* cache, btBroadphaseProxy* proxy,
                              btDispatcher* dispatcher);

// Installs the engine's pair test on a ghost's own pair cache.
void InstallGhostFilter(btPairCachingGhostObject* ghost);

// Everything one live physics world needs.
struct BulletWorld {
  btBoundedDbvtBroadphase* broadphase = nullptr;
  btGhostPairCallback* ghostCallback = nullptr;
  KQCollisionDispatcher* dispatcher = nullptr;
  btSequentialImpulseConstraintSolver* solver = nullptr;
  btDefaultCollisionConfiguration* configuration = nullptr;
  KQDynamicsWorld* world = nullptr;
  btBoundedDbvtBroadphase::BroadphaseCallback* callback = nullptr;  // owned; may be null
  btVector3 boxMin;
  btVector3 boxMax;
};

// The world box is centred on the physics origin: ±size/2 on every axis.
// Takes the callback (may be null).
BulletWorld* CreateBulletWorld(vec3 size, vec3 gravity,
                               btBoundedDbvtBroadphase::BroadphaseCallback* callback);
void DestroyBulletWorld(BulletWorld* world);

}  // namespace physics
