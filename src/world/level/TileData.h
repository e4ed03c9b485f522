#pragma once
// TileData: what one terrain tile is made of, as named resources. A plain
// reflected record held by value in the level data's tile tables, and a resource
// type of its own ("TileData", a text file) that the level data's tile
// references load. Its text form is "TileData" and a body of attributes; unknown
// attributes are reported and skipped.
#include "core/math/Vec.h"
#include "physics/PhysicalSurfaceMap.h"
#include "reflect/Attribute.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"
#include "world/level/LevelPlaceholders.h"
#include "world/level/ObjectData.h"

struct TileData {
  REFLECT_DECLARE_STRUCT(TileData)

 public:
  vec3 m_scale{0.0f, 0.0f, 0.0f};
  vec3 m_center{0.0f, 0.0f, 0.0f};
  vec2 m_index{0.0f, 0.0f};
  RsRef<Heightfield> m_nCollision;
  RsRef<Heightfield> m_sCollision;
  RsRef<Heightfield> m_eCollision;
  RsRef<Heightfield> m_wCollision;
  RsRef<Heightfield> m_nwCollision;
  RsRef<Heightfield> m_neCollision;
  RsRef<Heightfield> m_swCollision;
  RsRef<Heightfield> m_seCollision;
  RsRef<ObjectData> m_placedObjects;
  RsRef<ObjectData> m_visualObjects;
  RsRef<CollisionShape> m_terrainShape;
  RsRef<CollisionShape> m_staticShape;
  RsRef<PathTileData> m_pathTileData;
  RsRef<AmbTileData> m_ambTileData;
  RsRef<RndTileData> m_rndTileData;
  RsRef<physics::PhysicalSurfaceMap> m_physicsMaterial;
  RsRef<Heightfield> m_heightfield;
  RsRef<Texture> m_paintedPathValidity;
};
DECLARE_CLASS_SPELLING(TileData, "struct TileData");

// Reads "typeName { ... }" (or a null value, which changes nothing) into `out`
// through `list`. Another class name and unknown attributes are reported to the
// stream; reading goes on with the next attribute.
void ReadNamedStructText(InputDataStream& stream, Object* out, const AttributeList& list,
                         const char* typeName);
// Reads "TileData { ... }" (or a null value, which leaves `out` as it is) into
// `out`. Another class name and unknown attributes are reported to the stream;
// reading goes on with the next attribute.
void ReadTileDataText(InputDataStream& stream, TileData& out);
// "TileData" and the attributes of the text form.
void WriteTileDataText(OutputDataStream& stream, const TileData& value);

template <>
struct ValueCodec<TileData> {
  static void Write(OutputDataStream& stream, const TileData& value) {
    WriteTileDataText(stream, value);
  }
  static void Read(InputDataStream& stream, TileData& value) { ReadTileDataText(stream, value); }
  static bool Compile(CompiledWords& words, Array<uint8_t>&, InputDataStream& stream) {
    (void)TileData::GetAttributes();  // spells the type's name on first use
    return codec_detail::CompileNested(words, stream, TypeIdOf<TileData>(), nullptr);
  }
  static CompiledUse Apply(TileData& value, const CompiledWord* words, const uint8_t*) {
    codec_detail::NestedOf(words[0]).Apply(codec_detail::AsObject(value), nullptr);
    return {1, 0};
  }
};

Rs_Descriptor* TileDataDescriptor();
RS_DESCRIPTOR_OF(TileData, TileDataDescriptor());
// Enters "TileData" in the resource type registry (once).
void RegisterTileDataType();
