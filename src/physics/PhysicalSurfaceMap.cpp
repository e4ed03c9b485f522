/*
 * A terrain tile's surface types are read from bytes into a quadtree, looked up by cell and
 * written back in the same layout. Read checks the whole body before it stores a node, so a map is
 * either complete or empty. GetSurfaceType descends the tree and turns whatever is not a material
 * into kPMT_None. The resource manager wraps these steps for loading, saving, memory accounting
 * and deletion, and is tied to the resource type by the descriptor at the end.
 */
#include "physics/PhysicalSurfaceMap.h"

#include "core/Log.h"
#include "reflect/EnumRegistry.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/Rs_Descriptor.h"

namespace {

// Assembling the value from single bytes gives the same result on any host byte order and needs no
// alignment.
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void WriteU32(Array<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.Add(uint8_t(v >> (8 * i)));
}

}  // namespace

void RegisterPhysicalMaterialEnums() {
// Name and value come from the same token, so the registered string cannot drift from the
// enumerator.
#define PMT_NAME(name) EnumRegistry::Register(#name, name)
  PMT_NAME(kPMT_None);
  PMT_NAME(kPMT_Rubber);
  PMT_NAME(kPMT_Dirt);
  PMT_NAME(kPMT_Flesh);
  PMT_NAME(kPMT_Metal);
  PMT_NAME(kPMT_Rock);
  PMT_NAME(kPMT_MetalGrate);
  PMT_NAME(kPMT_Ice);
  PMT_NAME(kPMT_Composite);
  PMT_NAME(kPMT_Wood);
  PMT_NAME(kPMT_MetalThick);
  PMT_NAME(kPMT_Carpet);
  PMT_NAME(kPMT_Concrete);
  PMT_NAME(kPMT_Grass);
  PMT_NAME(kPMT_Mud);
  PMT_NAME(kPMT_Snow);
  PMT_NAME(kPMT_Cloth);
  PMT_NAME(kPMT_Water);
  PMT_NAME(kPMT_Ocean);
  PMT_NAME(kPMT_Ink);
  PMT_NAME(kPMT_Glass);
  PMT_NAME(kPMT_Sand);
  PMT_NAME(kPMT_Web);
  PMT_NAME(kPMT_BeachSand);
  PMT_NAME(kPMT_NoFX);
  PMT_NAME(kPMT_Sweat);
  PMT_NAME(kPMT_Num);
#undef PMT_NAME
}

// Three levels give 1 + 4 + 16 = 21 and no levels give 0. Sixteen levels are the most whose count
// fits in 32 bits.
uint32_t QuadTreeNodeCount(uint32_t levels) {
  // (4^L - 1) / 3: each level has four times the nodes of the one above.
  uint32_t count = 0, level = 1;
  for (uint32_t i = 0; i < levels; ++i, level *= 4) count += level;
  return count;
}

uint8_t PackedQuadTree<uint8_t, 1>::Lookup(uint32_t x, uint32_t y) const {
  if (m_nodes.IsEmpty()) return kNoMap;
  // Signed 64-bit bounds keep the sums and comparisons exact for any 32-bit cell. Cells are not
  // checked against the size: an x at or past the width goes to the high side each round and so
  // answers like the last column.
  int64_t x0 = 0, x1 = m_width, y0 = 0, y1 = m_height;
  uint32_t node = 0;
  // The ranges halve every round, so even a tree whose entries loop ends.
  while ((x1 - x0 > 1 || x0 - x1 > 1) && (y1 - y0 > 1 || y0 - y1 > 1)) {
    // The midpoint rounds up: a width of 5 splits at 3, into cells 0-2 and 3-4. An 8 x 8 map is
    // down to single cells after three rounds, so a leaf has to turn up by the third entry.
    const int64_t xm = (x0 + x1 + 1) / 2, ym = (y0 + y1 + 1) / 2;
    const bool high_x = int64_t(x) >= xm, high_y = int64_t(y) >= ym;
    const uint16_t entry = m_nodes[node].entries[int(high_x) + 2 * int(high_y)];
    (high_x ? x0 : x1) = xm;
    (high_y ? y0 : y1) = ym;
    // For example, 0x4005 is a leaf with the value 5, while 0x0005 leads on to node 5.
    if (entry > 0x3FFF) return uint8_t(entry & 0xFF);
    // Read refuses such an entry, but m_nodes is public and can be filled without it.
    if (entry >= m_nodes.Count()) return 0;
    node = entry;
  }
  return 0;
}

namespace physics {

bool PhysicalSurfaceMap::Read(const uint8_t* data, size_t size, const char* resourceName) {
  // Emptied before any check, so each failure below leaves a map that Lookup answers with kNoMap.
  m_coverage.m_nodes.Clear();
  m_coverage.m_width = m_coverage.m_height = 0;
  const char* name = resourceName ? resourceName : "(unnamed)";
  if (!data || size < 12) {
    LOG_WARN(kLogCh_Rsrc, "surface map '%s': truncated header of %zu bytes", name, size);
    return false;
  }
  const uint32_t width = ReadU32(data), height = ReadU32(data + 4), count = ReadU32(data + 8);
  if (width >= 0x80000000u || height >= 0x80000000u) {
    LOG_WARN(kLogCh_Rsrc, "surface map '%s': size %u x %u too large", name, width, height);
    return false;
  }
  if (count > PackedQuadTree<uint8_t, 1>::kMaxNodes) {
    LOG_WARN(kLogCh_Rsrc, "surface map '%s': node count %u above %u", name, count,
             PackedQuadTree<uint8_t, 1>::kMaxNodes);
    return false;
  }
  // Dividing the bytes that remain avoids multiplying an unchecked count, and the header test
  // keeps size - 12 from wrapping. A body of 28 bytes holds (28 - 12) / 8 = 2 nodes, so a count of
  // 3 is refused.
  if ((size - 12) / 8 < count) {
    LOG_WARN(kLogCh_Rsrc, "surface map '%s': truncated: %u nodes need %zu bytes, %zu given", name,
             count, size_t(12) + size_t(count) * 8, size);
    return false;
  }
  const uint8_t* p = data + 12;
  // The node limit checked above keeps count * 4 within 65536.
  for (uint32_t i = 0; i < count * 4; ++i) {
    const uint16_t entry = ReadU16(p + 2 * i);
    // With 2 nodes, entry 2 is refused as a child, but 0x4002 passes because it is a leaf.
    if (entry <= 0x3FFF && entry >= count) {
      LOG_WARN(kLogCh_Rsrc, "surface map '%s': node %u names child %u of %u nodes", name, i / 4,
               unsigned(entry), count);
      return false;
    }
  }
  m_coverage.m_nodes.Resize(count);
  for (uint32_t n = 0; n < count; ++n)
    for (int q = 0; q < 4; ++q) m_coverage.m_nodes[n].entries[q] = ReadU16(p + 8 * n + 2 * q);
  m_coverage.m_width = width;
  m_coverage.m_height = height;
  return true;
}

void PhysicalSurfaceMap::Write(Array<uint8_t>& out) const {
  WriteU32(out, m_coverage.m_width);
  WriteU32(out, m_coverage.m_height);
  // The order of fields and the low byte first must match Read; n nodes take 12 + 8 * n bytes.
  WriteU32(out, m_coverage.m_nodes.Count());
  for (const PackedQuadTree<uint8_t, 1>::Node& node : m_coverage.m_nodes)
    for (uint16_t entry : node.entries) {
      out.Add(uint8_t(entry));
      out.Add(uint8_t(entry >> 8));
    }
}

int PhysicalSurfaceMap::GetSurfaceType(uint32_t x, uint32_t y) const {
  const uint8_t value = m_coverage.Lookup(x, y);
  // This also catches kNoMap, the 254 that a map without nodes returns.
  return value < kPMT_Num ? int(value) : int(kPMT_None);
}

void* PhysicalSurfaceMap_RsManager::CreateObject(const Rs_Descriptor*) {
  return new (kMem_TitleMisc) PhysicalSurfaceMap();
}

void PhysicalSurfaceMap_RsManager::DeleteObject(const Rs_Descriptor*, void* object) {
  delete static_cast<PhysicalSurfaceMap*>(object);
}

void* PhysicalSurfaceMap_RsManager::LoadObject(RsCacheHelper*, const Rs_Descriptor*,
                                               const uint32_t*, uint32_t*, MemFile* data, RsFile*) {
  if (!data) return nullptr;
  // The map is taken from the current position to the end of the data, so anything already
  // consumed is left out.
  const int64_t position = data->Tell(), size = data->GetSize();
  if (position < 0 || position > size) return nullptr;
  auto* map = new (kMem_PhysicsData) PhysicalSurfaceMap();
  if (!map->Read(data->Data() + position, size_t(size - position), data->GetName())) {
    delete map;
    return nullptr;
  }
  // The caller now owns the map; DeleteObject is the matching release.
  return map;
}

void PhysicalSurfaceMap_RsManager::SaveObject(RsCacheHelper*, const Rs_Descriptor*,
                                              const RsMungeParams*, void* object,
                                              uint32_t* outReadInfo, File*, File* main) {
  // Cleared before the early return, so the caller gets a defined value even when nothing is
  // written.
  if (outReadInfo) outReadInfo[0] = 0;
  if (!object || !main) return;
  Array<uint8_t> bytes(kMem_RsrcSystem);
  static_cast<const PhysicalSurfaceMap*>(object)->Write(bytes);
  if (main->Write(bytes.Data(), bytes.Count()) != int32_t(bytes.Count()))
    LOG_ERROR(kLogCh_Rsrc, "surface map: writing the file failed");
}

uint32_t PhysicalSurfaceMap_RsManager::GetObjectMemory(const Rs_Descriptor*, const void* object) {
  if (!object) return 0;
  // Counts the nodes in use at 8 bytes each: 21 nodes add 168 bytes to the object's own size.
  return uint32_t(sizeof(PhysicalSurfaceMap)) +
         static_cast<const PhysicalSurfaceMap*>(object)->m_coverage.m_nodes.Count() *
             uint32_t(sizeof(PackedQuadTree<uint8_t, 1>::Node));
}

namespace {
// Defined before the descriptor that takes its address, so it is also constructed first.
PhysicalSurfaceMap_RsManager g_surfaceMaps;
Rs_Descriptor g_surfaceMapDescriptor("PhysicalSurfaceMap", "PhySf", "Physical Materials",
                                     uint32_t(sizeof(PhysicalSurfaceMap)), kRsCat_World,
                                     kRsFlag_UnloadUnreferenced, 1, 0, &g_surfaceMaps);
}  // namespace

Rs_Descriptor* PhysicalSurfaceMapDescriptor() { return &g_surfaceMapDescriptor; }

}  // namespace physics
