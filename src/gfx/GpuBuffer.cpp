/*
 * Makes, fills, locks and frees device vertex and index buffers behind longer-lived records. A
 * record points to a device-side object that creation fills through a lock and Release empties, so
 * the record can outlast its device buffer across a reset. LockRange hands out successive ranges
 * of a vertex buffer and CopyRange copies one buffer into another; both note the range they
 * locked. The device is found through the global graphics manager, so creation is refused while
 * there is none.
 */
#include "gfx/GpuBuffer.h"

#include <cstring>

#include "core/Log.h"
#include "gfx/GraphicsManager.h"
#include "platform/gpu/Gpu.h"

namespace {

pgpu::Device* CurrentDevice() {
  return g_graphicsManager ? g_graphicsManager->GetDevice() : nullptr;
}

const char* PoolName(pgpu::Pool pool) {
  switch (pool) {
    case pgpu::kPool_Default:
      return "default";
    case pgpu::kPool_Managed:
      return "managed";
    case pgpu::kPool_SystemMem:
      return "system memory";
    default:
      return "scratch";
  }
}

}  // namespace

// Leftover indices are dropped: 7 indices make 7 / 3 = 2 triangles of a list, but 7 - 2 = 5 of a
// strip. The strip and fan cases test n first because 1 - 2 would wrap to a huge unsigned count.
uint32_t PrimitiveCountOf(int32_t code, uint32_t n) {
  switch (code) {
    case kPRIM_LineList:
      return n / 2;
    case kPRIM_LineStrip:
      return n ? n - 1 : 0;
    case kPRIM_TriangleList:
      return n / 3;
    case kPRIM_TriangleStrip:
    case kPRIM_TriangleFan:
      return n >= 2 ? n - 2 : 0;
    default:
      return 0;
  }
}

uint32_t DevicePrimitiveOf(int32_t code) {
  switch (code) {
    case kPRIM_LineList:
      return pgpu::kPrim_LineList;
    case kPRIM_LineStrip:
      return pgpu::kPrim_LineStrip;
    case kPRIM_TriangleList:
      return pgpu::kPrim_TriangleList;
    case kPRIM_TriangleStrip:
      return pgpu::kPrim_TriangleStrip;
    case kPRIM_TriangleFan:
      return pgpu::kPrim_TriangleFan;
    default:
      return 0;
  }
}

// Starts at 1 because SubMeshDeviceHandles::generation starts at 0, so handles that were never
// filled do not pass for current ones.
std::atomic<uint32_t> g_deviceBufferGeneration{1};

GpuVertexBuffer* GpuVertexBuffer::Create(uint32_t kind, VertexFormatType type, uint32_t count,
                                         const void* source, MemoryCategory category) {
  auto* gpu = new (category) GpuVertexBuffer();
  if (!gpu->Init(kind, type, count, source, category)) {
    delete gpu;
    return nullptr;
  }
  return gpu;
}

bool GpuVertexBuffer::Init(uint32_t kind, VertexFormatType type, uint32_t vertexCount,
                           const void* source, MemoryCategory memoryCategory) {
  DeviceBuffersChanged();
  category = memoryCategory;
  stride = GetVertexStride(type);
  count = vertexCount;
  // This 32-bit product can wrap: 0x10000000 vertices of 16 bytes give 0. The test below repeats
  // it in 64 bits, so such a request becomes kErr_InvalidCall without reaching the device.
  size = vertexCount * stride;
  uint32_t usage = 0;
  pgpu::Pool pool = pgpu::kPool_Managed;
  // Static and dynamic-managed buffers both keep the managed pool without usage flags; they differ
  // later, in the lock flags LockRange and CopyRange choose.
  if (kind == kVBKind_Dynamic) {
    usage = pgpu::kUsage_Dynamic | pgpu::kUsage_WriteOnly;
    pool = pgpu::kPool_Default;
  } else if (kind == kVBKind_SystemMemory) {
    pool = pgpu::kPool_SystemMem;
  }
  pgpu::Device* device = CurrentDevice();
  const pgpu::Result r = device && size && uint64_t(vertexCount) * stride <= 0xFFFFFFFFu
                             ? device->CreateVertexBuffer(size, usage, 0, pool, &buffer)
                             : pgpu::kErr_InvalidCall;
  if (pgpu::Failed(r) || !buffer) {
    buffer = nullptr;
    LOG_ERROR(kLogCh_Render,
              "Vertex buffer of %u vertices of type %d (%u bytes, %s pool) refused: 0x%08X",
              vertexCount, int(type), size, PoolName(pool), uint32_t(r));
    return false;
  }
  if (source) {
    void* bits = nullptr;
    if (!pgpu::Failed(buffer->Lock(0, size, &bits, 0)) && bits) {
      memcpy(bits, source, size);
      buffer->Unlock();
    }
  }
  if (kind == kVBKind_SystemMemory) {
    void* bits = nullptr;
    if (!pgpu::Failed(buffer->Lock(0, stride, &bits, 0))) {
      systemPointer = bits;
      buffer->Unlock();
    }
  }
  return true;
}

// Nulling the pointers matters because the object may live on: VertexBuffer::Recreate calls Init
// on it again, and the locking methods take a null buffer to mean there is no device side.
void GpuVertexBuffer::Release() {
  DeviceBuffersChanged();
  if (buffer) buffer->Release();
  buffer = nullptr;
  systemPointer = nullptr;
  MemoryManager::Instance().Free(cpuCopy);
  cpuCopy = nullptr;
}

void* VertexBuffer::LockRange(uint32_t n) {
  if (!gpu || !gpu->buffer || n == 0 || n > count) {
    // A zero size would lock the whole buffer on the device.
    LOG_ERROR(kLogCh_Render, "Lock of %u vertices refused on a buffer of %u vertices (type %d)%s",
              n, count, int(type), gpu && gpu->buffer ? "" : " without a device buffer");
    return nullptr;
  }
  // With count 100 and locks of 40, the ranges start at 0, at 40 and again at 0, since 80 + 40
  // exceeds 100. The first lock lands on 0 because kNoRange + 1 lies past the end of any smaller
  // buffer. The sum is taken in 64 bits so that it cannot wrap.
  uint32_t start = lockedLast + 1;
  if (uint64_t(start) + n > count) start = 0;
  lockedFirst = start;
  lockedLast = start + n - 1;
  uint32_t flags = 0;
  if (kind == kVBKind_Dynamic || kind == kVBKind_DynamicManaged) {
    // No-overwrite promises the device that vertices a pending draw may read stay untouched; that
    // holds here because ranges only move forward until the next start at 0.
    if (start != 0) flags = pgpu::kLock_NoOverwrite;
    else if (kind == kVBKind_Dynamic)
      // Writing over vertex 0 without discarding could change what a recorded draw
      // still reads; the managed pool keeps its own copy and takes no discard.
      flags = pgpu::kLock_Discard;
  }
  const uint32_t stride = Stride();
  void* bits = nullptr;
  if (pgpu::Failed(gpu->buffer->Lock(start * stride, n * stride, &bits, flags))) return nullptr;
  return bits;
}

void VertexBuffer::Unlock() {
  if (gpu && gpu->buffer) gpu->buffer->Unlock();
}

bool VertexBuffer::CopyRange(VertexBuffer* source, VertexBuffer* destination, uint32_t first) {
  if (!source || !destination || !source->gpu || !source->gpu->buffer || !destination->gpu ||
      !destination->gpu->buffer)
    return false;
  const uint32_t n = source->count;
  const uint32_t stride = source->Stride();
  // The end is tested against the capacity of the device buffer, not the destination record's
  // count: with room for 100, 50 vertices placed at 60 would end at 110 and are refused.
  if (n == 0 || uint64_t(first) + n > destination->gpu->count || stride != destination->Stride()) {
    LOG_ERROR(kLogCh_Render,
              "Copy of %u vertices of type %d to vertex %u of a buffer of %u vertices of type %d "
              "refused",
              n, int(source->type), first, destination->gpu->count, int(destination->type));
    return false;
  }
  source->lockedFirst = 0;
  source->lockedLast = n - 1;
  uint32_t readFlags = pgpu::kLock_ReadOnly;
  const bool sourceDynamic =
      source->kind == kVBKind_Dynamic || source->kind == kVBKind_DynamicManaged;
  if (sourceDynamic && source->count < source->gpu->count) readFlags |= pgpu::kLock_NoOverwrite;
  void* from = nullptr;
  if (pgpu::Failed(source->gpu->buffer->Lock(0, n * stride, &from, readFlags)) || !from)
    return false;
  destination->lockedFirst = first;
  destination->lockedLast = first + n - 1;
  uint32_t writeFlags = 0;
  const uint32_t dkind = destination->kind;
  // A copy to vertex 0 of a kVBKind_Dynamic destination discards everything it held, so when
  // several sources are appended the one for vertex 0 has to go first.
  if (dkind == kVBKind_Dynamic || dkind == kVBKind_DynamicManaged) {
    if (first != 0) writeFlags = pgpu::kLock_NoOverwrite;
    else if (dkind == kVBKind_Dynamic) writeFlags = pgpu::kLock_Discard;
  }
  void* to = nullptr;
  if (pgpu::Failed(destination->gpu->buffer->Lock(first * stride, n * stride, &to, writeFlags)) ||
      !to) {
    // The source is already locked at this point and would stay locked without this.
    source->gpu->buffer->Unlock();
    return false;
  }
  memcpy(to, from, size_t(n) * stride);
  destination->gpu->buffer->Unlock();
  source->gpu->buffer->Unlock();
  return true;
}

// ReleaseDeviceObjects deletes the device side of dynamic records, so after a reset the Create
// branch runs; the other branch reuses an object that is still there. If Init is refused, that
// object stays with a null buffer, which LockRange reports.
void VertexBuffer::Recreate() {
  if (kind != kVBKind_Dynamic) return;
  if (gpu) {
    gpu->Release();
    if (!gpu->Init(kind, type, count, nullptr, category)) return;
  } else {
    gpu = GpuVertexBuffer::Create(kind, type, count, nullptr, category);
  }
}

pgpu::IndexBuffer* GpuIndexBuffer::CreateD3DIndexBuffer(uint32_t wide, uint32_t dynamic,
                                                        uint32_t count) {
  DeviceBuffersChanged();
  // Counted in 64 bits: 0x40000000 wide indices need 0x100000000 bytes, which fails the limit
  // below instead of wrapping to 0.
  const uint64_t length = uint64_t(count) * (wide ? 4 : 2);
  const pgpu::Pool pool = dynamic ? pgpu::kPool_Default : pgpu::kPool_Managed;
  pgpu::Device* device = CurrentDevice();
  pgpu::IndexBuffer* buffer = nullptr;
  const pgpu::Result r =
      device && length && length <= 0xFFFFFFFFu
          ? device->CreateIndexBuffer(uint32_t(length), 0,
                                      wide ? pgpu::kFmt_Index32 : pgpu::kFmt_Index16, pool, &buffer)
          : pgpu::kErr_InvalidCall;
  if (pgpu::Failed(r) || !buffer) {
    LOG_ERROR(kLogCh_Render, "Index buffer of %u %d-bit indices (%s pool) refused: 0x%08X", count,
              wide ? 32 : 16, PoolName(pool), uint32_t(r));
    return nullptr;
  }
  return buffer;
}

GpuIndexBuffer* GpuIndexBuffer::Create(const void* source, uint32_t wide, uint32_t count) {
  // The device buffer comes first, so a refusal leaves no half-made object. Success also shows
  // that the byte count fits in 32 bits, which the product below relies on.
  pgpu::IndexBuffer* buffer = CreateD3DIndexBuffer(wide, 0, count);
  if (!buffer) return nullptr;
  if (source) {
    const uint32_t bytes = count * (wide ? 4 : 2);
    void* bits = nullptr;
    if (!pgpu::Failed(buffer->Lock(0, bytes, &bits, 0)) && bits) {
      memcpy(bits, source, bytes);
      buffer->Unlock();
    }
  }
  auto* gpu = new (kMem_Mesh) GpuIndexBuffer();
  gpu->buffer = buffer;
  return gpu;
}

void GpuIndexBuffer::Release() {
  DeviceBuffersChanged();
  if (deviceOwned) {
    if (buffer) buffer->Release();
  } else {
    MemoryManager::Instance().Free(cpu);
  }
  buffer = nullptr;
  cpu = nullptr;
  if (second) second->Release();
  second = nullptr;
}

void IndexBuffer::ReleaseGpuBuffer() {
  DeviceBuffersChanged();
  // Unbound first, so the device does not still refer to the buffer being released.
  if (pgpu::Device* device = CurrentDevice()) device->SetIndices(nullptr);
  if (gpu) {
    gpu->Release();
    delete gpu;
    gpu = nullptr;
  }
  count = 0;
}
