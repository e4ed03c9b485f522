// The kill camera: a killing blow in melee may cut to a slow-motion shot of the
// kill from one of five fixed placements for 0.625 s of game time.
#include <cmath>

#include "anim/CoSkeleton.h"
#include "audio/SoundManager.h"
#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "combat/CoDamageable.h"
#include "combat/CombatMessages.h"
#include "core/math/Mat4.h"
#include "core/math/Random.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsHit.h"
#include "physics/PhysicsWorld.h"
#include "player/control/CoControllerTrelPlayer.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/TeamRelation.h"

// Decides whether a kill earns a slow-motion shot, finds a free camera position for it and runs it
// until its timer ends. ShouldStartKillCam makes the choice, StartKillCam has FindKillCamShot
// place the camera and then slows the world, and TickKillCam counts down to EndKillCam, which
// restores speed and camera. m_killCamActive guards against a second start or end. The first
// placement in the table frames the victim, the others the hero.
const CoControllerTrelPlayer::KillCamShot CoControllerTrelPlayer::kKillCamShots[kKillCamShotCount] =
    {
        {4.f, 60.f, 0.f, true, {0.f, 0.f, 0.f}},     {4.f, 15.f, 10.f, false, {0.f, 0.f, 0.f}},
        {4.f, 20.f, -20.f, false, {0.f, 0.f, 0.f}},  {6.f, 105.f, -20.f, false, {0.f, 0.f, 2.f}},
        {6.f, 105.f, -20.f, false, {0.f, 0.f, 2.f}},
};

namespace {

constexpr float kKillCamDegrees = 57.29578f;

// Returns length, yaw and pitch in degrees. Pitch is 0 on the level, -90 straight up and 90
// straight down. The ratio is clamped because rounding just past 1 would make acos return NaN, and
// a vector of almost no length avoids the division.
vec3 KillCamSpherical(vec3 v) {
  const float r = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  float ratio = r < 1.1920929e-7f ? (v.y >= 0.f ? 1.f : -1.f) : v.y / r;
  ratio = ratio < -1.f ? -1.f : ratio > 1.f ? 1.f : ratio;
  return {r, std::atan2(v.x, v.z) * kKillCamDegrees, std::acos(ratio) * kKillCamDegrees - 90.f};
}

// The inverse of KillCamSpherical, so a negative pitch puts the point higher: length 4 at pitch
// -20 gives y = 4 * cos(70), about 1.37 up, while pitch 10 gives about 0.69 down.
vec3 KillCamCartesian(vec3 s) {
  const float yaw = s.y / kKillCamDegrees, theta = (s.z + 90.f) / kKillCamDegrees;
  return {s.x * std::sin(yaw) * std::sin(theta), s.x * std::cos(theta),
          s.x * std::cos(yaw) * std::sin(theta)};
}

vec3 KillCamPosition(const Entity* e) {
  auto* t = e ? e->GetComponent<CoTransform>() : nullptr;
  return t ? t->GetWorldPosition() : vec3{0.f, 0.f, 0.f};
}

float KillCamDistance2(vec3 a, vec3 b) {
  return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
}

}  // namespace

bool CoControllerTrelPlayer::ShouldStartKillCam(const KillingBlowMessage& message) {
  Entity* self = GetOwner();
  if (IsNetworkGame() || !self) return false;
  if (const_cast<EntityRef&>(message.m_killer).Get() != self) return false;
  Random* random = GetRandom();
  // Maps the 32-bit number to the range from 0 up to but not including 1, so about one kill in
  // four passes. Without a generator the value is 0, which passes. The draw follows the killer
  // test, so the kills of others use up no random number.
  const double u = double(random ? random->NextUInt32() : 0u) * (1.0 / 4294967296.0);
  if (u > 0.25) return false;
  if (auto* skeleton = static_cast<CoSkeleton*>(self->GetKnownComponent(kKC_Skeleton)))
    for (const Name& type : m_noKillCamAttachmentTypes)
      if (skeleton->AttachmentPoints().CountOccupied(type) > 0) return false;
  Entity* victim = const_cast<EntityRef&>(message.m_victim).Get();
  auto* body = victim ? victim->GetComponent<CoPhysicsCharacter>() : nullptr;
  if (!body || body->GetCapsuleHeight() > 3.0f) return false;
  const vec3 me = KillCamPosition(self);
  // The distance is squared, so the limit is 5 units.
  if (KillCamDistance2(me, body->GetWorldPosition()) > 25.0f) return false;
  SimWorld* world = self->GetWorld();
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  if (physicsWorld) {
    Array<physics::EntityInfo> found{kMem_Temp1};
    physicsWorld->QuerySphere(found, me, 6.0f, kQUERY_Character);
    for (uint32_t i = 0; i < found.Count() && i < 60; ++i) {
      Entity* e = EntityHandleTable::Instance().Resolve(found[i].entity);
      // A living character with team relation 2 to the hero, other than the victim, within 6 units
      // calls the shot off. One without a CoDamageable is ignored.
      if (!e || e == self || e == victim || GetTeamRelation(e, self) != 2) continue;
      auto* health = e->GetComponent<CoDamageable>();
      if (health && !health->IsDead()) return false;
    }
  }
  return true;
}

void CoControllerTrelPlayer::StartKillCam(Entity* victim) {
  // FindKillCamShot has to stay the last test, because it already switches the kill camera on when
  // it succeeds.
  if (m_killCamActive || !victim || IsNetworkGame() || !FindKillCamShot(victim)) return;
  SimulationManager::Instance().SetTimeScale(0, 0.25f);
  if (StateMachine* machine = GetStateMachine())
    if (KQ::State* current = machine->GetCurrent())
      if (current->GetType()->IsA(CachedTypeOf<PlayerMeleeAttack>()))
        static_cast<PlayerMeleeAttack*>(current)->m_pendingMove = nullptr;
  m_killCamVictim = EntityRef(victim);
  // Counted in game time, which runs at a quarter of normal speed here: 0.625 / 0.25 is 2.5 s for
  // the player.
  m_killCamTimer = 0.625f;
  m_killCamActive = true;
  SoundManager::Instance().PlayCueAt(m_killCamStartSound, KillCamPosition(GetOwner()), false);
}

bool CoControllerTrelPlayer::FindKillCamShot(Entity* victim) {
  Entity* self = GetOwner();
  if (!self || !victim) return false;
  // The player's own game camera gives the side, so that a replay (whose view
  // may be the local debug camera) picks the same shot.
  Entity* camera = CameraManager::Instance().GetPlayerCamera(self, kCAMERA_Chase);
  if (!camera) camera = CameraManager::Instance().GetActiveCamera(self);
  const vec3 c = KillCamPosition(camera);
  Random* random = GetRandom();
  // The search begins at a random placement and wraps round, so each one is tried once: a start of
  // 3 tries 3, 4, 0, 1, 2.
  const uint32_t start = random ? random->NextUInt32() % kKillCamShotCount : 0u;
  SimWorld* world = self->GetWorld();
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  SimWorld* first = SimulationManager::Instance().GetWorld(0);
  physics::PhysicsWorld* groundWorld = first ? first->GetPhysicsWorld() : nullptr;
  btSphereShape ball(0.5f);
  for (uint32_t i = 0; i < kKillCamShotCount; ++i) {
    const KillCamShot& shot = kKillCamShots[(start + i) % kKillCamShotCount];
    Entity* b = shot.framesVictim ? victim : self;
    Entity* a = shot.framesVictim ? self : victim;
    const vec3 pa = KillCamPosition(a), pb = KillCamPosition(b);
    const vec3 v{pa.x - pb.x, pa.y - pb.y, pa.z - pb.z};
    const vec3 sphere = KillCamSpherical(v);
    // The sign tells on which side of the line between the two characters the game camera stands,
    // and the yaw offset follows it, so the cut doesn't cross that line. With b at the origin, a
    // at (0, 0, 5) and the camera at (3, 0, 0), side is 15 and the positive offset also leads
    // towards +x.
    const float side = v.z * (c.x - pb.x) - v.x * (c.z - pb.z);
    const float yawOffset = side >= 0.f ? shot.yawOffset : -shot.yawOffset;
    const vec3 o = KillCamCartesian({shot.distance, sphere.y + yawOffset, shot.pitch});
    vec3 t = pb;
    if (auto* health = b->GetComponent<CoDamageable>()) health->GetHeartPosition(t);
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    const vec3 forward =
        length < 0.00001f ? vec3{0.f, 0.f, -1.f} : vec3{v.x / length, v.y / length, v.z / length};
    mat4 frame;
    mat4::MakeOrientation({0.f, 1.f, 0.f}, forward, frame);
    auto* physics = static_cast<CoPhysics*>(b->GetKnownComponent(kKC_Physics));
    const float radius = physics ? physics->GetBoundingRadius() : 0.f;
    const vec3 local{shot.offset.x, shot.offset.y, shot.offset.z + radius};
    // Shifts the aim point along the axes of the frame, with the subject's bounding radius added
    // on the third.
    for (int k = 0; k < 3; ++k)
      (&t.x)[k] += local.x * frame.m[0][k] + local.y * frame.m[1][k] + local.z * frame.m[2][k];
    const vec3 eye{t.x + o.x, t.y + o.y, t.z + o.z};
    // The ball is swept from the eye just halfway to the aim point, which keeps the subject's own
    // body out of the test. A single hit rejects the placement.
    const vec3 end{t.x + 0.5f * o.x, t.y + 0.5f * o.y, t.z + 0.5f * o.z};
    if (physicsWorld) {
      Array<physics::PhysicsHit> hits{kMem_Temp1};
      if (physicsWorld->LinearCastAll(kQUERY_All, &ball, eye, quat::kIdentity, end, quat::kIdentity,
                                      hits) > 0)
        continue;
    }
    float ground = 0.f;
    // The ground comes from world 0, while obstacles come from the hero's own world. With no
    // ground found the placement is rejected; with ground at 10 the eye must be above 12.
    if (!groundWorld || !groundWorld->GetGroundHeight(eye, &ground, false)) continue;
    if (!(eye.y > ground + 2.0f)) continue;
    Entity* killShot = CameraManager::Instance().EnableKillShotCamera(self);
    auto* lens = killShot ? killShot->GetComponent<CoCamera>() : nullptr;
    if (lens) {
      const float ol = std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z);
      mat4 placed;
      mat4::MakeOrientation({0.f, 1.f, 0.f}, {o.x / ol, o.y / ol, o.z / ol}, placed);
      placed.m[3][0] = eye.x;
      placed.m[3][1] = eye.y;
      placed.m[3][2] = eye.z;
      lens->SetWorldMatrix(placed);
      Entity* chase = CameraManager::Instance().GetPlayerCamera(self, kCAMERA_Chase);
      if (auto* from = chase ? chase->GetComponent<CoCamera>() : nullptr) {
        lens->SetFieldOfView(from->GetFieldOfView());
        if (from->GetViewportWidth() && from->GetViewportHeight())
          lens->SetViewportSize(from->GetViewportWidth(), from->GetViewportHeight());
        // Near is rounded down and far up to a power of two, so the visible range doesn't shrink:
        // 0.3 becomes 0.25 and 1000 becomes 1024.
        lens->SetNearPlane(std::exp2(std::floor(std::log2(from->GetNearPlane()))));
        lens->SetFarPlane(std::exp2(std::ceil(std::log2(from->GetFarPlane()))));
      }
    }
    m_killCamShot = int32_t((start + i) % kKillCamShotCount);
    return true;
  }
  return false;
}

void CoControllerTrelPlayer::EndKillCam() {
  // Returning here when no shot runs keeps the time scale, the end sound and the count from being
  // touched twice.
  if (!m_killCamActive) return;
  SimulationManager::Instance().SetTimeScale(0, 1.0f);
  CameraManager::Instance().DisableKillShotCamera(GetOwner());
  m_killCamActive = false;
  m_killCamVictim = EntityRef();
  SoundManager::Instance().PlayCueAt(m_killCamEndSound, KillCamPosition(GetOwner()), false);
  ++m_killCamEnds;
}

void CoControllerTrelPlayer::TickKillCam(float dt) {
  if (!m_killCamActive) return;
  m_killCamTimer -= dt;
  if (m_killCamTimer <= 0.f) EndKillCam();
}
