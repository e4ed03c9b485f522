#pragma once
// Compiled prototypes: a named prototype's whole chain turned, once, into the
// components to create with their values already compiled and the overrides as
// attribute paths with compiled values, so that spawning parses no text. Used
// only while compiled prototypes are switched on; records are made on first use,
// cached by name (a failed compile is cached as none and spawns from text) and
// dropped together. Simulation thread: neither the cache nor the records lock.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "core/String.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "reflect/CompiledAttributes.h"
#include "world/WorldType.h"

class Attribute;
class Component;
class Domain;
class Entity;
class RTTIPrototype;
class RTTIType;

struct CompiledOverride {
  const RTTIType* type = nullptr;
  Array<Attribute*> path{kMem_Prototype};
  CompiledWords words{kMem_Prototype};
  Array<uint8_t> bytes{kMem_Prototype};
  bool empty = false;
  // Set once an abandoned application has been logged: one line a record.
  mutable bool reported = false;

  // Walks the path by attribute name from the component; a name that is gone or
  // changed its value type, or a missing object on the way, abandons the override
  // (false, logged once a record).
  bool Apply(Component* component) const;
};

// One component a spawn creates, worked out when the compile succeeds: its
// class, what placing it involves, and the overrides it receives (a run of
// CompiledPrototype::spawnOverrides).
struct CompiledSpawnStep {
  const RTTIType* type = nullptr;
  const CompiledAttributes* values = nullptr;
  uint32_t firstOverride = 0;
  uint32_t overrideCount = 0;
  bool transform = false;
  bool rigidBody = false;
  bool renderMesh = false;
};

// An override as a spawn applies it. With `target` set, the path was resolved in
// the step's class and the value goes to the attribute of the structure `offset`
// bytes into the component; otherwise the path is walked by name.
struct CompiledSpawnOverride {
  const CompiledOverride* over = nullptr;
  uint32_t index = 0;  // in CompiledPrototype::overrides
  Attribute* target = nullptr;
  int32_t offset = 0;
};

class CompiledPrototype {
 public:
  CompiledPrototype();
  ~CompiledPrototype();
  CompiledPrototype(const CompiledPrototype&) = delete;
  CompiledPrototype& operator=(const CompiledPrototype&) = delete;

  // Null for a null domain; otherwise a plain Entity in the record's world and the
  // domain, built by ApplyToEntity.
  static Entity* SpawnEntity(Domain* domain, const CompiledPrototype* record, bool place,
                             const vec3& position, const quat& rotation, float scale);
  // Creates the record's components on the entity and applies the overrides.
  static void ApplyToEntity(const CompiledPrototype* record, Entity* entity, bool place,
                            const vec3& position, const quat& rotation, float scale);
  // Applies the component records and overrides of the component's class to an
  // existing component; whether anything applied.
  static bool ApplyToComponent(Component* component, const CompiledPrototype* record);

  // The first component record whose class is of that family (or that class
  // when it has none), or -1.
  int FindComponent(const RTTIType* type) const;

  Name name;
  const RTTIType* classRecord = nullptr;
  WorldType world = WORLD_Game;
  Array<CompiledAttributes*> components{kMem_Prototype};
  Array<CompiledOverride*> overrides{kMem_Prototype};
  bool registerForDebug = false;

  // Filled by BuildSpawnPlan: the components to create, in order, and the
  // overrides that no new component receives (for the entity's own ones).
  Array<CompiledSpawnStep> spawnSteps{kMem_Prototype};
  Array<CompiledSpawnOverride> spawnOverrides{kMem_Prototype};
  Array<uint32_t> leftoverOverrides{kMem_Prototype};
  // Works out the plan from the component and override records; the compiler
  // calls it once they are final.
  void BuildSpawnPlan();
};

class PrototypeCompiler {
 public:
  // Fills the record from the prototype's chain; false with `error` set (empty
  // when the prototype opted out with "Compile" false).
  static bool Compile(CompiledPrototype* record, RTTIPrototype* prototype, String* error = nullptr);
};

// The switch read from the configuration ("enableCompiledPrototypes"); off by default.
void SetCompiledPrototypesEnabled(bool enabled);
bool CompiledPrototypesEnabled();
// The prototype's record, compiling it on first use; null while compiled
// prototypes are off, for an anonymous prototype and for one that failed to
// compile (logged once on "Rsrc" naming it, unless it opted out).
const CompiledPrototype* GetCompiledPrototype(RTTIPrototype* prototype);
// Frees every record and empties the cache.
void DestroyCompiledPrototypeCache();
uint32_t CompiledPrototypeCacheCount();
