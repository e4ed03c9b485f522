#pragma once
// Level: the running world made from one LevelData. Loading it holds the level
// data, sizes and creates the simulation worlds, sets up the terrain, scene
// graph and navigation services, spawns the global objects and decides where
// the players start; unloading undoes it. Placed objects of any object set
// become entities through SpawnObjects, which lets objects name one another
// while they are being created. Main (simulation) thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Name.h"
#include "core/math/Vec.h"
#include "reflect/RTTIType.h"
#include "resources/RsRef.h"
#include "world/EntityRef.h"
#include "world/level/LevelData.h"
#include "world/level/ObjectData.h"

class Domain;
class Entity;
class Rs_ClumpRef;

// One placed object of the list being spawned.
struct LevelObjectRecord {
  bool created = false;  // handled: entity made, or nothing to make
  vec3 originOffset{0.0f, 0.0f, 0.0f};
  Entity* entity = nullptr;
  Domain* domain = nullptr;
  PlacedObject* object = nullptr;  // not owned
  int32_t worldIndex = 0;
};

using LevelObjectTable = HashTable<Name, LevelObjectRecord*>;

// Where the start position of a load came from.
enum LevelStartSource : int {
  kLSS_Default = 0,        // (1.1, 0, 1.1)
  kLSS_PlacedObject,       // a placed "PlayerStart"
  kLSS_PlayerStartEntity,  // a CoPlayerStart in world 0
  kLSS_MissionContact,     // "MissionContactP_101"
  kLSS_Argument,           // the caller's (a restored game)
};
const char* LevelStartSourceName(LevelStartSource source);

class Level : public RTTIObject {
  RTTI_DECLARE_CLASS(Level)

 public:
  static constexpr float kDefaultStart = 1.1f;
  // Heightfield blocks of this tile size are the pool's own shape.
  static constexpr int32_t kDefaultPoolTileSize = 512;
  static constexpr uint32_t kMaxPoolBlocks = 16;

  Level();
  ~Level() override;
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;

  // False, with nothing changed, for a none reference or level data that does
  // not load. `start` (may be null) wins over the level's own start sources.
  bool Load(RsRef<LevelData> reference, const vec3* start);
  void Unload();

  // Creates the entities of `objects` in list order (objects named "NAV_..."
  // only when another names them), each at origin + its position, joined to
  // `domain` in world 0. Entities made are appended to `out` when given. While it
  // runs, FindObjectEntity finds the list's objects by name; a nested spawn hands
  // the lookups back to the outer one when it ends.
  static void SpawnObjects(const Array<PlacedObject*>& objects, vec3 origin, Domain* domain,
                           Array<EntityRef>* out);
  // The entities of `domain` placed by objects of `before` that `after` lacks
  // (into `remove`), and the objects of `after` that `before` lacks (into
  // `add`). A placed object is known by its level object id; without `before`
  // nothing leaves and every object of `after` is new.
  static void DiffObjectSets(const ObjectData* before, const ObjectData& after,
                             const Domain* domain, Array<EntityRef>* remove,
                             Array<PlacedObject*>* add);
  // Destroys the listed entities and spawns the added objects into `domain` at
  // `origin`.
  static void ApplyObjectSetDiff(const Array<EntityRef>& remove, const Array<PlacedObject*>& add,
                                 Domain* domain, vec3 origin);
  // One record's entity; an object without prototype or with a placement that is
  // not finite (logged by name) is marked created with none.
  static void CreateObjectEntity(LevelObjectRecord* record);
  // The entity of a placed object of the running spawn (created on demand), else
  // the world's entity of that name (null when none). False for the empty name
  // or outside a spawn.
  static bool FindObjectEntity(const Name& name, Entity** out);
  // One occluder entity a record, in world 0 and `domain`.
  static void SpawnOccluders(const Array<OccluderRecord>& records, vec3 origin, Domain* domain,
                             Array<EntityRef>* out);

  LevelData* GetLevelData() const { return m_levelData; }
  RsHandle GetLevelDataHandle() const { return m_levelDataHandle; }
  const Name& GetGameState() const { return m_gameState; }
  void SetGameState(const Name& state) { m_gameState = state; }
  // min x, min z, max x, max z; all 0 for a level without tiles.
  const float* GetBounds() const { return m_bounds; }
  Domain* GetGlobalObjectsDomain() const { return m_globalObjectsDomain; }
  Rs_ClumpRef* GetGlobalObjectsSet() const { return m_globalObjectsSet; }
  vec3 GetStartPosition() const { return m_startPosition; }
  LevelStartSource GetStartSource() const { return m_startSource; }

 private:
  // The start position from the object data and world 0 (load step 13).
  void FindStart(const ObjectData* objects, const vec3* start, bool* contactFound);

  RsHandle m_levelDataHandle = kRsNullHandle;  // one holder while loaded
  LevelData* m_levelData = nullptr;
  Name m_gameState;
  float m_bounds[4] = {};
  Rs_ClumpRef* m_globalObjectsSet = nullptr;
  Domain* m_globalObjectsDomain = nullptr;
  vec3 m_startPosition{kDefaultStart, 0.0f, kDefaultStart};
  LevelStartSource m_startSource = kLSS_Default;
};
