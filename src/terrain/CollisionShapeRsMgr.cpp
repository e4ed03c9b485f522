/*
 * Converts collision shape resources between stored bytes and live objects, and plugs that
 * conversion into the resource system. Loading passes the rest of the memory file to Read, which
 * checks the chunk data completely before it builds an object; saving runs Write into a temporary
 * buffer and stores it only if every shape could be encoded. Read and Write spell out the same
 * layout field by field, so they must change together. At start-up the shared descriptor takes its
 * settings from a local one that names this manager.
 */
#include "terrain/CollisionShapeRsMgr.h"

#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/RsFile.h"
#include "world/level/LevelData.h"

namespace {

// Holds the settings that InstallCollisionShapeResourceType hands to the shared descriptor. Get()
// runs here during static initialisation, which works because the manager is a function-local
// static, built on first use.
Rs_Descriptor g_realCollisionShape("CollisionShape", "StObj", "Collision Shape",
                                   uint32_t(sizeof(CollisionShape)), kRsCat_World,
                                   kRsFlag_KeepExtension | kRsFlag_UnloadUnreferenced, 0, 1,
                                   &CollisionShapeRsMgr::Get());

// A bounds-checked little-endian reader.
struct Reader {
  const uint8_t* at;
  size_t left;
  // A failed read moves nothing and leaves the output untouched, so a caller that ignores the
  // result keeps its initial value.
  bool U32(uint32_t* out) {
    if (left < 4) return false;
    *out = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    at += 4;
    left -= 4;
    return true;
  }
  bool F32(float* out) {
    uint32_t bits;
    if (!U32(&bits)) return false;
    memcpy(out, &bits, 4);
    return true;
  }
  bool Skip(size_t n) {
    if (left < n) return false;
    at += n;
    left -= n;
    return true;
  }
};

void PutU32(Array<uint8_t>& out, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  out.Append(b, 4);
}

void PutF32(Array<uint8_t>& out, float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  PutU32(out, bits);
}

}  // namespace

CollisionShapeRsMgr& CollisionShapeRsMgr::Get() {
  static CollisionShapeRsMgr manager;
  return manager;
}

CollisionShape* CollisionShapeRsMgr::Read(const uint8_t* bytes, size_t size, const char* name) {
  Reader r{bytes, size};
  uint32_t block = 0, count = 0, arrayIndex = 0, terrainIndex = 0, length = 0;
  const auto refuse = [name](const char* why) -> CollisionShape* {
    LOG_ERROR(kLogCh_Rsrc, "CollisionShape \"%s\": %s", name, why);
    return nullptr;
  };
  if (!r.U32(&block) || !r.U32(&count) || !r.U32(&arrayIndex) || !r.U32(&terrainIndex))
    return refuse("the object image is cut short");
  // The count and the array index must agree: no chunks means index 0, one or more means index 1.
  if (block != 0 || arrayIndex > 1 || (arrayIndex == 0) != (count == 0))
    return refuse("the object image does not describe its chunk array");
  if (!r.U32(&length)) return refuse("the data area's length is missing");
  if (length > r.left) return refuse("the chunk array runs past the data area");
  // The first 16 bytes hold the padded count and the rest whole chunks: 208 is 16 + 2 * 96 and
  // gives two chunks, while 200 is refused.
  if (length < 16 || (length - 16) % kChunkImageSize != 0)
    return refuse("the chunk array's length is not a whole number of 96-byte chunks");
  // A second reader confined to the area. The length and count checks around it ensure that it
  // holds everything the chunk loop reads, which is why the results of those reads are not tested.
  Reader area{r.at, length};
  r.Skip(length);
  uint32_t stored = 0;
  area.U32(&stored);
  area.Skip(12);
  if (stored != count || (length - 16) / kChunkImageSize != count)
    return refuse("the chunk count does not match the chunk array");
  struct RawChunk {
    float basis[12];
    float origin[4];
    uint32_t objectId, layer, shape;
    float friction, restitution;
  };
  Array<RawChunk> raw(kMem_Temp1);
  for (uint32_t i = 0; i < count; ++i) {
    RawChunk c{};
    for (float& f : c.basis) area.F32(&f);
    for (float& f : c.origin) area.F32(&f);
    area.U32(&c.objectId);
    area.F32(&c.friction);
    area.F32(&c.restitution);
    area.U32(&c.layer);
    area.U32(&c.shape);
    area.Skip(12);
    for (float f : c.basis)
      if (!std::isfinite(f)) return refuse("a chunk's transform is not finite");
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(c.origin[k])) return refuse("a chunk's transform is not finite");
    raw.Add(c);
  }
  uint32_t shapes = 0;
  if (!r.U32(&shapes)) return refuse("the shape table is missing");
  // Each shape needs at least its 4-byte length, so 10 remaining bytes allow at most two. This
  // bounds the count before any shape is loaded.
  if (shapes > r.left / 4) return refuse("the shape table is cut short");
  // A chunk must have a shape, so its index runs from 1 to the shape count; the terrain index may
  // also be 0.
  for (const RawChunk& c : raw)
    if (c.shape == 0 || c.shape > shapes) return refuse("a chunk's shape index is out of range");
  if (terrainIndex > shapes) return refuse("the terrain shape's index is out of range");
  // From here on every refusal has to delete the object first.
  auto* object = new (kMem_PhysicsData) CollisionShape();
  for (uint32_t i = 0; i < shapes; ++i) {
    uint32_t bytesOf = 0;
    if (!r.U32(&bytesOf) || bytesOf > r.left) {
      delete object;
      return refuse("a shape is cut short");
    }
    auto* record = static_cast<BulletCollisionShape*>(
        physics::LoadMungedRecord(physics::CollisionShapeDescriptor(), r.at, bytesOf, name));
    r.Skip(bytesOf);
    if (!record || !record->m_shape) {
      // The record joins the object only after this test, so a record without a shape must be
      // deleted separately.
      if (record) physics::DeleteRecord(physics::CollisionShapeDescriptor(), record);
      delete object;
      return refuse("a shape does not read");
    }
    object->m_shapeRecords.Add(record);
  }
  if (r.left != 0) {
    delete object;
    return refuse("bytes follow the shape table");
  }
  // Chunks are built last, when all shapes exist to point at. Basis floats 3, 7 and 11 are row
  // padding and are skipped. Index 1 means record 0, and chunks with equal indices share one shape
  // pointer.
  for (const RawChunk& c : raw) {
    CollisionShape::Chunk chunk;
    chunk.transform.setBasis(btMatrix3x3(c.basis[0], c.basis[1], c.basis[2], c.basis[4], c.basis[5],
                                         c.basis[6], c.basis[8], c.basis[9], c.basis[10]));
    chunk.transform.setOrigin(btVector3(c.origin[0], c.origin[1], c.origin[2]));
    chunk.objectId = int32_t(c.objectId);
    chunk.friction = c.friction;
    chunk.restitution = c.restitution;
    chunk.collisionLayer = c.layer;
    chunk.collisionShape = object->m_shapeRecords[c.shape - 1]->m_shape;
    object->m_collisionChunks.Add(chunk);
  }
  if (terrainIndex) object->m_terrainShape = object->m_shapeRecords[terrainIndex - 1]->m_shape;
  return object;
}

bool CollisionShapeRsMgr::Write(const CollisionShape& shape, Array<uint8_t>& out) {
  // Each shape once, in the order first met: the chunks', then the terrain's.
  Array<const btCollisionShape*> table(kMem_Temp1);
  // Gives a shape's index, adding the shape on first sight. Chunks with shapes A, B, A and terrain
  // B yield 1, 2, 1 and then 2, with two shapes in the table.
  const auto indexOf = [&table](const btCollisionShape* s) -> uint32_t {
    if (!s) return 0;
    const int at = table.Find(s);
    if (at >= 0) return uint32_t(at) + 1;
    table.Add(s);
    return table.Count();
  };
  Array<uint32_t> chunkShapes(kMem_Temp1);
  for (const CollisionShape::Chunk& c : shape.m_collisionChunks)
    chunkShapes.Add(indexOf(c.collisionShape));
  // Looked up after the chunks to keep the table's order, but before any output, because the index
  // belongs to the leading image.
  const uint32_t terrain = indexOf(shape.m_terrainShape);
  const uint32_t count = shape.m_collisionChunks.Count();
  PutU32(out, 0);
  PutU32(out, count);
  PutU32(out, count ? 1 : 0);
  PutU32(out, terrain);
  PutU32(out, 16 + count * kChunkImageSize);
  PutU32(out, count);
  for (int i = 0; i < 3; ++i) PutU32(out, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const CollisionShape::Chunk& c = shape.m_collisionChunks[i];
    const btMatrix3x3& b = c.transform.getBasis();
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) PutF32(out, b[row][col]);
      PutF32(out, 0.f);
    }
    const btVector3& o = c.transform.getOrigin();
    PutF32(out, o.x());
    PutF32(out, o.y());
    PutF32(out, o.z());
    PutF32(out, 0.f);
    PutU32(out, uint32_t(c.objectId));
    PutF32(out, c.friction);
    PutF32(out, c.restitution);
    PutU32(out, c.collisionLayer);
    PutU32(out, chunkShapes[i]);
    for (int k = 0; k < 3; ++k) PutU32(out, 0);
  }
  PutU32(out, table.Count());
  for (const btCollisionShape* s : table) {
    BulletCollisionShape record;
    // The record only borrows the shape for encoding. It is cleared again before either way out,
    // so the record is destroyed without a shape it does not own.
    record.m_shape = const_cast<btCollisionShape*>(s);
    Array<uint8_t> bytes(kMem_Temp1);
    const bool written = physics::MungeRecord(physics::CollisionShapeDescriptor(), &record, &bytes);
    record.m_shape = nullptr;
    if (!written) {
      LOG_ERROR(kLogCh_Rsrc, "CollisionShape: a %s shape cannot be stored", s->getName());
      return false;
    }
    PutU32(out, bytes.Count());
    out.Append(bytes.Data(), bytes.Count());
  }
  return true;
}

void* CollisionShapeRsMgr::CreateObject(const Rs_Descriptor*) {
  return new (kMem_PhysicsData) CollisionShape();
}

void CollisionShapeRsMgr::DeleteObject(const Rs_Descriptor*, void* object) {
  delete static_cast<CollisionShape*>(object);
}

void* CollisionShapeRsMgr::LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*,
                                      uint32_t*, MemFile* data, RsFile* source) {
  const char* name = ResourceNameIn(source, Rs_ConstructingIndex());
  if (!name || !*name) name = "CollisionShape";
  if (!data) return nullptr;
  // The image starts at the file's current position. A position at or past the end gives size 0,
  // which Read refuses as cut short.
  const int64_t position = data->Tell();
  const int64_t size = data->GetSize() - position;
  return Read(data->Data() + position, size > 0 ? size_t(size) : 0, name);
}

void CollisionShapeRsMgr::SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*,
                                     void* object, uint32_t* outReadInfo, File*, File* main) {
  // Set before the early returns, so the caller gets a defined value even when nothing is saved.
  if (outReadInfo) outReadInfo[0] = 0;
  if (!object || !main) return;
  Array<uint8_t> bytes(kMem_Temp1);
  if (!Write(*static_cast<const CollisionShape*>(object), bytes)) return;
  if (main->Write(bytes.Data(), int32_t(bytes.Count())) != int32_t(bytes.Count()))
    LOG_ERROR(kLogCh_Rsrc, "CollisionShape: writing the file failed");
}

// A figure based on the stored layout: two chunks count as 16 + 2 * 96 = 208 bytes. The Bullet
// shapes are not included.
uint32_t CollisionShapeRsMgr::GetObjectMemory(const Rs_Descriptor*, const void* object) {
  const auto* shape = static_cast<const CollisionShape*>(object);
  return shape ? kObjectImageSize + shape->m_collisionChunks.Count() * kChunkImageSize : 0;
}

// The lambda runs on the first call only and its result is kept, a null one too, so a failed
// installation is not retried. The shared descriptor must have a type index once the two
// registrations are done.
Rs_Descriptor* InstallCollisionShapeResourceType() {
  static Rs_Descriptor* const type = [] {
    RegisterLevelTypes();
    physics::RegisterShapeBundleTypes();
    Rs_Descriptor* d = CollisionShapeDescriptor();
    return d->GetTypeIndex() != Rs_Descriptor::kNoTypeIndex &&
                   d->TakeSettingsFrom(g_realCollisionShape)
               ? d
               : nullptr;
  }();
  return type;
}
