// Arbitrary bytes as a munged collision shape or rigid-body bundle (the header
// names the type; bit 0 of its fourth read word reads the streams swapped).
// Nothing may crash or leak; a bundle that reads must write, read and write
// again to the same bytes, and a ray through its shape must answer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/Log.h"
#include "core/Thread.h"
#include "physics/BulletAllocator.h"
#include "physics/BulletHeaders.h"
#include "physics/ShapeSerialization.h"
#include "resources/RsAssetFile.h"
#include "resources/Rs_Descriptor.h"

namespace {

// Two bundles match when all three sections match in length and bytes. The count test comes first,
// so memcmp never runs past the shorter array, and an empty pair is equal without calling it.
bool Same(const physics::FlatBundle& a, const physics::FlatBundle& b) {
  auto eq = [](const Array<uint8_t>& x, const Array<uint8_t>& y) {
    return x.Count() == y.Count() && (x.Count() == 0 || !memcmp(x.Data(), y.Data(), x.Count()));
  };
  return eq(a.root, b.root) && eq(a.data, b.data) && eq(a.fields, b.fields);
}

// The record arrives untyped, so the descriptor alone decides the cast; it must be the one the
// record was rebuilt with.
btCollisionShape* ShapeOf(const Rs_Descriptor* type, void* record) {
  return type == physics::RigidBodyDescriptor()
             ? static_cast<PhysicsRigidBody*>(record)->m_pBtShape
             : static_cast<BulletCollisionShape*>(record)->m_shape;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    InitMainThread();
    InitPhysicsGlobals();
    physics::RegisterShapeBundleTypes();
    return true;
  }();
  (void)ready;
  if (size < RsMungedHeader::kSize) return 0;
  uint8_t head[RsMungedHeader::kSize];
  memcpy(head, data, sizeof head);
  const Rs_Descriptor* type = nullptr;
  for (const Rs_Descriptor* d :
       {physics::CollisionShapeDescriptor(), physics::RigidBodyDescriptor()})
    if (RsAssetFile::CheckHeader(head, d, 0)) type = d;
  if (!type) return 0;
  const RsMungedHeader h = RsMungedHeader::Parse(head);
  const bool swap = h.readInfo[3] & 1;
  const uint8_t* body = data + RsMungedHeader::kSize;
  const size_t rest = size - RsMungedHeader::kSize;
  // The length sits above the low 8 bits of the first read word: 0x4000 gives 64 leading bytes.
  const size_t leading = h.readInfo[0] >> 8;
  const uint32_t rootSize = type == physics::RigidBodyDescriptor()
                                ? physics::kRigidBodyRootSize
                                : physics::kCollisionShapeRootSize;
  // Both bounds matter: the root copy below takes rootSize bytes from body, and rest - leading
  // must not wrap below zero. Leading bytes past rootSize are skipped.
  if (leading < rootSize || leading > rest) return 0;
  // The image length is cut to what is left, and the fields get the remainder. With rest 100 and
  // leading 40, a stated 80 becomes 60 and leaves no fields; a stated 20 leaves 40.
  const size_t image = h.readInfo[1] < rest - leading ? h.readInfo[1] : rest - leading;
  physics::FlatBundle flat;
  flat.root.Append(body, rootSize);
  flat.data.Append(body + leading, uint32_t(image));
  flat.fields.Append(body + leading + image, uint32_t(rest - leading - image));
  void* record = physics::RebuildRecord(type, flat, swap, "fuzz");
  if (!record) return 0;
  // A record may come back without a shape, and then no ray is cast. The stack object only borrows
  // the shape, which stays with the record. Hit or miss is not checked, only that the test
  // returns.
  if (btCollisionShape* shape = ShapeOf(type, record)) {
    btCollisionObject object;
    object.setCollisionShape(shape);
    btCollisionWorld::ClosestRayResultCallback hit(btVector3(0.3f, 50, 0.2f),
                                                   btVector3(-0.1f, -50, 0.4f));
    btCollisionWorld::rayTestSingle(btTransform::getIdentity(), btTransform::getIdentity(), &object,
                                    shape, object.getWorldTransform(), hit);
  }
  physics::FlatBundle first, second;
  // The comparison starts from this first written form, not from the input, whose bytes may differ
  // from what the writer produces. The same swap goes to every call so both forms share one byte
  // order.
  if (!physics::FlattenRecord(type, record, swap, &first)) __builtin_trap();
  void* again = physics::RebuildRecord(type, first, swap, "fuzz again");
  if (!again) __builtin_trap();
  if (!physics::FlattenRecord(type, again, swap, &second) || !Same(first, second)) __builtin_trap();
  physics::DeleteRecord(type, again);
  physics::DeleteRecord(type, record);
  return 0;
}
