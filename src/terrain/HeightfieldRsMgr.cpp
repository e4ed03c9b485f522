/*
 * Turns raw height samples into Heightfield objects that keep the read buffer itself as their
 * sample array where they can. ChooseBucket counts a read and decides whether it is held;
 * OnRequestRead or OnRequestCancelled takes it off that count. AllocReadBuffers gives it a pool or
 * heap block, and LoadObject builds the heightfield on that block. m_outstanding settles
 * ownership: a block entered there belongs to the read, and once LoadObject removes the entry the
 * block belongs to the heightfield, to be given back by DeleteObject.
 */
#include "terrain/HeightfieldRsMgr.h"

#include <bit>
#include <cstring>

#include "core/Log.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/RsFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "world/level/LevelData.h"

namespace {

using LockGuard = platform::thread::LockGuard<platform::thread::Mutex>;

// Holds settings only, which InstallHeightfieldResourceType hands to the descriptor of the level
// types. Get builds the manager on first call, so naming it here works whatever the order of
// static initialisation.
Rs_Descriptor g_realHeightfield("Heightfield", "Htfld", "Heightfield Data",
                                uint32_t(sizeof(Heightfield)), kRsCat_World,
                                kRsFlag_KeepExtension | kRsFlag_ManagerBuffers | kRsFlag_Buckets |
                                    kRsFlag_UnloadUnreferenced,
                                0, 1, &HeightfieldRsMgr::Get());

Rs_IoMgr* IoMgr() {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  return instances ? instances->GetIoMgr() : nullptr;
}

}  // namespace

HeightfieldRsMgr& HeightfieldRsMgr::Get() {
  static HeightfieldRsMgr manager;
  return manager;
}

HeightfieldRsMgr::~HeightfieldRsMgr() { ResetPool(); }

// Counts up to the largest side whose square fits, then accepts only an exact square: 16641 gives
// 129, while 16640 stops at 128 (16384) and gives 0. The upper bound keeps the side within the 16
// bits LoadObject stores it in.
uint32_t HeightfieldRsMgr::SideOf(uint64_t sampleCount) {
  if (sampleCount == 0 || sampleCount > 65535ull * 65535ull) return 0;
  uint64_t side = 1;
  while ((side + 1) * (side + 1) <= sampleCount) ++side;
  return side * side == sampleCount ? uint32_t(side) : 0;
}

bool HeightfieldRsMgr::BlocksOutLocked() const { return m_inUse > 0; }

void HeightfieldRsMgr::InitPool(uint32_t side, uint32_t count) {
  LockGuard lock(m_lock);
  if (BlocksOutLocked()) {
    LOG_ERROR(kLogCh_Rsrc, "Heightfield pool kept: %d of its blocks are still in use", m_inUse);
    return;
  }
  if (m_bucket == RsManager::kNoBucket)
    if (Rs_IoMgr* io = IoMgr()) m_bucket = io->AddBucket();
  // Multiplied in 64 bits, as side 65536 would come to 0 in 32. Side 32767 passes with 2147352578
  // bytes; 32768 is refused, one byte over the limit.
  const uint64_t bytes = uint64_t(side) * side * 2;
  if (side == 0 || count == 0 || bytes > 0x7FFFFFFFu) {
    LOG_ERROR(kLogCh_Rsrc, "Heightfield pool of %u blocks of side %u refused", count, side);
    return;
  }
  m_pool.Init(16, size_t(bytes), int(count), false, false, kMem_Terrain);
  m_capacity = count;
  m_blockBytes = uint32_t(bytes);
  m_inUse = 0;
}

void HeightfieldRsMgr::ResetPool() {
  LockGuard lock(m_lock);
  // Blocks still out would come back to a pool that is gone.
  if (BlocksOutLocked()) {
    LOG_ERROR(kLogCh_Rsrc, "Heightfield pool kept: %d of its blocks are still in use", m_inUse);
    return;
  }
  m_pool.Reset();
  m_capacity = 0;
  m_blockBytes = 0;
  m_inUse = 0;
  m_waiting = 0;
}

int32_t HeightfieldRsMgr::PooledInUse() const {
  LockGuard lock(m_lock);
  return m_inUse;
}

int32_t HeightfieldRsMgr::WaitingReads() const {
  LockGuard lock(m_lock);
  return m_waiting;
}

void* HeightfieldRsMgr::CreateObject(const Rs_Descriptor*) {
  return new (kMem_Terrain) Heightfield();
}

// Tells by its address where a block came from. The heap branch takes the copies LoadObject makes
// and the read buffers that did not come from the pool.
void HeightfieldRsMgr::GiveBack(void* block) {
  bool pooled;
  {
    LockGuard lock(m_lock);
    pooled = m_capacity && m_pool.InArea(block);
    if (pooled && m_inUse > 0) --m_inUse;
  }
  if (pooled) m_pool.Free(block);
  else MemoryManager::Instance().Free(block);
}

void HeightfieldRsMgr::DeleteObject(const Rs_Descriptor*, void* object) {
  auto* heightfield = static_cast<Heightfield*>(object);
  if (!heightfield) return;
  if (heightfield->samples) GiveBack(heightfield->samples);
  delete heightfield;
  FlushIfRoom();
}

void* HeightfieldRsMgr::LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*,
                                   MemFile* data, RsFile* source) {
  const char* name = ResourceNameIn(source, Rs_ConstructingIndex());
  if (!name || !*name) name = "Heightfield";
  const int64_t position = data ? data->Tell() : 0;
  const int64_t bytes = data ? data->GetSize() - position : 0;
  // A null stream or an empty remainder ends in side 0 and leaves before data is used below. 33282
  // bytes are 16641 samples, side 129; an odd count is refused before the division could hide the
  // extra byte.
  const uint32_t side = bytes > 0 && bytes % 2 == 0 ? SideOf(uint64_t(bytes) / 2) : 0;
  if (side == 0) {
    LOG_ERROR(kLogCh_Rsrc, "Heightfield \"%s\": %lld bytes are not 2 x side x side samples", name,
              static_cast<long long>(bytes));
    return nullptr;
  }
  auto* heightfield = new (kMem_Terrain) Heightfield();
  heightfield->side = uint16_t(side);
  uint8_t* at = data->Data() + position;
  bool adopted = false;
  // Only a buffer used from its very start can be adopted, because samples is later freed and must
  // be the address that was allocated. Remove succeeds just for a block AllocReadBuffers entered.
  if (position == 0) {
    LockGuard lock(m_lock);
    adopted = m_outstanding.Remove(data->Data());
    heightfield->pooled = adopted && m_capacity && m_pool.InArea(data->Data());
  }
  if (adopted) {
    heightfield->samples = reinterpret_cast<uint16_t*>(at);
  } else {
    // Built from memory the resource system owns (a pack, the cache): a copy.
    heightfield->samples =
        static_cast<uint16_t*>(MemoryManager::Instance().Alloc(size_t(bytes), 16, kMem_Terrain));
    memcpy(heightfield->samples, at, size_t(bytes));
  }
  // The file is little-endian.
  if constexpr (std::endian::native == std::endian::big)
    for (uint32_t i = 0; i < side * side; ++i)
      heightfield->samples[i] =
          uint16_t((heightfield->samples[i] >> 8) | (heightfield->samples[i] << 8));
  return heightfield;
}

void HeightfieldRsMgr::SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*,
                                  void* object, uint32_t* outReadInfo, File*, File* main) {
  if (outReadInfo) outReadInfo[0] = 0;
  const auto* heightfield = static_cast<const Heightfield*>(object);
  if (!heightfield || !heightfield->samples || !main) return;
  const int32_t bytes = int32_t(heightfield->side) * heightfield->side * 2;
  if (main->Write(heightfield->samples, bytes) != bytes)
    LOG_ERROR(kLogCh_Rsrc, "Heightfield: writing the samples failed");
}

void HeightfieldRsMgr::AllocReadBuffers(const RsHandle*, const uint32_t*, int32_t objectSize,
                                        RsReadBuffers* out) {
  if (out->count >= RsReadBuffers::kMax) return;
  const uint32_t size = objectSize > 0 ? uint32_t(objectSize) : 0;
  void* block = nullptr;
  {
    LockGuard lock(m_lock);
    // Only a read that fits takes a block; it counts from now, so a read that is
    // done but not yet built still holds its place.
    if (m_capacity && size <= m_blockBytes) block = m_pool.Alloc();
    if (block) ++m_inUse;
  }
  // The heap serves a read when there is no pool, when it is larger than a block, or when the pool
  // gives none. An empty read still asks for 2 bytes, so it too has an address to enter.
  if (!block) block = MemoryManager::Instance().Alloc(size ? size : 2, 16, kMem_Terrain);
  if (!block) return;
  {
    LockGuard lock(m_lock);
    m_outstanding.Insert(block, 1);
  }
  out->buffers[out->count++] = {block, size};
}

void HeightfieldRsMgr::ReleaseReadData(RsReadBuffers* buffers) { FreeReadBuffers(buffers); }

// Buffers that LoadObject copied from or refused are still entered in m_outstanding and are freed
// here; adopted ones are skipped. Zeroing the count makes a second call on the same buffers free
// nothing.
void HeightfieldRsMgr::FreeReadBuffers(RsReadBuffers* buffers) {
  for (int32_t i = 0; i < buffers->count && i < RsReadBuffers::kMax; ++i) {
    void* block = buffers->buffers[i].data;
    bool mine;
    {
      LockGuard lock(m_lock);
      mine = m_outstanding.Remove(block);
    }
    if (!mine) continue;  // a heightfield holds it
    bool pooled;
    {
      LockGuard lock(m_lock);
      pooled = m_capacity && m_pool.InArea(block);
    }
    if (pooled) m_pool.Free(block);
    else MemoryManager::Instance().Free(block);
  }
  buffers->count = 0;
  FlushIfRoom();
}

uint32_t HeightfieldRsMgr::GetObjectMemory(const Rs_Descriptor*, const void* object) {
  const auto* heightfield = static_cast<const Heightfield*>(object);
  return heightfield ? uint32_t(heightfield->side) * heightfield->side * 2 : 0;
}

uint8_t HeightfieldRsMgr::ChooseBucket(const RsHandle*, const Rs_Descriptor*, int32_t,
                                       const uint32_t*) {
  LockGuard lock(m_lock);
  if (!m_capacity) return RsManager::kNoBucket;
  ++m_waiting;
  // m_waiting already includes this read. With 4 blocks and 3 in use, a first read finds 4 < 1 + 3
  // false and is not held; a second finds 4 < 2 + 3 true and goes to the bucket.
  return int64_t(m_capacity) < int64_t(m_waiting) + m_inUse ? m_bucket : RsManager::kNoBucket;
}

bool HeightfieldRsMgr::ReadLeftLocked() {
  if (!m_capacity) return false;
  if (m_waiting > 0) --m_waiting;
  // The reads still waiting are counted as well: with 4 blocks, 3 in use and the wait down from 2
  // to 1, 4 >= 4 lets the bucket go.
  return int64_t(m_capacity) >= int64_t(m_inUse) + m_waiting;
}

void HeightfieldRsMgr::FlushIfRoom() {
  uint8_t bucket;
  {
    LockGuard lock(m_lock);
    if (!m_capacity || int64_t(m_capacity) < int64_t(m_inUse) + m_waiting) return;
    // Copied out so that FlushBucket runs without the lock, which this manager's callbacks take.
    bucket = m_bucket;
  }
  if (bucket == RsManager::kNoBucket) return;
  if (Rs_IoMgr* io = IoMgr()) io->FlushBucket(bucket);
}

void HeightfieldRsMgr::OnRequestCancelled(const RsHandle*, const Rs_Descriptor*, int32_t,
                                          const uint32_t*) {
  bool room;
  uint8_t bucket;
  {
    LockGuard lock(m_lock);
    room = ReadLeftLocked();
    bucket = m_bucket;
  }
  if (room && bucket != RsManager::kNoBucket)
    if (Rs_IoMgr* io = IoMgr()) io->FlushBucket(bucket);
}

void HeightfieldRsMgr::OnRequestRead(const RsHandle* handle, const Rs_Descriptor* descriptor,
                                     int32_t objectSize, const uint32_t* readInfo) {
  OnRequestCancelled(handle, descriptor, objectSize, readInfo);
}

void HeightfieldRsMgr::OnWaitForLoad(const RsHandle*, const Rs_Descriptor*) {
  // A thread about to block must not wait behind reads that wait for blocks its
  // own tiles hold: the held reads go now, past the pool onto the heap.
  uint8_t bucket;
  {
    LockGuard lock(m_lock);
    bucket = m_bucket;
  }
  // No test for room as in FlushIfRoom, since AllocReadBuffers can fall back on the heap.
  if (bucket != RsManager::kNoBucket)
    if (Rs_IoMgr* io = IoMgr()) io->FlushBucket(bucket);
}

Rs_Descriptor* InstallHeightfieldResourceType() {
  // The level types are registered first, so that the descriptor has a type index to test. The
  // static keeps the first outcome: after a failure later calls return null without another try.
  static Rs_Descriptor* const type = [] {
    RegisterLevelTypes();
    Rs_Descriptor* d = HeightfieldDescriptor();
    return d->GetTypeIndex() != Rs_Descriptor::kNoTypeIndex &&
                   d->TakeSettingsFrom(g_realHeightfield)
               ? d
               : nullptr;
  }();
  return type;
}
