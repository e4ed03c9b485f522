#pragma once
// The scene graph's render-side objects and the command queue that changes them:
// posters (any thread) take only the queue lock; the render thread takes the whole
// queue and runs it outside that lock, so a poster never waits for a cache build.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Mat4.h"
#include "gfx/Texture.h"
#include "platform/Thread.h"
#include "resources/RsRef.h"
#include "scene/SceneGraph.h"

enum SceneCommandType : int32_t {
  kSC_AddObject = 1,
  kSC_AttachCache = 3,
  kSC_DetachCache = 4,
  kSC_SharedCache = 5,
  kSC_ClearObjects = 6,
  kSC_AddToPatches = 8,
  kSC_RemoveFromPatches = 9,
};

// One render-side object: where the poster placed it and the cache it draws.
struct SceneObject {
  SceneObject() = default;
  // Drops the cache reference; the texture reference goes with the object.
  ~SceneObject();
  SceneObject(const SceneObject&) = delete;
  SceneObject& operator=(const SceneObject&) = delete;

  int32_t key[2] = {0, 0};
  uint32_t words[3] = {0, 0, 0};
  mat4 placement = mat4::kIdentity;  // the poster's layout; only stored and forwarded
  int32_t subKey = 0;
  SceneGraph::ObjectCache* cache = nullptr;  // one reference held
  RsRef<Texture> texture;
};

struct SceneCommand {
  int32_t type = 0;
  int32_t key[2] = {0, 0};
  int32_t subKey = 0;
  SceneObject* payload = nullptr;            // type 1
  SceneGraph::ObjectCache* cache = nullptr;  // types 3 and 5, one reference
};

// The terrain's patch table as the commands see it: which objects are in it, with
// their words and placement. A stand-in that records every change (said once).
// Replaced by: the terrain renderer's patch table (render passes).
class TerrainPatchTable {
 public:
  struct Entry {
    int32_t key[2];
    uint32_t words[3];
    mat4 placement;
  };
  struct Change {
    bool added;
    int32_t key[2];
  };
  // Replaces an entry of the same key.
  void Add(const SceneObject& object);
  // False when the key is not in the table.
  bool Remove(const int32_t key[2]);
  const Array<Entry>& Entries() const { return m_entries; }
  const Array<Change>& Changes() const { return m_changes; }
  void ClearChanges() { m_changes.Clear(); }

 private:
  Array<Entry> m_entries{kMem_SceneGraph};
  Array<Change> m_changes{kMem_SceneGraph};
};

// A shared cache as its build ended.
struct ObjectCacheReport {
  uint32_t meshes = 0;
  uint32_t foliage = 0;
  uint32_t chunks = 0;
  uint32_t slices = 0;
};

struct SceneObjectTable {
  Array<SceneObject*> objects{kMem_SceneGraph};
  Array<SceneGraph::ObjectCache*> sharedCaches{kMem_SceneGraph};
  Array<SceneCommand> commands{kMem_SceneGraph};  // under queueLock
  platform::thread::Mutex queueLock{false};
  TerrainPatchTable patches;
  uint32_t failedPosts = 0;  // under queueLock
  // Shared caches built since the owner last took them (under queueLock).
  Array<ObjectCacheReport> builtShared{kMem_SceneGraph};

  // The object of (key, sub-key), or null: a linear search.
  SceneObject* Find(const int32_t key[2], int32_t subKey) const;
};

namespace scene_commands {
// Where posting gets its objects and caches; tests swap in one that fails.
using Allocator = void* (*)(size_t bytes);
void SetAllocator(Allocator allocator);
}  // namespace scene_commands
