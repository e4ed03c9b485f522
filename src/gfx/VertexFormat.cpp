/*
 * Turns constant tables of vertex elements into layouts with byte strides, and combines those
 * layouts into device vertex declarations. A format value indexes kTables, whose rows are expanded
 * once, on first lookup, into a process-wide set that the layout and stride getters read. A
 * VertexDeclaration takes its own copies of such layouts as numbered streams, with an optional
 * extra layout numbered after them. BuildElements then walks the streams in order and works out
 * offsets from the same component sizes that give the strides, so table rows, sizes and declared
 * types have to agree. Adding a stream changes nothing on the device until CreateD3D runs.
 */
#include "gfx/VertexFormat.h"

#include <new>

#include "gfx/GpuBuffer.h"
#include "platform/gpu/Gpu.h"
#include "reflect/EnumRegistry.h"

using pgpu::Device;
using pgpu::kDeclEnd;
using pgpu::kDeclType_Color;
using pgpu::kDeclType_Dec3N;
using pgpu::kDeclType_Float1;
using pgpu::kDeclType_Float16_2;
using pgpu::kDeclType_Float16_4;
using pgpu::kDeclType_Float2;
using pgpu::kDeclType_Float3;
using pgpu::kDeclType_Float4;
using pgpu::kDeclType_Short2;
using pgpu::kDeclType_Short2N;
using pgpu::kDeclType_Short4;
using pgpu::kDeclType_Short4N;
using pgpu::kDeclType_UByte4;
using pgpu::kDeclType_UByte4N;
using pgpu::kDeclUsage_Binormal;
using pgpu::kDeclUsage_BlendIndices;
using pgpu::kDeclUsage_BlendWeight;
using pgpu::kDeclUsage_Color;
using pgpu::kDeclUsage_Normal;
using pgpu::kDeclUsage_Position;
using pgpu::kDeclUsage_PositionT;
using pgpu::kDeclUsage_Tangent;
using pgpu::kDeclUsage_TexCoord;

// The component code is the index into the size table, so the order of the sizes is fixed by the
// kVComp_ values. Packed codes count as one component holding the whole value: a colour is 4 bytes
// with count 1, while four UByte components are 4 bytes with count 4. Negative codes give 0 as
// well as those above 12.
uint32_t ComponentSize(int32_t component) {
  static constexpr uint8_t kSizes[] = {4, 2, 1, 2, 4, 1, 2, 4, 4, 4, 4, 2, 1};
  return component >= 0 && component <= 12 ? kSizes[component] : 0;
}

// Only certain pairs of component and count have a device type; other pairs fall through to
// Float3. The rows in this file's tables all use pairs that are matched here, with Float3 itself
// standing for three floats. The offsets and stride come from ComponentSize times count and not
// from the type returned, so a new row needs a pair for which both give the same number of bytes.
uint8_t DeclTypeOf(int32_t component, int32_t count) {
  switch (component) {
    case kVComp_Float:
      return count == 1   ? kDeclType_Float1
             : count == 2 ? kDeclType_Float2
             : count == 4 ? kDeclType_Float4
                          : kDeclType_Float3;
    case kVComp_Half:
      return count == 2 ? kDeclType_Float16_2 : count == 4 ? kDeclType_Float16_4 : kDeclType_Float3;
    case kVComp_Short:
      return count == 2 ? kDeclType_Short2 : count == 4 ? kDeclType_Short4 : kDeclType_Float3;
    case kVComp_UByte:
      return count == 4 ? kDeclType_UByte4 : kDeclType_Float3;
    case kVComp_Color:
      return kDeclType_Color;
    case kVComp_Dec3N:
      return kDeclType_Dec3N;
    case kVComp_ShortN:
      return count == 2 ? kDeclType_Short2N : count == 4 ? kDeclType_Short4N : kDeclType_Float3;
    case kVComp_UByteN:
      return count == 4 ? kDeclType_UByte4N : kDeclType_Float3;
    // The four packed bytes of a compact normal reach the shader raw, to be unpacked
    // there; the 16-bit export words likewise.
    case kVComp_PackedNormal:
      return kDeclType_UByte4;
    // Unlike the half and short cases, any count but 2 gives four shorts here, never Float3.
    case kVComp_Half6:
      return count == 2 ? kDeclType_Short2 : kDeclType_Short4;
    default:
      return kDeclType_Float3;
  }
}

// Generic elements travel under the binormal usage and are told apart by their semantic index
// alone. An unknown semantic is declared as a position.
uint8_t DeclUsageOf(int32_t semantic) {
  switch (semantic) {
    case kVSem_Color:
      return kDeclUsage_Color;
    case kVSem_Normal:
      return kDeclUsage_Normal;
    case kVSem_Tangent:
      return kDeclUsage_Tangent;
    case kVSem_TexCoord:
      return kDeclUsage_TexCoord;
    case kVSem_BlendIndices:
      return kDeclUsage_BlendIndices;
    case kVSem_BlendWeight:
      return kDeclUsage_BlendWeight;
    case kVSem_Generic:
      return kDeclUsage_Binormal;
    case kVSem_PositionT:
      return kDeclUsage_PositionT;
    default:
      return kDeclUsage_Position;
  }
}

// Clearing first lets a layout be built again from another table. The stride is worked out last
// because it sums the elements just added.
void VertexLayout::Build(uint32_t count, const VertexElement* table) {
  elements.Clear();
  for (uint32_t k = 0; k < count; ++k) elements.Add(table[k]);
  ComputeStride();
}

// Elements are packed with no padding, so the stride is the plain sum of their sizes. For
// kMeshCompact that is four elements of 4 halves at 8 bytes each plus two 4-byte colours, 40 in
// all; kMeshExpand comes to 60.
void VertexLayout::ComputeStride() {
  stride = 0;
  for (const VertexElement& e : elements) stride += ComponentSize(e.component) * uint32_t(e.count);
}

// Order matters: the same elements in another sequence have other offsets and compare unequal. The
// stride is left out because it follows from the elements.
bool VertexLayout::operator==(const VertexLayout& o) const {
  if (elements.Count() != o.elements.Count()) return false;
  for (uint32_t k = 0; k < elements.Count(); ++k)
    if (!(elements[k] == o.elements[k])) return false;
  return true;
}

namespace {

// A position of three floats, 12 bytes, with semantic index i.
#define P(i) \
  { kVSem_Position, i, kVComp_Float, 3 }
// Within each of these tables the row order is the byte order of the vertex, since offsets are
// running sums. Moving a row therefore changes where later elements are read from, and vertex data
// has to be written in the same order.
constexpr VertexElement kMunge[] = {P(0),
                                    {kVSem_Normal, 0, kVComp_Float, 3},
                                    {kVSem_Tangent, 0, kVComp_Float, 3},
                                    {kVSem_TexCoord, 0, kVComp_Float, 4},
                                    {kVSem_TexCoord, 1, kVComp_Float, 4},
                                    {kVSem_Color, 0, kVComp_Color, 1},
                                    {kVSem_Color, 1, kVComp_Color, 1},
                                    {kVSem_BlendIndices, 0, kVComp_UByte, 4},
                                    {kVSem_BlendWeight, 0, kVComp_Float, 4}};
constexpr VertexElement kMeshExpand[] = {P(0),
                                         {kVSem_Normal, 0, kVComp_Float, 3},
                                         {kVSem_Tangent, 0, kVComp_Float, 3},
                                         {kVSem_TexCoord, 0, kVComp_Float, 4},
                                         {kVSem_Color, 0, kVComp_Color, 1},
                                         {kVSem_Color, 1, kVComp_Color, 1}};
// Directions and positions take four halves here against three floats in the expanded form,
// because the half types exist for counts 2 and 4 only.
constexpr VertexElement kMeshCompact[] = {
    {kVSem_Position, 0, kVComp_Half, 4}, {kVSem_Normal, 0, kVComp_Half, 4},
    {kVSem_Tangent, 0, kVComp_Half, 4},  {kVSem_TexCoord, 0, kVComp_Half, 4},
    {kVSem_Color, 0, kVComp_Color, 1},   {kVSem_Color, 1, kVComp_Color, 1}};
constexpr VertexElement kSkinExpand[] = {P(0),
                                         {kVSem_Normal, 0, kVComp_Float, 3},
                                         {kVSem_Tangent, 0, kVComp_Float, 3},
                                         {kVSem_TexCoord, 0, kVComp_Float, 4},
                                         {kVSem_Color, 0, kVComp_Color, 1},
                                         {kVSem_Color, 1, kVComp_Color, 1},
                                         {kVSem_BlendIndices, 0, kVComp_UByte, 4},
                                         {kVSem_BlendWeight, 0, kVComp_Float, 4}};
// The blend elements come first, which puts the position at offset 8; in kSkinExpand they come
// last. The weights shrink from 16 bytes to 4 as normalized bytes, and the stride from 80 to 48.
constexpr VertexElement kSkinCompact[] = {
    {kVSem_BlendIndices, 0, kVComp_UByte, 4}, {kVSem_BlendWeight, 0, kVComp_UByteN, 4},
    {kVSem_Position, 0, kVComp_Half, 4},      {kVSem_TexCoord, 0, kVComp_Half, 4},
    {kVSem_Normal, 0, kVComp_Half, 4},        {kVSem_Tangent, 0, kVComp_Half, 4},
    {kVSem_Color, 0, kVComp_Color, 1},        {kVSem_Color, 1, kVComp_Color, 1}};
constexpr VertexElement kPosition[] = {P(0)};
constexpr VertexElement kMorph[] = {
    P(0), {kVSem_Normal, 0, kVComp_Float, 3}, {kVSem_Tangent, 0, kVComp_Float, 3}};
constexpr VertexElement kDebugTri[] = {
    P(0), {kVSem_Normal, 0, kVComp_Float, 3}, {kVSem_Color, 0, kVComp_Color, 1}};
constexpr VertexElement kDebugLine[] = {P(0), {kVSem_Color, 0, kVComp_Color, 1}};
constexpr VertexElement kUtility[] = {
    P(0), {kVSem_Normal, 0, kVComp_Float, 3}, {kVSem_TexCoord, 0, kVComp_Float, 2}};
constexpr VertexElement kQuadTerrain[] = {{kVSem_Position, 0, kVComp_UByte, 4},
                                          {kVSem_Normal, 0, kVComp_Float, 3}};
// The packed normal takes 4 bytes in place of 12, which halves the stride from 16 to 8.
constexpr VertexElement kQuadTerrainCompact[] = {{kVSem_Position, 0, kVComp_UByte, 4},
                                                 {kVSem_Normal, 0, kVComp_PackedNormal, 1}};
// The indices run 0, 1, 2, 4. They name the shader inputs and have no effect on offsets, so the
// four elements still lie at 0, 16, 32 and 48.
constexpr VertexElement kParticle[] = {{kVSem_Generic, 0, kVComp_Float, 4},
                                       {kVSem_Generic, 1, kVComp_Float, 4},
                                       {kVSem_Generic, 2, kVComp_Float, 4},
                                       {kVSem_Generic, 4, kVComp_Float, 4}};
constexpr VertexElement kRibbon[] = {{kVSem_Position, 0, kVComp_Float, 4},
                                     {kVSem_TexCoord, 0, kVComp_Float, 4},
                                     {kVSem_TexCoord, 1, kVComp_Float, 4},
                                     {kVSem_TexCoord, 2, kVComp_Float, 4},
                                     {kVSem_Color, 0, kVComp_Float, 4}};
constexpr VertexElement kFur[] = {{kVSem_Position, 0, kVComp_Half, 4},
                                  {kVSem_Normal, 0, kVComp_Half, 4},
                                  {kVSem_Tangent, 0, kVComp_Half, 4},
                                  {kVSem_TexCoord, 0, kVComp_Half, 4}};
constexpr VertexElement kAmbMeshExpand[] = {{kVSem_Generic, 0, kVComp_Color, 1},
                                            {kVSem_Generic, 1, kVComp_Float, 3},
                                            {kVSem_Generic, 2, kVComp_Half, 2},
                                            {kVSem_Generic, 4, kVComp_Color, 1}};
constexpr VertexElement kAmbMeshCompact[] = {{kVSem_Generic, 0, kVComp_Color, 1},
                                             {kVSem_Generic, 1, kVComp_PackedNormal, 1},
                                             {kVSem_Generic, 2, kVComp_Half, 2},
                                             {kVSem_Generic, 4, kVComp_Color, 1}};
// Eight positions that differ only by index, each declared as four shorts of 8 bytes, for a stride
// of 64.
constexpr VertexElement kMemExport[] = {
    {kVSem_Position, 0, kVComp_Half6, 4}, {kVSem_Position, 1, kVComp_Half6, 4},
    {kVSem_Position, 2, kVComp_Half6, 4}, {kVSem_Position, 3, kVComp_Half6, 4},
    {kVSem_Position, 4, kVComp_Half6, 4}, {kVSem_Position, 5, kVComp_Half6, 4},
    {kVSem_Position, 6, kVComp_Half6, 4}, {kVSem_Position, 7, kVComp_Half6, 4}};
constexpr VertexElement kDeferredLight[] = {{kVSem_Position, 0, kVComp_Float, 4}};
// Used as a later stream, its second colour takes the place of a mesh stream's own element with
// that usage and index.
constexpr VertexElement kLighting[] = {{kVSem_Color, 1, kVComp_Color, 1},
                                       {kVSem_TexCoord, 2, kVComp_Color, 1}};
constexpr VertexElement kDebugWidget[] = {{kVSem_Position, 0, kVComp_Short, 2},
                                          {kVSem_TexCoord, 0, kVComp_Float, 3}};
#undef P

// One format: its element rows, their number and the name it is registered under.
struct Table {
  const VertexElement* elements;
  uint32_t count;
  const char* name;
};
// Takes the row count from the array's type, so a table can grow or shrink without a count to keep
// in step.
#define T(array, name) \
  { array, sizeof array / sizeof array[0], name }
// Indexed directly by VertexFormatType, so the rows must stand in the order of the enumeration.
// Too many rows fail to compile, but a missing one leaves a zeroed last row with a null name and
// no elements.
constexpr Table kTables[kVERTTYPE_Count] = {
    T(kMunge, "kVERTTYPE_Munge"),
    T(kMeshExpand, "kVERTTYPE_Mesh_Expand"),
    T(kMeshCompact, "kVERTTYPE_Mesh_Compact"),
    T(kSkinExpand, "kVERTTYPE_Skin_Expand"),
    T(kSkinCompact, "kVERTTYPE_Skin_Compact"),
    T(kPosition, "kVERTTYPE_Position"),
    T(kMorph, "kVERTTYPE_Morph"),
    T(kDebugTri, "kVERTTYPE_DebugTri"),
    T(kDebugLine, "kVERTTYPE_DebugLine"),
    T(kUtility, "kVERTTYPE_Utility"),
    T(kQuadTerrain, "kVERTTYPE_QuadTerrain"),
    T(kQuadTerrainCompact, "kVERTTYPE_QuadTerrain_Compact"),
    T(kParticle, "kVERTTYPE_Particle"),
    T(kRibbon, "kVERTTYPE_Ribbon"),
    T(kFur, "kVERTTYPE_Fur"),
    T(kAmbMeshExpand, "kVERTTYPE_AmbMesh_Expand"),
    T(kAmbMeshCompact, "kVERTTYPE_AmbMesh_Compact"),
    T(kMemExport, "kVERTTYPE_MemExport"),
    T(kDeferredLight, "kVERTTYPE_DeferredLight"),
    T(kLighting, "kVERTTYPE_Lighting"),
    T(kDebugWidget, "kVERTTYPE_DebugWidget"),
};
#undef T

// The layouts and strides live as long as the process, built on first use.
struct Layouts {
  VertexLayout layouts[kVERTTYPE_Count];
  // Copies of the layouts' strides, so that a stride lookup reads a flat array.
  uint32_t strides[kVERTTYPE_Count];
  Layouts() {
    for (int t = 0; t < kVERTTYPE_Count; ++t) {
      layouts[t].Build(kTables[t].count, kTables[t].elements);
      strides[t] = layouts[t].stride;
    }
  }
};

// The language runs the initializer of a local static once, even when threads arrive together.
// Pointers given out by GetVertexLayout stay valid because this object is neither moved nor
// deleted.
const Layouts& GetLayouts() {
  static const Layouts* layouts = new Layouts();  // never freed: used until exit
  return *layouts;
}

}  // namespace

// The range is tested before the layouts are touched, so kVERTTYPE_NONE, which is -1, returns null
// without building them.
const VertexLayout* GetVertexLayout(VertexFormatType type) {
  return type >= 0 && type < kVERTTYPE_Count ? &GetLayouts().layouts[type] : nullptr;
}

uint32_t GetVertexStride(VertexFormatType type) {
  return type >= 0 && type < kVERTTYPE_Count ? GetLayouts().strides[type] : 0;
}

// Reads the names straight from kTables and so does not cause the layouts to be built. The NONE
// value has no row there and is added by hand.
void RegisterVertexFormatEnum() {
  for (int t = 0; t < kVERTTYPE_Count; ++t)
    EnumRegistry::Register(kTables[t].name, VertexFormatType(t));
  EnumRegistry::Register("kVERTTYPE_NONE", kVERTTYPE_NONE);
}

// The stream array is handed m_room, storage inside this object with space for two layouts.
VertexDeclaration::VertexDeclaration()
    : m_streams(reinterpret_cast<VertexLayout*>(m_room), 2, kMem_Mesh) {}

VertexDeclaration::~VertexDeclaration() { Release(); }

void VertexDeclaration::AddStream(const VertexLayout& layout) { m_streams.Add(layout); }

// Formats without a layout are skipped and take up no stream number: the list Mesh_Expand, NONE,
// Lighting puts Lighting in stream 1, not 2. The extra layout is copied, so the caller keeps
// ownership of its own.
void VertexDeclaration::InitFromStreams(Device* device, const VertexFormatType* types,
                                        uint32_t count, const VertexLayout* extra) {
  for (uint32_t k = 0; k < count; ++k)
    if (const VertexLayout* layout = GetVertexLayout(types[k])) AddStream(*layout);
  if (extra) m_extra = new (kMem_Mesh) VertexLayout(*extra);
  CreateD3D(device);
}

void VertexDeclaration::InitFromTypes(Device* device, const Array<VertexFormatType>& types) {
  InitFromStreams(device, types.Data(), types.Count(), nullptr);
}

// Merges the streams into one flat list in which a later stream overrides an earlier one. With
// Mesh_Expand in stream 0 and Lighting in stream 1, Color 1 moves from stream 0 offset 56 to
// stream 1 offset 0, TexCoord 2 is added at offset 4, and the list holds 7 elements.
void VertexDeclaration::BuildElements(Array<pgpu::VertexElement>* out) const {
  out->Clear();
  out->Reserve(65);
  const uint32_t streams = m_streams.Count();
  // The bound is inclusive: the last pass, where s equals the stream count, stands for the extra
  // layout and ends the loop if there is none.
  for (uint32_t s = 0; s <= streams; ++s) {
    const VertexLayout* layout = s < streams ? &m_streams[s] : m_extra;
    if (!layout) break;
    uint32_t offset = 0;
    for (const VertexElement& e : layout->elements) {
      pgpu::VertexElement d{uint16_t(s), uint16_t(offset),        DeclTypeOf(e.component, e.count),
                            0,           DeclUsageOf(e.semantic), uint8_t(e.semanticIndex)};
      // The first stream has nothing before it to override, so its elements are added unchecked.
      if (s != 0)
        for (uint32_t k = 0; k < out->Count(); ++k)
          if ((*out)[k].usage == d.usage && (*out)[k].usageIndex == d.usageIndex) {
            out->RemoveAt(k);
            // Stopping here matters, since the removal has changed the list being walked.
            break;
          }
      out->Add(d);
      // Advances by the element's size in its own layout, whether or not a later stream replaces
      // it, because the bytes are still there in the vertex buffer.
      offset += ComponentSize(e.component) * uint32_t(e.count);
    }
  }
}

// May be called again after more streams are added: the list is built afresh and the old device
// object is released before a new one is requested. With a null device the declaration is simply
// left null.
void VertexDeclaration::CreateD3D(Device* device) {
  Array<pgpu::VertexElement> elements(kMem_Mesh);
  BuildElements(&elements);
  elements.Add(kDeclEnd);
  DeviceBuffersChanged();
  if (m_declaration) m_declaration->Release();
  m_declaration = nullptr;
  if (device) device->CreateVertexDeclaration(elements.Data(), &m_declaration);
}

// Pointers are nulled as they are let go, so the destructor can run this again after an explicit
// call. The type set by SetType is kept.
void VertexDeclaration::Release() {
  DeviceBuffersChanged();
  if (m_declaration) m_declaration->Release();
  m_declaration = nullptr;
  if (m_extra) {
    delete m_extra;
    m_extra = nullptr;
  }
  m_streams.Free();
}
