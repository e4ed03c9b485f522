// Vertex and index buffer records on the recording device: creation, ring locks,
// copies, deferred destruction, resets, refusals and releases from other threads.
#include "gfx/GpuBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "platform/gpu/RecordingDevice.h"
#include "support/RecordingGpu.h"
#include "support/LogCapture.h"

namespace gpu_buffer_test {

using pgpu::CreateRecordingSystem;
using pgpu::kErr_OutOfVideoMemory;
using pgpu::kPrim_LineList;
using pgpu::kPrim_LineStrip;
using pgpu::kPrim_TriangleFan;
using pgpu::kPrim_TriangleList;
using pgpu::kPrim_TriangleStrip;
using pgpu::RecordingConfig;
using pgpu::RecordingTrace;
using pgpu::SetSystemFactory;
using pgpu::System;

namespace {

using test_support::g_recording;
using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

// Runs a graphics manager on a recording device and checks buffer records by their fields and by
// the device calls in the trace. SetUp installs the factory before it creates the manager, then
// clears the trace, so the manager's own start-up calls are not counted. Tests make buffers
// through the manager, lock or copy them, and hand them back to it. A release only queues the
// device buffer; flushes on the owner thread or the manager's end destroy it. TearDown deletes the
// manager while the recording is still installed.
struct GpuBufferTest : ::testing::Test {
  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;

  void SetUp() override {
    g_recording = &rec;
    SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
    int w = 640, h = 480;
    manager = GraphicsManager::Create(&w, &h, 0, &window);
    ASSERT_NE(manager, nullptr);
    rec.trace.Clear();
  }
  void TearDown() override {
    delete manager;
    SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    g_recording = nullptr;
  }
  std::vector<std::string> Trace(const std::string& prefix) { return rec.trace.Matching(prefix); }
  // Despite its name this makes a buffer of whatever kind is passed. The data pointer is null, so
  // no vertices are supplied. A position vertex takes 12 bytes, which gives the byte sizes
  // expected throughout: 10 vertices are 120 bytes.
  VertexBuffer* Dynamic(uint32_t count, uint32_t kind = kVBKind_Dynamic) {
    return manager->CreateVertexBufferFromData(
        BufferDescription{nullptr, count, 0, kVERTTYPE_Position}, kind, kMem_Mesh);
  }
  // The offset, size and flags of the lock lines since the last clear.
  std::vector<std::string> Locks() { return Trace("VertexBuffer::Lock("); }
  static std::string LockArgs(const std::string& line) {
    // "VertexBuffer::Lock(vbN, offset, size, flags)" without the name.
    const size_t comma = line.find(", ");
    // Drops everything up to the first ", " and the closing bracket; the 3 is those two characters
    // and the bracket. "VertexBuffer::Lock(vb3, 120, 60, 0x1000)" becomes "120, 60, 0x1000".
    return line.substr(comma + 2, line.size() - comma - 3);
  }
};

TEST_F(GpuBufferTest, PrimitiveCountsFollowTheCode) {
  // Lists divide (8 / 2 = 4 lines, 6 / 3 = 2 triangles), a line strip gives n - 1, a triangle
  // strip or fan n - 2. Too few indices must give 0: in unsigned arithmetic 1 - 2 would wrap round
  // to a huge count. Codes that are not known give 0 for both the count and the device type.
  struct Row {
    int32_t code;
    uint32_t indices;
    uint32_t primitives;
    uint32_t device;
  } rows[] = {
      {kPRIM_LineList, 8, 4, kPrim_LineList},
      {kPRIM_LineStrip, 8, 7, kPrim_LineStrip},
      {kPRIM_TriangleList, 6, 2, kPrim_TriangleList},
      {kPRIM_TriangleStrip, 6, 4, kPrim_TriangleStrip},
      {kPRIM_TriangleFan, 6, 4, kPrim_TriangleFan},
      {5, 6, 0, 0},
      {-1, 6, 0, 0},
      {kPRIM_TriangleStrip, 1, 0, kPrim_TriangleStrip},
      {kPRIM_LineStrip, 0, 0, kPrim_LineStrip},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(PrimitiveCountOf(r.code, r.indices), r.primitives);
    EXPECT_EQ(DevicePrimitiveOf(r.code), r.device);
  }
  // A 16-bit triangle list of six indices: two primitives, a 12-byte managed buffer.
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  IndexBuffer* ib =
      manager->CreateIndexBufferFromData(BufferDescription{indices, 6, 0, kPRIM_TriangleList});
  ASSERT_NE(ib, nullptr);
  EXPECT_EQ(ib->PrimitiveCount(), 2u);
  EXPECT_EQ(ib->wide, 0u);
  // Six 16-bit indices are 6 * 2 = 12 bytes.
  EXPECT_EQ(Trace("CreateIndexBuffer(").back(), "CreateIndexBuffer(12, 0x0, 101, 1)");
  manager->ReleaseIndexBuffer(ib);
}

TEST_F(GpuBufferTest, EmptyRecordsAndCreationPools) {
  VertexBuffer* empty = manager->CreateVertexBuffer(kMem_Terrain);
  EXPECT_EQ(empty->gpu, nullptr);
  EXPECT_EQ(empty->count, 0u);
  EXPECT_EQ(empty->kind, 0u);
  EXPECT_EQ(empty->type, kVERTTYPE_NONE);
  EXPECT_EQ(empty->category, kMem_Terrain);
  EXPECT_EQ(empty->lockedFirst, 0x4000000u);
  IndexBuffer* emptyIb = manager->CreateIndexBuffer();
  // An empty index record starts out wide, whereas the 16-bit buffer made from data has wide at 0.
  // Code that fills an empty record by hand must set this field itself, as the reset test does.
  EXPECT_EQ(emptyIb->wide, 1u);
  EXPECT_EQ(emptyIb->primitive, kPRIM_TriangleList);
  EXPECT_EQ(emptyIb->count, 0u);

  // Each kind's pool and usage: 12-byte vertices of kVERTTYPE_Position.
  struct Row {
    // The first number is 10 * 12 = 120 bytes and the last is the pool. A dynamic managed buffer
    // is created exactly like a static one; the two part ways only in the flags of their locks,
    // which the ring table below shows.
    uint32_t kind;
    const char* create;
  } rows[] = {
      {kVBKind_Static, "CreateVertexBuffer(120, 0x0, 0, 1)"},
      {kVBKind_Dynamic, "CreateVertexBuffer(120, 0x208, 0, 0)"},
      {kVBKind_DynamicManaged, "CreateVertexBuffer(120, 0x0, 0, 1)"},
      {kVBKind_SystemMemory, "CreateVertexBuffer(120, 0x0, 0, 2)"},
  };
  for (const Row& r : rows) {
    rec.trace.Clear();
    VertexBuffer* b = Dynamic(10, r.kind);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Trace("CreateVertexBuffer(")[0], r.create);
    // Only the system-memory buffer keeps the pointer of a first lock.
    EXPECT_EQ(b->gpu->systemPointer != nullptr, r.kind == kVBKind_SystemMemory);
    manager->ReleaseVertexBuffer(b);
  }
  manager->ReleaseVertexBuffer(empty);
  manager->ReleaseIndexBuffer(emptyIb);
}

TEST_F(GpuBufferTest, ReleaseIsDeferredForTwoFlushes) {
  // Null is ignored.
  VertexBuffer* none = nullptr;
  IndexBuffer* noIb = nullptr;
  manager->ReleaseVertexBuffer(none);
  manager->ReleaseIndexBuffer(noIb);
  EXPECT_TRUE(Trace("Destroy(").empty());

  const uint32_t live = manager->LiveVertexBuffers();
  VertexBuffer* b = Dynamic(4, kVBKind_Static);
  ASSERT_NE(b, nullptr);
  manager->ReleaseVertexBuffer(b);
  // The release takes the caller's pointer by reference and nulls it, so the caller is not left
  // with a pointer to a queued buffer.
  EXPECT_EQ(b, nullptr);
  // The live count falls at the release, not at the destruction. It is back at the value taken
  // before the buffer was made, although the buffer still waits in the queue.
  EXPECT_EQ(manager->LiveVertexBuffers(), live);
  EXPECT_EQ(manager->DeferredBuffers(), 1u);
  // Released before a flush: one generation survives it ...
  manager->FlushDeferredReleases();
  // FlushDeferredReleases empties both generations in one call, unlike FlushDeferredBuffers in the
  // next test, which moves the queue on by one generation.
  EXPECT_EQ(Trace("Destroy(vb").size(), 1u);
  EXPECT_EQ(manager->DeferredBuffers(), 0u);
}

TEST_F(GpuBufferTest, OneGenerationFlushKeepsTheNewestReleases) {
  // Queued buffers age by one generation a flush. The first is queued, survives a flush as the
  // older generation, and is destroyed by the next one, while the second has then aged only once.
  VertexBuffer* first = Dynamic(4, kVBKind_Static);
  VertexBuffer* second = Dynamic(4, kVBKind_Static);
  manager->ReleaseVertexBuffer(first);
  manager->FlushDeferredBuffers();  // first survives its first flush
  EXPECT_TRUE(Trace("Destroy(vb").empty());
  manager->ReleaseVertexBuffer(second);
  manager->FlushDeferredBuffers();  // first dies, second survives
  EXPECT_EQ(Trace("Destroy(vb").size(), 1u);
  EXPECT_EQ(manager->DeferredBuffers(), 1u);
  // An index release off the owner thread does not flush; on it, everything goes.
  IndexBuffer* ib = manager->CreateIndexBuffer();
  // The join makes sure the release is queued before the count is read. The queue then holds the
  // second vertex buffer and this index buffer, two in all.
  std::thread([&] { manager->ReleaseIndexBuffer(ib); }).join();
  EXPECT_EQ(manager->DeferredBuffers(), 2u);
  IndexBuffer* ib2 = manager->CreateIndexBuffer();
  // On the owner thread an index release flushes the whole queue, so the second vertex buffer goes
  // too, though it has been through just one flush.
  manager->ReleaseIndexBuffer(ib2);
  EXPECT_EQ(Trace("Destroy(vb").size(), 2u);
  EXPECT_EQ(manager->DeferredBuffers(), 0u);
}

TEST_F(GpuBufferTest, LockRangeRingTable) {
  // Each row: kind, buffer size, the last range's end (or none), the lock size, and
  // the lock that results (offset, size, flags) and the record's new range.
  struct Row {
    const char* name;
    // A lock starts one past lastEnd when n vertices still fit, otherwise at 0. After 95, 96 + 10
    // is over 100, so it wraps; after 89, 90 + 10 is exactly 100 and fits, at byte 90 * 12 = 1080.
    uint32_t kind, count, lastEnd, n;
    // Of the flags, 0x2000 discards the old contents and 0x1000 promises not to overwrite what was
    // locked before. A managed dynamic buffer appends with 0x1000 but wraps with 0x0, and a static
    // one locks with 0x0 even when it appends.
    const char* lock;
    uint32_t first, last;
  } rows[] = {
      // Starting again at vertex 0 discards: a draw recorded over the old contents keeps them.
      {"wraps at the end", kVBKind_Dynamic, 100, 95, 10, "0, 120, 0x2000", 0, 9},
      {"fresh dynamic", kVBKind_Dynamic, 100, VertexBuffer::kNoRange, 10, "0, 120, 0x2000", 0, 9},
      {"appends", kVBKind_Dynamic, 100, 9, 10, "120, 120, 0x1000", 10, 19},
      {"fills to the end", kVBKind_Dynamic, 100, 89, 10, "1080, 120, 0x1000", 90, 99},
      {"whole buffer", kVBKind_Dynamic, 10, VertexBuffer::kNoRange, 10, "0, 120, 0x2000", 0, 9},
      {"managed dynamic", kVBKind_DynamicManaged, 100, 95, 10, "0, 120, 0x0", 0, 9},
      {"managed appends", kVBKind_DynamicManaged, 100, 9, 10, "120, 120, 0x1000", 10, 19},
      {"static", kVBKind_Static, 100, 9, 10, "120, 120, 0x0", 10, 19},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    VertexBuffer* b = Dynamic(r.count, r.kind);
    ASSERT_NE(b, nullptr);
    // Sets the ring's position directly instead of making earlier locks. lockedLast alone decides
    // where the next lock starts, so lockedFirst can stay as it was created.
    if (r.lastEnd != VertexBuffer::kNoRange) b->lockedLast = r.lastEnd;
    rec.trace.Clear();
    void* bits = b->LockRange(r.n);
    EXPECT_NE(bits, nullptr);
    b->Unlock();
    ASSERT_EQ(Locks().size(), 1u);
    EXPECT_EQ(LockArgs(Locks()[0]), r.lock);
    EXPECT_EQ(b->lockedFirst, r.first);
    EXPECT_EQ(b->lockedLast, r.last);
    manager->ReleaseVertexBuffer(b);
  }
}

TEST_F(GpuBufferTest, CopyRangeGathersIntoADynamicBuffer) {
  float source[30];
  // Thirty floats are 10 vertices of three, each float with its own value, so a copy that is
  // shifted or cut short would show in the comparison.
  for (int k = 0; k < 30; ++k) source[k] = float(k);
  VertexBuffer* from = manager->CreateVertexBufferFromData(
      BufferDescription{source, 10, 0, kVERTTYPE_Position}, kVBKind_Static, kMem_Mesh);
  VertexBuffer* to = Dynamic(30);
  ASSERT_TRUE(from && to);
  rec.trace.Clear();
  ASSERT_TRUE(VertexBuffer::CopyRange(from, to, 20));
  const std::vector<std::string> locks = Locks();
  // The order matters for the checks below: the source is locked first and the destination second.
  // Vertex 20 starts at byte 20 * 12 = 240.
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(LockArgs(locks[0]), "0, 120, 0x10");      // the whole source, read-only
  EXPECT_EQ(LockArgs(locks[1]), "240, 120, 0x1000");  // vertices 20-29, no overwrite
  // A copy records its range on both buffers, so it also moves the place where the next LockRange
  // on either one begins.
  EXPECT_EQ(from->lockedFirst, 0u);
  EXPECT_EQ(from->lockedLast, 9u);
  EXPECT_EQ(to->lockedFirst, 20u);
  EXPECT_EQ(to->lockedLast, 29u);
  // The bytes arrived.
  auto* bits = static_cast<float*>(to->LockRange(30));
  ASSERT_NE(bits, nullptr);
  // Sixty floats in is vertex 20. The whole-buffer lock above starts at 0 and so discards, yet the
  // bytes can be compared because the recording device keeps them; on a real device the contents
  // after a discard are undefined.
  EXPECT_EQ(memcmp(bits + 60, source, sizeof source), 0);
  to->Unlock();
  // The next lock starts again at 0, discarding.
  to->lockedLast = 29;
  rec.trace.Clear();
  ASSERT_NE(to->LockRange(5), nullptr);
  to->Unlock();
  // With the last range ending at 29, the next start would be 30 in a buffer of 30, so the lock
  // goes back to 0. Five vertices are 60 bytes.
  EXPECT_EQ(LockArgs(Locks()[0]), "0, 60, 0x2000");
  // A copy to vertex 0 of a dynamic buffer discards too.
  rec.trace.Clear();
  ASSERT_TRUE(VertexBuffer::CopyRange(from, to, 0));
  EXPECT_EQ(LockArgs(Locks()[1]), "0, 120, 0x2000");
  manager->ReleaseVertexBuffer(from);
  manager->ReleaseVertexBuffer(to);
}

TEST_F(GpuBufferTest, RefusalsAreLoggedAndLeaveNothing) {
  LogCapture log;
  VertexBuffer* b = Dynamic(10);
  VertexBuffer* small = Dynamic(10);
  VertexBuffer* big = Dynamic(20, kVBKind_Static);
  ASSERT_TRUE(b && small && big);
  // Lock beyond the buffer, an empty lock, a copy past the destination's end.
  EXPECT_EQ(b->LockRange(11), nullptr);
  EXPECT_TRUE(log.Contains("Lock of 11 vertices refused on a buffer of 10 vertices"));
  EXPECT_EQ(b->LockRange(0), nullptr);
  EXPECT_TRUE(log.Contains("Lock of 0 vertices refused"));
  EXPECT_FALSE(VertexBuffer::CopyRange(big, small, 0));
  EXPECT_TRUE(log.Contains("Copy of 20 vertices of type 5 to vertex 0 of a buffer of 10 vertices"));
  // Eleven is the first start that fails: 11 + 10 is 21 in a buffer of 20, where a start of 10
  // would fill it exactly.
  EXPECT_FALSE(VertexBuffer::CopyRange(small, big, 11));
  EXPECT_TRUE(log.Contains("to vertex 11 of a buffer of 20 vertices"));
  // Four refusals and four lines, one for each. The empty trace after it shows that the checks
  // come before any lock reaches the device, the copy's source lock included.
  EXPECT_EQ(log.Count(), 4u);
  EXPECT_TRUE(Trace("VertexBuffer::Lock(").empty());

  // Creations the device refuses: null and one error naming sizes and type.
  log.Clear();
  // Failures are set by the name of the device call and stay in force until cleared, so both
  // creations below are refused.
  rec.config.failures["CreateVertexBuffer"] = kErr_OutOfVideoMemory;
  rec.config.failures["CreateIndexBuffer"] = kErr_OutOfVideoMemory;
  const uint32_t liveVb = manager->LiveVertexBuffers(), liveIb = manager->LiveIndexBuffers();
  // Eight vertices of 12 bytes are the 96 bytes named in the logged error.
  EXPECT_EQ(Dynamic(8), nullptr);
  const uint16_t indices[3] = {0, 1, 2};
  EXPECT_EQ(
      manager->CreateIndexBufferFromData(BufferDescription{indices, 3, 0, kPRIM_TriangleList}),
      nullptr);
  ASSERT_EQ(log.Count(), 2u);
  EXPECT_EQ(log.Lines()[0].channel, kLogCh_Render);
  EXPECT_EQ(log.Lines()[0].text,
            "ERROR Render: Vertex buffer of 8 vertices of type 5 (96 bytes, default pool) refused: "
            "0x8876017C");
  EXPECT_EQ(log.Lines()[1].text,
            "ERROR Render: Index buffer of 3 16-bit indices (managed pool) refused: 0x8876017C");
  // A refused creation must not stay in the live counts, or they would never come back to their
  // starting value.
  EXPECT_EQ(manager->LiveVertexBuffers(), liveVb);
  EXPECT_EQ(manager->LiveIndexBuffers(), liveIb);
  rec.config.failures.clear();
  manager->ReleaseVertexBuffer(b);
  manager->ReleaseVertexBuffer(small);
  manager->ReleaseVertexBuffer(big);
}

TEST_F(GpuBufferTest, ResetRecreatesDynamicBuffersEmpty) {
  VertexBuffer* dynamic = Dynamic(10);
  VertexBuffer* managed = Dynamic(10, kVBKind_Static);
  IndexBuffer* ib = manager->CreateIndexBuffer();
  // The index record is filled by hand because the manager's creation from data gives a managed
  // buffer, which a reset leaves alone. Kind 1 gives one in the default pool. The fields match the
  // arguments passed to the device creation below: wide 0, kind 1 and 6 indices.
  ib->kind = 1;
  ib->wide = 0;
  ib->count = 6;
  ib->gpu = new (kMem_Mesh) GpuIndexBuffer();
  ib->gpu->buffer = GpuIndexBuffer::CreateD3DIndexBuffer(0, 1, 6);
  ASSERT_TRUE(dynamic && managed && ib->gpu->buffer);
  auto* bits = static_cast<float*>(dynamic->LockRange(10));
  // A mark to look for afterwards: the recreated buffer must read 0 here, which shows that the
  // contents were not carried over the reset.
  bits[0] = 7.f;
  dynamic->Unlock();
  const GpuVertexBuffer* managedGpu = managed->gpu;
  rec.trace.Clear();
  ASSERT_TRUE(manager->ResetDevice(manager->DeviceRecord()->settings));
  // Default-pool buffers die before the reset and come back after it, empty.
  const std::vector<std::string> lines = rec.trace.Lines();
  int reset = -1, destroyedVb = -1, destroyedIb = -1, createdVb = -1, createdIb = -1;
  for (int k = 0; k < int(lines.size()); ++k) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    // Later matches overwrite earlier ones, which leaves the index of the last one.
    if (lines[k].rfind("Reset(", 0) == 0) reset = k;
    if (lines[k].rfind("Destroy(vb", 0) == 0) destroyedVb = k;
    if (lines[k].rfind("Destroy(ib", 0) == 0) destroyedIb = k;
    if (lines[k] == "CreateVertexBuffer(120, 0x208, 0, 0)") createdVb = k;
    if (lines[k] == "CreateIndexBuffer(12, 0x0, 101, 0)") createdIb = k;
  }
  ASSERT_GE(reset, 0);
  EXPECT_LT(destroyedVb, reset);
  EXPECT_LT(destroyedIb, reset);
  EXPECT_GT(createdVb, reset);
  EXPECT_GT(createdIb, reset);
  // The managed buffer stays; the test's dynamic buffer and the font sprite's ring go.
  EXPECT_EQ(Trace("Destroy(vb").size(), 2u);
  EXPECT_EQ(managed->gpu, managedGpu);
  ASSERT_NE(dynamic->gpu, nullptr);
  // Ten vertices fill the buffer, so this lock starts at vertex 0 wherever the last one ended, and
  // bits[0] is the float that was marked.
  bits = static_cast<float*>(dynamic->LockRange(10));
  EXPECT_EQ(bits[0], 0.f);
  dynamic->Unlock();
  manager->ReleaseVertexBuffer(dynamic);
  manager->ReleaseVertexBuffer(managed);
  manager->ReleaseIndexBuffer(ib);
}

TEST_F(GpuBufferTest, QuadDeclarationsAndMeshBinding) {
  // The manager's quad: four corners and the strip 0, 1, 3, 2.
  VertexBuffer* quad = manager->QuadVertexBuffer();
  IndexBuffer* quadIb = manager->QuadIndexBuffer();
  ASSERT_TRUE(quad && quadIb);
  EXPECT_EQ(quad->type, kVERTTYPE_Position);
  EXPECT_EQ(quad->count, 4u);
  EXPECT_EQ(quadIb->primitive, kPRIM_TriangleStrip);
  EXPECT_EQ(quadIb->PrimitiveCount(), 2u);
  const auto* corners = static_cast<const float*>(quad->LockRange(4));
  // Four corners of three floats: (0,0,0), (0,1,0), (1,1,0) and (1,0,0). The strip 0, 1, 3, 2
  // covers the square with the triangles 0, 1, 3 and 1, 3, 2.
  const float expected[12] = {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
  EXPECT_EQ(memcmp(corners, expected, sizeof expected), 0);
  quad->Unlock();

  // One declaration a vertex type; buffers of the same types share theirs.
  VertexDeclaration* position = manager->GetVertexDeclaration(kVERTTYPE_Position);
  EXPECT_EQ(manager->GetVertexDeclaration(kVERTTYPE_Position), position);
  // The quad belongs to the manager and is not released here; only the second stream is the test's
  // own and is handed back at the end.
  VertexBuffer* streams[2] = {quad, Dynamic(4)};
  VertexDeclaration* pair = manager->GetVertexDeclarationForBuffers(streams, 2, nullptr);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->Streams().Count(), 2u);
  EXPECT_EQ(manager->GetVertexDeclarationForBuffers(streams, 2, nullptr), pair);
  EXPECT_EQ(manager->GetVertexDeclarationForBuffers(streams, 1, nullptr), position);

  // A context makes its utility geometry, binds mesh buffers, and a frame's end
  // unbinds streams and indices.
  RenderContext* context = manager->CreateRenderContext();
  ASSERT_NE(context->quadVertices, nullptr);
  ASSERT_NE(context->triangleVertices, nullptr);
  ASSERT_NE(context->quadIndices, nullptr);
  EXPECT_EQ(context->quadIndices->PrimitiveCount(), 2u);
  EXPECT_EQ(context->quadDeclaration, position);
  ASSERT_TRUE(manager->BeginFrame(context));
  rec.trace.Clear();
  context->SetMeshBuffers(quad, position, quadIb);
  EXPECT_EQ(context->currentDeclaration, position);
  const std::vector<std::string> lines = rec.trace.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("SetVertexDeclaration(decl", 0), 0u);
  EXPECT_EQ(lines[1].rfind("SetStreamSource(0, vb", 0), 0u);
  // The last eight characters hold the offset and the stride: 0, and 12 bytes for a position
  // vertex.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 8), ", 0, 12)");
  EXPECT_EQ(lines[2].rfind("SetIndices(ib", 0), 0u);
  const uint32_t frame = FrameNumber.load();
  rec.trace.Clear();
  manager->EndFrame();
  EXPECT_EQ(FrameNumber.load(), frame);  // counted by whoever draws the frames
  EXPECT_EQ(context->currentDeclaration, nullptr);
  // A frame's end clears 16 streams although only stream 0 was bound, so no buffer stays bound
  // into the next frame. Stream 0 is among them exactly once.
  EXPECT_EQ(Trace("SetStreamSource(").size(), 16u);
  EXPECT_EQ(Trace("SetStreamSource(0, null, 0, 0)").size(), 1u);
  EXPECT_EQ(Trace("SetIndices(null)").size(), 1u);
  // Destroying the context queues its three buffers.
  const uint32_t liveVb = manager->LiveVertexBuffers();
  std::thread([&] { manager->DestroyRenderContext(context); }).join();
  // Two of the three are vertex buffers, the quad and the triangle; the third is an index buffer
  // and has its own count. The count falls at the release, so no flush is needed first.
  EXPECT_EQ(manager->LiveVertexBuffers(), liveVb - 2);
  manager->ReleaseVertexBuffer(streams[1]);
}

TEST_F(GpuBufferTest, ReleasesFromFourThreadsWhileTheOwnerFlushes) {
  constexpr int kThreads = 4, kEach = 50;
  std::vector<VertexBuffer*> vertices;
  std::vector<IndexBuffer*> indices;
  for (int k = 0; k < kThreads * kEach; ++k) {
    vertices.push_back(Dynamic(4, kVBKind_Static));
    indices.push_back(manager->CreateIndexBuffer());
  }
  const uint32_t liveVb = manager->LiveVertexBuffers(), liveIb = manager->LiveIndexBuffers();
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k) {
        // Each thread has its own slice of 50: thread 2 at k = 5 takes element 105. The release
        // nulls the vector's slot, and since no two threads share an element these writes do not
        // collide.
        manager->ReleaseVertexBuffer(vertices[size_t(t * kEach + k)]);
        manager->ReleaseIndexBuffer(indices[size_t(t * kEach + k)]);
      }
      done.fetch_add(1);
    });
  while (done.load() < kThreads) manager->FlushDeferredReleases();
  for (std::thread& t : threads) t.join();
  // A last flush after the joins picks up what was queued after the loop's final flush had run but
  // before the last thread counted itself done.
  manager->FlushDeferredReleases();
  EXPECT_EQ(manager->LiveVertexBuffers(), liveVb - kThreads * kEach);
  EXPECT_EQ(manager->LiveIndexBuffers(), liveIb - kThreads * kEach);
  EXPECT_EQ(manager->DeferredBuffers(), 0u);
  // Exactly 200 lines: each buffer is destroyed once, neither lost between the threads and the
  // flushes nor destroyed twice.
  EXPECT_EQ(Trace("Destroy(vb").size(), size_t(kThreads * kEach));
}

TEST_F(GpuBufferTest, ShutdownDestroysBothGenerationsVerticesFirst) {
  VertexBuffer* b = Dynamic(4, kVBKind_Static);
  VertexBuffer* c = Dynamic(4, kVBKind_Static);
  const uint16_t indices[3] = {0, 1, 2};
  IndexBuffer* ib =
      manager->CreateIndexBufferFromData(BufferDescription{indices, 3, 0, kPRIM_TriangleList});
  // The releases run off the owner thread because an index release on it would flush the queue at
  // once and leave nothing for the shutdown to destroy.
  std::thread([&] {
    manager->ReleaseVertexBuffer(b);
    manager->ReleaseIndexBuffer(ib);
  }).join();
  manager->FlushDeferredBuffers();  // b and ib in the older generation, c in the newer
  manager->ReleaseVertexBuffer(c);
  rec.trace.Clear();
  delete manager;
  // TearDown deletes the manager again, and deleting null does nothing.
  manager = nullptr;
  const std::vector<std::string> lines = rec.trace.Lines();
  // The starting values stand for none found: -1 lies before the first line and lines.size() after
  // the last.
  int lastVb = -1, firstIb = int(lines.size());
  for (int k = 0; k < int(lines.size()); ++k) {
    if (lines[k].rfind("Destroy(vb", 0) == 0) lastVb = k;
    if (lines[k].rfind("Destroy(ib", 0) == 0 && k < firstIb) firstIb = k;
  }
  EXPECT_GE(lastVb, 0);
  // The last vertex buffer destroyed comes before the first index buffer, so the order holds
  // across both generations: c is queued later than ib and still goes first.
  EXPECT_LT(lastVb, firstIb);
}

}  // namespace
}  // namespace gpu_buffer_test
