// Arbitrary text as a shapetool source. Nothing may crash or leak; a refused
// source names a line; the last shape of an accepted one writes and reads back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/Log.h"
#include "core/Thread.h"
#include "physics/BulletAllocator.h"
#include "physics/ShapeSerialization.h"
#include "physics/ShapeSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    InitMainThread();
    InitPhysicsGlobals();
    physics::RegisterShapeBundleTypes();
    return true;
  }();
  (void)ready;
  if (size > 8192) return 0;
  physics::ShapeSource source;
  source.SetMaxGridCells(8);
  char error[512] = {};
  if (!source.Parse(reinterpret_cast<const char*>(data), size, "fuzz.txt", error, sizeof error)) {
    if (strncmp(error, "fuzz.txt:", 9) != 0) __builtin_trap();
    return 0;
  }
  if (!source.LastShape()) return 0;
  BulletCollisionShape record;
  record.m_shape = source.LastShape();
  physics::FlatBundle flat;
  if (!physics::FlattenRecord(physics::CollisionShapeDescriptor(), &record, false, &flat))
    __builtin_trap();
  void* back = physics::RebuildRecord(physics::CollisionShapeDescriptor(), flat, false, "fuzz");
  if (!back) __builtin_trap();
  physics::DeleteRecord(physics::CollisionShapeDescriptor(), back);
  return 0;
}
