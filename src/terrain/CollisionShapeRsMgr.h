#pragma once
// The manager of "CollisionShape" resources ("StObj"). The stored form, little-
// endian: the object's 16-byte image (a zero word, the chunk count, the index of
// the chunk array, 1 or 0 for none, and the index of the terrain shape, 0 for
// none); the data area's length and the area: the chunk count padded to 16 bytes,
// then 96 bytes a chunk (the transform as three basis rows and the origin, four
// floats each; the object id, friction, restitution, collision word, the shape's
// index and 12 zero bytes); then the shape table: a count and each shape as a
// length and a collision shape bundle ("BtCol"), a shape shared by chunks stored
// once. Indices count shapes from 1. Every field is decoded on its own.
#include <cstdint>

#include "core/Array.h"
#include "resources/RsManager.h"
#include "world/level/CollisionShape.h"

class CollisionShapeRsMgr : public RsManager {
 public:
  static constexpr uint32_t kObjectImageSize = 16;
  static constexpr uint32_t kChunkImageSize = 96;

  static CollisionShapeRsMgr& Get();

  // Null (one "Rsrc" line naming `name` and what is wrong) for bytes that do not
  // make a collision shape.
  static CollisionShape* Read(const uint8_t* bytes, size_t size, const char* name);
  // False (logged) when a shape cannot be stored.
  static bool Write(const CollisionShape& shape, Array<uint8_t>& out);

  void* CreateObject(const Rs_Descriptor* descriptor) override;
  void DeleteObject(const Rs_Descriptor* descriptor, void* object) override;
  void* LoadObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor, const uint32_t* readInfo,
                   uint32_t* outValue, MemFile* data, RsFile* source) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  uint32_t GetObjectMemory(const Rs_Descriptor* descriptor, const void* object) override;

 private:
  CollisionShapeRsMgr() = default;
};

// Hands the "CollisionShape" type over to this manager (once; start-up).
Rs_Descriptor* InstallCollisionShapeResourceType();
