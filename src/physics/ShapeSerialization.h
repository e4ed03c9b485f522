#pragma once
// Collision shapes and rigid bodies as bundles ("BtCol", "RgBdy"). The stored
// form is a pair of streams: the data stream (the bundle image: one placeholder
// per object where the 32-bit engine kept it, and the blocks of points,
// vertices, indices and BVH nodes) and the field stream (the bundle's fix-up
// block: type ids, the class levels of each object, block lengths). Little-
// endian 32-bit words, byte-reversed when the writer was told to swap.
//
// Reading never treats bytes as objects: a bounds-checked parser builds every
// shape with Bullet's constructors; only point, vertex and index blocks are used
// where they lie in the loaded image, which lives as long as the record. Loading
// runs on whichever thread builds the resource; a record and what it holds
// belong to one thread at a time.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "reflect/TypeSpelling.h"
#include "resources/RsBundleManager.h"
#include "resources/RsRef.h"

class btCollisionShape;
class Rs_Descriptor;

namespace physics {

// Heightfields read with a zero block of their own until heights come; a cap
// keeps a hostile size from asking for gigabytes. Sources are held to it too.
constexpr uint64_t kMaxHeightSamples = uint64_t(1) << 22;

// Serialisation type ids of the shape classes (levels and registered objects).
enum : uint32_t {
  kShapeId_CollisionShape = 0xB7000000,
  kShapeId_ConvexShape = 0xB7000001,
  kShapeId_ConvexInternal = 0xB7000002,
  kShapeId_Concave = 0xB7000003,
  kShapeId_Capsule = 0xB7000010,
  kShapeId_Cylinder = 0xB7000013,
  kShapeId_Polyhedral = 0xB7000015,
  kShapeId_Sphere = 0xB7000016,
  kShapeId_Box = 0xB7000017,
  kShapeId_Heightfield = 0xB7000040,
  kShapeId_TriangleMesh = 0xB7000043,
  kShapeId_BvhTriangleMesh = 0xB7000044,
  kShapeId_StitchedHeightfield = 0xB7000047,
  kShapeId_SampledHeightfield = 0xB7000048,
  kShapeId_AabbCaching = 0xB7000070,
  kShapeId_ConvexHull = 0xB7000075,
  kShapeId_PointCloud = 0xB7000076,
  kShapeId_Compound = 0xB70000FF,
};

// One class that can be stored as an object: its id, its stored size (the
// placeholder in the data stream) and its name.
struct ShapeTypeEntry {
  uint32_t id;
  uint32_t size;
  const char* name;
};
// The registered classes, in registration order (eleven).
const ShapeTypeEntry* ShapeTypes(uint32_t* count);
// The entry of an id, or null.
const ShapeTypeEntry* FindShapeType(uint32_t id);
// The id a live shape is stored under, or 0 for a class that cannot be stored.
uint32_t ShapeTypeIdOf(const btCollisionShape* shape);

// The two output streams of a write; the pointer table must be begun on this
// thread (the bundle writer does so).
struct SerializationWriter {
  Array<uint8_t>* data;
  Array<uint8_t>* fields;
  bool swap = false;
  uint32_t alignment = 16;  // the largest asked of the data stream
  bool failed = false;      // logged once where found
};

// Appends a shape behind a pointer member: its index goes to the four scratch
// bytes, a new shape's type id, levels and blocks to the streams. False (logged)
// for a shape that cannot be stored.
bool WriteShapePointer(const btCollisionShape* shape, uint8_t* scratch, SerializationWriter& w);

class ShapeBundleObjects;

}  // namespace physics

// The root record of a collision shape bundle.
struct BulletCollisionShape {
  RsBundleHeader* m_header = nullptr;  // the loaded block, or null outside a bundle
  btCollisionShape* m_shape = nullptr;
  physics::ShapeBundleObjects* m_objects = nullptr;  // what reading built
};

struct RigidBodyParams {
  float fMass = 0.f;
  float fFriction = 0.f;
  float fRestitution = 0.f;
  vec3 vInertiaTensor{};
  vec3 vCenterOfMass{};
};
static_assert(sizeof(RigidBodyParams) == 36, "the params are stored as they lie");

// One kind of rigid body: mass properties, surface response and shape.
struct PhysicsRigidBody {
  RsBundleHeader* m_header = nullptr;
  RigidBodyParams m_params;
  btCollisionShape* m_pBtShape = nullptr;  // null: the component's default box
  physics::ShapeBundleObjects* m_objects = nullptr;
};

namespace physics {

// Stored sizes of the two roots' images.
inline constexpr uint32_t kCollisionShapeRootSize = 8;
inline constexpr uint32_t kRigidBodyRootSize = 44;

// Registers "BulletCollisionShape" ("BtCol") and "PhysicsRigidBody" ("RgBdy")
// once; answers the collision shape type, `rigidBody` the other.
Rs_Descriptor* RegisterShapeBundleTypes(Rs_Descriptor** rigidBody = nullptr);
Rs_Descriptor* CollisionShapeDescriptor();
Rs_Descriptor* RigidBodyDescriptor();

// A bundle as the writer leaves it: the root image and the two streams.
struct FlatBundle {
  Array<uint8_t> root{kMem_RsrcSystem};
  Array<uint8_t> data{kMem_RsrcSystem};
  Array<uint8_t> fields{kMem_RsrcSystem};
};
// Writes a record (BulletCollisionShape or PhysicsRigidBody, as the descriptor
// says); false (logged) when a shape cannot be stored.
bool FlattenRecord(const Rs_Descriptor* descriptor, const void* record, bool swap, FlatBundle* out);
// Rebuilds a record from its parts, read as written with or without swapping;
// null (one line on "Rsrc" naming `name`) for a corrupt bundle. The record owns
// a copy of the image; free it with DeleteRecord.
void* RebuildRecord(const Rs_Descriptor* descriptor, const FlatBundle& bundle, bool swap,
                    const char* name);
void DeleteRecord(const Rs_Descriptor* descriptor, void* record);

// A whole munged file of either type: the record, or null (logged) for a file
// that is not a bundle of the type or does not read.
void* LoadMungedRecord(const Rs_Descriptor* descriptor, const uint8_t* bytes, size_t size,
                       const char* name);
// The munged file of a record; false (logged) when it cannot be written.
bool MungeRecord(const Rs_Descriptor* descriptor, void* record, Array<uint8_t>* out);

}  // namespace physics

DECLARE_TYPE_SPELLING(PhysicsRigidBody, "struct PhysicsRigidBody");
DECLARE_TYPE_SPELLING(BulletCollisionShape, "struct BulletCollisionShape");
RS_DESCRIPTOR_OF(PhysicsRigidBody, physics::RigidBodyDescriptor());
RS_DESCRIPTOR_OF(BulletCollisionShape, physics::CollisionShapeDescriptor());
