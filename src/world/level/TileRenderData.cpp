/*
 * Converts a terrain tile's render data between its binary form and RndTileData, and registers
 * that form as a resource type. The bytes run in a fixed order: header, texture references, blend
 * layers, node table, edge tag and edge samples. Read and Write must agree on that order. Read
 * checks each count against a limit or the bytes left before sizing an array from it, and a
 * failure yields null with a logged reason. RndRsManager connects both directions to the resource
 * system, while the reflected classes describe the text source and the build parameters.
 */
#include "world/level/TileRenderData.h"

#include <cstring>

#include "core/Log.h"
#include "core/math/Euler.h"
#include "reflect/MathText.h"
#include "reflect/ReflectRegistration.h"
#include "resources/BinaryStreamReader.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/MemFile.h"
#include "resources/RsAssetFile.h"
#include "resources/RsFile.h"
#include "resources/Rs_Descriptor.h"
#include "world/level/LevelPlaceholders.h"

REFLECT_DEFINE_STRUCT(TerrainBlendData, "struct TerrainBlendData")

void TerrainBlendData::DeclareAttributes(AttributeList& list) {
  using B = TerrainBlendData;
  REFLECT_MEMBER(list, B, m_material, "Material2");
  REFLECT_MEMBER(list, B, m_blendTexture, "BlendTexture");
  REFLECT_MEMBER(list, B, m_diffuseExtent, "DiffuseExtent");
  REFLECT_MEMBER(list, B, m_autoProject, "AutoProject");
  REFLECT_MEMBER(list, B, m_materialId, "MaterialId");
  REFLECT_MEMBER(list, B, m_rotation, "Rotation");
}

// The matrix is derived from m_rotation and does not follow later changes to it, so this has to
// run again after the rotation is set.
void TerrainBlendData::BuildProjection() {
  mat4::FromEuler(m_projection, Euler{m_rotation.x, m_rotation.y, m_rotation.z});
}

RTTI_DEFINE_CLASS(RndTileDataTxt, RTTIObject, kMem_Terrain)

void RndTileDataTxt::DeclareAttributes(AttributeList& list) {
  using T = RndTileDataTxt;
  REFLECT_MEMBER(list, T, m_tile, "Tile");
  REFLECT_MEMBER(list, T, m_heightfield, "Heightfield");
  REFLECT_MEMBER(list, T, m_eastRndTileData, "EastRndTileData");
  REFLECT_MEMBER(list, T, m_southRndTileData, "SouthRndTileData");
  // The order is that of m_neighbours: entry i names element i, so "NWHeightfield" is element 4.
  // Reordering the names would attach the text to other neighbours.
  static const char* const kNeighbours[8] = {"NHeightfield",  "SHeightfield",  "EHeightfield",
                                             "WHeightfield",  "NWHeightfield", "NEHeightfield",
                                             "SWHeightfield", "SEHeightfield"};
  for (int i = 0; i < 8; ++i)
    AddAttribute(list, new (kMem_Attribute) ReferenceAttribute<RsRef<Heightfield>>(
                           kNeighbours[i], REFLECT_OFFSET(T, m_neighbours) +
                                               i * ptrdiff_t(sizeof(RsRef<Heightfield>))));
  REFLECT_MEMBER(list, T, m_combinedBlend, "CombinedBlend");
  REFLECT_MEMBER(list, T, m_occlusion, "Occlusion");
  REFLECT_MEMBER(list, T, m_macro, "Macro");
  REFLECT_MEMBER(list, T, m_terrainBlends, "TerrainBlends");
}

using RndMungeParams = RndRsManager::MungeParams;
using RndOccMungeParams = RndRsManager::OccMungeParams;
using RndOccData = RndRsManager::OccData;

RTTI_DEFINE_CLASS_EX(RndMungeParams, RsMungeParams, "RndRsManager::MungeParams",
                     "struct RndRsManager::MungeParams", kMem_Terrain,
                     &rtti_detail::Construct<RndMungeParams>)
RTTI_NO_ATTRIBUTES(RndMungeParams)

RTTI_DEFINE_CLASS_EX(RndOccMungeParams, RsMungeParams, "RndRsManager::OccMungeParams",
                     "struct RndRsManager::OccMungeParams", kMem_Terrain,
                     &rtti_detail::Construct<RndOccMungeParams>)

void RndOccMungeParams::DeclareAttributes(AttributeList& list) {
  using P = RndOccMungeParams;
  REFLECT_MEMBER(list, P, m_resolution, "Resolution");
  REFLECT_MEMBER(list, P, m_rays, "Rays");
  REFLECT_MEMBER(list, P, m_useTerrainOccluders, "UseTerrainOccluders");
  REFLECT_MEMBER(list, P, m_occludeAllCollision, "OccludeAllCollision");
  // The order differs from the heightfield names above: index 1 is east here and south there, so
  // an index must not be carried from one array to the other.
  static const char* const kNames[8] = {"NObjects",  "EObjects",  "SObjects",  "WObjects",
                                        "NWObjects", "NEObjects", "SWObjects", "SEObjects"};
  for (int i = 0; i < 8; ++i)
    AddAttribute(list, new (kMem_Attribute) ReferenceAttribute<RsRef<ObjectData>>(
                           kNames[i], REFLECT_OFFSET(P, m_objects) +
                                          i * ptrdiff_t(sizeof(RsRef<ObjectData>))));
}

RTTI_DEFINE_CLASS_EX(RndOccData, RndOccMungeParams, "RndRsManager::OccData",
                     "struct RndRsManager::OccData", kMem_Terrain,
                     &rtti_detail::Construct<RndOccData>)

void RndOccData::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, RndOccData, m_tileData, "TileData");
}

namespace {
const RTTIClassEntry kTileRenderClasses[] = {
    RTTI_CLASS_ENTRY(RndTileDataTxt),
    RTTI_CLASS_ENTRY_NAMED(RndMungeParams, "RndRsManager::MungeParams"),
    RTTI_CLASS_ENTRY_NAMED(RndOccMungeParams, "RndRsManager::OccMungeParams"),
    RTTI_CLASS_ENTRY_NAMED(RndOccData, "RndRsManager::OccData")};
}  // namespace

void RegisterTileRenderDataClasses() {
  // The initialiser of a function-local static runs once, so later calls register nothing again.
  static const bool done = [] {
    RegisterResourceClasses();
    RegisterClasses("tile render data", kTileRenderClasses);
    RndTileDataTxt::GetAttributes();
    TerrainBlendData::GetAttributes();
    RndRsManager::MungeParams::GetAttributes();
    RndRsManager::OccData::GetAttributes();
    TerrainMaterial::GetAttributes();
    return true;
  }();
  (void)done;
}

// Looks up a node by depth and by its code within that depth. Each depth has four times the codes
// of the one above: depth 0 takes only code 0, depth 2 takes 0 to 15. The index is also checked
// against the array, so an object whose nodes were not filled returns null.
const RndTileNode* RndTileData::Node(uint32_t depth, uint32_t code) const {
  if (depth >= m_levels || code >= (1u << (2 * depth))) return nullptr;
  const uint32_t index = NodeIndex(depth, code);
  return index < m_nodes.Count() ? &m_nodes[index] : nullptr;
}

// Sizes the sample array and points the eight strips into it. With m = 64 there are 393 samples
// and the strips start at 0, 64, 192, 320, 384, 385, 389 and 387; strip 7 therefore lies before
// strip 6. The strips are raw pointers into m_edgeSamples, so any other resize of that array would
// leave them dangling. Null `samples` only prepares the layout for the caller to fill.
void RndTileData::SetEdgeSamples(const uint16_t* samples, uint32_t m) {
  m_edgeSamples.Resize(6 * m + 9);
  if (samples) memcpy(m_edgeSamples.Data(), samples, m_edgeSamples.Count() * sizeof(uint16_t));
  m_stripLength = m;
  static constexpr uint32_t kTimesM[8] = {0, 1, 3, 5, 6, 6, 6, 6};
  static constexpr uint32_t kPlus[8] = {0, 0, 0, 0, 0, 1, 5, 3};
  for (int i = 0; i < 8; ++i) m_strips[i] = m_edgeSamples.Data() + kTimesM[i] * m + kPlus[i];
}

namespace {

// A reference through the caller's streamer, or a plain one by name.
void ReadTileReference(RsCacheHelper* references, BinaryStreamReader& stream,
                       const Rs_Descriptor* type, RsHandle* out) {
  // Stands in when the caller passes no streamer.
  RsCacheHelper plain(0);
  (references ? references : &plain)->ReadReference(out, type, &stream);
}

void WriteTileReference(RsCacheHelper* references, BinaryStreamWriter& stream, RsHandle handle) {
  RsCacheHelper plain(0);
  (references ? references : &plain)->WriteReference(handle, &stream);
}

template <class T>
void ReadInto(RsRef<T>& ref, RsCacheHelper* references, BinaryStreamReader& stream) {
  // Starts as the null handle, which is what the reference receives if the read stores nothing.
  RsHandle handle = kRsNullHandle;
  ReadTileReference(references, stream, RsRef<T>::Descriptor(), &handle);
  ref.SetHandle(handle);
}

// The value is taken as long long so that it matches %lld whatever integer type the caller has.
bool RefuseTileRenderData(const char* name, const char* what, long long value) {
  LOG_ERROR(kLogCh_Rsrc, "Tile render data \"%s\": %s %lld", name, what, value);
  return false;
}

}  // namespace

RndTileData* RndTileData::Read(const uint8_t* bytes, size_t size, const char* name,
                               RsCacheHelper* references) {
  // The size is capped at the largest 32-bit value, because a plain cast would wrap: a buffer of 4
  // GiB plus 10 bytes would appear to hold 10.
  MemFile file(name ? name : "rtd", bytes, uint32_t(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size), true);
  BinaryStreamReader stream(&file, ByteOrder::kLittleEndian);
  return Read(stream, name, references);
}

// Returns a new object that the caller owns, or null after logging the reason. Nothing partly read
// is handed out.
RndTileData* RndTileData::Read(BinaryStreamReader& stream, const char* name,
                               RsCacheHelper* references) {
  if (!name || !*name) name = "RndTileData";
  File* file = stream.GetFile();
  auto left = [&]() -> int64_t { return file->GetSize() - file->Tell(); };
  uint32_t version = 0, levels = 0;
  float ratio = 0.0f;
  if (!stream.ReadU32(&version) || !stream.ReadU32(&levels) || !stream.ReadFloat(&ratio)) {
    RefuseTileRenderData(name, "cut in the header at byte", file->Tell());
    return nullptr;
  }
  // The limit comes before NodeCount, whose result sizes the node table, and before the
  // allocation, so this exit has nothing to delete.
  if (levels == 0 || levels > kMaxLevels) {
    RefuseTileRenderData(name, "levels", levels);
    return nullptr;
  }
  auto* data = new (kMem_Terrain) RndTileData();
  data->m_levels = levels;
  data->m_blendTexelRatio = ratio;
  // Once the object exists, failures leave through here, which deletes what has been read so far.
  auto fail = [&](const char* what, long long value) -> RndTileData* {
    RefuseTileRenderData(name, what, value);
    delete data;
    return nullptr;
  };
  // Version 0 stores one more texture reference ahead of the three kept ones. It is read only to
  // move the stream past it; without this the following references would each be taken from the
  // wrong place.
  if (version == 0) {
    RsRef<Texture> dropped;
    ReadInto(dropped, references, stream);
  }
  ReadInto(data->m_blendTexture, references, stream);
  ReadInto(data->m_occlusionTexture, references, stream);
  ReadInto(data->m_macroTexture, references, stream);
  uint32_t layers = 0;
  if (!stream.ReadU32(&layers)) return fail("cut before the blend layers at byte", file->Tell());
  // A layer takes at least 21 bytes: the count cannot claim more than the file holds.
  if (int64_t(layers) * 21 > left()) return fail("blend layers", layers);
  // The check above multiplies in 64 bits, so a huge count cannot wrap to a small product and
  // pass. Of the 21 bytes, 17 are the flag byte and four floats read below, which leaves four for
  // the material reference.
  data->m_blendLayers.Resize(layers);
  for (TerrainBlendData& layer : data->m_blendLayers) {
    ReadInto(layer.m_material, references, stream);
    uint8_t autoProject = 0;
    if (!stream.ReadFloat(&layer.m_diffuseExtent) || file->Read(&autoProject, 1) != 1 ||
        !stream.ReadFloat(&layer.m_rotation.x) || !stream.ReadFloat(&layer.m_rotation.y) ||
        !stream.ReadFloat(&layer.m_rotation.z))
      return fail("cut in a blend layer at byte", file->Tell());
    layer.m_autoProject = autoProject != 0;
    // The stream holds only the angles, so the matrix is built once all three are in.
    layer.BuildProjection();
  }
  // A node takes 24 bytes, six 32-bit words, and the whole table has to fit in what is left before
  // the array is sized.
  const uint32_t nodes = NodeCount(levels);
  if (int64_t(nodes) * 24 > left()) return fail("node table past the bytes, nodes", nodes);
  data->m_nodes.Resize(nodes);
  for (RndTileNode& node : data->m_nodes) {
    for (uint32_t& word : node.words)
      if (!stream.ReadU32(&word)) return fail("cut in the node table at byte", file->Tell());
    // The count is checked before it drives the loop over the material slots. Each index must then
    // name a layer that was read, so a tile without layers can only have nodes without materials.
    if (node.MaterialCount() > 4) return fail("node material count", node.MaterialCount());
    for (uint32_t i = 0; i < node.MaterialCount(); ++i)
      if (node.Material(i) >= layers) return fail("node material index", node.Material(i));
  }
  uint32_t tag = 0;
  if (!stream.ReadU32(&tag)) return fail("cut before the edge tag at byte", file->Tell());
  // The tag follows the node table directly, so a mismatch shows that the stream is not where the
  // edge data should begin.
  if (tag != kEdgeTag) return fail("edge tag", tag);
  uint32_t m = 0;
  if (!stream.ReadU32(&m)) return fail("cut before the strip length at byte", file->Tell());
  // The length must be a non-zero multiple of 64, up to 8192. That keeps the largest block at
  // 49161 samples, or 98322 bytes, well within the 32-bit sizes used below.
  if (m == 0 || m % 64 || m > 8192) return fail("strip length", m);
  const int64_t bytes = (6 * int64_t(m) + 9) * 2;
  if (bytes > left()) return fail("edge samples cut, bytes", left());
  // Sets the array size and strip pointers first, so the samples can be read straight into their
  // final place.
  data->SetEdgeSamples(nullptr, m);
  if (file->Read(data->m_edgeSamples.Data(), uint32_t(bytes)) != int32_t(bytes))
    return fail("edge samples cut at byte", file->Tell());
  // The samples came in as one raw block, without the stream's own conversion, so their bytes are
  // swapped here: 0x1234 becomes 0x3412.
  if (stream.SwapsBytes())
    for (uint16_t& s : data->m_edgeSamples) s = uint16_t(s << 8 | s >> 8);
  return data;
}

// Writes the layout Read expects, always with the current version and so without the extra
// reference of version 0. Data whose node or sample count does not fit its levels and strip length
// is refused before anything is written. A failure after that can leave part of the data in the
// stream, so the output is usable only when this returns true.
bool RndTileData::Write(const RndTileData& data, BinaryStreamWriter& stream,
                        RsCacheHelper* references) {
  if (!data.HasNodeTable() || data.m_nodes.Count() != NodeCount(data.m_levels) ||
      data.m_edgeSamples.Count() != 6 * data.m_stripLength + 9)
    return false;
  bool ok = stream.WriteU32(kVersion) && stream.WriteU32(data.m_levels) &&
            stream.WriteFloat(data.m_blendTexelRatio) > 0;
  WriteTileReference(references, stream, data.m_blendTexture.GetHandle());
  WriteTileReference(references, stream, data.m_occlusionTexture.GetHandle());
  WriteTileReference(references, stream, data.m_macroTexture.GetHandle());
  ok = ok && stream.WriteU32(data.m_blendLayers.Count());
  File* file = stream.GetFile();
  for (const TerrainBlendData& layer : data.m_blendLayers) {
    WriteTileReference(references, stream, layer.m_material.GetHandle());
    // Stored as a byte of exactly 0 or 1; Read takes any non-zero byte as true.
    const uint8_t autoProject = layer.m_autoProject ? 1 : 0;
    ok = ok && stream.WriteFloat(layer.m_diffuseExtent) > 0 && file->Write(&autoProject, 1) == 1 &&
         stream.WriteFloat(layer.m_rotation.x) > 0 && stream.WriteFloat(layer.m_rotation.y) > 0 &&
         stream.WriteFloat(layer.m_rotation.z) > 0;
  }
  for (const RndTileNode& node : data.m_nodes)
    for (uint32_t word : node.words) ok = ok && stream.WriteU32(word);
  ok = ok && stream.WriteU32(kEdgeTag) && stream.WriteU32(data.m_stripLength);
  for (uint16_t s : data.m_edgeSamples) {
    // Swapped in a copy, since the source data is const and must keep its own byte order.
    const uint16_t stored = stream.SwapsBytes() ? uint16_t(s << 8 | s >> 8) : s;
    ok = ok && file->Write(&stored, 2) == 2;
  }
  return ok;
}

// Appends to `out` without clearing it. The data is built in a temporary file first, so a failed
// write leaves `out` as it was.
bool RndTileData::Write(const RndTileData& data, Array<uint8_t>& out) {
  MemFile* file = MemFile::Create("rtd");
  BinaryStreamWriter writer(file, ByteOrder::kLittleEndian);
  const bool ok = Write(data, writer);
  if (ok) out.Append(file->Data(), uint32_t(file->GetSize()));
  delete file;
  return ok;
}

// Computed from the counts: 24 bytes for each node plus 4 for each layer in each node, 12 for each
// unit of strip length, and a fixed 94. With 21 nodes, 3 layers and a strip length of 64 that is
// 94 + 4 * (189 + 192) = 1618.
uint32_t RndTileData::ObjectMemory() const {
  return 94 + 4 * (m_nodes.Count() * (m_blendLayers.Count() + 6) + 3 * m_stripLength);
}

RndRsManager& RndRsManager::Get() {
  // Constructed on the first call, so the descriptor below can take its address during static
  // initialisation.
  static RndRsManager manager;
  return manager;
}

void* RndRsManager::CreateObject(const Rs_Descriptor*) { return new (kMem_Terrain) RndTileData(); }

void RndRsManager::DeleteObject(const Rs_Descriptor*, void* object) {
  // The cast restores the type CreateObject and LoadObject allocated, which delete needs to run
  // the right destructor.
  delete static_cast<RndTileData*>(object);
}

void* RndRsManager::LoadObject(RsCacheHelper* cache, const Rs_Descriptor*, const uint32_t*,
                               uint32_t*, MemFile* data, RsFile* source) {
  if (!data) return nullptr;
  // The name only serves the messages logged by Read.
  const char* name = ResourceNameIn(source, Rs_ConstructingIndex());
  BinaryStreamReader stream(data, ByteOrder::kLittleEndian);
  return RndTileData::Read(stream, name, cache);
}

void RndRsManager::SaveObject(RsCacheHelper* cache, const Rs_Descriptor*, const RsMungeParams*,
                              void* object, uint32_t* outReadInfo, File*, File* main) {
  // Cleared before the early return, so the caller finds zero there even when nothing is written.
  if (outReadInfo) outReadInfo[0] = 0;
  if (!object || !main) return;
  // The byte order has to match the one LoadObject reads with.
  BinaryStreamWriter writer(main, ByteOrder::kLittleEndian);
  if (!RndTileData::Write(*static_cast<const RndTileData*>(object), writer, cache))
    LOG_ERROR(kLogCh_Rsrc, "Tile render data: not written (no node table, or the write failed)");
}

uint32_t RndRsManager::GetObjectMemory(const Rs_Descriptor*, const void* object) {
  return object ? static_cast<const RndTileData*>(object)->ObjectMemory() : 0;
}

namespace {
Rs_Descriptor g_rndTileDataDescriptor("RndTileData", "rtd", "Tile Render Data",
                                      uint32_t(sizeof(RndTileData)), kRsCat_World,
                                      kRsFlag_KeepExtension, 0, 1, &RndRsManager::Get());
}  // namespace

Rs_Descriptor* RndTileDataDescriptor() { return &g_rndTileDataDescriptor; }

void RegisterRndTileDataType() {
  // The reflected classes are registered on their own once-only guard, ahead of the check on the
  // resource type's index. The type itself is entered with no attribute list and no text
  // functions, unlike the tile record, because its content is binary.
  RegisterTileRenderDataClasses();
  if (g_rndTileDataDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
    Rs_Descriptor::Register(&g_rndTileDataDescriptor, nullptr, nullptr, nullptr);
}
