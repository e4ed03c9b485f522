/*
 * Gives scripts the "game" functions: random numbers, players, transforms, distances, physics,
 * teams, and level and simulation settings. A typical function names itself to ScriptArgs, checks
 * the argument count, resolves its entity to a component through helpers such as TransformAt,
 * PhysicsAt or TeamOf, acts, and returns the number of values it pushed. A failed check is
 * reported and gives no results, so scripts see nil. World access goes through world 0, and sphere
 * searches go through a query pointer that SetEntityRegionQuery can swap.
 */
#include "script/GameLibrary.h"

#include <lua.hpp>

#include <cfloat>
#include <cmath>

#include "core/Log.h"
#include "core/math/Euler.h"
#include "core/math/Mat4.h"
#include "core/math/Quat.h"
#include "core/math/Random.h"
#include "net/NetSession.h"
#include "physics/PhysicsWorld.h"
#include "reflect/RTTIPrototype.h"
#include "script/AttributeBridge.h"
#include "input/InputDeviceManager.h"
#include "script/Console.h"
#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "world/CoPhysics.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/EntityMessages.h"
#include "world/SessionRules.h"
#include "world/GameSession.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/components/CoTriggerVolume.h"
#include "world/level/Level.h"
#include "world/PlayerGamepads.h"
#include "world/TerrainServices.h"

namespace {

// The owners of the collision objects that the sphere touches, from the world's
// physics; a world without physics finds nothing.
uint32_t PhysicsRegionQuery(SimWorld* world, vec3 centre, float radius, uint32_t mask,
                            Array<EntityRef>& out) {
  // `world` is used without a test, so a caller must have one; both users of the query check
  // World0() first.
  physics::PhysicsWorld* physicsWorld = world->GetPhysicsWorld();
  if (!physicsWorld) return 0;
  Array<physics::EntityInfo> found{kMem_Container};
  physicsWorld->QuerySphere(found, centre, radius, mask);
  uint32_t added = 0;
  // A hit whose handle no longer resolves to an entity is skipped, so the count returned can be
  // lower than the number of hits.
  for (uint32_t i = 0; i < found.Count(); ++i)
    if (Entity* entity = EntityHandleTable::Instance().Resolve(found[i].entity)) {
      out.Add(EntityRef(entity));
      ++added;
    }
  return added;
}

// Can be called without a null test: it starts at the physics query, and SetEntityRegionQuery puts
// that back when given null.
EntityRegionQuery g_regionQuery = &PhysicsRegionQuery;

constexpr uint32_t kQueryAll = kQUERY_All;

// Can be null when there is no world 0, so each use tests the result before touching it.
SimWorld* World0() { return SimulationManager::Instance().GetWorld(0); }

// Reports the missing session itself; a caller that gets null only has to return 0.
SessionRules* ActiveRules(const ScriptArgs& a) {
  SessionRules* rules = SessionManager::Instance().GetActiveRules();
  if (!rules) a.Fail("no active game session");
  return rules;
}

// The transform of the entity argument, or null (reported).
CoTransform* TransformAt(const ScriptArgs& a, int index) {
  // Two failures end in a null transform; this flag tells an argument that is no entity from an
  // entity that lacks the component, so the report fits.
  bool resolved = false;
  auto* transform = static_cast<CoTransform*>(LuaGetEntityTransform(a.L, index, &resolved));
  if (!resolved) a.Fail("an entity argument does not resolve");
  else if (!transform) a.Fail("the entity has no transform");
  return transform;
}

// Returns 3, the number of values pushed, so a binding can return this call directly.
int PushVec3(lua_State* L, vec3 v) {
  lua_pushnumber(L, v.x);
  lua_pushnumber(L, v.y);
  lua_pushnumber(L, v.z);
  return 3;
}

// The counterpart of EulerAt: angles leave in the x, y, z order in which EulerAt reads them, so a
// script can pass the result of a getter to the matching setter.
int PushEuler(lua_State* L, const quat& rotation) {
  Euler e;
  quat::ToEuler(rotation, e);
  return PushVec3(L, vec3{e.x, e.y, e.z});
}

// Reads three arguments starting at `index` and leaves `out` untouched when they are not a vector.
bool EulerAt(const ScriptArgs& a, int index, quat* out) {
  vec3 v;
  if (!a.Vec3At(index, &v)) return false;
  quat::FromEuler(Euler{v.x, v.y, v.z}, *out);
  return true;
}

void PushEntityObject(lua_State* L, Entity* entity) { RTTIObjectGlue::PushToScript(entity, L); }

// --- Random numbers: the process-wide generator, outside the lockstep state ---

Random& GlobalRandom() { return Random::Global(0); }

int Rand(lua_State* L) {
  ScriptArgs a(L, "game.Rand");
  int lo = 0;
  int hi = 2147483646;
  if (!a.CountIn(0, 2) || !a.IntOr(1, 0, &lo) || !a.IntOr(2, 2147483646, &hi)) return 0;
  // Unsigned arithmetic avoids signed overflow for wide ranges, and both ends are included. For -2
  // to 3 the span is 6; a draw of 10 leaves 4, and -2 plus 4 gives 2 after wrapping back to
  // signed.
  const uint32_t span = uint32_t(hi) - uint32_t(lo) + 1u;
  // From -2147483648 to 2147483647 the span wraps to 0, and the remainder below would divide by
  // zero.
  if (span == 0) return a.Fail("the range spans every 32-bit value"), 0;
  const uint32_t r = GlobalRandom().NextUInt32();
  lua_pushnumber(L, lua_Number(int32_t(uint32_t(lo) + r % span)));
  return 1;
}

int FRand(lua_State* L) {
  ScriptArgs a(L, "game.FRand");
  float lo = 0.f;
  float hi = FLT_MAX;
  if (!a.CountIn(0, 2) || !a.FloatOr(1, 0.f, &lo) || !a.FloatOr(2, FLT_MAX, &hi)) return 0;
  // Scales a 32-bit draw to at least 0 and below 1: for 2 to 6, a draw of 2147483648 gives 2 + 4 *
  // 0.5 = 4. The final rounding to float can still land on the upper bound itself.
  static const double kScale = 1.0 / 4294967296.0;
  const double r = double(GlobalRandom().NextUInt32());
  // In double: hi - lo may exceed the float range.
  lua_pushnumber(L, lua_Number(float(double(lo) + (double(hi) - double(lo)) * r * kScale)));
  return 1;
}

// --- Players and commands ---

// This peer's index in the active session's network session; -1 without one, as
// in a game on this machine alone.
int GetLocalPlayerIndex(lua_State* L) {
  GameSession* session = SessionManager::Instance().GetActiveSession();
  // The session and its endpoint may each be missing; both cases end in the -1 below.
  NetEndpoint* endpoint = session ? session->GetEndpoint() : nullptr;
  lua_pushnumber(L, endpoint ? endpoint->GetIndex() : -1);
  return 1;
}

int GetCommandPlayerIndex(lua_State* L) {
  int player = Console::Instance().GetCurrentPlayerIndex();
  // -1 from the console means it has no current player, and the session manager's local player
  // stands in.
  if (player == -1) player = SessionManager::Instance().GetLocalPlayerIndex();
  lua_pushnumber(L, player);
  return 1;
}

int QueueCommand(lua_State* L) {
  ScriptArgs a(L, "game.QueueCommand");
  if (!a.CountIn(2, 2)) return 0;
  // Tests the exact type, so a number is refused too, although lua_tostring would convert one to
  // text.
  if (lua_type(L, 1) != LUA_TSTRING) return a.Fail("the command is not a string"), 0;
  Console::Instance().QueueCommand(lua_tostring(L, 1), LuaGetBool(2, L));
  return 0;
}

int GetPlayer(lua_State* L) {
  ScriptArgs a(L, "game.GetPlayer");
  int index = 0;
  if (!a.CountIn(1, 1) || !a.IntAt(1, &index)) return 0;
  SessionRules* rules = ActiveRules(a);
  if (!rules) return 0;
  // The sign is tested before the cast to unsigned. With four slots, 0 to 3 pass, and -1 and 4 are
  // reported.
  if (index < 0 || uint32_t(index) >= rules->GetPlayers().Count())
    return a.Fail("no such player slot"), 0;
  PushEntityObject(L, rules->GetPlayerEntity(index));
  return 1;
}

int GetLocalPlayer(lua_State* L) {
  ScriptArgs a(L, "game.GetLocalPlayer");
  SessionRules* rules = ActiveRules(a);
  if (!rules) return 0;
  PushEntityObject(L, rules->GetLocalPlayerEntity());
  return 1;
}

int GetNumPlayers(lua_State* L) {
  ScriptArgs a(L, "game.GetNumPlayers");
  if (!a.CountIn(0, 0)) return 0;
  SessionRules* rules = ActiveRules(a);
  if (!rules) return 0;
  // Counts the same list that bounds GetPlayer, so valid slots run from 0 to this number minus 1.
  lua_pushnumber(L, rules->GetPlayers().Count());
  return 1;
}

// --- Transforms ---

int GetAttachParent(lua_State* L) {
  ScriptArgs a(L, "game.GetAttachParent");
  if (!a.CountIn(1, 1)) return 0;
  CoTransform* transform = TransformAt(a, 1);
  if (!transform) return 0;
  CoTransform* parent = transform->GetParent();
  // An entity without a parent still gives one result, pushed from a null entity, and no report.
  PushEntityObject(L, parent ? parent->GetOwner() : nullptr);
  return 1;
}

int SetAbsPosition(lua_State* L) {
  ScriptArgs a(L, "game.SetAbsPosition");
  vec3 p;
  if (!a.CountIn(4, 5)) return 0;
  CoTransform* transform = TransformAt(a, 1);
  if (!transform || !a.Vec3At(2, &p)) return 0;
  // Just above the ground, where there is ground under the point.
  float ground = 0.f;
  // The ground is looked up only when the fifth argument asks for it, and anything the physics
  // calls ground counts, not terrain alone. Ground at 12 puts the entity at 12.05 with x and z
  // kept; without ground the given height stands.
  if (LuaGetBool(5, L) && World0GroundHeight(p, false, &ground)) p.y = ground + 0.05f;
  transform->SetWorldPosition(p);
  return 0;
}

int GetAbsPosition(lua_State* L) {
  ScriptArgs a(L, "game.GetAbsPosition");
  if (!a.CountIn(1, 1)) return 0;
  CoTransform* transform = TransformAt(a, 1);
  if (!transform) return 0;
  return PushVec3(L, transform->GetWorldPosition());
}

int SetRelPosition(lua_State* L) {
  ScriptArgs a(L, "game.SetRelPosition");
  vec3 p;
  if (!a.CountIn(4, 4)) return 0;
  CoTransform* transform = TransformAt(a, 1);
  if (!transform || !a.Vec3At(2, &p)) return 0;
  // Sets the transform's local position, while SetAbsPosition sets the world one; there is no
  // ground option here.
  transform->SetLocalPosition(p);
  return 0;
}

int GetRelPosition(lua_State* L) {
  ScriptArgs a(L, "game.GetRelPosition");
  if (!a.CountIn(1, 1)) return 0;
  CoTransform* transform = TransformAt(a, 1);
  if (!transform) return 0;
  return PushVec3(L, transform->GetLocalPosition());
}

// One body serves the absolute and the relative binding; the flag picks both the name used in
// reports and the setter. The binding table instantiates each form once.
template <bool World>
int SetOrientation(lua_State* L) {
  ScriptArgs a(L, World ? "game.SetAbsOrientation" : "game.SetRelOrientation");
  quat q;
  if (!a.CountIn(4, 4)) return 0;
  CoTransform* transform = TransformAt(a, 1);
  if (!transform || !EulerAt(a, 2, &q)) return 0;
  if (World) transform->SetWorldRotation(q);
  else transform->SetLocalRotation(q);
  return 0;
}

// Paired with SetOrientation through the same flag, so the absolute getter reads what the absolute
// setter wrote, and likewise for the relative pair.
template <bool World>
int GetOrientation(lua_State* L) {
  ScriptArgs a(L, World ? "game.GetAbsOrientation" : "game.GetRelOrientation");
  if (!a.CountIn(1, 1)) return 0;
  CoTransform* transform = TransformAt(a, 1);
  if (!transform) return 0;
  return PushEuler(L, World ? transform->GetWorldRotation() : transform->GetLocalRotation());
}

int SnapToEntity(lua_State* L) {
  ScriptArgs a(L, "game.SnapToEntity");
  if (!a.CountIn(2, 2)) return 0;
  CoTransform* transform = TransformAt(a, 1);
  // The second argument is looked at only if the first resolved, so one bad call gives one report.
  CoTransform* target = transform ? TransformAt(a, 2) : nullptr;
  if (!target) return 0;
  // Copies the target's whole world transform, not just its position, and does not attach the
  // entity to the target.
  transform->SetWorldTransform(target->GetWorldTransform());
  return 0;
}

int FaceEntity(lua_State* L) {
  ScriptArgs a(L, "game.FaceEntity");
  float yaw = 0.f;
  if (!a.CountIn(2, 3)) return 0;
  CoTransform* transform = TransformAt(a, 1);
  CoTransform* target = transform ? TransformAt(a, 2) : nullptr;
  if (!target || !a.FloatOr(3, 0.f, &yaw)) return 0;
  quat offset;
  quat::FromEuler(Euler{0.f, yaw, 0.f}, offset);
  vec3 d;
  // The yaw turns the direction to the target, so it acts as an offset from facing it: 0 faces the
  // target.
  quat::Rotate(d, target->GetWorldPosition() - transform->GetWorldPosition(), offset);
  const vec3 up{0.f, 1.f, 0.f};
  // Crossing with up drops the height difference, so the entity turns but stays upright. For a
  // target at (0, 3, 5) from here, right is (5, 0, 0) before normalising and forward becomes (0,
  // 0, 1).
  vec3 right = vec3::Cross(up, d);
  // Straight above or below there is no direction to turn to.
  if (vec3::Normalize(right) < kMathEpsilon) return 0;
  vec3 forward = vec3::Cross(right, up);
  vec3::Normalize(forward);
  // The rows are the entity's x, y and z axes in the world; z is the facing direction, matching
  // the axis GetPosRelForwardVec uses.
  mat4 m = mat4::kIdentity;
  m.SetRow3(0, right);
  m.SetRow3(1, up);
  m.SetRow3(2, forward);
  quat q;
  quat::FromMatrix(m, q);
  quat::SafeNormalize(q);
  transform->SetWorldRotation(q);
  return 0;
}

int GetPosRelForwardVec(lua_State* L) {
  ScriptArgs a(L, "game.GetPosRelForwardVec");
  vec3 angles;
  float distance = 0.f;
  if (!a.CountIn(5, 5)) return 0;
  CoTransform* transform = TransformAt(a, 1);
  if (!transform || !a.Vec3At(2, &angles) || !a.FloatAt(5, &distance)) return 0;
  mat4 m;
  mat4::FromEuler(m, Euler{angles.x, angles.y, angles.z});
  vec3 f;
  // The angles turn the axis after it is in world space, so they are about the world's axes, not
  // the entity's own. From (10, 0, 0) facing (0, 0, 1), zero angles and a distance of 3 answer
  // (10, 0, 3).
  mat4::TransformDirection(f, transform->GetWorldZAxis(), m);
  return PushVec3(L, transform->GetWorldPosition() + f * distance);
}

// --- Distances and queries ---

// The world positions of the two entity arguments; false (reported) otherwise.
bool TwoPositions(const ScriptArgs& a, vec3* p, vec3* q) {
  // Reads arguments 1 and 2, so the distance functions must keep their entities there. On failure
  // neither output is written.
  CoTransform* first = TransformAt(a, 1);
  CoTransform* second = first ? TransformAt(a, 2) : nullptr;
  if (!second) return false;
  *p = first->GetWorldPosition();
  *q = second->GetWorldPosition();
  return true;
}

int GetDistBetween(lua_State* L) {
  ScriptArgs a(L, "game.GetDistBetween");
  vec3 p, q;
  if (!a.CountIn(2, 2) || !TwoPositions(a, &p, &q)) return 0;
  lua_pushnumber(L, vec3::Distance(p, q));
  return 1;
}

int GetDistBetween2D(lua_State* L) {
  ScriptArgs a(L, "game.GetDistBetween2D");
  vec3 p, q;
  if (!a.CountIn(2, 2) || !TwoPositions(a, &p, &q)) return 0;
  // Height is left out: between (0, 0, 0) and (3, 10, 4) this answers 5, while GetDistBetween
  // answers about 11.18.
  const float dx = q.x - p.x;
  const float dz = q.z - p.z;
  lua_pushnumber(L, std::sqrt(dx * dx + dz * dz));
  return 1;
}

int GetDistanceSquared(lua_State* L) {
  ScriptArgs a(L, "game.GetDistanceSquared");
  vec3 p, q;
  if (!a.CountIn(2, 2) || !TwoPositions(a, &p, &q)) return 0;
  // Saves the square root, so a script must compare it with a squared limit: points 5 apart answer
  // 25.
  lua_pushnumber(L, vec3::LengthSq(q - p));
  return 1;
}

int IsEntityCloseToEntity(lua_State* L) {
  ScriptArgs a(L, "game.IsEntityCloseToEntity");
  vec3 p, q;
  float distance = 0.f;
  if (!a.CountIn(3, 3) || !TwoPositions(a, &p, &q) || !a.FloatAt(3, &distance)) return 0;
  const float dx = q.x - p.x;
  const float dz = q.z - p.z;
  // Compares squares to avoid a root, counts the exact distance as close, and ignores height, so
  // an entity far above the other can still be close.
  lua_pushboolean(L, dx * dx + dz * dz <= distance * distance);
  return 1;
}

// Tests the type itself first, then each parent up to the root; a null type matches nothing.
bool TypeOrAncestorNamed(const RTTIType* type, const Name& name) {
  for (; type; type = type->Parent())
    if (type->GetName() == name) return true;
  return false;
}

int GetEntitiesInRadius(lua_State* L) {
  ScriptArgs a(L, "game.GetEntitiesInRadius");
  vec3 centre;
  float radius = 0.f;
  if (!a.CountIn(4, 5) || !a.Vec3At(1, &centre) || !a.FloatAt(4, &radius)) return 0;
  // Used when no class is named. A given name matches that class and the classes derived from it.
  Name className("Entity");
  if (a.Given(5)) LuaGetNameInto(L, 5, &className);
  Array<EntityRef> found{kMem_Container};
  SimWorld* world = World0();
  // Without a world, or with a negative radius, the search is skipped and the script gets an empty
  // table rather than nothing.
  if (world && radius >= 0.f) g_regionQuery(world, centre, radius, kQueryAll, found);
  lua_newtable(L);
  int next = 1;
  for (uint32_t i = 0; i < found.Count(); ++i) {
    Entity* entity = found[i].Get();
    if (!entity || entity->IsPendingDestruction()) continue;
    if (!TypeOrAncestorNamed(entity->GetType(), className)) continue;
    // The entity's script object enters it in the live set, and leaves it there no
    // longer than the entity lives, so the light userdata resolves when passed back.
    RTTIObjectGlue::PushToScript(entity, L);
    // The push was only for its effect on the live set; the script object itself is not what goes
    // in the list.
    lua_pop(L, 1);
    lua_pushlightuserdata(L, static_cast<RTTIObject*>(entity));
    // The key advances only for entities that are kept, so the list has no gaps: five hits with
    // two filtered out fill keys 1 to 3.
    lua_rawseti(L, -2, next++);
  }
  return 1;
}

int IsEntityInsideTV(lua_State* L) {
  ScriptArgs a(L, "game.IsEntityInsideTV");
  if (!a.CountIn(2, 2)) return 0;
  Entity* entity = a.EntityAt(1);
  // The trigger entity is looked up only after the first argument resolves, so a single report is
  // made for a bad call.
  Entity* triggerEntity = entity ? a.EntityAt(2) : nullptr;
  if (!triggerEntity) return 0;
  auto* trigger = triggerEntity->GetComponent<CoTriggerVolume>();
  if (!trigger) return a.Fail("the second entity has no trigger volume"), 0;
  lua_pushboolean(L, trigger->ContainsEntity(entity));
  return 1;
}

// --- Physics ---

CoPhysics* PhysicsOf(Entity* entity) {
  // Accepts null so that it can wrap a failed lookup, and reports nothing; PhysicsAt adds the
  // report. The cast relies on this component slot holding a CoPhysics.
  return entity ? static_cast<CoPhysics*>(entity->GetKnownComponent(kKC_Physics)) : nullptr;
}

// The entity argument's physics component; null (reported) without one.
CoPhysics* PhysicsAt(const ScriptArgs& a, int index) {
  // EntityAt speaks for an argument that is no entity; only the missing component is reported
  // here.
  Entity* entity = a.EntityAt(index);
  if (!entity) return nullptr;
  CoPhysics* physics = PhysicsOf(entity);
  if (!physics) a.Fail("the entity has no physics");
  return physics;
}

int SetAngularVelocity(lua_State* L) {
  ScriptArgs a(L, "game.SetAngularVelocity");
  vec3 v;
  if (!a.CountIn(4, 4)) return 0;
  CoPhysics* physics = PhysicsAt(a, 1);
  if (!physics || !a.Vec3At(2, &v)) return 0;
  physics->SetAngularVelocity(v);
  return 0;
}

int ApplyRadialImpulse(lua_State* L) {
  ScriptArgs a(L, "game.ApplyRadialImpulse");
  float radius = 0.f;
  float strength = 0.f;
  if (!a.CountIn(3, 3)) return 0;
  CoTransform* centreTransform = TransformAt(a, 1);
  if (!centreTransform || !a.FloatAt(2, &radius) || !a.FloatAt(3, &strength)) return 0;
  // The fall-off divides by the radius.
  if (!(radius > 0.f)) return a.Fail("a radius of 0 or less"), 0;
  Entity* centreEntity = centreTransform->GetOwner();
  const vec3 c = centreTransform->GetWorldPosition();
  Array<EntityRef> found{kMem_Container};
  if (SimWorld* world = World0()) g_regionQuery(world, c, radius, kQueryAll, found);
  for (uint32_t i = 0; i < found.Count(); ++i) {
    Entity* entity = found[i].Get();
    // The entity at the centre is not pushed by its own impulse.
    if (!entity || entity == centreEntity) continue;
    CoPhysics* physics = PhysicsOf(entity);
    if (!physics) continue;
    vec3 d = physics->GetWorldPosition() - c;
    // Normalize answers the length from before the scaling, which the fall-off below needs.
    const float length = vec3::Normalize(d);
    // At the centre there is no direction to push in.
    if (length <= 0.00001f) continue;
    // Tilts the push upwards: a level direction (1, 0, 0) becomes (1, 0.5, 0), then about (0.89,
    // 0.45, 0) once brought back to unit length.
    d.y += 0.5f;
    vec3::Normalize(d);
    // Not clamped: the query may find bodies reaching in from beyond the radius.
    const float falloff = 1.f - length / radius;
    // With strength 100 and radius 10, a body 4 away gets 100 * (1 - 0.4) = 60. The share falls to
    // 0 at the radius and turns negative beyond it.
    physics->AddImpulse(d * (strength * falloff));
  }
  // True means the call was valid, not that a body was hit; it is also the answer when nothing was
  // in reach.
  lua_pushboolean(L, 1);
  return 1;
}

// The two entities' bodies never meet again; a second argument that is no
// entity (nil) ends the first one's pairing.
int PhysicsIgnore(lua_State* L) {
  ScriptArgs a(L, "game.PhysicsIgnore");
  if (!a.CountIn(2, 2)) return 0;
  // An entity without physics ends the call without a report here, unlike the impulse functions,
  // which go through PhysicsAt.
  CoPhysics* physics = PhysicsOf(a.EntityAt(1));
  if (!physics) return 0;
  Entity* other = a.Given(2) ? a.EntityAt(2) : nullptr;
  // The partner is null for nil, and also for an entity that has no physics component.
  physics->SetIgnorePartner(PhysicsOf(other));
  return 0;
}

int ApplyLinearImpulse(lua_State* L) {
  ScriptArgs a(L, "game.ApplyLinearImpulse");
  vec3 impulse;
  if (!a.CountIn(4, 5)) return 0;
  CoPhysics* physics = PhysicsAt(a, 1);
  if (!physics || !a.Vec3At(2, &impulse)) return 0;
  // Left out, the flag means local: the impulse is turned by the body's rotation. A script that
  // has a world-space impulse must pass false.
  const bool local = a.Given(5) ? LuaGetBool(5, L) : true;
  if (local) quat::Rotate(impulse, impulse, physics->GetWorldRotation());
  physics->AddImpulse(impulse);
  return 0;
}

int ApplyPointImpulse(lua_State* L) {
  ScriptArgs a(L, "game.ApplyPointImpulse");
  vec3 point;
  vec3 impulse;
  if (!a.CountIn(7, 8)) return 0;
  CoPhysics* physics = PhysicsAt(a, 1);
  if (!physics || !a.Vec3At(2, &point) || !a.Vec3At(5, &impulse)) return 0;
  const bool local = a.Given(8) ? LuaGetBool(8, L) : true;
  if (local) {
    const quat rotation = physics->GetWorldRotation();
    // Rotation comes before the translation, since the point is given relative to the body. The
    // impulse is only rotated: it is a direction and must not pick up the position. For an
    // unrotated body at (10, 0, 0), the local point (1, 0, 0) becomes (11, 0, 0).
    quat::Rotate(point, point, rotation);
    point = point + physics->GetWorldPosition();
    quat::Rotate(impulse, impulse, rotation);
  }
  physics->AddImpulseAtPoint(impulse, point);
  return 0;
}

int ApplyAngularImpulse(lua_State* L) {
  ScriptArgs a(L, "game.ApplyAngularImpulse");
  vec3 impulse;
  if (!a.CountIn(4, 5)) return 0;
  CoPhysics* physics = PhysicsAt(a, 1);
  if (!physics || !a.Vec3At(2, &impulse)) return 0;
  // Here the local form must be asked for; without the flag the values go through unchanged, the
  // opposite default to ApplyLinearImpulse and ApplyPointImpulse.
  if (a.Given(5) && LuaGetBool(5, L)) {
    // The turn's axis goes into world space; its angle stays.
    quat turn;
    // The three values are read as Euler angles, because only an axis can be rotated into another
    // space without changing the amount of turn.
    quat::FromEuler(Euler{impulse.x, impulse.y, impulse.z}, turn);
    vec4 axisAngle;
    quat::ToAxisAngle(turn, axisAngle);
    vec3 axis{axisAngle.x, axisAngle.y, axisAngle.z};
    quat::Rotate(axis, axis, physics->GetWorldRotation());
    quat::FromAxisAngle(turn, vec4{axis.x, axis.y, axis.z, axisAngle.w});
    mat4 m;
    mat4::FromQuat(turn, m);
    Euler e;
    // Back to three angles, the form in which the unconverted impulse is passed on as well.
    Euler::FromMatrix(m, e);
    impulse = vec3{e.x, e.y, e.z};
  }
  physics->AddAngularImpulse(impulse);
  return 0;
}

// --- Prototypes ---

int ApplyPrototype(lua_State* L) {
  ScriptArgs a(L, "game.ApplyPrototype");
  if (!a.CountIn(2, 2)) return 0;
  Entity* entity = a.EntityAt(1);
  if (!entity) return 0;
  RTTIPrototype* prototype = LuaGetPrototype(L, 2);
  if (!prototype) return a.Fail("no such prototype"), 0;
  // Applies the prototype to the entity passed in; nothing is returned to the script.
  prototype->Instantiate(entity);
  return 0;
}

int DestroyCompiledPrototypes(lua_State*) {
  PrototypeRsMgr::DestroyCompiledPrototypes();
  return 0;
}

// --- Teams ---

CoTeam* TeamOf(Entity* entity) {
  // Null in gives null out, and a missing component is not reported; callers choose their own
  // answer for it.
  return entity ? static_cast<CoTeam*>(entity->GetKnownComponent(kKC_Team)) : nullptr;
}

int GetTeamType(lua_State* L) {
  ScriptArgs a(L, "game.GetTeamType");
  if (!a.CountIn(1, 1)) return 0;
  Entity* entity = a.EntityAt(1);
  if (!entity) return 0;
  CoTeam* team = TeamOf(entity);
  // An entity without a team component answers 0, which a script cannot tell from the team whose
  // value is 0.
  LuaPushEnum(L, team ? team->GetTeam() : 0);
  return 1;
}

int GetFaction(lua_State* L) {
  ScriptArgs a(L, "game.GetFaction");
  if (!a.CountIn(1, 1)) return 0;
  Entity* entity = a.EntityAt(1);
  if (!entity) return 0;
  CoTeam* team = TeamOf(entity);
  // The same fallback as GetTeamType: 0 when there is no team component.
  LuaPushEnum(L, team ? team->GetFaction() : 0);
  return 1;
}

bool TeamAt(const ScriptArgs& a, int index, int* out) {
  // NaN, text and nil would read as 0, a real team.
  const int type = lua_type(a.L, index);
  // Takes a light userdata or a finite number, and nothing else.
  if (type != LUA_TLIGHTUSERDATA &&
      (type != LUA_TNUMBER || !std::isfinite(lua_tonumber(a.L, index))))
    return a.Fail("a team that is no team value");
  const intptr_t team = LuaGetPointer(index, a.L);
  // The second test catches values that do not fit an int: with 64-bit pointers, 4294967301 would
  // be cut to 5 and pass as a real team.
  if (!IsTeamWithRecord(int(team)) || team != intptr_t(int(team)))
    return a.Fail("a team outside 0-12");
  *out = int(team);
  return true;
}

int SetTeam(lua_State* L) {
  ScriptArgs a(L, "game.SetTeam");
  int team = 0;
  if (!a.CountIn(2, 2)) return 0;
  Entity* entity = a.EntityAt(1);
  if (!entity || !TeamAt(a, 2, &team)) return 0;
  // An entity without a team component is left alone, and no report is made.
  if (CoTeam* component = TeamOf(entity)) component->SetTeam(TeamType(team), true);
  return 0;
}

// Walks the team's members in list order; `visit` answers false to stop.
template <class Visit>
bool SearchTeam(const ScriptArgs& a, int teamArg, int exactArg, Domain* domain, Visit visit) {
  int teamValue = 0;
  // False means the search could not run and the reason lies in an argument, the session or the
  // team; a search that ran without a match still answers true.
  if (!TeamAt(a, teamArg, &teamValue)) return false;
  SessionRules* rules = ActiveRules(a);
  if (!rules) return false;
  Team* team = rules->GetTeam(teamValue);
  if (!team) return false;
  Name className;
  // The class name is read from argument 1 whatever the other positions are, so a new caller must
  // keep it there.
  LuaGetNameInto(a.L, 1, &className);
  const bool exact = a.Given(exactArg) ? LuaGetBool(exactArg, a.L) : true;
  // With exact, the kind counts say at once whether any member can match.
  if (exact && team->GetKindCount(className) <= 0) return true;
  for (uint32_t i = 0; i < team->GetMemberCount(); ++i) {
    Entity* entity = team->GetMember(i);
    if (!entity || entity->IsPendingDestruction()) continue;
    // Compares the entity's own domain, so members in a sub-domain of the given one are left out;
    // null means no filter.
    if (domain && entity->GetDomain() != domain) continue;
    const RTTIType* type = entity->GetType();
    const bool match = exact ? type->GetName() == className : TypeOrAncestorNamed(type, className);
    if (match && !visit(entity)) break;
  }
  return true;
}

int GetEntityOnTeamOfType(lua_State* L) {
  ScriptArgs a(L, "game.GetEntityOnTeamOfType");
  if (!a.CountIn(2, 3)) return 0;
  Entity* first = nullptr;
  // The result can be ignored, because a search that fails leaves `first` null just as one without
  // a match does.
  SearchTeam(a, 2, 3, nullptr, [&](Entity* entity) {
    first = entity;
    return false;
  });
  if (!first) return 0;
  PushEntityObject(L, first);
  return 1;
}

int CollectTeam(const ScriptArgs& a, int exactArg, Domain* domain) {
  lua_State* L = a.L;
  lua_newtable(L);
  // An absolute index, because each visit pushes an entity above the table before storing it.
  const int table = lua_gettop(L);
  int next = 1;
  const bool searched = SearchTeam(a, 2, exactArg, domain, [&](Entity* entity) {
    PushEntityObject(L, entity);
    lua_rawseti(L, table, next++);
    return true;
  });
  // Takes the table off again, so a failed search gives no result while a search without matches
  // gives an empty table.
  if (!searched) {
    lua_pop(L, 1);
    return 0;
  }
  return 1;
}

int GetEntitiesOnTeamOfType(lua_State* L) {
  ScriptArgs a(L, "game.GetEntitiesOnTeamOfType");
  if (!a.CountIn(2, 3)) return 0;
  return CollectTeam(a, 3, nullptr);
}

int GetEntitiesOnTeamOfTypeInDomain(lua_State* L) {
  ScriptArgs a(L, "game.GetEntitiesOnTeamOfTypeInDomain");
  if (!a.CountIn(3, 4)) return 0;
  auto* domain = static_cast<Domain*>(a.ObjectAt(3, Domain::StaticType(), "no such domain"));
  if (!domain) return 0;
  // The domain takes argument 3, which moves the exact flag to 4.
  return CollectTeam(a, 4, domain);
}

// --- Simulation settings ---

int GetGameTime(lua_State* L) {
  ScriptArgs a(L, "game.GetGameTime");
  if (!a.CountIn(0, 0)) return 0;
  SimWorld* world = World0();
  // The time is narrowed to float before it is pushed, and without a world it reads 0 rather than
  // being reported.
  lua_pushnumber(L, world ? float(world->GetSimulationTime()) : 0.f);
  return 1;
}

int SetNumThreads(lua_State* L) {
  ScriptArgs a(L, "game.SetNumThreads");
  // The value is read and dropped; GetNumThreads answers 1 whatever was passed here.
  if (a.CountIn(1, 1)) (void)LuaGetFloat(L, 1);
  return 0;
}

int GetNumThreads(lua_State* L) {
  ScriptArgs a(L, "game.GetNumThreads");
  if (!a.CountIn(0, 0)) return 0;
  lua_pushnumber(L, 1);
  return 1;
}

int SetMaxTicks(lua_State* L) {
  ScriptArgs a(L, "game.SetMaxTicks");
  int limit = 0;
  if (!a.CountIn(1, 1) || !a.IntAt(1, &limit)) return 0;
  // 0 is passed on as -1, while other values, negative ones too, go through unchanged. Without a
  // world the call does nothing, though GetMaxTicks reports that case.
  if (SimWorld* world = World0()) world->SetMaxTicks(limit == 0 ? -1 : limit);
  return 0;
}

int GetMaxTicks(lua_State* L) {
  ScriptArgs a(L, "game.GetMaxTicks");
  if (!a.CountIn(0, 0)) return 0;
  SimWorld* world = World0();
  if (!world) return a.Fail("no simulation world"), 0;
  lua_pushnumber(L, world->GetMaxTicks());
  return 1;
}

// World 0's tile manager, when world 0 has physics (the bubble is the physics
// world's); null (reported) otherwise.
LevelTerrain* BubbleTiles(const ScriptArgs& a) {
  SimWorld* world = World0();
  // The condition covers the whole left side: the tile manager is fetched only if the world exists
  // and has physics.
  LevelTerrain* tiles = world && world->GetPhysicsWorld() ? world->GetTileManager() : nullptr;
  if (!tiles) a.Fail("no tile manager in world 0");
  return tiles;
}

int LockSimBubble(lua_State* L) {
  ScriptArgs a(L, "game.LockSimBubble");
  if (!a.CountIn(1, 1)) return 0;
  // The script's value means "locked", the tile manager's means "following", hence the negation.
  const bool follow = !LuaGetBool(1, L);
  LevelTerrain* tiles = BubbleTiles(a);
  // A call that changes nothing stops here, so unlocking twice does not request the tiles again.
  if (!tiles || tiles->IsFollowingViewer() == follow) return 0;
  // The bubble jumps back to the viewer: its tiles must come in first.
  if (follow) tiles->RequestGridResources();
  tiles->SetFollowViewer(follow);
  return 0;
}

int GetMissionCenter(lua_State* L) {
  SimWorld* world = World0();
  LevelTerrain* tiles = world ? world->GetTileManager() : nullptr;
  // The centre is given only while the bubble is locked. Following the viewer, or having no tile
  // manager, answers the origin without a report.
  if (!tiles || tiles->IsFollowingViewer()) return PushVec3(L, vec3{0.f, 0.f, 0.f});
  return PushVec3(L, tiles->GetBubbleCentre());
}

Level* CurrentLevel(const ScriptArgs& a) {
  // Reports a missing level itself, for both game state functions.
  Level* level = SimulationManager::Instance().GetLevel();
  if (!level) a.Fail("no level loaded");
  return level;
}

int GetGameState(lua_State* L) {
  ScriptArgs a(L, "game.GetGameState");
  Level* level = CurrentLevel(a);
  if (!level) return 0;
  lua_pushstring(L, level->GetGameState().CStr());
  return 1;
}

int SetGameState(lua_State* L) {
  ScriptArgs a(L, "game.SetGameState");
  if (!a.CountIn(1, 1)) return 0;
  Level* level = CurrentLevel(a);
  if (!level) return 0;
  Name state;
  LuaGetNameInto(L, 1, &state);
  // Setting the state it already has ends here, so neither the level nor the tiles are told again.
  if (level->GetGameState() == state) return 0;
  // The level takes the state first, then world 0's tile manager if there is one; both must be
  // told for them to agree.
  level->SetGameState(state);
  if (SimWorld* world = World0())
    if (LevelTerrain* tiles = world->GetTileManager()) tiles->SetGameState(state);
  return 0;
}

int SetVibrationLevel(lua_State* L) {
  ScriptArgs a(L, "game.SetVibrationLevel");
  float level = 0.f;
  if (!a.CountIn(1, 1) || !a.FloatAt(1, &level)) return 0;
  // The range is judged by the device manager: a refusal comes back as false and is turned into
  // the report.
  if (!InputDeviceManager::Instance().SetRumbleIntensity(level))
    a.Fail("a vibration level outside 0-1");
  return 0;
}

// --- Visibility, domains, platform ---

int SetHidden(lua_State* L) {
  ScriptArgs a(L, "game.SetHidden");
  if (!a.CountIn(2, 2)) return 0;
  Entity* entity = a.EntityAt(1);
  if (!entity) return 0;
  // The script's value says "shown": nil and false hide.
  Message* message = LuaGetBool(2, L) ? static_cast<Message*>(new (kMem_Entity) UnhideMessage())
                                      : new (kMem_Entity) HideMessage();
  // The source must be set before delivery. The message is not touched after Deliver, and nothing
  // here frees it.
  message->SetSource(entity);
  Message::Deliver(message, *entity);
  return 0;
}

int GetDomain(lua_State* L) {
  ScriptArgs a(L, "game.GetDomain");
  if (!a.CountIn(1, 1)) return 0;
  Entity* entity = a.EntityAt(1);
  if (!entity) return 0;
  // Pushed through the same glue as the "domain" library's results.
  RTTIObjectGlue::PushToScript(entity->GetDomain(), L);
  return 1;
}

int GetPlatform(lua_State* L) {
  ScriptArgs a(L, "game.GetPlatform");
  if (!a.CountIn(0, 0)) return 0;
  lua_pushstring(L, "Win");
  return 1;
}

// Reads no arguments and reports nothing; it is bound under the name GetDevBuild.
int AnswerFalse(lua_State* L) {
  lua_pushboolean(L, 0);
  return 1;
}

}  // namespace

bool World0GroundHeight(vec3 point, bool terrainOnly, float* height) {
  // Without a world or its physics the answer is false and `height` stays unwritten, so a caller
  // must test the result before using it.
  SimWorld* world = World0();
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  return physicsWorld && physicsWorld->GetGroundHeight(point, height, terrainOnly, -1);
}

void SetEntityRegionQuery(EntityRegionQuery query) {
  // Null restores the physics query, which lets a replacement be undone without knowing the
  // default.
  g_regionQuery = query ? query : &PhysicsRegionQuery;
}

void BindGameLibraryFunctions() {
  static const ScriptBinding kBindings[] = {
      {"game", "Rand", &Rand},
      {"game", "FRand", &FRand},
      {"game", "GetLocalPlayerIndex", &GetLocalPlayerIndex},
      {"game", "GetCommandPlayerIndex", &GetCommandPlayerIndex},
      {"game", "QueueCommand", &QueueCommand},
      {"game", "GetPlayer", &GetPlayer},
      {"game", "GetLocalPlayer", &GetLocalPlayer},
      {"game", "GetNumPlayers", &GetNumPlayers},
      {"game", "GetAttachParent", &GetAttachParent},
      {"game", "SetAbsPosition", &SetAbsPosition},
      {"game", "GetAbsPosition", &GetAbsPosition},
      {"game", "SetRelPosition", &SetRelPosition},
      {"game", "GetRelPosition", &GetRelPosition},
      {"game", "SetAbsOrientation", &SetOrientation<true>},
      {"game", "GetAbsOrientation", &GetOrientation<true>},
      {"game", "SetRelOrientation", &SetOrientation<false>},
      {"game", "GetRelOrientation", &GetOrientation<false>},
      {"game", "SnapToEntity", &SnapToEntity},
      {"game", "FaceEntity", &FaceEntity},
      {"game", "GetPosRelForwardVec", &GetPosRelForwardVec},
      {"game", "GetDistBetween", &GetDistBetween},
      {"game", "GetDistBetween2D", &GetDistBetween2D},
      {"game", "GetDistanceSquared", &GetDistanceSquared},
      {"game", "IsEntityCloseToEntity", &IsEntityCloseToEntity},
      {"game", "GetEntitiesInRadius", &GetEntitiesInRadius},
      {"game", "IsEntityInsideTV", &IsEntityInsideTV},
      {"game", "SetAngularVelocity", &SetAngularVelocity},
      {"game", "ApplyRadialImpulse", &ApplyRadialImpulse},
      {"game", "ApplyLinearImpulse", &ApplyLinearImpulse},
      {"game", "PhysicsIgnore", &PhysicsIgnore},
      {"game", "ApplyPointImpulse", &ApplyPointImpulse},
      {"game", "ApplyAngularImpulse", &ApplyAngularImpulse},
      {"game", "ApplyPrototype", &ApplyPrototype},
      {"game", "DestroyCompiledPrototypes", &DestroyCompiledPrototypes},
      {"game", "GetTeamType", &GetTeamType},
      {"game", "GetFaction", &GetFaction},
      {"game", "SetTeam", &SetTeam},
      {"game", "GetEntityOnTeamOfType", &GetEntityOnTeamOfType},
      {"game", "GetEntitiesOnTeamOfType", &GetEntitiesOnTeamOfType},
      {"game", "GetEntitiesOnTeamOfTypeInDomain", &GetEntitiesOnTeamOfTypeInDomain},
      {"game", "GetGameTime", &GetGameTime},
      {"game", "SetNumThreads", &SetNumThreads},
      {"game", "GetNumThreads", &GetNumThreads},
      {"game", "SetMaxTicks", &SetMaxTicks},
      {"game", "GetMaxTicks", &GetMaxTicks},
      {"game", "LockSimBubble", &LockSimBubble},
      {"game", "GetMissionCenter", &GetMissionCenter},
      {"game", "GetGameState", &GetGameState},
      {"game", "SetGameState", &SetGameState},
      {"game", "SetVibrationLevel", &SetVibrationLevel},
      {"game", "SetHidden", &SetHidden},
      {"game", "GetDomain", &GetDomain},
      {"game", "GetPlatform", &GetPlatform},
      {"game", "GetDevBuild", &AnswerFalse},
  };
  // The names in this table are what scripts call; the functions repeat them as text for
  // ScriptArgs, so a renamed entry needs its report name changed too.
  BindScriptFunctions("game library", kBindings);
}
