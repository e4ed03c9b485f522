/*
 * Moves a character's ghost through a Bullet world one tick at a time, then turns what it touched
 * into pushes. A step first works the ghost out of overlaps, which also decides whether it has
 * ground, then lifts, sweeps forward and sweeps down from a working position that is written back
 * to the ghost at the end. The ground state set by the overlap passes steers the forward and
 * downward sweeps, and the downward sweep replaces it. Contacts gathered on the way stay in one
 * list until the next step clears it, so the pushes must run between two steps.
 */
#include "physics/kqKinematicCharacter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/math/Vec.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsHit.h"
#include "physics/PhysicsWorld.h"

namespace physics {

namespace {

// Compared with squared lengths, so the shortest vector that counts is about 0.00035 long.
constexpr float kNormaliseFloor = 1.1920929e-7f;
constexpr int kTerrainShapeType = TERRAIN_SHAPE_PROXYTYPE;

// v scaled to length 1 by the fast inverse square root; zero below the floor.
btVector3 FastNormalised(const btVector3& v) {
  // Callers get a zero vector, not a unit one, for tiny input: opposing contact normals that
  // cancel leave no ground direction.
  const float l2 = float(v.length2());
  if (l2 < kNormaliseFloor) return btVector3(0, 0, 0);
  return v * FastInvSqrt(l2);
}

// In place, and only when |v|² is at least 1e-10; whether it was.
bool FastNormaliseInPlace(btVector3& v) {
  const float l2 = float(v.length2());
  // Written as a negated comparison so that a NaN length also fails. On failure v keeps its old
  // value.
  if (!(l2 >= 1e-10f)) return false;
  v *= FastInvSqrt(l2);
  return true;
}

btVector3 Lerp(const btVector3& a, const btVector3& b, float f) { return a * (1.f - f) + b * f; }

bool IsMovable(const btCollisionObject* o) {
  return !(o->getCollisionFlags() &
           (btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT));
}

}  // namespace

// For x = 2 the first guess is 1.5, the first step gives 1.41667 and the second 1.414216. For x =
// 4 the guess is already 2 and both steps keep it.
float FastSqrt(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits = (bits >> 1) + 0x1FC00000u;
  float y;
  std::memcpy(&y, &bits, sizeof y);
  y = (y * y + x) / (2.f * y);
  y = (y * y + x) / (2.f * y);
  return y;
}

// --- the sweep callback ---------------------------------------------------

CharacterCastCallback::CharacterCastCallback(btCollisionObject* ghost)
    : btCollisionWorld::ClosestConvexResultCallback(btVector3(0, 0, 0), btVector3(0, 0, 0)),
      m_ghost(ghost) {
  // A ghost that is in no broadphase has no proxy; the base class's default group and mask then
  // stay.
  if (btBroadphaseProxy* proxy = ghost->getBroadphaseHandle()) {
    m_collisionFilterGroup = proxy->m_collisionFilterGroup;
    m_collisionFilterMask = proxy->m_collisionFilterMask;
  }
}

bool CharacterCastCallback::needsCollision(btBroadphaseProxy* proxy) const {
  const auto* other = static_cast<const btCollisionObject*>(proxy->m_clientObject);
  // The engine's words decide, as for the ghost's own pairs.
  const ObjectRecord* mine = RecordOf(m_ghost);
  const ObjectRecord* theirs = RecordOf(other);
  // The group and mask test is only the fallback for when either object lacks a record; with two
  // records their filter words alone decide.
  if (mine && theirs) {
    if (!CheckCollisionFilterEitherOrder(mine->filter, theirs->filter)) return false;
  } else if (!btCollisionWorld::ClosestConvexResultCallback::needsCollision(proxy)) {
    return false;
  }
  if (other == m_ghost) return false;
  // Objects without contact response are skipped unless they are characters.
  return (other->getCollisionFlags() & 0x14) != btCollisionObject::CF_NO_CONTACT_RESPONSE;
}

// Bullet reports a hit only when it is no farther than the closest so far, so overwriting the
// surface word each time leaves the one of the final closest hit. Part -1 stands for a hit without
// shape information.
btScalar CharacterCastCallback::addSingleResult(btCollisionWorld::LocalConvexResult& result,
                                                bool normalInWorldSpace) {
  const int part = result.m_localShapeInfo ? result.m_localShapeInfo->m_shapePart : -1;
  m_surfaceWord = SurfaceWordOf(result.m_hitCollisionObject, part);
  return btCollisionWorld::ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
}

// --- the controller -------------------------------------------------------

kqKinematicCharacter::kqKinematicCharacter(btPairCachingGhostObject* ghost, btConvexShape* shape,
                                           float stepHeight)
    : m_ghost(ghost), m_shape(shape), m_stepHeight(stepHeight) {
  m_collectedContacts.reserve(4);
  // Writes the box extensions too, so the ghost's record has to be attached by now.
  // CharacterBody::Build replaces these values right after construction.
  SetPlayerPhysics(false);
}

void kqKinematicCharacter::SetBoxExtensions(float margin, float down, float up) {
  if (ObjectRecord* r = RecordOf(m_ghost)) {
    r->aabbMargin = margin;
    r->aabbExtendDown = down;
    r->aabbExtendUp = up;
  }
}

void kqKinematicCharacter::SetPlayerPhysics(bool on) {
  m_playerPhysics = on;
  SetBoxExtensions(on ? 0.5f : 0.25f, 0.4f, 0.f);
}

// With the limit at 0.766, a normal with y 0.6 is steep, while a wall (y 0) and a floor (y 1) are
// not.
bool kqKinematicCharacter::IsOnSteepSlope() const {
  const float y = float(m_groundNormal.y());
  return m_touching && y > 0.f && y < m_walkableCosine;
}

// Pass 0 runs every tick because it refreshes the ground state and collects contacts; up to four
// more follow while an overlap remains. If the last pass still finds one, MoveForward sees
// m_penetrating set.
void kqKinematicCharacter::Step(btCollisionWorld* world, float dt) {
  m_sweeps = 0;
  ResolvePenetration(world, 0);
  for (int pass = 1; pass < kMaxPenetrationPasses && m_penetrating; ++pass)
    ResolvePenetration(world, pass);
  MoveStep(world, dt);
}

void kqKinematicCharacter::ResolvePenetration(btCollisionWorld* world, int pass) {
  btDispatcher* dispatcher = world->getDispatcher();
  // The ghost has no contact response: without the switch the dispatcher
  // would make no contacts for its pairs with static and response-less objects.
  auto* engineDispatcher = dynamic_cast<KQCollisionDispatcher*>(dispatcher);
  const bool wasOn = engineDispatcher && engineDispatcher->GetContactsWithoutResponse();
  if (engineDispatcher) engineDispatcher->SetContactsWithoutResponse(true);
  dispatcher->dispatchAllCollisionPairs(m_ghost->getOverlappingPairCache(),
                                        world->getDispatchInfo(), dispatcher);
  // The switch belongs to the dispatcher that all pairs share, so its earlier value is put back.
  if (engineDispatcher) engineDispatcher->SetContactsWithoutResponse(wasOn);

  m_touching = false;
  m_groundPoint.setValue(0, 0, 0);
  m_groundNormal.setValue(0, 0, 0);
  m_penetrating = false;
  m_deepestPoint.setValue(0, 0, 0);
  m_deepestNormal.setValue(0, 0, 0);
  // Only pass 0 clears and fills the list; later passes see the ghost after it was moved and would
  // add the same objects again.
  if (pass == 0) m_collectedContacts.resize(0);

  float groundCount = 0.f, wallCount = 0.f;
  btVector3 groundNormalSum(0, 0, 0), groundPointSum(0, 0, 0);
  btVector3 wallNormalSum(0, 0, 0), wallPointSum(0, 0, 0);
  btVector3 correction(0, 0, 0);
  float smallest = 0.f;

  btBroadphasePairArray& pairs = m_ghost->getOverlappingPairCache()->getOverlappingPairArray();
  for (int p = 0; p < pairs.size(); ++p) {
    btBroadphasePair& pair = pairs[p];
    if (!pair.m_algorithm) continue;
    // The algorithm appends its manifolds, so the scratch list is emptied for each pair.
    m_manifoldScratch.resize(0);
    pair.m_algorithm->getAllContactManifolds(m_manifoldScratch);
    for (int m = 0; m < m_manifoldScratch.size(); ++m) {
      btPersistentManifold* manifold = m_manifoldScratch[m];
      const bool ghostFirst = manifold->getBody0() == m_ghost;
      const btCollisionObject* other = ghostFirst ? manifold->getBody1() : manifold->getBody0();
      const int flags = other->getCollisionFlags();
      if ((flags & btCollisionObject::CF_NO_CONTACT_RESPONSE) &&
          !(flags & btCollisionObject::CF_CHARACTER_OBJECT))
        continue;
      // The share of each contact's depth undone per pass: 0.1 deep moves the ghost 0.1 out of
      // terrain but 0.02 out of anything else, leaving the rest to later passes.
      const float pushOut =
          other->getCollisionShape()->getShapeType() == kTerrainShapeType ? 1.0f : 0.2f;
      // Stores a copy, so the contact keeps its pass 0 values when the dispatcher updates the
      // manifold in later passes.
      if (pass == 0 && IsMovable(other)) m_collectedContacts.push_back(*manifold);
      // Bullet's normal points from body B towards body A. The sign turns it so that n points from
      // the other object to the ghost in either order.
      const float sign = ghostFirst ? 1.f : -1.f;
      for (int c = 0; c < manifold->getNumContacts(); ++c) {
        const btManifoldPoint& point = manifold->getContactPoint(c);
        const btVector3 n = point.m_normalWorldOnB * sign;
        const float dist = float(point.getDistance());
        const btVector3& posB = point.getPositionWorldOnB();
        // Ground needs both a walkable normal and a distance within 0.001 of touching. A flat
        // floor penetrated by 0.01 therefore falls in the wall sums until a pass has pushed the
        // ghost out.
        const float walk = n.y() >= m_walkableCosine && std::fabs(dist) <= 0.001f ? 1.f : 0.f;
        const float wall = 1.f - walk;
        groundCount += walk;
        groundNormalSum += n * walk;
        groundPointSum += posB * walk;
        wallCount += wall;
        wallNormalSum += n * wall;
        wallPointSum += posB * wall;
        // A contact becomes the deepest only when it beats the current one by 0.001, starting from
        // 0. Depth 0.0005 is ignored, 0.004 is taken, 0.0045 then changes nothing and 0.006
        // replaces it.
        if (smallest - (dist + 0.001f) >= 0.f) {
          smallest = dist;
          m_deepestNormal = n;
          m_deepestPoint = posB;
        }
        const float pen = dist <= 0.f ? dist : 0.f;
        // pen is zero or negative, so this adds a movement along n, away from the other object.
        // The shares of all contacts add up.
        correction -= n * pen * pushOut;
      }
    }
  }
  m_touching = groundCount > 0.f;
  m_penetrating = smallest < 0.f;
  // smallest leaves 0 only for a depth of at least 0.001, so shallower overlaps are left alone and
  // cannot cause further passes.
  if (m_penetrating) {
    btTransform& t = m_ghost->getWorldTransform();
    t.setOrigin(t.getOrigin() + correction);
  }
  if (m_touching) {
    m_groundNormal = FastNormalised(groundNormalSum);
    m_groundPoint = groundPointSum / groundCount;
  } else if (!m_penetrating && wallCount != 0.f) {
    // Leaning on walls alone: touching, with the mean wall normal.
    m_touching = true;
    // A plain mean, which can be shorter than 1: walls facing (1,0,0) and (0,0,1) give
    // (0.5,0,0.5). MoveForward normalises its copy before sliding along it.
    m_groundNormal = wallNormalSum / wallCount;
    m_groundNormal.setW(0);
    m_groundPoint = wallPointSum / wallCount;
  }
}

void kqKinematicCharacter::MoveStep(btCollisionWorld* world, float dt) {
  m_currentPosition = m_ghost->getWorldTransform().getOrigin();
  btTransform placement = m_ghost->getWorldTransform();
  // A requested move shorter than 0.0025 counts as standing still. On walkable ground that costs
  // no sweep and leaves the ghost where it is.
  if (m_walkMove.length2() < 6.25e-6f) {
    const bool steep = IsOnSteepSlope();
    if (!m_touching || steep) {
      // Nothing was lifted on this path, so a step offset left from an earlier tick must not be
      // added to the drop.
      m_currentStepOffset = 0.f;
      StepDown(m_currentPosition, world, dt, steep);
      placement.setOrigin(m_currentPosition);
      m_ghost->setWorldTransform(placement);
    }
    m_displacement.setValue(0, 0, 0);
    return;
  }
  // Starts as minus the old position; adding the new one at the end leaves the distance moved.
  m_displacement = -m_currentPosition;
  StepUp(world);
  btVector3 target;
  MoveForward(m_walkMove, target, world);
  // StepUp and MoveForward leave the ground state alone, so this still reads what the penetration
  // passes found. It has to come before StepDown, which overwrites that state.
  const bool steep = IsOnSteepSlope();
  StepDown(target, world, dt, steep);
  placement.setOrigin(m_currentPosition);
  m_ghost->setWorldTransform(placement);
  m_displacement += m_currentPosition;
}

void kqKinematicCharacter::StepUp(btCollisionWorld* world) {
  const btVector3 target = m_currentPosition + btVector3(0, m_stepHeight, 0);
  // Without the sweep the character is lifted the full step unchecked. The offset records the lift
  // so that StepDown can take it back.
  if (!m_stepUpSweep || m_stepHeight <= 0.f) {
    m_currentPosition = target;
    m_currentStepOffset = m_stepHeight;
    return;
  }
  CharacterCastCallback callback(m_ghost);
  Sweep(m_currentPosition + btVector3(0, 0.1f, 0), target, world, m_shape, callback,
        m_defaultAllowedPenetration);
  const float f = float(callback.m_closestHitFraction);
  if (callback.hasHit() && f < 1.f) {
    // The lift and the recorded offset shrink by the same fraction; if they differed, the
    // character would end a flat move at another height.
    m_currentStepOffset = f * m_stepHeight;
    m_currentPosition = Lerp(m_currentPosition, target, f);
  } else {
    m_currentPosition = target;
    m_currentStepOffset = m_stepHeight;
  }
}

// With an upward normal and scales 1 and 0.05, a move of (1,-1,0) becomes (1,0.05,0), and so does
// (1,1,0). The normal must have unit length for the split to be exact; a zero normal with
// tangentScale 1 leaves the target as it was.
void kqKinematicCharacter::SlideTarget(const btVector3& normal, btVector3& target,
                                       const btVector3& current, float tangentScale,
                                       float normalScale) {
  const btVector3 d = target - current;
  const float l = float(d.dot(normal));
  const btVector3 along = normal * l;
  target = current + (d - along) * tangentScale + along * (l >= 0.f ? normalScale : -normalScale);
  target.setW(0);
}

// Shapes a sweep hit like a collected manifold, with the ghost as body A and the normal pointing
// towards it, so that PushContacts handles both kinds alike.
void kqKinematicCharacter::AddHitContact(const CharacterCastCallback& hit) {
  const btCollisionObject* other = hit.m_hitCollisionObject;
  btPersistentManifold manifold(m_ghost, other, 0,
                                other->getCollisionShape()->getContactBreakingThreshold(0.02f),
                                other->getContactProcessingThreshold());
  const btVector3& at = hit.m_hitPointWorld;
  btManifoldPoint point(m_ghost->getWorldTransform().invXform(at),
                        other->getWorldTransform().invXform(at), hit.m_hitNormalWorld, 0);
  // The point's constructor fills only the local positions, and the push pass reads the world
  // ones.
  point.m_positionWorldOnA = at;
  point.m_positionWorldOnB = at;
  manifold.addManifoldPoint(point);
  m_collectedContacts.push_back(manifold);
}

void kqKinematicCharacter::MoveForward(const btVector3& walkMove, btVector3& target,
                                       btCollisionWorld* world) {
  target = m_currentPosition + walkMove;
  target.setW(0);
  if (m_touching || m_penetrating) {
    btVector3 n = m_touching ? m_groundNormal : m_deepestNormal;
    // On anything too steep to walk, only the horizontal part of the normal counts, so the slide
    // cannot carry the character up the slope.
    if (n.y() < m_walkableCosine) n.setY(0);
    FastNormaliseInPlace(n);
    SlideTarget(n, target, m_currentPosition, 1.f, 0.05f);
  }
  float remaining = 1.f;
  int iterations = 0;
  for (;;) {
    CharacterCastCallback callback(m_ghost);
    if (m_forwardShape) {
      Sweep(m_currentPosition, target, world, m_forwardShape, callback, 0.001f);
    } else {
      const btScalar margin = m_shape->getMargin();
      // The ghost uses this same shape, so the wider margin may last only for the one sweep.
      m_shape->setMargin(margin + m_addedMargin);
      Sweep(m_currentPosition, target, world, m_shape, callback, 0.001f);
      m_shape->setMargin(margin);
    }
    float f = float(callback.m_closestHitFraction);
    remaining -= f;
    if (f >= 1.f || !callback.hasHit()) {
      m_currentPosition = target;
      return;
    }
    // Every iteration may add an entry, so a body hit twice in one move appears twice in the list.
    if (IsMovable(callback.m_hitCollisionObject)) AddHitContact(callback);
    const btVector3 n = callback.m_hitNormalWorld;
    const bool walkable = n.y() >= m_walkableCosine;
    const bool moveToHit =
        m_addedMargin * m_addedMargin < (m_currentPosition - callback.m_hitPointWorld).length2();
    if (!walkable) {
      if (m_playerPhysics && m_currentStepOffset > 0.f) {
        // How far the hit surface rises along the horizontal move, less the
        // move's own rise: a surface too steep to stand the step-up on takes
        // the step-up back.
        const btVector3 d = target - m_currentPosition;
        const float horizontal = std::sqrt(float(d.x() * d.x() + d.z() * d.z()));
        const float q = -float(n.x() * d.x() + n.z() * d.z()) / (float(n.y()) * horizontal) -
                        float(d.y()) / horizontal;
        // A surface that does not rise against the move gives an infinite slope, which makes the
        // run for the step-up zero and leaves only the 0.005 allowance.
        const float v = q >= 0.f ? q : std::numeric_limits<float>::infinity();
        // The part of the move in which the surface would rise by the step offset. For n
        // (-0.8,0.6,0), a level move of 0.1 along x and offset 0.04, v is 1.333 and r is (0.03 +
        // 0.005) / 0.1 = 0.35. A hit at 0.2 takes the step-up back; a hit at 0.5 goes on with
        // 0.15.
        const float r = (m_currentStepOffset / v + 0.005f) / horizontal;
        if (f < r) {
          // Position and target drop together, which keeps the direction of the move. Clearing the
          // offset stops StepDown from lowering the character a second time and keeps later
          // iterations out of this branch.
          m_currentPosition.setY(m_currentPosition.y() - m_currentStepOffset);
          target.setY(target.y() - m_currentStepOffset);
          m_currentStepOffset = 0.f;
          f = 0.f;
        } else {
          f -= r;
        }
      } else {
        // Leaves room for one more sweep: the count becomes 4 below, and the next hit brings it to
        // 5, which ends the loop.
        iterations = std::max(iterations, 3);
      }
    }
    if (moveToHit) m_currentPosition = Lerp(m_currentPosition, target, f);
    if (walkable) {
      SlideTarget(n, target, m_currentPosition, 1.f, 0.05f);
    } else {
      btVector3 flat(n.x(), 0, n.z());
      // Only the horizontal part of the normal deflects the move. A ceiling facing straight down
      // has none, so the target stays.
      if (FastNormaliseInPlace(flat)) SlideTarget(flat, target, m_currentPosition, 1.f, 0.05f);
    }
    const btVector3 d = target - m_currentPosition;
    // Also stops when the slide has turned against the requested move, so a corner cannot send the
    // character backwards.
    if (d.length2() <= kNormaliseFloor || d.dot(walkMove) <= 0.f) return;
    remaining -= f;
    if (!(remaining > 0.01f)) return;
    if (++iterations >= kMaxForwardSweeps) return;
  }
}

// start sets only where the sweep ends; the sweep begins at m_currentPosition. When MoveForward
// stopped early, the rest of its slide is thus covered together with the drop.
void kqKinematicCharacter::StepDown(const btVector3& start, btCollisionWorld* world, float dt,
                                    bool steep) {
  btVector3 drop(0, -m_fallSpeed * dt, 0);
  if (steep) {
    // Projected onto the slope: the character slides down it.
    const btVector3 reflected = drop - m_groundNormal * (2.f * float(drop.dot(m_groundNormal)));
    // The mean of a vector and its mirror image is its part within the surface. A drop of (0,-1,0)
    // on normal (0.8,0.6,0) mirrors to (0.96,-0.28,0), and the mean is (0.48,-0.64,0).
    drop = (drop + reflected) * 0.5f;
  }
  const btVector3 end = start + btVector3(0, -m_currentStepOffset, 0) + drop;
  CharacterCastCallback callback(m_ghost);
  // Bullet's convex cast lets the swept shape sink by the allowed penetration:
  // a straight drop with the default would rest 0.04 inside the ground, where
  // no contact counts as ground and every idle tick would sweep again. Only a
  // slide along a steep slope (which starts touching it) needs the allowance.
  Sweep(m_currentPosition, end, world, m_shape, callback,
        steep ? m_defaultAllowedPenetration : 0.f);
  const float f = float(callback.m_closestHitFraction);
  if (callback.hasHit() && f < 1.f) {
    // The hit becomes the ground whatever its slope, so IsOnSteepSlope judges this surface
    // afterwards.
    m_groundPoint = callback.m_hitPointWorld;
    m_groundNormal = callback.m_hitNormalWorld;
    m_surfaceWord = callback.m_surfaceWord;
    m_touching = true;
    m_currentPosition = Lerp(m_currentPosition, end, f);
  } else {
    m_currentPosition = end;
    // The normal and point stay as the penetration passes left them, and GetGroundInfo relies on
    // that during a slope slide. In free fall those passes have already zeroed the normal.
    m_touching = false;
  }
}

void kqKinematicCharacter::Sweep(const btVector3& from, const btVector3& to,
                                 btCollisionWorld* world, btConvexShape* shape,
                                 CharacterCastCallback& callback, float allowedPenetration) {
  // Negative or NaN selects the default; zero is a real value and is kept.
  if (!(allowedPenetration >= 0.f)) allowedPenetration = m_defaultAllowedPenetration;
  ++m_sweeps;
  const btTransform start(btQuaternion::getIdentity(), from);
  const btTransform end(btQuaternion::getIdentity(), to);
  // The ghost's pairs hold what its broadphase box overlaps; the sweep may use
  // them only while the swept shape stays inside that box.
  bool useGhost = false;
  // A ghost outside any broadphase has no box to compare with and sweeps the whole world.
  if (btBroadphaseProxy* proxy = m_ghost->getBroadphaseHandle()) {
    btVector3 lo, hi, a0, a1, b0, b1;
    world->getBroadphase()->getAabb(proxy, lo, hi);
    shape->getAabb(start, a0, a1);
    shape->getAabb(end, b0, b1);
    // Grows the start box to cover the end box too. Both placements have no rotation, so the union
    // encloses the whole straight sweep.
    a0.setMin(b0);
    a1.setMax(b1);
    // Less the contact threshold Bullet adds to every box, and strictly: only
    // the ghost's own extensions are room to move in.
    const btVector3 band(0.02f, 0.02f, 0.02f);
    lo += band;
    hi -= band;
    useGhost = lo.x() < a0.x() && lo.y() < a0.y() && lo.z() < a0.z() && a1.x() < hi.x() &&
               a1.y() < hi.y() && a1.z() < hi.z();
  }
  m_lastSweepUsedGhost = useGhost;
  if (useGhost) m_ghost->convexSweepTest(shape, start, end, callback, allowedPenetration);
  else world->convexSweepTest(shape, start, end, callback, allowedPenetration);
}

// --- the body -------------------------------------------------------------

CharacterBody* CharacterBody::CreateCapsule(float height, float radius, const btVector3& foot) {
  // Checked before anything is allocated. A height of 0 is accepted.
  if (!std::isfinite(height) || !std::isfinite(radius) || !(radius > 0.f) || height < 0.f)
    return nullptr;
  auto* shape = new btCapsuleShape(radius, height);
  shape->setMargin(kCapsuleMargin);
  auto* body = new CharacterBody();
  // From the foot to the middle: radius 0.3 and height 1 give 0.8. This and the forward shape must
  // be set before Build, which reads both.
  body->m_centreOffset = btVector3(0, radius + 0.5f * height, 0);
  body->m_forwardShape = new btCapsuleShape(radius + 0.02f, height);
  body->Build(shape, foot);
  return body;
}

CharacterBody* CharacterBody::CreateSphere(float radius, const btVector3& foot) {
  if (!std::isfinite(radius) || !(radius > 0.f)) return nullptr;
  auto* shape = new btSphereShape(radius);
  auto* body = new CharacterBody();
  body->m_centreOffset = btVector3(0, radius * float(shape->getLocalScaling().x()), 0);
  body->m_forwardShape = new btSphereShape(radius + 0.02f);
  body->Build(shape, foot);
  return body;
}

void CharacterBody::Build(btConvexShape* shape, const btVector3& foot) {
  m_ghost = new btPairCachingGhostObject();
  InstallGhostFilter(m_ghost);
  // The record is a member and the body cannot be copied, so the pointer holds for the body's
  // lifetime. It is set before the controller exists, because the controller's constructor writes
  // the box extensions to it.
  m_ghost->setUserPointer(&m_record);
  m_ghost->setWorldTransform(btTransform(btQuaternion::getIdentity(), foot + m_centreOffset));
  m_ghost->setCollisionShape(shape);
  // No contact response keeps the solver from moving the ghost; the character flag keeps it
  // visible to other characters' sweeps and penetration passes, which skip other response-less
  // objects.
  m_ghost->setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT |
                             btCollisionObject::CF_NO_CONTACT_RESPONSE);
  m_record.flags |= kObject_QueryGhost | kObject_EntityGhost;
  m_controller = new kqKinematicCharacter(m_ghost, shape, kStepHeight);
  m_controller->m_forwardShape = m_forwardShape;
  // About 0.766, in place of the controller's default of 0.5.
  m_controller->m_walkableCosine = std::cos(kWalkableSlope);
  m_controller->SetBoxExtensions(0.2f, 0.f, 0.f);
}

CharacterBody::~CharacterBody() {
  // Leaves the world first, so that it holds no pointer to what is freed next. The shape is
  // reached through the ghost and has to go before it.
  RemoveFromWorld();
  delete m_ghost->getCollisionShape();
  delete m_forwardShape;
  delete m_ghost;
  delete m_controller;
}

void CharacterBody::AddToWorld(PhysicsWorld* world, bool withGhost) {
  // A body already in a world stays there; it must be removed before it can join another.
  if (m_world || !world || !world->HasBulletWorld()) return;
  if (withGhost) world->AddObject(m_ghost, false);
  m_ghostAdded = withGhost;
  world->GetDynamicsWorld()->addAction(m_controller);
  m_world = world;
}

void CharacterBody::RemoveFromWorld() {
  PhysicsWorld* world = m_world;
  if (!world) return;
  m_world = nullptr;
  world->GetDynamicsWorld()->removeAction(m_controller);
  // A ghost that the caller added itself is recognised by its broadphase handle and is taken out
  // here as well.
  if (m_ghostAdded || m_ghost->getBroadphaseHandle()) world->RemoveObject(m_ghost, false);
  m_ghostAdded = false;
}

// Only the origin changes. The ground info remains that of the old place until the next Step.
void CharacterBody::Warp(const btVector3& foot) {
  m_ghost->getWorldTransform().setOrigin(foot + m_centreOffset);
}

btVector3 CharacterBody::GetFootPosition() const {
  return m_ghost->getWorldTransform().getOrigin() - m_centreOffset;
}

CharacterGroundInfo CharacterBody::GetGroundInfo() const {
  CharacterGroundInfo info;
  const kqKinematicCharacter& c = *m_controller;
  // Both flags can be true together on a steep slope. Before the first Step the controller's
  // initial upward normal already answers on ground.
  info.onGround = c.m_touching || c.m_groundNormal.y() > 0.f;
  // A slide along a steep slope moves parallel to it: its step-down sweep
  // touches nothing, yet the slope is still what the character is on. Counted
  // as ground by its normal alone, it would stand there.
  const float y = float(c.m_groundNormal.y());
  info.onSteepSlope = c.IsOnSteepSlope() || (y > 0.f && y < c.m_walkableCosine);
  if (info.onGround || info.onSteepSlope) {
    info.normal = c.m_groundNormal;
    info.point = c.m_groundPoint;
    info.surfaceWord = c.m_surfaceWord;
  }
  return info;
}

// --- pushes ---------------------------------------------------------------

int CharacterBody::PushContacts(const btVector3& gravity, float dt) {
  btAlignedObjectArray<btPersistentManifold>& contacts = m_controller->m_collectedContacts;
  const int count = contacts.size();
  if (!m_pushOwner) return count;
  for (int i = 0; i < count; ++i) {
    const btPersistentManifold& manifold = contacts[i];
    const btCollisionObject* other =
        manifold.getBody0() == m_ghost ? manifold.getBody1() : manifold.getBody0();
    if (const btRigidBody* body = btRigidBody::upcast(other)) {
      // Static and kinematic bodies are not pushed but go on to the checks below, since they may
      // stand for a character.
      if (!body->isStaticOrKinematicObject()) {
        PushRigidBody(manifold, body, dt, gravity);
        continue;
      }
    }
    const ObjectRecord* record = RecordOf(other);
    if (IsGhost(other) && !(record && (record->flags & (kObject_QueryGhost | kObject_EntityGhost))))
      continue;
    if (CharacterPushOwner* character = m_pushOwner->FindPushedCharacter(other))
      PushCharacter(manifold, character, gravity);
  }
  return count;
}

void CharacterBody::PushRigidBody(const btPersistentManifold& manifold, const btRigidBody* body,
                                  float dt, const btVector3& gravity) {
  CharacterPushOwner::Traits self;
  m_pushOwner->GetPushTraits(self);
  const btVector3 v = self.rootVelocity;
  // Needs both root motion and strength, which also switches off the weight below: a character
  // without root motion does not press on a body.
  if (std::min(float(v.length2()), self.strength) < 1e-5f) return;
  const bool bodyIsB = manifold.getBody1() == body;
  for (int c = 0; c < manifold.getNumContacts(); ++c) {
    const btManifoldPoint& point = manifold.getContactPoint(c);
    // Turned to point from the body to the character. A positive a then means the body approaches,
    // and a negative b that the character does.
    const btVector3 n = bodyIsB ? point.m_normalWorldOnB : -point.m_normalWorldOnB;
    const btVector3 posB = bodyIsB ? point.getPositionWorldOnB() : point.getPositionWorldOnA();
    if (!m_pushOwner->BodyHasOwner(body)) continue;
    const float inverseMass = float(body->getInvMass());
    const float bodyMass = inverseMass > 0.f ? 1.f / inverseMass : 0.f;
    // An immovable character resists bodies below its mass threshold almost without limit; in the
    // other cases its ordinary resistance caps j1.
    const float limit =
        !self.immovable || bodyMass >= self.immovableThreshold ? self.resistance : 10000000.f;
    const btVector3 r = posB - body->getWorldTransform().getOrigin();
    const btVector3 vb = body->getLinearVelocity() + body->getAngularVelocity().cross(r);
    const float a = float(n.dot(vb));
    const float b = float(n.dot(v));
    float j = 0.f, closing = 0.f;
    if (std::min(-0.9f * a, 0.9f * b) < 0.f) {
      const btVector3 rn = r.cross(n);
      // The speed along n that a unit impulse gives the contact point, from spin and mass
      // together. For a push through the centre of a 2 kg body k is 0.5; a character walking into
      // it at 2 gives j2 = 0.9 * -2 / 0.5 = -3.6 if its strength allows, and the body leaves at
      // 1.8.
      const float k = float(rn.dot(body->getInvInertiaTensorWorld() * rn)) + inverseMass;
      const float j1 = std::max(std::min(-0.9f * a / k, 0.f), -limit);
      const float j2 = std::max(std::min(0.9f * b / k, 0.f), -self.strength);
      j = j1 + j2;
      closing = std::min(a + b, 0.f);
    }
    // The character's weight on what it stands on.
    const float e = float(n.dot(gravity)) * dt - closing;
    const float j3 = e + 1e-5f >= 0.f ? 0.f : e * self.mass;
    const btVector3 impulse = n * (j + j3);
    if (impulse.length2() > 1.99999e-5f) m_pushOwner->PushBody(body, impulse, posB);
  }
}

void CharacterBody::PushCharacter(const btPersistentManifold& manifold, CharacterPushOwner* other,
                                  const btVector3& gravity) {
  if (other == m_pushOwner) return;
  CharacterPushOwner::Traits them;
  other->GetPushTraits(them);
  if (them.immovable || them.layer == kLAYER_LargeCharacter) return;
  CharacterPushOwner::Traits self;
  m_pushOwner->GetPushTraits(self);
  const btVector3 v = self.rootVelocity;
  const float strength = self.pushStrength;
  if (std::min(float(v.length2()), strength) < 1e-5f) return;
  const float m1 = self.mass + 1.f;
  const bool selfIsA = manifold.getBody0() == m_ghost;
  const btCollisionObject* object = selfIsA ? manifold.getBody1() : manifold.getBody0();
  const ObjectRecord* record = RecordOf(object);
  if (record && (record->flags & kObject_NoCharacterPush)) return;
  for (int c = 0; c < manifold.getNumContacts(); ++c) {
    const btManifoldPoint& point = manifold.getContactPoint(c);
    const btVector3 n = selfIsA ? point.m_normalWorldOnB : -point.m_normalWorldOnB;
    btVector3 dir = them.position - self.position;
    dir.setY(0);
    const float l2 = float(dir.length2());
    // Two characters at the same spot have no direction between them; dir stays practically zero
    // and only the gravity term is left.
    if (l2 >= 0.00001f * 0.00001f) dir /= std::sqrt(l2);
    const btVector3 along = dir * dir.dot(them.velocity);
    // The speed between this character's root motion and the other's movement along dir, held to
    // 0.5 to 20 and scaled to 0.025 to 1.
    const float f = std::clamp(FastSqrt(float(along.distance2(v))), 0.5f, 20.f) * 0.05f;
    // Adding 1 on both sides keeps a strength of 0 from dividing by zero. Strength 3 against 1
    // gives ratio 2 and scale 400; at a relative speed of 4, f is 0.2 and the push is 80.
    float ratio = (strength + 1.f) / (them.pushStrength + 1.f);
    ratio = std::max(ratio, self.minPushStrength);
    // Applied after the minimum, so 15 holds even when minPushStrength is larger.
    ratio = std::min(ratio, 15.f);
    const float scale = ratio * 200.f;
    // Above zero only when n points partly down, that is when the other character is on top; the
    // term then pushes it up.
    const float g = std::max(float(n.dot(gravity)), 0.f);
    other->TakePush(dir * (scale * f) - n * (m1 * g));
  }
}

}  // namespace physics
