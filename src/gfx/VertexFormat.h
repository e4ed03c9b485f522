#pragma once
// The renderer's fixed vertex formats, their element layouts and strides, and vertex
// declarations made from one layout a stream plus an optional extra stream.
#include <cstdint>

#include "core/Array.h"

namespace pgpu {
class Device;
class VertexDeclaration;
struct VertexElement;
}  // namespace pgpu

enum VertexFormatType : int32_t {
  kVERTTYPE_NONE = -1,
  kVERTTYPE_Munge = 0,
  kVERTTYPE_Mesh_Expand,
  kVERTTYPE_Mesh_Compact,
  kVERTTYPE_Skin_Expand,
  kVERTTYPE_Skin_Compact,
  kVERTTYPE_Position,
  kVERTTYPE_Morph,
  kVERTTYPE_DebugTri,
  kVERTTYPE_DebugLine,
  kVERTTYPE_Utility,
  kVERTTYPE_QuadTerrain,
  kVERTTYPE_QuadTerrain_Compact,
  kVERTTYPE_Particle,
  kVERTTYPE_Ribbon,
  kVERTTYPE_Fur,
  kVERTTYPE_AmbMesh_Expand,
  kVERTTYPE_AmbMesh_Compact,
  kVERTTYPE_MemExport,
  kVERTTYPE_DeferredLight,
  kVERTTYPE_Lighting,
  kVERTTYPE_DebugWidget,
  kVERTTYPE_Count
};

// Semantic codes of the engine's vertex elements.
enum : int32_t {
  kVSem_Position = 1,
  kVSem_Color = 2,
  kVSem_Normal = 3,
  kVSem_Tangent = 4,
  kVSem_TexCoord = 5,
  kVSem_BlendIndices = 6,
  kVSem_BlendWeight = 7,
  kVSem_Generic = 8,
  kVSem_PositionT = 11,
};
// Component codes.
enum : int32_t {
  kVComp_Float = 0,
  kVComp_Half = 1,
  kVComp_Short = 3,
  kVComp_UByte = 5,
  kVComp_Half6 = 6,
  kVComp_Color = 8,
  kVComp_Dec3N = 9,
  kVComp_PackedNormal = 10,
  kVComp_ShortN = 11,
  kVComp_UByteN = 12,
};

struct VertexElement {
  int32_t semantic;
  int32_t semanticIndex;
  int32_t component;
  int32_t count;
  bool operator==(const VertexElement& o) const {
    return semantic == o.semantic && semanticIndex == o.semanticIndex && component == o.component &&
           count == o.count;
  }
};

// Bytes of one component of a code; 0 above 12.
uint32_t ComponentSize(int32_t component);
// The declared type of a component code and count, and the usage of a semantic.
uint8_t DeclTypeOf(int32_t component, int32_t count);
uint8_t DeclUsageOf(int32_t semantic);

struct VertexLayout {
  Array<VertexElement> elements{kMem_Mesh};
  uint32_t stride = 0;

  void Build(uint32_t count, const VertexElement* table);
  void ComputeStride();
  bool operator==(const VertexLayout& o) const;
};

// The layout and stride of a format; null and 0 outside the 21 formats.
const VertexLayout* GetVertexLayout(VertexFormatType type);
uint32_t GetVertexStride(VertexFormatType type);
// Registers the kVERTTYPE_ names with the enumeration registry.
void RegisterVertexFormatEnum();

class VertexDeclaration {
 public:
  VertexDeclaration();
  ~VertexDeclaration();
  VertexDeclaration(const VertexDeclaration&) = delete;
  VertexDeclaration& operator=(const VertexDeclaration&) = delete;

  // One stream a format in the list; a copy of extra (if any) as the stream after.
  void InitFromStreams(pgpu::Device* device, const VertexFormatType* types, uint32_t count,
                       const VertexLayout* extra);
  void InitFromTypes(pgpu::Device* device, const Array<VertexFormatType>& types);
  void AddStream(const VertexLayout& layout);
  // Builds the element array (without the end marker) and creates the declaration;
  // a failed creation leaves no device object.
  void CreateD3D(pgpu::Device* device);
  // The element list the layouts declare: later streams replace an earlier stream's
  // element of the same usage and index.
  void BuildElements(Array<pgpu::VertexElement>* out) const;
  void Release();

  const Array<VertexLayout>& Streams() const { return m_streams; }
  const VertexLayout* Extra() const { return m_extra; }
  VertexFormatType Type() const { return m_type; }
  void SetType(VertexFormatType type) { m_type = type; }
  pgpu::VertexDeclaration* Declaration() const { return m_declaration; }

 private:
  alignas(VertexLayout) unsigned char m_room[2 * sizeof(VertexLayout)];
  Array<VertexLayout> m_streams;
  VertexLayout* m_extra = nullptr;
  VertexFormatType m_type = kVERTTYPE_NONE;
  pgpu::VertexDeclaration* m_declaration = nullptr;
};
