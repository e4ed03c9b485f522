/*
 * Reads and writes a terrain tile's record as text and registers it as a resource type. It also
 * holds ReadNamedStructText, the attribute loop that both the tile and the saved-game records use.
 * That loop matches each key against an attribute list and lets the attribute read its own value.
 * Problems are reported to the stream instead of being returned, so a caller has to ask the stream
 * whether the read succeeded.
 */
#include "world/level/TileData.h"

#include <cstring>

#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "world/level/TextRecordRsManager.h"
#include "world/level/ObjectData.h"

REFLECT_DEFINE_STRUCT(TileData, "struct TileData")

namespace {
// Drops the given bits and keeps the others: flags 0x7 with bits 0x2 become 0x5.
void ClearFlags(Attribute* attribute, uint32_t bits) {
  attribute->SetFlags(attribute->GetFlags() & ~bits);
}
}  // namespace

void TileData::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TileData, m_scale, "Scale");
  REFLECT_MEMBER(list, TileData, m_index, "Index");
  REFLECT_MEMBER(list, TileData, m_center, "Center");
  REFLECT_MEMBER(list, TileData, m_pathTileData, "PathTileData");
  REFLECT_MEMBER(list, TileData, m_ambTileData, "AmbTileData");
  REFLECT_MEMBER(list, TileData, m_rndTileData, "RndTileData");
  REFLECT_MEMBER(list, TileData, m_placedObjects, "PlacedObjects");
  REFLECT_MEMBER(list, TileData, m_visualObjects, "VisualObjects");
  ClearFlags(REFLECT_MEMBER(list, TileData, m_terrainShape, "TerrainShape"), kAF_Reserved02);
  ClearFlags(REFLECT_MEMBER(list, TileData, m_staticShape, "StaticShape"), kAF_Reserved02);
  REFLECT_MEMBER(list, TileData, m_heightfield, "Heightfield");
  ClearFlags(REFLECT_MEMBER(list, TileData, m_physicsMaterial, "PhysicsMaterial"), kAF_Reserved02);
  // The neighbours' heightfields and the painted validity never reach the text.
  ClearFlags(REFLECT_MEMBER(list, TileData, m_nCollision, "NCollision"), kAF_Persistent);
  ClearFlags(REFLECT_MEMBER(list, TileData, m_sCollision, "SCollision"), kAF_Persistent);
  ClearFlags(REFLECT_MEMBER(list, TileData, m_eCollision, "ECollision"), kAF_Persistent);
  ClearFlags(REFLECT_MEMBER(list, TileData, m_wCollision, "WCollision"), kAF_Persistent);
  ClearFlags(REFLECT_MEMBER(list, TileData, m_nwCollision, "NWCollision"), kAF_Persistent);
  ClearFlags(REFLECT_MEMBER(list, TileData, m_neCollision, "NECollision"), kAF_Persistent);
  ClearFlags(REFLECT_MEMBER(list, TileData, m_swCollision, "SWCollision"), kAF_Persistent);
  ClearFlags(REFLECT_MEMBER(list, TileData, m_seCollision, "SECollision"), kAF_Persistent);
  ClearFlags(REFLECT_MEMBER(list, TileData, m_paintedPathValidity, "PaintedPathValidity"),
             kAF_Persistent);
}

// The name has to be the one written in the text, and `list` has to describe the type `out` points
// to, since the attributes write through that pointer untyped.
void ReadNamedStructText(InputDataStream& stream, Object* out, const AttributeList& list,
                         const char* typeName) {
  // Returns before the object is opened, so a null value needs no EndObject.
  if (stream.ReadNull()) return;
  // Lives until the function returns, so nested records read through an attribute are checked
  // while the outer one still counts.
  ObjectNesting nesting;
  if (!nesting.Check(stream)) return;
  Name readName;
  stream.BeginObject(readName);
  // An object without a class name is accepted. A wrong name is only reported, and the body is
  // still read by the expected type's attributes.
  if (!readName.IsEmpty() && strcmp(readName.CStr(), typeName) != 0)
    stream.ReportError(
        String::Formatted("'%s' does not match expected type '%s'", readName.CStr(), typeName));
  // Carried from one lookup to the next within this object.
  uint32_t hint = 0;
  String key;
  while (!stream.AtObjectEnd()) {
    if (stream.AtEnd()) break;  // EndObject reports the early end
    const uint32_t before = stream.GetPosition();
    stream.ReadString(key);
    stream.ExpectToken(kToken_Equals);
    if (Attribute* attribute = FindAttribute(key.CStr(), list, &hint)) {
      attribute->Read(out, stream);
    } else {
      stream.ReportError(
          String::Formatted("unknown attribute '%s' for type '%s'", key.CStr(), typeName));
      // The value of an unknown key still has to be consumed, or the loop would take it for the
      // next key.
      stream.SkipValue();
    }
    // Compares against the position where the entry began, so malformed text that moves nothing
    // forward cannot keep the loop running.
    if (codec_detail::EntryStalled(stream, before)) break;
  }
  stream.EndObject();
}

void ReadTileDataText(InputDataStream& stream, TileData& out) {
  ReadNamedStructText(stream, codec_detail::AsObject(out), TileData::GetAttributes(), "TileData");
}

void WriteTileDataText(OutputDataStream& stream, const TileData& value) {
  WriteValueObject(stream, codec_detail::AsObject(const_cast<TileData&>(value)),
                   TypeIdOf<TileData>(), TileData::GetAttributes());
}

namespace {

using TileDataRsManager = TextRecordRsManager<TileData, &ReadTileDataText, &WriteTileDataText>;

// Has to precede the descriptor below, which stores its address during static initialisation.
TileDataRsManager g_tileDataManager;
Rs_Descriptor g_tileDataDescriptor("TileData", "TileData", "Terrain Tile Data",
                                   uint32_t(sizeof(TileData)), kRsCat_World, kRsFlag_KeepExtension,
                                   1, 0, &g_tileDataManager);

}  // namespace

Rs_Descriptor* TileDataDescriptor() { return &g_tileDataDescriptor; }

void RegisterTileDataType() {
  // Leaves a type that already has its index alone.
  if (g_tileDataDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor::Register(&g_tileDataDescriptor, &TileData::GetAttributes,
                          &TileDataRsManager::WriteResource, &TileDataRsManager::ReadResource);
}
