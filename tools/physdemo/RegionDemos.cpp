// physdemo regions: regions of the lockstep world with their event listeners,
// update periods, box and shape overlap lists, and linear cast shapes against
// a wall; one line a case. physdemo obstruct: the path obstruction registry
// through the world's navigation step, its geometry and refusals. Exit status 1
// when a case does not come out as it must.
#include "RegionDemos.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "physics/BulletHeaders.h"
#include "physics/PathObstruction.h"
#include "physics/PhysicsWorld.h"
#include "physics/RegionListener.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "nav/PathSystem.h"

namespace {

// The layers go to bodies and the queries to regions and casts. The cases rely on kCharacterQuery
// finding bodies on kCharacterLayer, and kCameraQuery finding bodies on kFixedLayer.
constexpr uint32_t kCharacterQuery = 23, kCameraQuery = 22, kCharacterLayer = 1, kFixedLayer = 9;
const quat kUnturned{0.f, 0.f, 0.f, 1.f};

// A negative handle gives "gone" without a lookup; one that no longer resolves to an entity gives
// "?".
std::string NameOf(int32_t handle) {
  if (handle < 0) return "gone";
  Entity* e = EntityHandleTable::Instance().Resolve(handle);
  return e ? e->GetBaseName().CStr() : "?";
}

// Prints "dispatched" with the names in the order they came.
struct Announcer : physics::IPhysicsEventListener {
  // Each dispatch overwrites the line, so only the latest one can be read, while calls keeps the
  // total. Entered b, a and left c reads "b, a, left c".
  void OnRegionEvents(const Array<int32_t>& entered, const Array<int32_t>& left) override {
    line.clear();
    for (int32_t e : entered) line += (line.empty() ? "" : ", ") + NameOf(e);
    for (int32_t e : left) line += (line.empty() ? "left " : ", left ") + NameOf(e);
    ++calls;
  }
  std::string line;
  int calls = 0;
};

// A named entity with a static box body of half size 0.25 at the point.
struct Body {
  // The entity is made first because the body is given its handle index, which is what lets NameOf
  // turn an overlap back into a name.
  Body(SimWorld* world, const char* name, vec3 at, uint32_t layer = kCharacterLayer) {
    entity = Entity::Create(Name(name), world);
    physics = world->GetPhysicsWorld();
    body = physics->CreateBody(new btBoxShape(btVector3(0.25f, 0.25f, 0.25f)), 0.f,
                               Transform{at, kUnturned}, layer, entity->GetHandleIndex());
  }
  // The body goes before the entity whose handle it carries. Ending a Body's scope is also how the
  // cases take something out of a region.
  ~Body() {
    physics->DestroyBody(body);
    entity->Destroy();
  }
  void MoveTo(vec3 at) { body->SetPlacement(Transform{at, kUnturned}); }
  Entity* entity;
  physics::PhysicsWorld* physics;
  physics::PhysicsBody* body;
};

// Status is only ever raised, so a later case that passes can't hide an earlier failure.
bool Check(bool ok, int& status) {
  if (!ok) status = 1;
  return ok;
}

void Names(SimWorld* world, int& status) {
  physics::RegionListener region(world->GetPhysicsWorld(), kCharacterQuery, 0, 0,
                                 vec3{-1.f, -1.f, -1.f}, vec3{1.f, 1.f, 1.f});
  Announcer events;
  region.AddEventListener(&events);
  Body a(world, "a", vec3{0.2f, 0.f, 0.f});
  Body b(world, "b", vec3{-0.2f, 0.f, 0.f});
  world->Step();
  printf("names: a then b enter: dispatched %s\n", events.line.c_str());
  // Both bodies enter in the same step, and the order within the dispatch is part of the check: b,
  // created last, must come first.
  Check(events.line == "b, a", status);
  // The listener has to be removed by hand: events is declared after region, so it is destroyed
  // first and the region would be left with a dangling pointer.
  region.RemoveEventListener(&events);
}

void Flicker(SimWorld* world, int& status) {
  physics::RegionListener region(world->GetPhysicsWorld(), kCharacterQuery, 0, 0,
                                 vec3{-1.f, -1.f, -1.f}, vec3{1.f, 1.f, 1.f});
  region.SetTransform(Transform{vec3{10.f, 0.f, 0.f}, kUnturned});
  Announcer events;
  region.AddEventListener(&events);
  // Enters and leaves within one period of 2: both records cancel out.
  region.SetUpdatePeriod(2);
  {
    // The inner scope destroys c after a single step, before the region's first dispatch is due.
    Body c(world, "c", vec3{10.f, 0.f, 0.f});
    world->Step();
  }
  // With a period of 2 the region acts on every third tick, as Period checks. These two steps make
  // three in all, so a dispatch falls due and has to find nothing to report.
  world->Step();
  world->Step();
  printf("flicker: enters and leaves between two dispatches: %s\n",
         events.calls == 0 ? "no event" : events.line.c_str());
  Check(events.calls == 0, status);
  region.RemoveEventListener(&events);
}

// Finds out on which ticks the region really updates. Each tick moves it to a new height; the
// transform shows that at once, but the world bounds follow only on a counted tick, so bounds
// centred on the new height mark one.
void Period(SimWorld* world, int& status) {
  physics::RegionListener region(world->GetPhysicsWorld(), kCharacterQuery, 0, 0,
                                 vec3{-1.f, -1.f, -1.f}, vec3{1.f, 1.f, 1.f});
  region.SetTransform(Transform{vec3{20.f, 0.f, 0.f}, kUnturned});
  region.SetUpdatePeriod(2);
  Announcer events;
  region.AddEventListener(&events);
  Body d(world, "d", vec3{20.f, 0.f, 0.f});
  std::string counted, dispatched;
  // Nine ticks cover three rounds of a period of 2. The total drift of 0.09 is far too small to
  // carry d out of a region reaching 1 each way, so no leave event is due.
  for (int tick = 1; tick <= 9; ++tick) {
    region.SetPosition(vec3{20.f, float(tick) * 0.01f, 0.f});
    const int before = events.calls;
    world->Step();
    if (std::fabs(region.GetTransform().position.y - float(tick) * 0.01f) < 1e-6f) {
      vec3 lo, hi;
      region.GetWorldBounds(&lo, &hi);
      // The tolerance must stay well below the 0.01 moved per tick. On tick 4 the bounds are still
      // centred on 0.03 while the position is 0.04, so stale bounds can't pass.
      if (std::fabs((lo.y + hi.y) * 0.5f - float(tick) * 0.01f) < 1e-4f) {
        counted += ' ';
        counted += std::to_string(tick);
      }
    }
    if (events.calls != before) {
      dispatched += ' ';
      dispatched += std::to_string(tick);
      dispatched += " (";
      dispatched += events.line;
      dispatched += ')';
    }
  }
  printf("period 2: counted ticks%s; dispatched at%s\n", counted.c_str(), dispatched.c_str());
  // Each tick is appended with a space before it, hence the leading spaces. Three ticks are
  // counted but only the first dispatches, since d enters once and stays.
  Check(counted == " 3 6 9" && dispatched == " 3 (d)", status);
  region.RemoveEventListener(&events);
}

// Puts two regions of the same size in the same place, one built from bounds and one from a
// collision shape, and compares how their overlap lists follow a body that moves just outside.
void BoxAndShape(SimWorld* world, int& status) {
  physics::PhysicsWorld* physicsWorld = world->GetPhysicsWorld();
  const Transform at{vec3{30.f, 0.f, 0.f}, kUnturned};
  physics::RegionListener box(physicsWorld, kCharacterQuery, 0, 0, vec3{-1.f, -1.f, -1.f},
                              vec3{1.f, 1.f, 1.f});
  box.SetTransform(at);
  // The cube is declared before the region that is handed its address, so it outlives that region.
  btBoxShape cube(btVector3(1.f, 1.f, 1.f));
  physics::RegionListener shape(physicsWorld, kCharacterQuery, 0, 0, at, &cube, false);
  Body e(world, "e", vec3{30.5f, 0.f, 0.f});
  world->Step();
  const uint32_t boxBefore = box.GetOverlappingEntities().Count();
  const uint32_t shapeBefore = shape.GetOverlappingEntities().Count();
  // Out of both shapes, yet within the broadphase boxes' margins: no pair changes.
  e.MoveTo(vec3{30.f + 1.26f, 0.f, 0.f});
  world->Step();
  // The body now spans x 31.01 to 31.51 and the regions end at 31, a gap of 0.01. The box list
  // must still hold it, while the shape list must have dropped it.
  const uint32_t boxAfter = box.GetOverlappingEntities().Count();
  const uint32_t shapeAfter = shape.GetOverlappingEntities().Count();
  // Even a refresh must leave the box list at 1: it goes on counting a body this close, so callers
  // needing the exact answer want the shape region.
  box.RequestRefresh();
  world->Step();
  const uint32_t boxRefreshed = box.GetOverlappingEntities().Count();
  printf(
      "box/shape: box %u then %u until dirty, %u after a refresh; shape %u then %u at every "
      "call\n",
      boxBefore, boxAfter, boxRefreshed, shapeBefore, shapeAfter);
  Check(boxBefore == 1 && boxAfter == 1 && boxRefreshed == 1 && shapeBefore == 1 && shapeAfter == 0,
        status);
}

// Sweeps one sphere at a wall by both the short ghost path and the long world path, which must
// agree on the hit point, then brackets the sweep length where the choice flips.
void Cast(SimWorld* world, int& status) {
  physics::PhysicsWorld* physicsWorld = world->GetPhysicsWorld();
  Body wall(world, "wall", vec3{43.f, 0.f, 0.f}, kFixedLayer);
  physics::LinearCastShape::ShapeDesc sphere;
  sphere.radius = 0.2f;
  physics::LinearCastShape camera(physicsWorld, kCameraQuery, 0, 0,
                                  Transform{vec3{40.f, 0.f, 0.f}, kUnturned},
                                  physics::LinearCastShape::CreateSphereGhost(sphere));
  physics::PhysicsHit shortHit, longHit;
  // The sphere's box diagonal is 0.4 × √3, about 0.693. This sweep of 3 is about 4.3 diagonals and
  // the next one of 9 about 13, either side of the switch near 5 that the probe below brackets.
  const int shortCount = camera.Cast(vec3{40.f, 0.f, 0.f}, vec3{43.f, 0.f, 0.f}, &shortHit, 1);
  // The flag describes the latest cast only, so it must be read before the next one.
  const bool shortPath = camera.LastCastWasShort();
  const int longCount = camera.Cast(vec3{34.f, 0.f, 0.f}, vec3{43.f, 0.f, 0.f}, &longHit, 1);
  const bool longPath = !camera.LastCastWasShort();
  // The wall's near face is at 43 - 0.25 = 42.75. The hit point lies on that face; it is not the
  // sphere's centre, which would be at 42.55.
  const bool shortStops =
      shortCount == 1 && shortPath && std::fabs(shortHit.point.x - 42.75f) < 1e-4f;
  const bool longStops = longCount == 1 && longPath && std::fabs(longHit.point.x - 42.75f) < 1e-4f;
  const float apart = std::fabs(shortHit.point.x - longHit.point.x) +
                      std::fabs(shortHit.point.y - longHit.point.y) +
                      std::fabs(shortHit.point.z - longHit.point.z);
  printf("cast: ghost path %s, world path %s, hit points %s 1e-5 apart\n",
         shortStops ? "stops at the wall" : "misses", longStops ? "stops at the wall" : "misses",
         apart <= 1e-5f ? "within" : "more than");
  Check(shortStops && longStops && apart <= 1e-5f, status);

  // Against a box diagonal of 1 (a sphere of radius 1 / (2√3)).
  physics::LinearCastShape::ShapeDesc unit;
  unit.radius = 1.f / (2.f * std::sqrt(3.f));
  physics::LinearCastShape probe(physicsWorld, kCameraQuery, 0, 0,
                                 Transform{vec3{40.f, 10.f, 0.f}, kUnturned},
                                 physics::LinearCastShape::CreateSphereGhost(unit));
  physics::PhysicsHit hits[2];
  // Only the choice of path matters here, so the hits are ignored.
  probe.Cast(vec3{40.f, 10.f, 0.f}, vec3{40.f, 14.9f, 0.f}, hits, 2);
  const bool at49 = probe.LastCastWasShort();
  probe.Cast(vec3{40.f, 10.f, 0.f}, vec3{40.f, 15.1f, 0.f}, hits, 2);
  const bool at51 = probe.LastCastWasShort();
  printf("cast: diagonal 1, sweep 4.9 takes the %s path, 5.1 the %s path\n",
         at49 ? "ghost" : "world", at51 ? "ghost" : "world");
  Check(at49 && !at51, status);
}

// Checks which ghost shapes a cast accepts: a compound with two children must give no hits, while
// a bare cylinder or a compound with one child must hit the wall.
void CastCompound(SimWorld* world, int& status) {
  physics::PhysicsWorld* physicsWorld = world->GetPhysicsWorld();
  Body wall(world, "wall2", vec3{53.f, 0.f, 0.f}, kFixedLayer);
  physics::NotifyGhost* ghost = physics::LinearCastShape::CreateCylinderGhost(
      physics::LinearCastShape::ShapeDesc{vec3{0.f, 1.f, 0.f}, 0.2f, 0.5f});
  // The cast to a compound is unchecked and holds only because the offset of 1 above makes
  // CreateCylinderGhost wrap the cylinder. The added sphere sits on the sweep line and would meet
  // the wall at 52.75, so zero hits can't be put down to a plain miss.
  static_cast<btCompoundShape*>(ghost->getCollisionShape())
      ->addChildShape(btTransform::getIdentity(), new btSphereShape(0.1f));
  physics::LinearCastShape two(physicsWorld, kCameraQuery, 0, 0,
                               Transform{vec3{50.f, 0.f, 0.f}, kUnturned}, ghost);
  physics::PhysicsHit hit;
  const int count = two.Cast(vec3{50.f, 0.f, 0.f}, vec3{53.f, 0.f, 0.f}, &hit, 1);
  printf("cast compound: two children: %d hits\n", count);
  Check(count == 0, status);
  // The second offset is tiny on purpose: even 0.00002 must produce a compound, and only an offset
  // of zero a bare cylinder.
  const float offsets[] = {0.f, 0.00002f};
  for (float y : offsets) {
    physics::NotifyGhost* cylinder = physics::LinearCastShape::CreateCylinderGhost(
        physics::LinearCastShape::ShapeDesc{vec3{0.f, y, 0.f}, 0.2f, 0.5f});
    const bool compound = cylinder->getCollisionShape()->isCompound();
    physics::LinearCastShape cast(physicsWorld, kCameraQuery, 0, 0,
                                  Transform{vec3{50.f, 0.f, 0.f}, kUnturned}, cylinder);
    const int n = cast.Cast(vec3{50.f, 0.f, 0.f}, vec3{53.f, 0.f, 0.f}, &hit, 1);
    printf("cast compound: cylinder offset (0, %g, 0): %s, %d hit at x %.3f\n", double(y),
           compound ? "in a compound" : "bare", n, double(hit.point.x));
    Check(compound == (y != 0.f) && n == 1, status);
  }
}

// Patches given by their boxes, which keep a line for each obstruction attached
// or detached: "NavigationPatches attach|detach patch P obstruction of N points".
class DemoPatches : public physics::NavigationPatches {
 public:
  // The id returned is the index into both arrays, so they must grow together.
  int32_t Add(const physics::Box2& box) {
    m_boxes.Add(box);
    m_attached.Add(0);
    return int32_t(m_boxes.Count() - 1);
  }
  uint32_t Attached(int32_t id) const { return m_attached[uint32_t(id)]; }
  size_t LineCount() const { return m_lines.size(); }
  void PrintLinesFrom(size_t from) const {
    for (size_t i = from; i < m_lines.size(); ++i) printf("  %s\n", m_lines[i].c_str());
  }
  // Appends matching ids in ascending order and does not clear what the caller already has in out.
  void QueryPatches(const physics::Box2& box, Array<int32_t>& out) override {
    for (uint32_t i = 0; i < m_boxes.Count(); ++i)
      if (m_boxes[i].Intersects(box)) out.Add(int32_t(i));
  }
  void AttachObstruction(int32_t id, physics::PathObstruction* o) override {
    ++m_attached[uint32_t(id)];
    Note("attach", id, o);
  }
  // The count is unsigned, so a detach without a matching attach wraps to a huge value and fails
  // the zero checks in Obstruct.
  void DetachObstruction(int32_t id, physics::PathObstruction* o) override {
    --m_attached[uint32_t(id)];
    Note("detach", id, o);
  }

 private:
  // Reads the obstruction's points, so it must still be alive when the registry reports a detach.
  void Note(const char* what, int32_t id, const physics::PathObstruction* o) {
    char line[96];
    snprintf(line, sizeof line, "NavigationPatches %s patch %d obstruction of %u points", what, id,
             o->GetPoints().Count());
    m_lines.emplace_back(line);
  }
  Array<physics::Box2> m_boxes{kMem_Debug};
  Array<uint32_t> m_attached{kMem_Debug};
  std::vector<std::string> m_lines;
};

}  // namespace

// The cases share one world, so each works around its own x, from 0 to 50 in steps of 10, to keep
// its bodies out of the others' regions and sweeps. A new case needs a free stretch as well.
int Regions() {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  int status = 0;
  Names(world, status);
  Flicker(world, status);
  Period(world, status);
  BoxAndShape(world, status);
  Cast(world, status);
  CastCompound(world, status);
  world->Step();
  return status;
}

int Obstruct() {
  physics::PathObstructionRegistry& registry = physics::PathObstructionRegistry::Instance();
  DemoPatches patches;
  int status = 0;
  // Patch 0 under the triangle, patch 1 within the bounds grown by 4, patch 2
  // beyond them. The demo flushes the registry into them itself.
  patches.Add(physics::Box2{0.f, 0.f, 1.f, 1.f});
  // The triangle reaches x = 2, or 6 once grown by 4. Patch 1 starts at 5.5 and is caught; patch 2
  // starts at 6.5 and is not.
  patches.Add(physics::Box2{5.5f, 0.f, 7.f, 1.f});
  patches.Add(physics::Box2{6.5f, 0.f, 8.f, 1.f});

  // The patches are connected only for the length of a flush, so the registry keeps no pointer to
  // this local object after the function returns.
  auto flush = [&registry, &patches] {
    registry.SetPatches(&patches);
    registry.Flush();
    registry.SetPatches(nullptr);
  };
  const vec3 triangle[] = {{0.f, 0.f, 0.f}, {2.f, 0.f, 0.f}, {0.f, 0.f, 2.f}};

  const physics::PathObstructionHandle h = registry.Create(triangle, 3, true);
  // Create alone must not link the obstruction to patches; that waits for the flush. Reading the
  // state on both sides of the flush proves it.
  const bool linkedBefore = registry.Resolve(h)->IsLinked();
  size_t mark = patches.LineCount();
  flush();
  const bool linked = !linkedBefore && registry.Resolve(h)->IsLinked();
  printf("obstruct: create, flush: %s, patches", linked ? "linked at flush" : "not linked");
  for (int32_t id : registry.Resolve(h)->GetPatchIds()) printf(" %d", id);
  printf("\n");
  patches.PrintLinesFrom(mark);
  // Segments are a start and a displacement in x and z, so this one runs from (1, -1) to (1, 1)
  // and crosses the edge along z = 0.
  const physics::MoveSegment crossing{1.f, -1.f, 0.f, 2.f};
  const bool near = registry.AnyNear(crossing, 0.f);
  printf("obstruct: query: AnyNear %s\n", near ? "true" : "false");
  registry.Remove(h);
  // The repeat is deliberate: a second Remove before the flush must change nothing. A second
  // detach would push the patch counts below zero and fail the check.
  registry.Remove(h);
  mark = patches.LineCount();
  flush();
  const bool detached = registry.Resolve(h) == nullptr && !registry.AnyNear(crossing, 0.f) &&
                        patches.Attached(0) == 0 && patches.Attached(1) == 0;
  printf("obstruct: remove twice, flush: %s\n",
         detached ? "detached after removal" : "still attached");
  patches.PrintLinesFrom(mark);
  Check(linked && near && detached, status);

  const physics::PathObstructionHandle early = registry.Create(triangle, 3, false);
  registry.Remove(early);
  mark = patches.LineCount();
  flush();
  // No new line means neither an attach nor a detach reached the patches, so the pair cancelled
  // out before the flush.
  const bool quiet = patches.LineCount() == mark;
  printf("obstruct: create then remove before a flush: %s, %s\n",
         quiet ? "never attached" : "attached",
         registry.Resolve(early) ? "kept" : "deleted at the flush");
  Check(quiet && !registry.Resolve(early), status);

  // The geometry.
  physics::PathObstruction shape(triangle, 3, true);
  printf("geometry: segments");
  for (const physics::MoveSegment& s : shape.GetSegments())
    printf(" (%g, %g, %g, %g)", double(s.x), double(s.z), double(s.dx), double(s.dz));
  const physics::Box2& b = shape.GetBounds();
  printf(", bounds (%g, %g, %g, %g)\n", double(b.minX), double(b.minZ), double(b.maxX),
         double(b.maxZ));
  const bool touch0 =
      physics::PathObstruction::Touches(crossing.QueryBox(0.f), shape, crossing, 0.f, false);
  // Starts 0.5 from the edge along z = 0 and heads away from it. That is within the radius of 0.6,
  // but only behind the start, so the last argument alone decides the answer.
  const physics::MoveSegment away{1.f, -0.5f, 0.f, -3.f};
  const bool aheadOnly =
      physics::PathObstruction::Touches(away.QueryBox(0.6f), shape, away, 0.6f, true);
  const bool anyWay =
      physics::PathObstruction::Touches(away.QueryBox(0.6f), shape, away, 0.6f, false);
  printf(
      "geometry: a crossing segment %s at radius 0; a near point behind the start: %s ahead "
      "only, %s otherwise\n",
      touch0 ? "touches" : "misses", aheadOnly ? "touch" : "no touch",
      anyWay ? "touch" : "no touch");
  // Lies inside the triangle, at least 0.5 from each edge. Distance measures to the edges, not the
  // area, and returns the radius it was given when none is nearer.
  const physics::MoveSegment inside{0.5f, 0.5f, 0.1f, 0.f};
  const float d =
      physics::PathObstruction::Distance(inside.QueryBox(0.3f), shape, inside, 0.3f, false);
  printf("geometry: Distance with no edge within 0.3 answers %s\n",
         d == 0.3f ? "exactly 0.3" : "not 0.3");
  // The exact comparison with 0.3f is intended, as the limit must come back unchanged and not
  // recomputed.
  Check(touch0 && !aheadOnly && anyWay && d == 0.3f, status);

  // Refusals.
  const vec3 bad[] = {{0.f, 0.f, 0.f}, {std::nanf(""), 0.f, 1.f}};
  // A refusal shows as a handle with a null array. One NaN coordinate is enough to refuse the
  // whole call, even though the first point is valid.
  const bool refused = registry.Create(triangle, 0, false).array == nullptr &&
                       registry.Create(bad, 2, false).array == nullptr;
  printf("refused: 0 points and a NaN point give no handle: %s\n", refused ? "yes" : "no");
  // Only the box is NaN here; the radius is a valid 2. The nearest edge is 0.5 away, so an answer
  // of 2 shows that the box ruled the shape out before any edge was measured.
  const float nanDistance =
      physics::PathObstruction::Distance(inside.QueryBox(std::nanf("")), shape, inside, 2.f, false);
  // The same segment touches at radius 0, so a miss here comes from the NaN alone.
  const bool nanTouch = physics::PathObstruction::Touches(crossing.QueryBox(std::nanf("")), shape,
                                                          crossing, std::nanf(""), false);
  printf("refused: NaN radius: %s; NaN box: distance %g\n", nanTouch ? "touch" : "no touch",
         double(nanDistance));
  Check(refused && !nanTouch && nanDistance == 2.f, status);
  return status;
}
