// Loading a collision shape bundle from memory: a 100,000-triangle BVH mesh in
// two subparts and a compound of 50 hulls. Ours reads the munged bundle through
// its manager (header, buffers, the checked parser); the peer is Bullet's own
// world importer on Bullet's serialisation of the same shapes with their BVH.
// Both copy the bytes in first and delete what they built.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Log.h"
#include "core/Thread.h"
#include "physics/BulletAllocator.h"
#include "physics/BulletHeaders.h"
#include "physics/ShapeCopy.h"
#include "physics/ShapeSerialization.h"
#include "physics/ShapeSource.h"

#pragma push_macro("DEBUG")
#pragma push_macro("_DEBUG")
#undef DEBUG
#undef _DEBUG
#include <BulletWorldImporter/btBulletWorldImporter.h>
#pragma pop_macro("_DEBUG")
#pragma pop_macro("DEBUG")

namespace {

// 2 x 158 x 158 quads: 99,856 triangles.
constexpr int kCells = 158;

// Both benchmarks share one Scene, built on the first TheScene() call. A btCompoundShape only
// points at its children and does not own them, so mesh, hulls and every single hull must live as
// long as root. Nothing here deletes them.
struct Scene {
  btCollisionShape* mesh;
  btCompoundShape* hulls;
  btCompoundShape* root;
  Scene() {
    InitMainThread();
    InitPhysicsGlobals();
    physics::RegisterShapeBundleTypes();
    // A failed load says why on standard error.
    Log::Get().AddListener(
        [](void*, int, int level, const char* text) {
          if (level == kLogLevel_Error) fprintf(stderr, "%s\n", text);
        },
        nullptr);
    const uint32_t users[2] = {0x30000, 0x50000};
    mesh = physics::MakeGridMesh(2, kCells, 100.f, users);
    hulls = new btCompoundShape(true, 50);
    // The fixed seed gives each run of one build the same hull points. The multiply and add wrap
    // modulo 2^32. The shift keeps 24 bits, which a float holds exactly, so the largest result is
    // 16777215 / 16777216, just below 1.
    uint32_t seed = 12345;
    auto next = [&] {
      seed = seed * 1664525u + 1013904223u;
      return float(seed >> 8) / float(1 << 24);
    };
    for (int h = 0; h < 50; ++h) {
      auto* hull = new btConvexHullShape;
      // Passing false stops Bullet from recomputing the bounds after each point. The one
      // recalcLocalAabb below then has to run before addChildShape, which reads the hull's bounds.
      for (int p = 0; p < 24; ++p) hull->addPoint(btVector3(next(), next(), next()), false);
      hull->recalcLocalAabb();
      btTransform t;
      t.setIdentity();
      // The hulls stand in a grid of 10 by 5, two units apart; the integer division picks the row.
      // Hull 37 goes to x = 14, z = 6.
      t.setOrigin(btVector3(float(h % 10) * 2, 1, float(h / 10) * 2));
      hulls->addChildShape(t, hull);
    }
    root = new btCompoundShape(true, 2);
    btTransform identity;
    identity.setIdentity();
    root->addChildShape(identity, mesh);
    root->addChildShape(identity, hulls);
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_ShapeBundleLoad_Ours(benchmark::State& state) {
  Scene& scene = TheScene();
  BulletCollisionShape record;
  record.m_shape = scene.root;
  Array<uint8_t> bytes(kMem_Temp1);
  if (!physics::MungeRecord(physics::CollisionShapeDescriptor(), &record, &bytes)) {
    state.SkipWithError("the bundle was not written");
    return;
  }
  // Allocated outside the loop, so only the copying is timed. Each pass starts again from the
  // untouched bytes, whatever the last load did to its buffer.
  std::vector<uint8_t> copy(bytes.Count());
  for (auto _ : state) {
    memcpy(copy.data(), bytes.Data(), copy.size());
    void* loaded = physics::LoadMungedRecord(physics::CollisionShapeDescriptor(), copy.data(),
                                             copy.size(), "bench");
    if (!loaded) {
      // SkipWithError does not leave the loop by itself; without the return the null record would
      // go on to DeleteRecord.
      state.SkipWithError("the bundle did not load");
      return;
    }
    benchmark::DoNotOptimize(loaded);
    physics::DeleteRecord(physics::CollisionShapeDescriptor(), loaded);
  }
  state.counters["bytes"] = double(bytes.Count());
}
BENCHMARK(BM_ShapeBundleLoad_Ours)->Unit(benchmark::kMillisecond);

void BM_ShapeBundleLoad_Peer(benchmark::State& state) {
  Scene& scene = TheScene();
  btDefaultSerializer serializer;
  serializer.startSerialization();
  scene.root->serializeSingleShape(&serializer);
  // A serializer made without a fixed size puts its buffer together only here, so the pointer and
  // the size are read afterwards. It also owns that buffer, hence the copy into bytes.
  serializer.finishSerialization();
  const auto* buffer = serializer.getBufferPointer();
  const std::vector<char> bytes(buffer, buffer + serializer.getCurrentBufferSize());
  std::vector<char> copy(bytes.size());
  for (auto _ : state) {
    memcpy(copy.data(), bytes.data(), copy.size());
    // An importer gathers the shapes of every file it loads, so each pass makes a new one. The
    // null world means that there is no dynamics world to add to.
    btBulletWorldImporter importer(nullptr);
    if (!importer.loadFileFromMemory(copy.data(), int(copy.size())) ||
        importer.getNumCollisionShapes() == 0) {
      state.SkipWithError("Bullet's importer did not load");
      return;
    }
    benchmark::DoNotOptimize(importer.getCollisionShapeByIndex(0));
    // The importer's destructor does not free the shapes it made, so without this call every pass
    // would leak them.
    importer.deleteAllData();
  }
  state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_ShapeBundleLoad_Peer)->Unit(benchmark::kMillisecond);

}  // namespace
