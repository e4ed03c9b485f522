#pragma once
// kqKinematicCharacter: moves a character's ghost through the collision world
// once a tick by convex sweeps. It first pushes the ghost out of what it
// penetrates (learning from the contacts whether it stands on walkable
// ground), then lifts by the step height, sweeps forward along the requested
// move sliding along what it hits, and sweeps down by the step height plus the
// fall distance. Contacts with movable objects are kept for the owner's push
// pass. Registered with the dynamics world as an action only so that the world
// knows of it: the world never moves it; its owner calls Step. All positions
// are physics coordinates. Simulation thread only.
#include <cstdint>

#include "physics/BulletHeaders.h"
#include "physics/BulletWorld.h"

namespace physics {

class PhysicsWorld;

// sqrt(x) from a first guess of x's bits halved plus 0x1FC00000 and two Newton
// steps; peers must agree bit for bit, so never the exact root. x >= 0.
float FastSqrt(float x);

// The sweep callback of every character sweep: filters like the casting
// ghost's own word, skips the ghost and objects without contact response
// (characters excepted), and keeps the closest hit's surface word.
class CharacterCastCallback : public btCollisionWorld::ClosestConvexResultCallback {
 public:
  explicit CharacterCastCallback(btCollisionObject* ghost);
  bool needsCollision(btBroadphaseProxy* proxy) const override;
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result,
                           bool normalInWorldSpace) override;

  btCollisionObject* m_ghost;
  uint32_t m_surfaceWord = 0;
};

class kqKinematicCharacter : public btActionInterface {
 public:
  // A contact and the ground's point and normal count as ground while the
  // normal's y is at least this.
  static constexpr float kDefaultWalkableCosine = 0.5f;
  static constexpr int kMaxPenetrationPasses = 5;
  static constexpr int kMaxForwardSweeps = 5;

  kqKinematicCharacter(btPairCachingGhostObject* ghost, btConvexShape* shape, float stepHeight);
  ~kqKinematicCharacter() override = default;
  // The world never moves the character.
  void updateAction(btCollisionWorld*, btScalar) override {}
  void debugDraw(btIDebugDraw*) override {}

  // The whole move of one tick: the penetration passes, then the move. The
  // owner writes the walk move and the fall speed first.
  void Step(btCollisionWorld* world, float dt);
  // Touching, with a ground normal strictly between flat-out and walkable.
  bool IsOnSteepSlope() const;
  // The ghost's box extensions: margin on every side, then down and up.
  void SetBoxExtensions(float margin, float down, float up);
  void SetPlayerPhysics(bool on);

  void ResolvePenetration(btCollisionWorld* world, int pass);
  void MoveStep(btCollisionWorld* world, float dt);
  void StepUp(btCollisionWorld* world);
  void MoveForward(const btVector3& walkMove, btVector3& target, btCollisionWorld* world);
  void StepDown(const btVector3& start, btCollisionWorld* world, float dt, bool steep);
  // Keeps the movement along the surface, and `normalScale` of the movement
  // away from it (a movement into it becomes a push of that share away).
  static void SlideTarget(const btVector3& normal, btVector3& target, const btVector3& current,
                          float tangentScale, float normalScale);
  // Through the ghost's own pairs when the swept shape's box stays inside the
  // ghost's broadphase box, else through the whole world.
  void Sweep(const btVector3& from, const btVector3& to, btCollisionWorld* world,
             btConvexShape* shape, CharacterCastCallback& callback, float allowedPenetration);
  // Whether the last sweep went through the ghost's own pairs (tests).
  bool LastSweepUsedGhost() const { return m_lastSweepUsedGhost; }
  int SweepCount() const { return m_sweeps; }

  btPairCachingGhostObject* m_ghost;
  btConvexShape* m_shape;
  // The shape grown by the added margin, swept by the forward move (Bullet's
  // capsules and spheres ignore a margin set on them); null: the margin is
  // raised on the shape itself. Not owned.
  btConvexShape* m_forwardShape = nullptr;
  float m_stepHeight;
  float m_fallSpeed = 9.8f;
  float m_addedMargin = 0.02f;
  btVector3 m_walkMove{0, 0, 0};
  btVector3 m_displacement{0, 0, 0};
  btVector3 m_currentPosition{0, 0, 0};
  float m_currentStepOffset = 0.f;
  btManifoldArray m_manifoldScratch;
  btAlignedObjectArray<btPersistentManifold> m_collectedContacts;
  bool m_touching = false;
  btVector3 m_groundPoint{0, 0, 0};
  btVector3 m_groundNormal{0, 1, 0};
  uint32_t m_surfaceWord = 0;
  bool m_penetrating = false;
  btVector3 m_deepestPoint{0, 0, 0};
  btVector3 m_deepestNormal{0, 1, 0};
  float m_walkableCosine = kDefaultWalkableCosine;
  float m_defaultAllowedPenetration = 0.04f;
  bool m_stepUpSweep = false;
  bool m_playerPhysics = false;

 private:
  void AddHitContact(const CharacterCastCallback& hit);

  bool m_lastSweepUsedGhost = false;
  int m_sweeps = 0;
};

// What the push pass reads of a character and where it delivers. The character
// component answers it for its own body and for the characters it meets.
class CharacterPushOwner {
 public:
  struct Traits {
    btVector3 position{0, 0, 0};      // foot position
    btVector3 velocity{0, 0, 0};      // as the character reports it
    btVector3 rootVelocity{0, 0, 0};  // root motion per second, world space
    float mass = 1.f;
    float strength = 0.f;
    float resistance = 0.f;  // the resistance to pushes by bodies
    float pushStrength = 0.f;
    float minPushStrength = 0.f;
    float immovableThreshold = 0.f;
    bool immovable = false;
    uint32_t layer = 0;
  };
  virtual void GetPushTraits(Traits& out) const = 0;
  // The character the object stands for (its ghost, or an object of its
  // entity), or null.
  virtual CharacterPushOwner* FindPushedCharacter(const btCollisionObject* object) const = 0;
  // Whether the body leads to a live entity.
  virtual bool BodyHasOwner(const btCollisionObject* body) const = 0;
  // An impulse at a point (physics coordinates) for the body's owner, taken
  // with its next pending changes.
  virtual void PushBody(const btCollisionObject* body, const btVector3& impulse,
                        const btVector3& point) = 0;
  // An impulse queued on this character.
  virtual void TakePush(const btVector3& impulse) = 0;

 protected:
  ~CharacterPushOwner() = default;
};

// The ground as the controller last saw it.
struct CharacterGroundInfo {
  bool onGround = false;
  bool onSteepSlope = false;
  btVector3 normal{0, 1, 0};
  btVector3 point{0, 0, 0};  // physics coordinates
  uint32_t surfaceWord = 0;
};

// A character's ghost, its shape and its controller. Positions given and
// answered are foot positions; the ghost's origin is the foot position plus
// the centre offset.
class CharacterBody {
 public:
  static constexpr float kStepHeight = 0.04f;
  static constexpr float kCapsuleMargin = 0.04f;
  // The steepest walkable slope, 40 degrees.
  static constexpr float kWalkableSlope = 0.6981317f;

  // A capsule about y of cylinder height h and radius r; null for a size that
  // makes no capsule (r not above 0, h below 0, either not finite).
  static CharacterBody* CreateCapsule(float height, float radius, const btVector3& foot);
  // Null for a radius not above 0 or not finite.
  static CharacterBody* CreateSphere(float radius, const btVector3& foot);
  ~CharacterBody();
  CharacterBody(const CharacterBody&) = delete;
  CharacterBody& operator=(const CharacterBody&) = delete;

  // Into the world's collision objects (unless the caller adds the ghost) and
  // its actions; out again.
  void AddToWorld(PhysicsWorld* world, bool withGhost = true);
  void RemoveFromWorld();
  void Warp(const btVector3& foot);
  btVector3 GetFootPosition() const;
  CharacterGroundInfo GetGroundInfo() const;
  // Turns the contacts the last step collected into pushes: impulses on dynamic
  // bodies and on other characters, driven by root motion only. Runs right
  // after the step (the contacts hold their objects by pointer). Answers the
  // number of contacts, pushed or not. Nothing is pushed without an owner.
  int PushContacts(const btVector3& gravity, float dt);
  void PushRigidBody(const btPersistentManifold& manifold, const btRigidBody* body, float dt,
                     const btVector3& gravity);
  void PushCharacter(const btPersistentManifold& manifold, CharacterPushOwner* other,
                     const btVector3& gravity);
  void SetPushOwner(CharacterPushOwner* owner) { m_pushOwner = owner; }

  kqKinematicCharacter* GetController() const { return m_controller; }
  btPairCachingGhostObject* GetGhost() const { return m_ghost; }
  PhysicsWorld* GetWorld() const { return m_world; }
  const btVector3& GetCentreOffset() const { return m_centreOffset; }
  // The ghost's engine record (filter word, flags, box extensions).
  ObjectRecord& Record() { return m_record; }

 private:
  CharacterBody() = default;
  void Build(btConvexShape* shape, const btVector3& foot);

  PhysicsWorld* m_world = nullptr;
  kqKinematicCharacter* m_controller = nullptr;
  btPairCachingGhostObject* m_ghost = nullptr;
  btVector3 m_centreOffset{0, 0, 0};
  btConvexShape* m_forwardShape = nullptr;
  CharacterPushOwner* m_pushOwner = nullptr;
  bool m_ghostAdded = false;
  ObjectRecord m_record;
};

}  // namespace physics
