/*
 * Builds mesh sets from munging sources and reads and writes them as text. SetLODs loads the
 * source of each listed mesh, takes bounds, materials, flags and mip constants from it and frees
 * it, so a built set stands on its own. ReadText runs the attribute setters while m_reading is
 * raised; SetLODs and SetBoundingBoxScale note in two more flags what came and in which order, and
 * from these ReadText settles whether the scale is still owed.
 */
#include "gfx/MeshSet.h"

#include <cmath>
#include <cfloat>
#include <cstring>

#include "core/Log.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/MeshMunger.h"
#include "reflect/MathText.h"
#include "resources/RsManager.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

float Distance(vec3 a, vec3 b) {
  const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

REFLECT_DEFINE_STRUCT(LODData, "struct LODData")

LODData::LODData() { Reset(); }

// The stamp is put 0x10000000 frames behind the current one and the count at the most negative
// 32-bit value, so a level that was just reset does not look like one used this frame.
void LODData::Reset() {
  mesh.SetHandle(kRsNullHandle);
  materials.Free();
  usage.count = int32_t(0x80000000u);
  usage.stamp = FrameNumber.load(std::memory_order_relaxed) - 0x10000000u;
  flags = 0;
  maxJoint = -1;
}

// usage is not declared: it is run-time state measured against the current frame, so a stored
// value would mean nothing to a later run.
void LODData::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, LODData, mesh, "Mesh");
  REFLECT_MEMBER(list, LODData, materials, "Materials");
  REFLECT_MEMBER(list, LODData, flags, "Flags");
  REFLECT_MEMBER(list, LODData, maxJoint, "MaxJoint");
}

REFLECT_DEFINE_STRUCT(MeshSet, "class MeshSet")

uint16_t MeshSet::GetMaterialFlags(const Material* m) {
  if (!m) return 0;
  const uint32_t c = m->ShaderCategory();
  const uint32_t b = m->m_blendMode;
  const uint32_t pass = m->PassMask();
  const uint16_t state = m->StateFlags();
  uint16_t flags = 0;
  // Only category 0 looks at the blend mode; categories 1 and 2 are settled by the category alone.
  // The comparisons here and below rely on the numeric order of the blend modes.
  const bool blended = c == 1 || (c == 0 && b > kBLEND_BinaryAlpha);
  const bool translucent =
      c == 2 || (c == 0 && b < kBLEND_Alpha && (state & kMatState_Transparent));
  if (blended) flags |= kLODMat_Blended;
  if (pass & 0x10) flags |= kLODMat_Distort;
  if (pass & 0x20) flags |= kLODMat_Stream;
  if (translucent) flags |= kLODMat_Translucent;
  // The mask takes in the distort and stream bits, so such materials get this flag as well: pass
  // 0x10 gives kLODMat_Distort | kLODMat_SceneImage, 0x12.
  if (pass & 0x3F) flags |= kLODMat_SceneImage;
  if (pass & 0x40) flags |= kLODMat_LightBloom;
  if (pass & 0x80) flags |= kLODMat_InkBloom;
  if (state & kMatState_ImageProcessBlocker) flags |= kLODMat_ImageProcessBlocker;
  if ((state & kMatState_HairShader) && !blended && !translucent) flags |= kLODMat_Hair;
  if (state & kMatState_VolumeFogShader) flags |= kLODMat_VolumeFog;
  if (b == kBLEND_BinaryAlpha) flags |= kLODMat_BinaryAlpha;
  return flags;
}

// Works on the current bounds, so each further call scales again; a scale must be applied once per
// build. A box from x = 2 to 6 with s.x = 1.5 has centre 4 and half width 2 * 1.5 = 3, and becomes
// 1 to 7.
void MeshSet::ApplyScale(vec3 s) {
  const vec3 c{(m_boundingBox.min.x + m_boundingBox.max.x) * 0.5f,
               (m_boundingBox.min.y + m_boundingBox.max.y) * 0.5f,
               (m_boundingBox.min.z + m_boundingBox.max.z) * 0.5f};
  const vec3 h{(m_boundingBox.max.x - m_boundingBox.min.x) * 0.5f * s.x,
               (m_boundingBox.max.y - m_boundingBox.min.y) * 0.5f * s.y,
               (m_boundingBox.max.z - m_boundingBox.min.z) * 0.5f * s.z};
  m_boundingBox = {{c.x - h.x, c.y - h.y, c.z - h.z}, {c.x + h.x, c.y + h.y, c.z + h.z}};
  m_boundingSphere.radius *= std::fmax(s.x, std::fmax(s.y, s.z));
}

void MeshSet::SetBoundingBoxScale(vec3 scale) {
  m_boundingBoxScale = scale;
  // A read stores the scale beside the built values it was written with; scaling
  // here would grow the box at every write and read.
  if (m_reading) {
    // True only when the levels were built earlier in this read. If they come later, SetLODs
    // applies the scale stored above, so nothing is owed.
    m_scaleAfterBuild = m_builtInRead;
    return;
  }
  ApplyScale(scale);
}

Box3 MeshSet::GetCameraAlphaBoundingBox() const {
  return m_hasCameraAlphaBox ? m_cameraAlphaBox : m_boundingBox;
}

void MeshSet::SetCameraAlphaBoundingBox(const Box3& box) {
  m_cameraAlphaBox = box;
  m_hasCameraAlphaBox = true;
}

void MeshSet::SetLevelCount(uint8_t count) {
  if (count > kMaxLevels) {
    LOG_ERROR(kLogCh_Render, "MeshSet: level count %u refused (at most %u)", count, kMaxLevels);
    return;
  }
  m_levelCount = count;
}

Array<RsRef<Mesh>> MeshSet::GetLODs() const {
  Array<RsRef<Mesh>> out(kMem_Mesh);
  for (uint32_t i = 0; i < m_levelCount && i < kMaxLevels; ++i) out.Add(m_levels[i].mesh);
  return out;
}

// A null mesh, or one whose source cannot be loaded, leaves its level at the reset defaults but
// still counts, so the levels after it keep their numbers.
void MeshSet::SetLODs(const Array<RsRef<Mesh>>& meshes) {
  uint32_t n = meshes.Count();
  if (n > kMaxLevels) {
    LOG_WARN(kLogCh_Render, "MeshSet: %u levels listed, the first %u are kept", n, kMaxLevels);
    n = kMaxLevels;
  }
  for (LODData& level : m_levels) level.Reset();
  m_mipConstantUV0 = m_mipConstantUV1 = FLT_MAX;
  m_levelCount = uint8_t(n);
  m_blendShapeLevel = 0;
  // Marks the first level that loads, which need not be level 0; it starts the bounds that later
  // levels extend and alone sets the mip constants.
  bool first = true;
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  for (uint32_t i = 0; i < n; ++i) {
    if (meshes[i].IsNull() || !instances) continue;
    const char* name = instances->GetInstanceName(RsHandleIndex(meshes[i].GetHandle()));
    MeshMunger* source = MeshMunger::LoadSource(name);
    if (!source) continue;
    Box3 box;
    Sphere sphere;
    source->ComputeBounds(&box, &sphere);
    if (first) {
      m_boundingBox = box;
      m_boundingSphere = sphere;
    } else {
      m_boundingBox = BoundingBoxUnion(m_boundingBox, box);
      m_boundingSphere.radius =
          std::fmax(m_boundingSphere.radius,
                    std::fmax(sphere.radius, Distance(m_boundingSphere.centre, sphere.centre)));
    }
    LODData& level = m_levels[i];
    level.mesh = meshes[i];
    level.materials = source->materials;
    for (const RsRef<Material>& m : level.materials)
      level.flags |= GetMaterialFlags(m.IsNull() ? nullptr : Material::Resolve(m.GetHandle()));
    level.maxJoint = int16_t(source->GetMaxPaletteEntry());
    for (const MeshMungePiece* piece : source->pieces) {
      if (piece->flags & MeshMungePiece::kFlag_Foliage) m_hasFoliagePieces = true;
      // Ends as the highest level with blend shapes. Zero means that level 0 is the only one or
      // that there are none.
      if (!piece->blendShapes.IsEmpty() && i > m_blendShapeLevel) m_blendShapeLevel = uint8_t(i);
    }
    if (first) {
      for (const MeshMungePiece* piece : source->pieces) {
        float a = 0, b = 0;
        piece->ComputeTexelDensity(&a, &b);
        m_mipConstantUV0 = std::fmin(m_mipConstantUV0, a);
        m_mipConstantUV1 = std::fmin(m_mipConstantUV1, b);
      }
    }
    first = false;
    delete source;
  }
  ApplyScale(m_boundingBoxScale);
  // The scale stored so far is now in the bounds, so a pending request is dropped; a scale read
  // after this raises it again.
  if (m_reading) {
    m_builtInRead = true;
    m_scaleAfterBuild = false;
  }
}

void MeshSet::WriteText(const void* object, TextOutputDataStream& stream) {
  RsClassTextFunctions<MeshSet>::Write(object, stream);
}

void MeshSet::ReadText(void** slot, InputDataStream& stream) {
  if (stream.AtEnd() || stream.ReadNull()) return;
  StackString<64> className;
  stream.ReadTokenString(className);
  // Another type's text (a material, say) would otherwise read as an empty set.
  if (strcmp(className.CStr(), "MeshSet") != 0) {
    LOG_ERROR(kLogCh_Render, "MeshSet: the text holds a \"%s\", not a MeshSet", className.CStr());
    return;
  }
  MeshSet* set = static_cast<MeshSet*>(*slot);
  if (!set) set = new (kMem_GameRsrc) MeshSet();
  set->m_reading = true;
  set->m_builtInRead = set->m_scaleAfterBuild = false;
  ReadAttributes(static_cast<Object*>(static_cast<void*>(set)), GetAttributes(), stream);
  set->m_reading = false;
  // With the LODs read first and a scale of 2 after them, the bounds were built with the previous
  // scale and the 2 is applied here. With the scale first, SetLODs used it. Without LODs, the
  // bounds came from the text already scaled.
  if (set->m_builtInRead && set->m_scaleAfterBuild) set->ApplyScale(set->m_boundingBoxScale);
  *slot = set;
}

void MeshSet::DeclareAttributes(AttributeList& list) {
  using S = MeshSet;
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<uint8_t, S>(
                         "VisualType", &S::GetVisualType, &S::SetVisualType));
  REFLECT_MEMBER(list, S, m_maxVisibleLevel, "MaxVisibleLOD");
  REFLECT_MEMBER(list, S, m_highMipForceDistance, "HighMipForceDistance");
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<vec3, S>(
                         "BoundingBoxScale", &S::GetBoundingBoxScale, &S::SetBoundingBoxScale));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Box3, S>(
                         "CameraAlphaBoundingBox", &S::GetCameraAlphaBoundingBox,
                         &S::SetCameraAlphaBoundingBox));
  Attribute* lods =
      AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<RsRef<Mesh>>, S>(
                             "LODs", &S::GetLODs, &S::SetLODs));
  // Authoring input only: written sets carry the built values.
  lods->SetFlags(lods->GetFlags() & ~uint32_t(kAF_Persistent | kAF_Reserved02));
  AddAttribute(list, new (kMem_Attribute) ArrayAttribute<LODData>(
                         "_NonMagicalLODCache", REFLECT_OFFSET(S, m_levels), kMaxLevels));
  // Goes through SetLevelCount, so a size above the array's five entries in a text is refused.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<uint8_t, S>(
                         "_NonMagicalLODCacheSize", &S::GetLevelCount, &S::SetLevelCount));
  REFLECT_MEMBER(list, S, m_hasFoliagePieces, "_HasFoliageSubsets");
  REFLECT_MEMBER(list, S, m_blendShapeLevel, "_BlendshapeLOD");
  REFLECT_MEMBER(list, S, m_boundingBox, "_BoundingBox");
  REFLECT_MEMBER(list, S, m_boundingSphere, "_BoundingSphere");
  REFLECT_MEMBER(list, S, m_mipConstantUV0, "_MipConstantUV0");
  REFLECT_MEMBER(list, S, m_mipConstantUV1, "_MipConstantUV1");
}

namespace {

RsObjectManager<MeshSet> g_meshSetManager(kMem_GameRsrc);
Rs_Descriptor g_realMeshSet("MeshSet", "MeshSet", "Mesh set", uint32_t(sizeof(MeshSet)),
                            kRsCat_Render, 0, 0, 1, &g_meshSetManager);

}  // namespace

Rs_Descriptor* InstallMeshSetResourceType() {
  // The static runs once and keeps its result, so a failed registration or hand-over yields null
  // for later calls too, with no second try.
  static Rs_Descriptor* const type = [] {
    Rs_Descriptor* d = RegisterMeshSetResourceType();
    return d && d->TakeSettingsFrom(g_realMeshSet, &MeshSet::GetAttributes, &MeshSet::WriteText,
                                    &MeshSet::ReadText)
               ? d
               : nullptr;
  }();
  return type;
}
