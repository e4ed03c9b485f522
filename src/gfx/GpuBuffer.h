#pragma once
// Vertex and index buffer records and their device side. The graphics manager keeps
// every record in a live list, so default-pool buffers can be dropped and remade
// around a device reset, and destroys released records two flushes later on the
// device-owner thread, once no recorded frame can still read them.
#include <atomic>
#include <cstdint>

#include "core/MemoryManager.h"
#include "gfx/VertexFormat.h"

class MeshReader;
class MeshWriter;

class VertexBuffer;
class IndexBuffer;
class VertexDeclaration;

namespace pgpu {
class VertexBuffer;
class IndexBuffer;
class VertexDeclaration;
class Resource;
class Device;
}  // namespace pgpu

// Raised whenever a device buffer or vertex layout is made, remade or released:
// device objects read from buffer records before that may be gone.
extern std::atomic<uint32_t> g_deviceBufferGeneration;
inline void DeviceBuffersChanged() {
  g_deviceBufferGeneration.fetch_add(1, std::memory_order_relaxed);
}

// The device objects a draw of one sub-mesh binds, read from its records: good while
// the records are the ones read and no device buffer or layout changed since (the
// generation). Render thread.
struct SubMeshDeviceHandles {
  uint32_t generation = 0;
  bool valid = false;  // both buffer records present
  bool extra = false;  // the layout has an extra stream layout
  const VertexBuffer* vertices = nullptr;
  const IndexBuffer* indexRecord = nullptr;
  const VertexDeclaration* layout = nullptr;
  pgpu::VertexDeclaration* declaration = nullptr;
  pgpu::VertexBuffer* stream = nullptr;
  pgpu::IndexBuffer* indices = nullptr;
  uint32_t stride = 0;
  uint32_t primitiveType = 0;
  uint32_t primitiveCount = 0;  // of the whole index buffer
};

// Primitive codes of index buffers and draws.
enum PrimitiveTypeCode : int32_t {
  kPRIM_LineList = 0,
  kPRIM_LineStrip = 1,
  kPRIM_TriangleList = 2,
  kPRIM_TriangleStrip = 3,
  kPRIM_TriangleFan = 4,
};
// Primitives drawn from n indices of a code; 0 for an unknown code or too few indices.
uint32_t PrimitiveCountOf(int32_t code, uint32_t indexCount);
// The device's primitive of a code; 0 for an unknown code.
uint32_t DevicePrimitiveOf(int32_t code);

// What the creating calls take: data (may be null), element count, a flag (32-bit
// indices for index buffers) and the vertex type or primitive code.
struct BufferDescription {
  const void* data = nullptr;
  uint32_t count = 0;
  uint32_t flag = 0;
  int32_t type = 0;
};

enum VertexBufferKind : uint32_t {
  kVBKind_Static = 0,   // managed pool
  kVBKind_Dynamic = 1,  // default pool: dropped before a reset, remade empty after
  kVBKind_DynamicManaged = 2,
  kVBKind_SystemMemory = 3,
};

// The device side of a vertex buffer record. Owner thread only.
class GpuVertexBuffer {
 public:
  // Null (logged with sizes and type) when the device refuses the buffer.
  static GpuVertexBuffer* Create(uint32_t kind, VertexFormatType type, uint32_t count,
                                 const void* source, MemoryCategory category);
  bool Init(uint32_t kind, VertexFormatType type, uint32_t count, const void* source,
            MemoryCategory category);
  // Drops the device buffer and the CPU copy; the record stays.
  void Release();

  pgpu::VertexBuffer* buffer = nullptr;
  void* systemPointer = nullptr;  // kept from the first lock of a system-memory buffer
  void* cpuCopy = nullptr;        // owned
  MemoryCategory category = kMem_Mesh;
  uint32_t size = 0;
  uint32_t stride = 0;
  uint32_t count = 0;
};

class VertexBuffer {
 public:
  static constexpr uint32_t kNoRange = 0x4000000;

  // Locks n vertices after the last locked range, wrapping to vertex 0 when they do
  // not fit; a dynamic buffer starting again at 0 is discarded, so a draw still
  // reading the old contents keeps them. Null (logged) for 0 vertices, more than the
  // buffer holds, or a buffer without a device side.
  void* LockRange(uint32_t n);
  void Unlock();
  // Appends a copy of the whole source at vertex first of the destination. False
  // (logged) when it would run past the destination's end or the strides differ.
  static bool CopyRange(VertexBuffer* source, VertexBuffer* destination, uint32_t first);
  // After a reset: a dynamic record gets a new, empty device buffer.
  void Recreate();
  uint32_t Stride() const { return GetVertexStride(type); }
  // A "DXVB" block into a new static record of the graphics manager; null, with the
  // reader's error set, for a refused block. Device-owner thread.
  static VertexBuffer* ReadBlock(MeshReader& reader);
  // The block of a record, its vertices read back from the device buffer.
  static bool WriteBlock(MeshWriter& writer, const VertexBuffer* buffer);

  uint32_t lockedFirst = kNoRange;
  uint32_t lockedLast = kNoRange;
  GpuVertexBuffer* gpu = nullptr;
  uint32_t count = 0;
  uint32_t kind = kVBKind_Static;
  MemoryCategory category = kMem_Mesh;
  VertexFormatType type = kVERTTYPE_NONE;
};

// The device side of an index buffer record.
class GpuIndexBuffer {
 public:
  // Null (logged with sizes) when the device refuses the buffer.
  static GpuIndexBuffer* Create(const void* source, uint32_t wide, uint32_t count);
  static pgpu::IndexBuffer* CreateD3DIndexBuffer(uint32_t wide, uint32_t dynamic, uint32_t count);
  void Release();

  pgpu::IndexBuffer* buffer = nullptr;
  uint8_t deviceOwned = 1;  // 0: cpu holds the indices instead
  void* cpu = nullptr;
  pgpu::Resource* second = nullptr;
};

class IndexBuffer {
 public:
  // Unbinds the device's indices, frees the device side and empties the record.
  void ReleaseGpuBuffer();
  uint32_t PrimitiveCount() const { return PrimitiveCountOf(primitive, count); }
  // A "DXIB" block into a new record; every index must be below `vertexCount`. Null,
  // with the reader's error set, for a refused block. Device-owner thread.
  static IndexBuffer* ReadBlock(MeshReader& reader, uint32_t vertexCount);
  static bool WriteBlock(MeshWriter& writer, const IndexBuffer* buffer);

  uint32_t kind = 0;  // 1: default pool, dropped before a reset and remade after
  uint32_t wide = 1;  // 32-bit indices
  uint32_t count = 0;
  int32_t primitive = kPRIM_TriangleList;
  GpuIndexBuffer* gpu = nullptr;
};
