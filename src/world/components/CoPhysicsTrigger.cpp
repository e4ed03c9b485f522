/*
 * Turns a trigger volume into a physics region and reports who enters and leaves it. OnAttach
 * builds the region from the volume's shape and the packed m_filter; Tick then gathers the
 * overlapping entities, compares them with the previous list and notifies the listeners. OnDetach
 * and the destructor both go through ReleaseRegion, which frees the region, its shape and the
 * occupants. Without a region, Tick does nothing and GetOccupants returns an empty list.
 */
#include "world/components/CoPhysicsTrigger.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/SimWorld.h"

namespace {

// GetOccupants returns a reference, so the empty answer needs an array that outlives the call.
const Array<TriggerOccupant>& EmptyOccupants() {
  static const Array<TriggerOccupant> empty(kMem_Entity);
  return empty;
}

bool Finite(float v) { return std::isfinite(v); }
bool Finite(vec3 v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }

// Compound children turn the shape by these rows (the axes) and move it to `at`.
btTransform ChildPlacement(const mat4& frame) {
  // Bullet takes the matrix row by row and multiplies column vectors, so the frame's rows go in as
  // columns: a frame whose row 0 is (0, 1, 0) turns the child's x axis to +y.
  const btMatrix3x3 basis(frame.m[0][0], frame.m[1][0], frame.m[2][0], frame.m[0][1], frame.m[1][1],
                          frame.m[2][1], frame.m[0][2], frame.m[1][2], frame.m[2][2]);
  return btTransform(basis, btVector3(frame.m[3][0], frame.m[3][1], frame.m[3][2]));
}

btCollisionShape* InCompound(btCollisionShape* child, const btTransform& placement) {
  btCompoundShape* compound = new btCompoundShape();
  compound->addChildShape(placement, child);
  return compound;
}

// A compound owns nothing in Bullet: its children go with it here.
void DeleteShape(btCollisionShape* shape) {
  if (!shape) return;
  if (shape->isCompound()) {
    btCompoundShape* compound = static_cast<btCompoundShape*>(shape);
    // The children are reached through the compound, so they go before it.
    for (int i = compound->getNumChildShapes(); i-- > 0;) delete compound->getChildShape(i);
  }
  delete shape;
}

}  // namespace

// ---------------------------------------------------------------------------

void CoPhysicsTrigger::GatherOccupants() {
  m_occupants.Clear();
  if (!m_region || !m_region->IsActive()) return;
  const EntityHandleTable& table = EntityHandleTable::Instance();
  // Entities that no longer resolve are dropped here, so the comparator below can use Resolve's
  // result without a null test.
  for (const physics::EntityInfo& info : m_region->GetOverlappingEntities())
    if (Entity* entity = table.Resolve(info.entity)) m_occupants.AddDefault()->entity.Set(entity);
  // By name text: equal names keep the region's order, never the handles',
  // whose slots differ between peers.
  std::stable_sort(m_occupants.Data(), m_occupants.Data() + m_occupants.Count(),
                   [&table](const TriggerOccupant& a, const TriggerOccupant& b) {
                     return std::strcmp(table.Resolve(a.entity.Index())->GetName().CStr(),
                                        table.Resolve(b.entity.Index())->GetName().CStr()) < 0;
                   });
}

// ---------------------------------------------------------------------------

class CoPhysicsTriggerAttributes {
 public:
  // The accessors go through the setters, so an edit reaches a live region. AllowOutsideBroadphase
  // is a plain member read in OnAttach, so a change waits for the next region to be built.
  static void Declare(AttributeList& list) {
    AddAttribute(
        list, new (kMem_Attribute) AccessorAttribute<CollisionQuery, CoPhysicsTrigger>(
                  "QueryLayer", &CoPhysicsTrigger::GetQueryLayer, &CoPhysicsTrigger::SetQueryLayer))
        ->SetDefault(Any(kQUERY_Character));
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<TeamType, CoPhysicsTrigger>(
                           "Team", &CoPhysicsTrigger::GetTeam, &CoPhysicsTrigger::SetTeam))
        ->SetDefault(Any(kTEAM_Neutral));
    AddAttribute(list,
                 new (kMem_Attribute) AccessorAttribute<TeamCollisionMode, CoPhysicsTrigger>(
                     "TeamMode", &CoPhysicsTrigger::GetTeamMode, &CoPhysicsTrigger::SetTeamMode))
        ->SetDefault(Any(kTCM_NoTeam));
    REFLECT_MEMBER(list, CoPhysicsTrigger, m_allowOutsideBroadphase, "AllowOutsideBroadphase");
  }
};

RTTI_DEFINE_CLASS(CoPhysicsTrigger, CoTriggerVolume, kMem_Entity)
void CoPhysicsTrigger::DeclareAttributes(AttributeList& list) {
  CoPhysicsTriggerAttributes::Declare(list);
}

CoPhysicsTrigger::~CoPhysicsTrigger() { ReleaseRegion(); }

// The caller owns the result and frees it with DeleteShape, since it may be a compound holding a
// child.
btCollisionShape* CoPhysicsTrigger::MakeShape(const CoTriggerVolume& volume) {
  switch (volume.GetShapeKind()) {
    case kShape_Box: {
      const Box3& box = volume.GetAABB();
      // Corners (-1, 0, -1) and (3, 2, 1) give half extents (2, 1, 1); the fabs below keeps them
      // positive when min and max are swapped.
      const vec3 half = (box.max - box.min) * 0.5f;
      if (!Finite(half)) break;
      // Centred on the trigger's origin: the box's own centre is not applied.
      return new btBoxShape(btVector3(std::fabs(half.x), std::fabs(half.y), std::fabs(half.z)));
    }
    case kShape_Sphere: {
      const Sphere& sphere = volume.GetSphere();
      if (!Finite(sphere.centre) || !Finite(sphere.radius)) break;
      btCollisionShape* shape = new btSphereShape(std::fabs(sphere.radius));
      const vec3 c = sphere.centre;
      // A Bullet sphere is centred on its own origin, so an offset centre needs a compound around
      // it.
      if (std::fabs(c.x) > 1e-5f || std::fabs(c.y) > 1e-5f || std::fabs(c.z) > 1e-5f)
        return InCompound(shape,
                          btTransform(btQuaternion::getIdentity(), btVector3(c.x, c.y, c.z)));
      return shape;
    }
    case kShape_OrientedBox: {
      const OrientedBox3& obb = volume.GetOBB();
      bool finite = Finite(obb.halfExtents);
      bool identity = true;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
          const float v = obb.frame.m[r][c];
          finite = finite && Finite(v);
          // Row 3 is the translation: r never equals c there, so want is 0 and an offset beyond
          // the tolerance also clears identity.
          const float want = (r == c) ? 1.f : 0.f;
          if (std::fabs(v - want) > 1.1920929e-7f) identity = false;
        }
      if (!finite) break;
      const vec3 h = obb.halfExtents;
      btCollisionShape* shape =
          new btBoxShape(btVector3(std::fabs(h.x), std::fabs(h.y), std::fabs(h.z)));
      return identity ? shape : InCompound(shape, ChildPlacement(obb.frame));
    }
    default:
      return nullptr;
  }
  LOG_WARN(kLogCh_Phys, "physics trigger: a shape that is not finite makes no region");
  return nullptr;
}

void CoPhysicsTrigger::OnAttach() {
  Entity* owner = GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  if (!m_region && physicsWorld) {
    const Transform placement = GetWorldTransform();
    const uint32_t layer = physics::FilterLayer(m_filter), mode = physics::FilterTeamMode(m_filter),
                   team = physics::FilterTeam(m_filter);
    // Only a box kept to the broadphase takes the direct path, which needs no shape; a box allowed
    // outside goes through MakeShape like the other kinds.
    const bool box = GetShapeKind() == kShape_Box && !m_allowOutsideBroadphase;
    btCollisionShape* shape = box ? nullptr : MakeShape(*this);
    if (!physics::IsFinite(placement)) {
      LOG_WARN(kLogCh_Phys, "physics trigger of '%s': non-finite placement, no region",
               owner->GetName().CStr());
      DeleteShape(shape);
    } else if (box) {
      const Box3& aabb = GetAABB();
      if (Finite(aabb.min) && Finite(aabb.max)) {
        m_region = new (kMem_PhysicsRuntime)
            physics::TriggerRegion(physicsWorld, layer, mode, team, aabb.min, aabb.max);
      } else {
        LOG_WARN(kLogCh_Phys, "physics trigger: a shape that is not finite makes no region");
      }
    } else if (shape) {
      m_shape = shape;
      m_region = new (kMem_PhysicsRuntime) physics::TriggerRegion(
          physicsWorld, layer, mode, team, placement, shape, m_allowOutsideBroadphase);
    }
    if (m_region) {
      m_region->SetFilter(m_filter & physics::kRegionFilterMask);
      m_region->SetOwnerEntity(owner->GetHandleIndex());
      if (!m_active) m_region->SetActive(false);
    }
  }
  CoTriggerVolume::OnAttach();
}

void CoPhysicsTrigger::OnDetach() {
  CoTriggerVolume::OnDetach();
  ReleaseRegion();
}

void CoPhysicsTrigger::ReleaseRegion() {
  // The region still uses m_shape, so it is deleted first. Both pointers are nulled, so the
  // destructor can run this again after OnDetach.
  delete m_region;
  m_region = nullptr;
  // The region took its ghost out of the world first.
  DeleteShape(m_shape);
  m_shape = nullptr;
  m_occupants.Clear();
}

// Rebuilds the region, as the shape is read only while attaching. The occupants are cleared on the
// way, so those still inside count as entering again at the next Tick.
void CoPhysicsTrigger::OnShapeChanged() {
  if (!GetOwner()) return;
  OnDetach();
  OnAttach();
}

// An inactive region gathers no one, so the first Tick after switching off reports the former
// occupants as left.
void CoPhysicsTrigger::OnActiveChanged() {
  if (!m_region || m_region->IsActive() == m_active) return;
  m_region->SetActive(m_active);
}

bool CoPhysicsTrigger::HasOccupants() const { return !m_occupants.IsEmpty(); }

const Array<TriggerOccupant>& CoPhysicsTrigger::GetOccupants() const {
  return m_region ? m_occupants : EmptyOccupants();
}

void CoPhysicsTrigger::Tick(float dt) {
  (void)dt;
  if (!m_region) return;
  // The last tick's list, taken over.
  Array<TriggerOccupant> previous(kMem_Entity);
  Array<TriggerOccupant>::Swap(previous, m_occupants);
  GatherOccupants();
  const Array<TriggerOccupant>& current = m_occupants;
  if (previous.IsEmpty() && current.IsEmpty()) return;
  Array<TriggerOccupant> entered(kMem_Entity);
  // A match is taken out of previous, so what remains there has left. With previous {A, B} and
  // current {B, C}, B is matched, C goes to entered and A remains.
  for (const TriggerOccupant& record : current) {
    int found = -1;
    for (uint32_t i = 0; i < previous.Count(); ++i)
      if (previous[i].entity == record.entity) {
        found = int(i);
        break;
      }
    if (found >= 0) previous.RemoveAtSwap(uint32_t(found));
    else entered.Add(record);
  }
  // Reached also when no one entered or left, as long as someone is inside.
  NotifyListeners(entered, previous);
}

// m_filter keeps the value with or without a region; OnAttach applies it when one is built.
void CoPhysicsTrigger::StoreFilter(uint32_t filter) {
  if (m_region && filter != m_filter) m_region->SetFilter(filter & physics::kRegionFilterMask);
  m_filter = filter;
}

void CoPhysicsTrigger::SetQueryLayer(CollisionQuery layer) {
  StoreFilter((m_filter & ~0x1fu) | (uint32_t(layer) & 0x1fu));
}

// The team sits in bits 17 to 20: team 3 on the default filter 23 gives 23 + 3 * 131072 = 393239.
// A value above 15 loses its high bits.
void CoPhysicsTrigger::SetTeam(TeamType team) {
  StoreFilter((m_filter & ~(0xfu << 17)) | ((uint32_t(team) & 0xfu) << 17));
}

// Bits 15 and 16: mode 2 on filter 23 gives 65559.
void CoPhysicsTrigger::SetTeamMode(TeamCollisionMode mode) {
  StoreFilter((m_filter & ~(0x3u << 15)) | ((uint32_t(mode) & 0x3u) << 15));
}
