/*
 * Loads, saves and registers macro tiles for the resource system. The manager's LoadObject hands
 * the rest of a memory file to Read, which parses a small little-endian head and then, unless the
 * head says there is no mesh, a vertex and an index block; Write produces the same order. The tile
 * owns both buffers and gives them back to the global graphics manager when it is deleted.
 * InstallQuadTileDataType has to run before the resource type uses this manager, because it copies
 * the settings of the descriptor defined here into the registered one.
 */
#include "scene/QuadTileData.h"

#include <cstring>

#include "core/Log.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/MeshFile.h"
#include "gfx/VertexFormat.h"
#include "resources/BinaryStreamReader.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/MemFile.h"
#include "resources/RsAssetFile.h"
#include "resources/RsFile.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "resources/Rs_Descriptor.h"
#include "scene/QuadIndexList.h"
#include "world/level/TileRenderData.h"

// Also runs on tiles that Read gave up on, so either buffer may still be null here. Once the
// graphics manager is gone nothing is released. The declaration is not released here.
QuadTileData::~QuadTileData() {
  if (g_graphicsManager) {
    g_graphicsManager->ReleaseVertexBuffer(m_vertices);
    g_graphicsManager->ReleaseIndexBuffer(m_indices);
  }
}

namespace {

bool RefuseQuadTile(const char* name, const char* what, long long value) {
  LOG_ERROR(kLogCh_Rsrc, "Macro tile \"%s\": %s %lld", name, what, value);
  return false;
}

}  // namespace

QuadTileData* QuadTileData::Read(const uint8_t* bytes, size_t size, const char* name,
                                 RsCacheHelper* references) {
  if (!name || !*name) name = "QuadTileData";
  MemFile file(name, bytes, uint32_t(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size), true);
  BinaryStreamReader stream(&file, ByteOrder::kLittleEndian);
  auto* data = new (kMem_Terrain) QuadTileData();
  // Deletes the half-built tile, so a caller must return at once and not touch data again. The
  // value is passed by copy, which lets a field of the tile be reported.
  auto fail = [&](const char* what, long long value) -> QuadTileData* {
    RefuseQuadTile(name, what, value);
    delete data;
    return nullptr;
  };
  float* corners[6] = {&data->m_cornerA.x, &data->m_cornerA.y, &data->m_cornerA.z,
                       &data->m_cornerB.x, &data->m_cornerB.y, &data->m_cornerB.z};
  if (!stream.ReadU32(&data->m_header)) return fail("cut at byte", file.Tell());
  for (float* c : corners)
    if (!stream.ReadFloat(c)) return fail("cut at byte", file.Tell());
  RsHandle texture = kRsNullHandle;
  // Stands in when the caller passes no helper. The reference has to be consumed either way, since
  // the tag follows directly after it.
  RsCacheHelper plain(0);
  (references ? references : &plain)
      ->ReadReference(&texture, RsRef<Texture>::Descriptor(), &stream);
  data->m_bakedTexture.SetHandle(texture);
  uint32_t tag = 0, meshless = 0;
  if (!stream.ReadU32(&tag)) return fail("cut before the tag at byte", file.Tell());
  if (tag != kMeshTag) return fail("tag", tag);
  if (!stream.ReadU32(&meshless)) return fail("cut after the tag at byte", file.Tell());
  // A tile without a mesh is a valid result: both buffers stay null and HasMesh() is false.
  if (meshless) return data;
  // The mesh reader gets its own view of the bytes, starting where the stream stopped, so the head
  // must be fully read by now.
  const size_t at = size_t(file.Tell());
  MeshReader mesh(bytes + at, size - at);
  data->m_vertices = VertexBuffer::ReadBlock(mesh);
  if (!data->m_vertices) {
    LOG_ERROR(kLogCh_Rsrc, "Macro tile \"%s\": %s", name, mesh.Error().CStr());
    delete data;
    return nullptr;
  }
  // The shared index list is drawn against these vertices, and its highest index is 4225 + 519 =
  // 4744. A tile with 4744 vertices is therefore refused, while one with 4745 passes.
  if (data->m_vertices->count < kMinVertices)
    return fail("vertices, fewer than the grid and skirts:", data->m_vertices->count);
  data->m_indices = IndexBuffer::ReadBlock(mesh, data->m_vertices->count);
  if (!data->m_indices) {
    LOG_ERROR(kLogCh_Rsrc, "Macro tile \"%s\": %s", name, mesh.Error().CStr());
    delete data;
    return nullptr;
  }
  data->m_declaration = g_graphicsManager->GetVertexDeclaration(data->m_vertices->type);
  return data;
}

// Builds the head in a temporary memory file, appends it to `out`, then lets the mesh writer
// append both blocks behind it. `out` is not rolled back: if a mesh block fails, the head is
// already there, so a caller must discard the bytes when this returns false.
bool QuadTileData::Write(const QuadTileData& data, Array<uint8_t>& out, RsCacheHelper* references) {
  MemFile* file = MemFile::Create("qtd");
  BinaryStreamWriter writer(file, ByteOrder::kLittleEndian);
  bool ok = writer.WriteU32(data.m_header);
  for (float c : {data.m_cornerA.x, data.m_cornerA.y, data.m_cornerA.z, data.m_cornerB.x,
                  data.m_cornerB.y, data.m_cornerB.z})
    ok = ok && writer.WriteFloat(c) > 0;
  RsCacheHelper plain(0);
  (references ? references : &plain)->WriteReference(data.m_bakedTexture.GetHandle(), &writer);
  // The word after the tag is inverted: 0 announces mesh blocks, 1 announces none. It must agree
  // with the HasMesh() test below, or Read would look for blocks that were not written.
  ok = ok && writer.WriteU32(kMeshTag) && writer.WriteU32(data.HasMesh() ? 0 : 1);
  if (ok) out.Append(file->Data(), uint32_t(file->GetSize()));
  delete file;
  if (ok && data.HasMesh()) {
    MeshWriter mesh(&out, false);
    ok = VertexBuffer::WriteBlock(mesh, data.m_vertices) &&
         IndexBuffer::WriteBlock(mesh, data.m_indices);
  }
  return ok;
}

// A fixed 68 bytes, plus the vertex data and 16 bytes per layout element and 16 more when there is
// a vertex buffer. With 4745 vertices of 16 bytes and 2 elements: 68 + 75920 + 32 + 16 = 76036.
// Index data is not counted.
uint32_t QuadTileData::ObjectMemory() const {
  if (!m_vertices) return 68;
  const VertexLayout* layout = GetVertexLayout(m_vertices->type);
  const uint32_t elements = layout ? layout->elements.Count() : 0;
  return 68 + (m_vertices->count * m_vertices->Stride() + 16 * elements + 16);
}

IndexBuffer* QuadTileIndexList::Create(GraphicsManager* graphics) {
  if (!graphics || !graphics->GetDevice()) return nullptr;
  Array<uint16_t> indices(kMem_Terrain);
  // Sized before the fill, because the builder writes through a bare pointer: 24576 grid and 1536
  // skirt indices.
  indices.Resize(QuadIndexList::kMacroIndices);
  const uint32_t count = QuadIndexList::BuildMacroTileList(indices.Data());
  return graphics->CreateIndexBufferFromData({indices.Data(), count, 0, kPRIM_TriangleList});
}

QuadTileRsManager& QuadTileRsManager::Get() {
  // Made on first use, so the descriptor below can take its address during static initialisation.
  static QuadTileRsManager manager;
  return manager;
}

void* QuadTileRsManager::CreateObject(const Rs_Descriptor*) {
  return new (kMem_Terrain) QuadTileData();
}

void QuadTileRsManager::DeleteObject(const Rs_Descriptor*, void* object) {
  delete static_cast<QuadTileData*>(object);
}

void* QuadTileRsManager::LoadObject(RsCacheHelper* cache, const Rs_Descriptor*, const uint32_t*,
                                    uint32_t*, MemFile* data, RsFile* source) {
  if (!data) return nullptr;
  const char* name = ResourceNameIn(source, Rs_ConstructingIndex());
  // The tile starts at the file's current position, not at byte 0. A position at or past the end
  // gives size 0, which Read refuses as cut.
  const int64_t position = data->Tell();
  const int64_t size = data->GetSize() - position;
  return QuadTileData::Read(data->Data() + position, size > 0 ? size_t(size) : 0, name, cache);
}

void QuadTileRsManager::SaveObject(RsCacheHelper* cache, const Rs_Descriptor*, const RsMungeParams*,
                                   void* object, uint32_t* outReadInfo, File*, File* main) {
  // Cleared ahead of the early return, so the caller gets a defined value even when nothing is
  // saved.
  if (outReadInfo) outReadInfo[0] = 0;
  if (!object || !main) return;
  // Serialised in memory first: if Write fails, nothing reaches the main file.
  Array<uint8_t> bytes(kMem_Temp1);
  if (!QuadTileData::Write(*static_cast<const QuadTileData*>(object), bytes, cache) ||
      main->Write(bytes.Data(), bytes.Count()) != int32_t(bytes.Count()))
    LOG_ERROR(kLogCh_Rsrc, "Macro tile: writing failed");
}

uint32_t QuadTileRsManager::GetObjectMemory(const Rs_Descriptor*, const void* object) {
  return object ? static_cast<const QuadTileData*>(object)->ObjectMemory() : 0;
}

using QuadTileMungeParams = QuadTileRsManager::MungeParams;
using QuadTileSource = QuadTileRsManager::QuadTileTxtData;

RTTI_DEFINE_CLASS_EX(QuadTileMungeParams, RsMungeParams, "QuadTileRsManager::MungeParams",
                     "struct QuadTileRsManager::MungeParams", kMem_Terrain,
                     &rtti_detail::Construct<QuadTileMungeParams>)

void QuadTileMungeParams::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, QuadTileMungeParams, m_useEdge, "UseEdge");
  REFLECT_MEMBER(list, QuadTileMungeParams, m_reduce, "Reduce");
  REFLECT_MEMBER(list, QuadTileMungeParams, m_simplify, "Simplify");
}

RTTI_DEFINE_CLASS_EX(QuadTileSource, RTTIObject, "QuadTileRsManager::QuadTileTxtData",
                     "class QuadTileRsManager::QuadTileTxtData", kMem_Terrain,
                     &rtti_detail::Construct<QuadTileSource>)

void QuadTileSource::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, QuadTileSource, m_tiles, "Tiles");
  REFLECT_MEMBER(list, QuadTileSource, m_level, "Level");
}

namespace {
const RTTIClassEntry kQuadTileClasses[] = {
    RTTI_CLASS_ENTRY_NAMED(QuadTileMungeParams, "QuadTileRsManager::MungeParams"),
    RTTI_CLASS_ENTRY_NAMED(QuadTileSource, "QuadTileRsManager::QuadTileTxtData")};
// Serves only as a source of settings for InstallQuadTileDataType, which copies them into the
// descriptor that is already registered.
Rs_Descriptor g_realQuadTile("QuadTileData", "qtd", "Quad Terrain Macro-Tile Data",
                             uint32_t(sizeof(QuadTileData)), kRsCat_World, kRsFlag_KeepExtension, 0,
                             1, &QuadTileRsManager::Get());
}  // namespace

void RegisterTerrainRenderClasses() {
  static const bool done = [] {
    RegisterResourceClasses();
    RegisterClasses("macro tiles", kQuadTileClasses);
    QuadTileMungeParams::GetAttributes();
    QuadTileSource::GetAttributes();
    RegisterTileRenderDataClasses();
    return true;
  }();
  (void)done;
}

Rs_Descriptor* InstallQuadTileDataType() {
  // The outcome is kept for the life of the process, null included, so a failed first call is not
  // retried. Registration comes first because the descriptor must already have a type index when
  // it takes the settings.
  static Rs_Descriptor* const type = [] {
    RegisterTerrainRenderClasses();
    RegisterLevelPlaceholderTypes();
    Rs_Descriptor* d = QuadTileDataDescriptor();
    return d->GetTypeIndex() != Rs_Descriptor::kNoTypeIndex && d->TakeSettingsFrom(g_realQuadTile)
               ? d
               : nullptr;
  }();
  return type;
}
