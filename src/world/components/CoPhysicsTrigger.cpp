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

const Array<TriggerOccupant>& EmptyOccupants() {
  static const Array<TriggerOccupant> empty(kMem_Entity);
  return empty;
}

bool Finite(float v) { return std::isfinite(v); }
bool Finite(vec3 v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }

// Compound children turn the shape by these rows (the axes) and move it to `at`.
btTransform ChildPlacement(const mat4& frame) {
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
    for (int i = compound->getNumChildShapes(); i-- > 0;) delete compound->getChildShape(i);
  }
  delete shape;
}

}  // namespace

// ---------------------------------------------------------------------------

const Array<TriggerOccupant>& TriggerRegion::GetOverlappingEntities() {
  m_occupants.Clear();
  if (!IsEnabled() || !GetGhost()) return m_occupants;
  m_refreshRequested = false;
  GatherOverlappingOwners(m_owners);
  const EntityHandleTable& table = EntityHandleTable::Instance();
  for (int32_t owner : m_owners)
    if (Entity* entity = table.Resolve(owner)) {
      TriggerOccupant& record = *m_occupants.AddDefault();
      record.entity.Set(entity);
    }
  // By name, then by handle: the same on every machine whatever Bullet's order.
  std::sort(m_occupants.Data(), m_occupants.Data() + m_occupants.Count(),
            [&table](const TriggerOccupant& a, const TriggerOccupant& b) {
              const int order = std::strcmp(table.Resolve(a.entity.Index())->GetName().CStr(),
                                            table.Resolve(b.entity.Index())->GetName().CStr());
              return order != 0 ? order < 0 : a.entity.Index() < b.entity.Index();
            });
  return m_occupants;
}

void TriggerRegion::SetOwnerEntity(Entity* entity) {
  m_ownerEntity.Set(entity);
  Update();
}

void TriggerRegion::Update() {
  Entity* entity = m_ownerEntity.Get();
  if (!entity) return;
  CoTransform* transform = static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform));
  if (transform) SetPlacement(transform->GetWorldTransform());
}

// ---------------------------------------------------------------------------

class CoPhysicsTriggerAttributes {
 public:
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

btCollisionShape* CoPhysicsTrigger::MakeShape(const CoTriggerVolume& volume) {
  switch (volume.GetShapeKind()) {
    case kShape_Box: {
      const Box3& box = volume.GetAABB();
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
    btCollisionShape* shape = MakeShape(*this);
    if (shape && !physics::IsFinite(placement)) {
      LOG_WARN(kLogCh_Phys, "physics trigger of '%s': non-finite placement, no region",
               owner->GetName().CStr());
      DeleteShape(shape);
      shape = nullptr;
    }
    if (shape) {
      m_region = new (kMem_PhysicsRuntime) TriggerRegion(
          physics::FilterTeamMode(m_filter), physics::FilterLayer(m_filter), placement, shape,
          physicsWorld, physics::FilterTeam(m_filter), m_allowOutsideBroadphase);
      m_region->m_quiet = true;
      m_region->SetOwnerEntity(owner);
    }
  }
  CoTriggerVolume::OnAttach();
}

void CoPhysicsTrigger::OnDetach() {
  CoTriggerVolume::OnDetach();
  ReleaseRegion();
}

void CoPhysicsTrigger::ReleaseRegion() {
  if (!m_region) return;
  // The region deletes its shape (after taking the ghost out of the world); the
  // one child of a compound is ours to delete after that.
  btCollisionShape* shape = m_region->GetShape();
  btCollisionShape* child =
      shape && shape->isCompound() && static_cast<btCompoundShape*>(shape)->getNumChildShapes() > 0
          ? static_cast<btCompoundShape*>(shape)->getChildShape(0)
          : nullptr;
  delete m_region;
  m_region = nullptr;
  delete child;
}

void CoPhysicsTrigger::OnShapeChanged() {
  if (!GetOwner()) return;
  OnDetach();
  OnAttach();
}

void CoPhysicsTrigger::OnActiveChanged() {
  if (!m_region || m_region->IsEnabled() == m_active) return;
  m_region->m_quiet = !m_active;
  m_region->SetEnabled(m_active);
}

bool CoPhysicsTrigger::HasOccupants() const { return m_region && !m_region->Occupants().IsEmpty(); }

const Array<TriggerOccupant>& CoPhysicsTrigger::GetOccupants() const {
  return m_region ? m_region->Occupants() : EmptyOccupants();
}

void CoPhysicsTrigger::Tick(float dt) {
  (void)dt;
  if (!m_region) return;
  // The last tick's list, taken over: the region's is left empty.
  Array<TriggerOccupant> previous(kMem_Entity);
  Array<TriggerOccupant>::Swap(previous, m_region->Occupants());
  m_region->m_refreshRequested = true;
  const Array<TriggerOccupant>& current = m_region->GetOverlappingEntities();
  if (previous.IsEmpty() && current.IsEmpty()) return;
  Array<TriggerOccupant> entered(kMem_Entity);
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
  NotifyListeners(entered, previous);
}

void CoPhysicsTrigger::StoreFilter(uint32_t filter) {
  if (m_region && filter != m_filter) {
    const uint32_t old = m_region->GetFilter();
    const uint32_t regionFilter = filter & physics::kRegionFilterMask;
    m_region->SetFilter(regionFilter);
    if (regionFilter != old) m_region->OnFilterChanged(old, regionFilter);
  }
  m_filter = filter;
}

void CoPhysicsTrigger::SetQueryLayer(CollisionQuery layer) {
  StoreFilter((m_filter & ~0x1fu) | (uint32_t(layer) & 0x1fu));
}

void CoPhysicsTrigger::SetTeam(TeamType team) {
  StoreFilter((m_filter & ~(0xfu << 17)) | ((uint32_t(team) & 0xfu) << 17));
}

void CoPhysicsTrigger::SetTeamMode(TeamCollisionMode mode) {
  StoreFilter((m_filter & ~(0x3u << 15)) | ((uint32_t(mode) & 0x3u) << 15));
}
