/*
 * Builds the running world from one LevelData and takes it down again. Load acquires the data,
 * creates the worlds and services, picks the start position, starts the tiles there and then
 * spawns the global objects; Unload releases what Load took. Spawning first makes a record for
 * each placed object and publishes the named ones in g_spawnTable, so that an object being created
 * can ask FindObjectEntity for one later in the list and have it made at once. That pointer refers
 * to a table on SpawnObjects' stack and is put back when the spawn ends.
 */
#include "world/level/Level.h"

#include <cmath>

#include "core/Log.h"
#include "resources/Rs_Clump.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SessionRules.h"
#include "world/GameSession.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/components/CoOccluder.h"
#include "world/components/CoPlayerStart.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "world/SceneServices.h"
#include "world/TerrainServices.h"

RTTI_DEFINE_CLASS(Level, RTTIObject, kMem_Level)
RTTI_NO_ATTRIBUTES(Level)

namespace {

// The table of the spawn that is running; none outside a spawn.
LevelObjectTable* g_spawnTable = nullptr;

// Truncates toward zero; values out of int32's reach saturate and NaN gives 0,
// so odd level data never converts with undefined behaviour.
int32_t TruncateToInt(float value) {
  // NaN is the one value that does not equal itself.
  if (!(value == value)) return 0;
  // 2147483520 is the largest float below 2^31, so the next float up would no longer fit. An
  // ordinary value just loses its fraction: 512.7 gives 512 and -1.5 gives -1.
  if (value >= 2147483520.0f) return 2147483647;
  if (value <= -2147483648.0f) return -2147483647 - 1;
  return int32_t(value);
}

bool Finite(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool Finite(const quat& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

bool StartsWithNav(const Name& name) {
  const char* text = name.IsEmpty() ? "" : name.CStr();
  // The comparison stops at the first mismatch, so a short name is not read past its terminator:
  // "NA" ends the test at its third character.
  return text[0] == 'N' && text[1] == 'A' && text[2] == 'V' && text[3] == '_';
}

bool IsPlayerStartObject(const PlacedObject& object) {
  const Name kPlayerStart("PlayerStart");
  // Cheapest test first. An object with another name still counts when its prototype has the
  // PlayerStart class or is the prototype registered under that name.
  if (object.name == kPlayerStart) return true;
  if (!object.prototype) return false;
  return object.prototype->GetClassName() == kPlayerStart ||
         object.prototype == RTTIPrototype::Find(kPlayerStart);
}

}  // namespace

const char* LevelStartSourceName(LevelStartSource source) {
  switch (source) {
    case kLSS_Default:
      return "default";
    case kLSS_PlacedObject:
      return "placed PlayerStart";
    case kLSS_PlayerStartEntity:
      return "CoPlayerStart entity";
    case kLSS_MissionContact:
      return "mission contact";
    case kLSS_Argument:
      return "argument";
  }
  return "?";
}

Level::Level() = default;

Level::~Level() {
  // A level deleted while loaded lets go of everything it holds.
  if (m_levelData || m_globalObjectsDomain || m_globalObjectsSet) Unload();
}

// Sources are tried from weakest to strongest and later ones overwrite earlier ones: the default,
// the first placed PlayerStart, a CoPlayerStart entity in world 0, and finally the caller's start.
// The mission contact is a fallback, looked at only when neither kind of PlayerStart turned up.
void Level::FindStart(const ObjectData* objects, const vec3* start, bool* contactFound) {
  bool found = false;
  *contactFound = false;
  m_startPosition = {kDefaultStart, 0.0f, kDefaultStart};
  m_startSource = kLSS_Default;
  if (objects) {
    for (const PlacedObject* object : objects->m_placedObjects) {
      if (!IsPlayerStartObject(*object)) continue;
      m_startPosition = object->position;
      m_startSource = kLSS_PlacedObject;
      found = true;
      break;
    }
  }
  if (SimWorld* world = SimulationManager::Instance().GetWorld(0)) {
    Array<Component*> starts(kMem_Temp1);
    SimWorld::CollectComponents(starts, *world, CoPlayerStart::StaticType());
    // Only the first component collected is considered; without an owner or a transform on it the
    // position found so far stands.
    Entity* owner = starts.IsEmpty() ? nullptr : starts[0]->GetOwner();
    CoTransform* transform = owner ? owner->GetComponent<CoTransform>() : nullptr;
    if (transform) {
      // Brings the world transform up to date before the position is read from it.
      transform->UpdateWorldTransform();
      m_startPosition = transform->GetWorldPosition();
      m_startSource = kLSS_PlayerStartEntity;
      found = true;
    }
  }
  if (!found && objects) {
    const Name kContact("MissionContactP_101");
    for (const PlacedObject* object : objects->m_placedObjects) {
      if (object->name != kContact) continue;
      m_startPosition = object->position;
      m_startSource = kLSS_MissionContact;
      *contactFound = true;
      break;
    }
  }
  // This replaces the position and the source but leaves contactFound as it was.
  if (start) {
    m_startPosition = *start;
    m_startSource = kLSS_Argument;
  }
}

bool Level::Load(RsRef<LevelData> reference, const vec3* start) {
  if (reference.IsNull()) return false;
  Rs_InstanceMgr* resources = Rs_InstanceMgr::Get();
  if (!resources) return false;
  const uint32_t index = RsHandleIndex(reference.GetHandle());
  const Rs_Descriptor* descriptor = LevelDataDescriptor();
  auto* data = static_cast<LevelData*>(resources->Acquire(index, descriptor));
  if (!data) {
    // The acquire is balanced even when it gave no object, so a failed load leaves no holder
    // behind.
    resources->Release(index, descriptor);
    LOG_ERROR(kLogCh_Sim, "Level '%s' did not load", rs_ref::GetShortName(reference.GetHandle()));
    return false;
  }
  SceneServices& scene = SceneServices::Get();
  scene.ResetRenderMeshCache();
  m_levelDataHandle = reference.GetHandle();
  m_levelData = data;

  const vec2 tileSize = data->m_tileSize;
  const uint32_t tileCount = data->m_aggregateTiles.Count();
  const int32_t poolTile = TruncateToInt(tileSize.x);
  TerrainServices* terrainServices = TerrainServices::Get();
  if (terrainServices) {
    terrainServices->ResetPool();
    // A tile size equal to the pool's own shape needs no InitPool. Otherwise there is one block a
    // tile up to the cap: 9 tiles ask for 9 blocks, 40 tiles for 16. A negative tile size is
    // passed as 0 because the parameter is unsigned.
    if (poolTile != kDefaultPoolTileSize)
      terrainServices->InitPool(uint32_t(poolTile < 0 ? 0 : poolTile),
                                tileCount < kMaxPoolBlocks ? tileCount : kMaxPoolBlocks);
  }

  // The window may not be negative either: a negative radius would turn the
  // world box inside out.
  int32_t active = data->m_activeWindowSize < 1 ? data->m_activeWindowSize : 1;
  if (active < 0) active = 0;
  // The clamped value is written back, so whoever reads the level data later sees the window
  // really in use: 5 becomes 1, and -3 becomes 0.
  data->m_activeWindowSize = active;

  SimulationManager& sim = SimulationManager::Instance();
  // The box covers the centre tile plus `active` tiles to each side, and a margin. With 512 wide
  // tiles, active 1 gives 1.5 * 512 + 1 = 769 each way, and active 0 gives 256 + 30 = 286.
  // Vertically it reaches at least 1000 plus the margin, up and down.
  const float half = float(active) + 0.5f;
  const float height = data->m_scale.y > 1000.0f ? data->m_scale.y : 1000.0f;
  const float grow = active == 0 ? 30.0f : 1.0f;
  sim.SetWorldExtents({{-half * tileSize.x - grow, -height - grow, -half * tileSize.y - grow},
                       {half * tileSize.x + grow, height + grow, half * tileSize.y + grow}});
  sim.CreateWorlds();
  SimWorld* world0 = sim.GetWorld(0);
  for (int number = 0; number < 4; ++number)
    if (SimWorld* world = sim.GetWorld(number)) world->ResetCombatState(data->m_waterPlaneHeight);

  scene.EnableWorldDrawing();
  scene.SetWaterPlaneHeight(data->m_waterPlaneHeight);
  scene.SetOceanData(data->m_ocean.GetHandle());

  LevelTerrain* tiles = terrainServices ? terrainServices->CreateTileManager(
                                              data, {tileSize.x, data->m_scale.y, tileSize.y},
                                              active, active > 0 ? active + 1 : 0)
                                        : nullptr;
  world0->SetTileManager(tiles);

  // A level without tiles keeps its sentinel ranges (min above max): its grid
  // and bounds are empty rather than computed from them.
  const bool hasTiles = data->HasTiles();
  // The cast comes before the subtraction, so widely spaced ranges cannot overflow 32 bits. Both
  // ends are inclusive: -2 to 2 is 5 columns.
  const int64_t columns = hasTiles ? int64_t(data->m_xRange.max) - data->m_xRange.min + 1 : 0;
  const int64_t rows = hasTiles ? int64_t(data->m_zRange.max) - data->m_zRange.min + 1 : 0;
  const float widthX = float(columns) * tileSize.x;
  const float widthZ = float(rows) * tileSize.y;
  // The grid's corner lies half the total width below zero, moved in by 0.5: 5 columns of 512 are
  // 2560 wide and start at -1279.5. Without tiles the ranges passed are 0 to -1, which is empty.
  NavTileTable::Get().SetGrid({-widthX / 2 + 0.5f, 0.0f, -widthZ / 2 + 0.5f},
                              {tileSize.x, 0.0f, tileSize.y}, hasTiles ? data->m_xRange.min : 0,
                              hasTiles ? data->m_xRange.max : -1, hasTiles ? data->m_zRange.min : 0,
                              hasTiles ? data->m_zRange.max : -1);
  PathSystem::Get().Init();
  if (terrainServices)
    terrainServices->RegisterPathTiles(*data, {-widthX / 2 + 0.5f, 0.0f, -widthZ / 2 + 0.5f},
                                       tileSize);
  TerrainDescription terrain;
  terrain.size = widthX > widthZ ? widthX : widthZ;
  // One number can only describe square tiles, so a level with oblong tiles, or with none, passes
  // 0.
  terrain.tileSize = hasTiles && tileSize.x == tileSize.y ? int32_t(tileSize.x) : 0;
  scene.CreateTerrain(terrain);

  const ObjectData* objects = nullptr;
  if (!data->m_globalObjects.IsNull()) {
    // The reference added here is given back in Unload, which then destroys and deletes the set.
    m_globalObjectsSet = Rs_ClumpRef::CreateForResource(data->m_globalObjects.GetHandle());
    if (m_globalObjectsSet) m_globalObjectsSet->AddRef(+1);
    objects = data->m_globalObjects.Get();
    // Missing global objects are logged but do not fail the load: the level comes up without them,
    // and FindStart gets a null list.
    if (!objects) {
      const char* name = rs_ref::GetShortName(data->m_globalObjects.GetHandle());
      LOG_ERROR(kLogCh_Rsrc, "Level: global objects \"%s\" not loaded", name ? name : "?");
    }
    // The scene graph draws the global meshes and foliage as its shared set.
    scene.SetSharedSceneObjects(data->m_globalObjects.GetHandle());
  }

  bool contactFound = false;
  // Runs before the global objects are spawned. Their entities do not exist yet, which is why a
  // placed PlayerStart is looked up in the object list itself.
  FindStart(objects, start, &contactFound);
  if (tiles) tiles->Start(m_startPosition);

  if (objects) {
    const Name kGlobalObjects("GlobalObjects");
    // The constructor registers it unless the name is taken.
    m_globalObjectsDomain = new (kMem_Entity) Domain(kGlobalObjects);
    m_globalObjectsDomain->SetContainsPersistentEntities(true);
    m_globalObjectsDomain->SetDeletedByOwner(true);
    if (!objects->m_placedObjects.IsEmpty())
      SpawnObjects(objects->m_placedObjects, {0.0f, 0.0f, 0.0f}, m_globalObjectsDomain, nullptr);
  }

  // A start taken from the mission contact means no PlayerStart was found, so one is spawned 2
  // units along x from the start position. It stands on the terrain when a ground height is known
  // there and otherwise keeps the start's own height.
  if (contactFound) {
    vec3 position{m_startPosition.x + 2.0f, m_startPosition.y, m_startPosition.z};
    float ground;
    if (GetTerrainGroundHeight(position, &ground)) position.y = ground;
    const Name kPlayerStart("PlayerStart");
    if (RTTIPrototype* prototype = RTTIPrototype::Find(kPlayerStart))
      Prototype::SpawnEntity(prototype, Domain::GetKnown(kKD_Player), true, position,
                             {0.0f, 0.0f, 0.0f, 1.0f}, 1.0f);
  }

  // A network game requests the tiles around the start and flushes them before Load returns,
  // instead of leaving that to later updates.
  if (tiles && SessionManager::Instance().IsNetworkGame()) {
    tiles->RequestActive(m_startPosition, false);
    tiles->Update(m_startPosition, true);
    tiles->FlushPendingTiles();
    if (!tiles->IsActive()) tiles->ReleaseTileResources();
  }
  if (tiles) tiles->FlushPendingTiles();

  // Tiles are centred on multiples of the tile size, so the outer edges lie half a tile beyond the
  // outermost centres: -2 to 2 with size 512 gives -1024 - 256 = -1280 up to 1280.
  if (hasTiles) {
    m_bounds[0] = float(data->m_xRange.min) * tileSize.x - tileSize.x / 2;
    m_bounds[1] = float(data->m_zRange.min) * tileSize.y - tileSize.y / 2;
    m_bounds[2] = float(data->m_xRange.max) * tileSize.x + tileSize.x / 2;
    m_bounds[3] = float(data->m_zRange.max) * tileSize.y + tileSize.y / 2;
  } else {
    for (float& b : m_bounds) b = 0.0f;
  }
  world0->FlushDeletedEntities();
  return true;
}

// Takes the global objects down first, while the worlds still exist, and lets go of the level data
// last. Members are nulled once freed, so a second call frees nothing twice, though it does reset
// the services again.
void Level::Unload() {
  delete m_globalObjectsDomain;
  m_globalObjectsDomain = nullptr;
  if (m_globalObjectsSet) {
    m_globalObjectsSet->AddRef(-1);
    m_globalObjectsSet->Destroy();
    delete m_globalObjectsSet;
    m_globalObjectsSet = nullptr;
  }
  SimulationManager::Instance().UnloadWorlds();
  SceneServices::Get().SetSharedSceneObjects(kRsNullHandle);
  SceneServices::Get().ClearSceneObjects();
  SceneServices::Get().DestroyTerrain();
  SceneServices::Get().ClearTerrainTiles();
  SceneServices::Get().SetOceanData(0);
  PathSystem::Get().Shutdown();
  NavTileTable::Get().Clear();
  if (m_levelData) {
    // Read before the release, since the level data may be gone after it.
    const int32_t poolTile = TruncateToInt(m_levelData->m_tileSize.x);
    if (Rs_InstanceMgr* resources = Rs_InstanceMgr::Get())
      resources->Release(RsHandleIndex(m_levelDataHandle), LevelDataDescriptor());
    m_levelDataHandle = kRsNullHandle;
    m_levelData = nullptr;
    // Matches Load, which sets up the pool for this level only when the tile size differs from the
    // default.
    if (poolTile != kDefaultPoolTileSize)
      if (TerrainServices* terrainServices = TerrainServices::Get()) terrainServices->ResetPool();
  }
  PrototypeRsMgr::DestroyCompiledPrototypes();
}

// --- placed objects ---

void Level::SpawnObjects(const Array<PlacedObject*>& objects, vec3 origin, Domain* domain,
                         Array<EntityRef>* out) {
  const uint32_t count = objects.Count();
  LevelObjectTable table(kMem_Level, 1);
  level_tables::Reserve(table, count);
  Array<LevelObjectRecord> records(kMem_Level);
  // The table keeps pointers into this array. Reserving room for all records up front keeps
  // AddDefault from moving them and leaving those pointers dangling.
  records.SetCapacityExact(count);
  for (PlacedObject* object : objects) {
    LevelObjectRecord* record = records.AddDefault();
    record->originOffset = origin;
    record->domain = domain;
    record->object = object;
    // An object without a name still gets its entity in the loop below but cannot be looked up by
    // others.
    if (!object->name.IsEmpty()) table.Insert(object->name, record);
  }
  // A spawn started by one of these objects' creation hands the outer table
  // back when it ends, so later lookups here still find this list's objects.
  LevelObjectTable* outer = g_spawnTable;
  g_spawnTable = &table;
  for (LevelObjectRecord& record : records)
    if (!StartsWithNav(record.object->name) && !record.created) CreateObjectEntity(&record);
  // Gathered after all creations, so the result is in list order even when lookups made some
  // entities early, and it includes NAV_ objects that another object asked for.
  if (out)
    for (LevelObjectRecord& record : records)
      if (record.entity) out->Add(EntityRef(record.entity));
  // The rules are told while the table is still in place, so a lookup made from this call still
  // finds this list's objects.
  if (SessionRules* rules = SessionManager::Instance().GetActiveRules())
    rules->OnLevelObjectsSpawned();
  g_spawnTable = outer;
}

// With ids 1 and 2 in `before` and 2 and 3 in `after`, the entity of 1 is listed for removal, 2
// stays untouched, and the object of 3 is added.
void Level::DiffObjectSets(const ObjectData* before, const ObjectData& after, const Domain* domain,
                           Array<EntityRef>* remove, Array<PlacedObject*>* add) {
  const auto holds = [](const ObjectData& data, int32_t id) {
    for (const PlacedObject* object : data.m_placedObjects)
      if (object && object->objectId == id) return true;
    return false;
  };
  if (before && domain)
    for (uint32_t i = 0; i < domain->GetEntityCount(); ++i) {
      Entity* entity = const_cast<EntityRef&>(domain->GetEntityRef(i)).Get();
      // Entities already gone or on their way out need no second removal.
      if (!entity || entity->IsPendingDestruction()) continue;
      const int32_t id = entity->GetLevelObjectId();
      // An entity whose id is in neither set did not come from `before` and is left alone.
      if (holds(*before, id) && !holds(after, id)) remove->Add(EntityRef(entity));
    }
  for (PlacedObject* object : after.m_placedObjects)
    if (object && !(before && holds(*before, object->objectId))) add->Add(object);
}

// Removal comes first, so the old entities have left their domains before the new objects are
// spawned. References whose entity has died in the meantime are skipped, and with nothing to add
// no spawn runs, so the session rules are not notified either.
void Level::ApplyObjectSetDiff(const Array<EntityRef>& remove, const Array<PlacedObject*>& add,
                               Domain* domain, vec3 origin) {
  for (const EntityRef& ref : remove)
    if (Entity* entity = const_cast<EntityRef&>(ref).Get()) {
      // The entity is taken out of the domain that holds it now, which need not be the `domain`
      // passed in.
      if (Domain* owner = entity->GetDomain()) owner->RemoveEntity(entity);
      entity->SetDomain(nullptr);
      entity->Destroy();
    }
  if (!add.IsEmpty()) SpawnObjects(add, origin, domain, nullptr);
}

void Level::CreateObjectEntity(LevelObjectRecord* record) {
  const PlacedObject& object = *record->object;
  if (!object.prototype) {
    // Marked as handled although nothing was made, so neither the spawn loop nor a lookup comes
    // back to it.
    record->created = true;
    return;
  }
  const vec3 position = record->originOffset + object.position;
  // The sum is tested rather than the stored position, which also catches a bad origin or an
  // addition that overflows to infinity.
  if (!Finite(position) || !Finite(object.rotation) || !std::isfinite(object.scale)) {
    LOG_ERROR(kLogCh_Sim, "Placed object '%s' skipped: its placement is not finite",
              object.name.IsEmpty() ? "" : object.name.CStr());
    record->created = true;
    return;
  }
  char note[128];
  // Comparing the depth before and after shows whether a note was added; popping without that
  // check could remove an enclosing creation's note.
  const int depth = CrashContextStack::Depth();
  FormatTemp(note, "Create level entity %s", object.name.IsEmpty() ? "" : object.name.CStr());
  // Deeply nested creations may find the note stack full.
  const bool noted = CrashContextStack::Depth() > depth;
  Entity* entity = Entity::Create(
      object.name, SimulationManager::Instance().GetWorld(record->worldIndex), record->domain);
  // Stored before Instantiate, which may look up other objects. If A names B and B names A, the
  // lookup of A finds this entity, still being built, instead of creating A again without end.
  record->entity = entity;
  if (entity) {
    entity->SetLevelObjectId(object.objectId);
    object.prototype->Instantiate(entity, true, position, object.rotation, object.scale);
    entity->SetPersistent((object.Flags() & PlacedObject::kFlag_Persistent) != 0);
    if (!object.name.IsEmpty()) entity->SetName(object.name);
  }
  record->created = true;
  if (noted) CrashContextStack::Pop();
}

// The return value tells whether a spawn could answer at all, not whether an entity was found:
// true can come with a null `out`, and on false `out` is not written.
bool Level::FindObjectEntity(const Name& name, Entity** out) {
  if (name.IsEmpty() || !g_spawnTable) return false;
  const auto* entry = g_spawnTable->Find(name);
  if (!entry) {
    *out = SimulationManager::Instance().FindEntityByName(name);
    return true;
  }
  LevelObjectRecord* record = entry->value;
  // A record with an entity but not yet marked created is in the middle of its own creation; its
  // entity is returned as it stands.
  if (!record->created && !record->entity) CreateObjectEntity(record);
  *out = record->entity ? record->entity : SimulationManager::Instance().FindEntityByName(name);
  return true;
}

void Level::SpawnOccluders(const Array<OccluderRecord>& records, vec3 origin, Domain* domain,
                           Array<EntityRef>* out) {
  const Name kOccluder("Occluder");
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  for (const OccluderRecord& record : records) {
    Entity* entity = Entity::Create(kOccluder, nullptr);
    if (!entity) continue;
    entity->SetWorld(world);
    if (domain) domain->AddEntity(entity);
    entity->SetLevelObjectId(record.objectId);
    auto* transform = static_cast<CoTransform*>(CoTransform::StaticType()->Create());
    // Origin moves the position only; the record's rotation is taken as it is. Both components are
    // filled in before they are added, so the entity receives them with their values set.
    transform->SetWorldTransform({origin + record.position, record.rotation});
    entity->AddComponent(transform);
    auto* occluder = static_cast<CoOccluder*>(CoOccluder::StaticType()->Create());
    occluder->m_obb = record.box;
    occluder->m_objectOccluder = (record.Flags() & OccluderRecord::kFlag_ObjectOccluder) != 0;
    occluder->m_shadowOccluder = (record.Flags() & OccluderRecord::kFlag_ShadowOccluder) != 0;
    entity->AddComponent(occluder);
    if (out) out->Add(EntityRef(entity));
  }
}
