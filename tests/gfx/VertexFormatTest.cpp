// Vertex format strides and the declarations built from them, against the element
// lists of the formats written out by hand.
#include "gfx/VertexFormat.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/gpu/Gpu.h"

namespace {

// The table is read by enumerator value, so its order must follow VertexFormatType. A value
// inserted in the middle of the enumeration shifts every later expectation, and one added at the
// end without a stride here is compared with 0, since the missing initialisers of the array are
// zero.
TEST(VertexFormatTest, StridesOfEveryFormat) {
  const uint32_t strides[kVERTTYPE_Count] = {96, 60, 40, 80, 48, 12, 36, 28, 16, 32, 16,
                                             8,  64, 80, 32, 24, 16, 64, 16, 8,  16};
  for (int t = 0; t < kVERTTYPE_Count; ++t) {
    EXPECT_EQ(GetVertexStride(VertexFormatType(t)), strides[t]) << t;
    EXPECT_EQ(GetVertexLayout(VertexFormatType(t))->stride, strides[t]) << t;
  }
  // Neither value names a real format: the first has a stride of 0, the second a null layout. The
  // loop above dereferences the layout, so each type below kVERTTYPE_Count must have one.
  EXPECT_EQ(GetVertexStride(kVERTTYPE_NONE), 0u);
  EXPECT_EQ(GetVertexLayout(kVERTTYPE_Count), nullptr);
}

// A stride is the plain byte sum of the elements. Three unsigned bytes and one float give 3 * 1 +
// 4 = 7, not rounded up to 8. A component code without a size adds nothing, and an empty list
// gives 0.
TEST(VertexFormatTest, StrideIsTheSumOfTheElementsWithoutPadding) {
  struct Case {
    VertexElement elements[3];
    uint32_t count, stride;
  } cases[] = {
      {{{kVSem_Position, 0, kVComp_UByte, 3}, {kVSem_Normal, 0, kVComp_Float, 1}}, 2, 7},
      {{{kVSem_Color, 0, 13, 4}}, 1, 0},  // codes above 12 have no size
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh layout for each case keeps a stride from carrying over into the next one.
    VertexLayout layout;
    layout.Build(c.count, c.elements);
    EXPECT_EQ(layout.stride, c.stride);
  }
}

// "usage+index type offset stream" for each declared element.
std::string Describe(const VertexDeclaration& d) {
  Array<pgpu::VertexElement> elements(kMem_Mesh);
  d.BuildElements(&elements);
  // Both tables are indexed with the raw usage and type codes of pgpu, so the position of a name
  // is its code. They must keep the order of those enumerations and cover each code a declaration
  // under test can produce.
  static const char* const kUsages[] = {"POSITION",   "BLENDWEIGHT", "BLENDINDICES", "NORMAL",
                                        "PSIZE",      "TEXCOORD",    "TANGENT",      "BINORMAL",
                                        "TESSFACTOR", "POSITIONT",   "COLOR"};
  static const char* const kTypes[] = {"FLOAT1",    "FLOAT2",   "FLOAT3",   "FLOAT4",  "D3DCOLOR",
                                       "UBYTE4",    "SHORT2",   "SHORT4",   "UBYTE4N", "SHORT2N",
                                       "SHORT4N",   "USHORT2N", "USHORT4N", "UDEC3",   "DEC3N",
                                       "FLOAT16_2", "FLOAT16_4"};
  std::string out;
  for (const pgpu::VertexElement& e : elements) {
    if (!out.empty()) out += "; ";
    // The stream is written only when it is not 0. Usage 10, index 1, type 4, offset 0 in stream 1
    // becomes "COLOR1 D3DCOLOR 0 s1"; in stream 0 the last part is left out.
    out += std::string(kUsages[e.usage]) + std::to_string(e.usageIndex) + " " + kTypes[e.type] +
           " " + std::to_string(e.offset) + (e.stream ? " s" + std::to_string(e.stream) : "");
  }
  return out;
}

// Offsets grow by the size of the element before, without gaps: in kVERTTYPE_Munge the FLOAT3
// position takes 12 bytes, so the normal starts at 12, and the last element ends at 80 + 16 = 96.
// Usage indices may skip a number, as BINORMAL2 followed by BINORMAL4 shows.
TEST(VertexFormatTest, DeclarationsOfSingleFormats) {
  struct Case {
    VertexFormatType type;
    const char* elements;
  } cases[] = {
      {kVERTTYPE_Munge,
       "POSITION0 FLOAT3 0; NORMAL0 FLOAT3 12; TANGENT0 FLOAT3 24; TEXCOORD0 FLOAT4 36; "
       "TEXCOORD1 FLOAT4 52; COLOR0 D3DCOLOR 68; COLOR1 D3DCOLOR 72; BLENDINDICES0 UBYTE4 76; "
       "BLENDWEIGHT0 FLOAT4 80"},
      {kVERTTYPE_Skin_Compact,
       "BLENDINDICES0 UBYTE4 0; BLENDWEIGHT0 UBYTE4N 4; POSITION0 FLOAT16_4 8; TEXCOORD0 "
       "FLOAT16_4 16; NORMAL0 FLOAT16_4 24; TANGENT0 FLOAT16_4 32; COLOR0 D3DCOLOR 40; COLOR1 "
       "D3DCOLOR 44"},
      {kVERTTYPE_DebugTri, "POSITION0 FLOAT3 0; NORMAL0 FLOAT3 12; COLOR0 D3DCOLOR 24"},
      {kVERTTYPE_QuadTerrain_Compact, "POSITION0 UBYTE4 0; NORMAL0 UBYTE4 4"},
      {kVERTTYPE_Particle,
       "BINORMAL0 FLOAT4 0; BINORMAL1 FLOAT4 16; BINORMAL2 FLOAT4 32; BINORMAL4 FLOAT4 48"},
      {kVERTTYPE_AmbMesh_Compact,
       "BINORMAL0 D3DCOLOR 0; BINORMAL1 UBYTE4 4; BINORMAL2 FLOAT16_2 8; BINORMAL4 D3DCOLOR 12"},
      {kVERTTYPE_MemExport,
       "POSITION0 SHORT4 0; POSITION1 SHORT4 8; POSITION2 SHORT4 16; POSITION3 SHORT4 24; "
       "POSITION4 SHORT4 32; POSITION5 SHORT4 40; POSITION6 SHORT4 48; POSITION7 SHORT4 56"},
      {kVERTTYPE_Lighting, "COLOR1 D3DCOLOR 0; TEXCOORD2 D3DCOLOR 4"},
      {kVERTTYPE_DebugWidget, "POSITION0 SHORT2 0; TEXCOORD0 FLOAT3 4"},
  };
  for (const Case& c : cases) {
    VertexDeclaration d;
    d.InitFromStreams(nullptr, &c.type, 1, nullptr);
    EXPECT_EQ(Describe(d), c.elements) << c.type;
  }
}

// Elements are matched on usage and index together. Lighting brings a COLOR1, so the only COLOR1
// in the result lies in stream 1, while COLOR0 of stream 0 stays. Offsets start again at 0 in each
// stream.
TEST(VertexFormatTest, LaterStreamsReplaceEarlierElementsOfTheSameUsage) {
  struct Case {
    const char* name;
    std::vector<VertexFormatType> types;
    bool extra;
    const char* elements;
  } cases[] = {
      {"lighting over the compact mesh",
       {kVERTTYPE_Mesh_Compact, kVERTTYPE_Lighting},
       false,
       "POSITION0 FLOAT16_4 0; NORMAL0 FLOAT16_4 8; TANGENT0 FLOAT16_4 16; TEXCOORD0 FLOAT16_4 "
       "24; COLOR0 D3DCOLOR 32; COLOR1 D3DCOLOR 0 s1; TEXCOORD2 D3DCOLOR 4 s1"},
      {"the extra stream follows the last",
       {kVERTTYPE_Position},
       true,
       "POSITION0 FLOAT3 0; TEXCOORD5 FLOAT4 0 s1; COLOR0 D3DCOLOR 16 s1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VertexLayout extra;
    const VertexElement instance[] = {{kVSem_TexCoord, 5, kVComp_Float, 4},
                                      {kVSem_Color, 0, kVComp_Color, 1}};
    // The FLOAT4 fills the first 16 bytes, which puts the colour at offset 16. The layout takes
    // the stream number after the listed types, here 1.
    extra.Build(2, instance);
    VertexDeclaration d;
    d.InitFromStreams(nullptr, c.types.data(), uint32_t(c.types.size()),
                      c.extra ? &extra : nullptr);
    EXPECT_EQ(Describe(d), c.elements);
  }
  // Within the first stream two elements of one usage and index both stay.
  VertexLayout twice;
  const VertexElement same[] = {{kVSem_Color, 0, kVComp_Color, 1},
                                {kVSem_Color, 0, kVComp_Color, 1}};
  twice.Build(2, same);
  VertexDeclaration d;
  // The first stream added to a new declaration is number 0, so neither element gets a stream
  // suffix.
  d.AddStream(twice);
  EXPECT_EQ(Describe(d), "COLOR0 D3DCOLOR 0; COLOR0 D3DCOLOR 4");
}

// Pairs of code and count without a matching declared type fall back to Float3: five floats, three
// halves, two normalised bytes or the code 7. For kVComp_Color a count of 3 still gives the colour
// type.
TEST(VertexFormatTest, DeclaredTypesOfComponentCodes) {
  struct Case {
    int32_t component, count;
    uint8_t type;
  } cases[] = {
      {kVComp_Float, 1, pgpu::kDeclType_Float1},   {kVComp_Float, 5, pgpu::kDeclType_Float3},
      {kVComp_Half, 2, pgpu::kDeclType_Float16_2}, {kVComp_Half, 3, pgpu::kDeclType_Float3},
      {kVComp_Short, 4, pgpu::kDeclType_Short4},   {kVComp_UByte, 4, pgpu::kDeclType_UByte4},
      {kVComp_Color, 3, pgpu::kDeclType_Color},    {kVComp_Dec3N, 1, pgpu::kDeclType_Dec3N},
      {kVComp_ShortN, 2, pgpu::kDeclType_Short2N}, {kVComp_UByteN, 4, pgpu::kDeclType_UByte4N},
      {kVComp_UByteN, 2, pgpu::kDeclType_Float3},  {7, 4, pgpu::kDeclType_Float3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DeclTypeOf(c.component, c.count), c.type) << c.component << " x" << c.count;
  EXPECT_EQ(DeclUsageOf(kVSem_Generic), pgpu::kDeclUsage_Binormal);
  EXPECT_EQ(DeclUsageOf(11), pgpu::kDeclUsage_PositionT);
  // An unknown semantic falls back to Position, the way unknown components fall back to Float3.
  EXPECT_EQ(DeclUsageOf(42), pgpu::kDeclUsage_Position);
}

}  // namespace
