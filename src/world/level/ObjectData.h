#pragma once
// ObjectData: one set of placed objects (a terrain tile's, a scope's, a level's
// global objects): placed prototypes, meshes and foliage in 14 groups, effects,
// lights, sounds, occluders, navigation meshes and the static collision shape.
// It is the "ObjectData" resource, stored in a little-endian binary file of
// version 3 whose sections are fenced by tags. Built on the resource threads,
// then only read.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "core/String.h"
#include "core/math/OrientedBox3.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "resources/ObjectDataType.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"
#include "world/level/LevelPlaceholders.h"

class RTTIPrototype;

// The first 40 bytes of every record.
struct ObjectRecordHeader {
  vec3 position{0.0f, 0.0f, 0.0f};
  quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
  float scale = 1.0f;
  int32_t objectId = 0;
  uint32_t value = 0;  // the flags word of placed objects and occluders
};

// A prototype instance placed in the world. Flag bit 1: persistent.
struct PlacedObject : ObjectRecordHeader {
  static constexpr uint32_t kFlag_Persistent = 2;
  PlacedObject() { value = kFlag_Persistent; }
  ~PlacedObject();
  PlacedObject(const PlacedObject&) = delete;
  PlacedObject& operator=(const PlacedObject&) = delete;

  uint32_t Flags() const { return value; }
  Name name;
  RTTIPrototype* prototype = nullptr;  // one reference held
};

struct MeshRecord : ObjectRecordHeader {
  RsRef<MeshSet> mesh;
  uint32_t meshValue = 0;
};

struct FoliageRecord : ObjectRecordHeader {
  static constexpr int kWindWords = 17;
  RsRef<MeshSet> mesh;
  float foliageValue = 1.0f;
  float wind[kWindWords] = {};
};

struct EffectRecord : ObjectRecordHeader {
  RsRef<Effect> effect;
  int32_t effectValue = -1;  // handed to the effect component unless -1
};

struct LightRecord : ObjectRecordHeader {
  RsRef<Texture> texture;  // set: a projected light, else a point light
  vec3 lightPosition{0.0f, 0.0f, 0.0f};
  vec3 color{1.0f, 1.0f, 1.0f};
  float brightness = 1.0f;
  float flickerRate = 0.0f;
  float flickerScale = 0.0f;
  float shadowAttenuation = 0.0f;
  float lodScale = 1.0f;
  bool allowSubtractiveBlend = false;
  bool affectStaticOnly = false;
  vec3 innerColor{1.0f, 1.0f, 1.0f};
  float innerBrightness = 1.0f;
  float innerRadius = 0.0f;
  float outerRadius = 1.0f;
  vec3 projectionVector{0.0f, -1.0f, 0.0f};
  vec3 upVector{0.0f, 0.0f, -1.0f};
  float diameter = 1.0f;
  float farDistance = 1000.0f;
  float nearDistance = 1000.0f;
  float fieldOfView = 0.0f;
};

struct SoundRecord : ObjectRecordHeader {
  Name sound;
};

// Flag bit 3: hides objects from the camera; bit 4: hides shadow casters.
struct OccluderRecord : ObjectRecordHeader {
  static constexpr uint32_t kFlag_ObjectOccluder = 8;
  static constexpr uint32_t kFlag_ShadowOccluder = 16;
  uint32_t Flags() const { return value; }
  OrientedBox3 box{};
};

struct NavMeshRecord : ObjectRecordHeader {
  RsRef<NavMeshData> navMesh;
};

class ObjectData {
 public:
  static constexpr uint32_t kVersion = 3;
  static constexpr int kGroupCount = 14;
  // Longest texts a file may hold (characters, without the terminator).
  static constexpr uint32_t kMaxNameText = 2048;
  static constexpr uint32_t kMaxSoundName = 256;
  static constexpr uint32_t kMaxNavMeshName = 261;
  static constexpr uint32_t kMaxResourceName = 259;

  ObjectData() = default;
  // Deletes the placed objects (releasing their prototypes) and every record.
  ~ObjectData();
  ObjectData(const ObjectData&) = delete;
  ObjectData& operator=(const ObjectData&) = delete;

  // A new object from a whole file, or null with the reason in `error`: a version
  // above 3, a wrong tag, a short read, an over-long text or a count that cannot
  // fit the bytes left. Nothing is kept from a failed read.
  static ObjectData* Read(const uint8_t* bytes, uint32_t size, String* error);
  // The file form, version 3, appended to `out`.
  void Write(Array<uint8_t>& out) const;
  // Bytes of memory the object accounts for.
  uint32_t MemoryUse() const;

  uint32_t m_header[3] = {};
  Array<PlacedObject*> m_placedObjects{kMem_Level};
  Array<MeshRecord> m_meshes[kGroupCount];
  Array<FoliageRecord> m_foliage[kGroupCount];
  vec3 m_groupMin[kGroupCount] = {};
  vec3 m_groupMax[kGroupCount] = {};
  Array<EffectRecord> m_effects{kMem_Level};
  Array<LightRecord> m_lights{kMem_Level};
  Array<SoundRecord> m_sounds{kMem_Level};
  Array<OccluderRecord> m_occluders{kMem_Level};
  Array<NavMeshRecord> m_navMeshes{kMem_Level};
  RsRef<CollisionShape> m_staticShape;
};

class ObjectDataRsManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor* descriptor) override;
  void DeleteObject(const Rs_Descriptor* descriptor, void* object) override;
  // Null (logged on "Rsrc" with the reason) when the file does not read.
  void* LoadObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor, const uint32_t* readInfo,
                   uint32_t* outValue, MemFile* data, RsFile* source) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  uint32_t GetObjectMemory(const Rs_Descriptor* descriptor, const void* object) override;
};

// Enters "ObjectData" in the resource type registry (once).
void RegisterObjectDataType();
