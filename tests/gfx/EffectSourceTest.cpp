// The effect compiler's source reader and the dump: a file typed from the layout tables
// comes out of its source exactly, its dump matches a golden text, and bad sources are
// refused with their line.
#include "gfx/EffectSource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "support/TempDir.h"

namespace {

// Builds binary data by hand, with the low byte of each number first, so that the expected file
// does not depend on the writer under test.
struct Bytes {
  std::string b;
  void U8(uint32_t v) { b.push_back(char(v)); }
  void U16(uint32_t v) {
    U8(v & 0xFF);
    U8(v >> 8);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  // The closing NUL is written too, hence the + 1. It counts towards the offset of the next
  // string.
  void Text(const char* s) { b.append(s, strlen(s) + 1); }
  // "GLSL", stage, version, text length, text, NUL, zeros to four bytes.
  void Payload(uint32_t stage, const char* text) {
    b += "GLSL";
    U32(stage);
    U32(330);
    // The stored length leaves out the NUL that Text adds. The zeros after it are counted from the
    // start of b, so a payload is aligned in itself only when b was empty, as it is for both
    // stages here.
    U32(uint32_t(strlen(text)));
    Text(text);
    while (b.size() % 4) U8(0);
  }
};

const char kVertexFile[] = "void main() { gl_Position = g_vDebugColor; }\n";
const char kPixelFile[] =
    "uniform sampler2D g_samAlbedo;\n"
    "void main() { oC0 = texture(g_samAlbedo, vec2(0.5)) * g_vDebugColor; }\n";
const char kVertexText[] =
    "#define g_vDebugColor vs.c[4]\n"
    "#line 1\n"
    "void main() { gl_Position = g_vDebugColor; }\n";
const char kPixelText[] =
    "#define g_samAlbedo s0\n"
    "#define g_vDebugColor ps.c[0]\n"
    "#line 1\n"
    "uniform sampler2D g_samAlbedo;\n"
    "void main() { oC0 = texture(g_samAlbedo, vec2(0.5)) * g_vDebugColor; }\n";
// g_vDebugColor is pinned to register 4 for the vertex stage alone. Its pixel register is left to
// the reader, which is expected to choose 0.
const char kSource[] =
    "# one sampler state, two parameters, a shader a stage, one pass\n"
    "sampler g_samAlbedo AddressU=3 AddressV=3 AddressW=3 MagFilter=2 MinFilter=2 MipFilter=1 "
    "MaxAnisotropy=4 SrgbRead=1\n"
    "parameter g_samAlbedo\n"
    "parameter g_vDebugColor vertex=4\n"
    "pass RenderDebugTris\n"
    "  vertex t.vert\n"
    "  pixel t.frag\n"
    "  state D3DRS_CULLMODE 1\n"
    "  value 21 1\n"
    "end\n";

// Types out, field by field, the file that kSource should compile to. Header, records, strings and
// payloads follow each other without gaps, so a change to any record must be carried into the
// sizes and offsets as well.
std::string TypedFile() {
  Bytes vs, ps;
  vs.Payload(0, kVertexText);
  ps.Payload(1, kPixelText);
  Bytes f;
  // header
  f.b += "bsqk";
  f.U32(3);
  f.U32(1);                                         // passes
  f.U32(1);                                         // sampler states
  f.U32(2);                                         // parameters
  f.U32(1);                                         // vertex constant bindings
  f.U32(1);                                         // pixel constant bindings
  f.U32(1);                                         // sampler bindings
  f.U32(1);                                         // vertex shaders
  f.U32(1);                                         // pixel shaders
  // The sum follows the order of the sections: one 40-byte sampler state, two parameters of 12,
  // two shaders of 20, three bindings of 8, a pass of 148 and 44 bytes of strings, 320 in all.
  f.U32(40 + 24 + 20 + 20 + 8 + 8 + 8 + 148 + 44);  // records and strings
  f.U32(uint32_t(vs.b.size() + ps.b.size()));
  f.U32(0);
  // sampler state g_samAlbedo
  f.U32(0);
  // The three address modes, then a field that the source line does not set, then the mag, min and
  // mip filters.
  for (uint32_t v : {3, 3, 3, 0, 2, 2, 1}) f.U32(v);
  f.U16(0);
  f.U8(4);
  f.U8(0);
  f.U8(1);
  f.U8(0);
  f.U16(0);
  // parameters: g_samAlbedo sampler, g_vDebugColor one float row
  f.U32(0);
  f.U8(2);
  f.U8(1);
  f.U16(0);
  f.U32(0);
  // A name is stored as its offset in the strings: "g_samAlbedo" takes 11 characters and a NUL, so
  // the second name starts at 12.
  f.U32(12);
  f.U8(1);
  f.U8(1);
  f.U16(0);
  f.U32(0);
  // vertex shader: payload 0, constant bindings 0+1
  f.U32(0);
  f.U32(0);
  f.U32(0);
  f.U16(0);
  f.U16(0);
  f.U8(1);
  f.U8(0);
  f.U16(0);
  // pixel shader: after the vertex payload, constant 0+1, sampler 0+1, stage mask 1
  f.U32(uint32_t(vs.b.size()));
  f.U32(0);
  f.U32(0);
  f.U16(0);
  f.U16(1);
  f.U8(1);
  f.U8(1);
  f.U16(0);
  // bindings: g_vDebugColor vertex register 4, pixel register 0; g_samAlbedo stage 0
  for (uint32_t v : {1, 4, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}) f.U16(v);
  // pass RenderDebugTris: shaders 0, 0; defaults but cull none and value 21 = 1
  f.U32(26);
  f.U16(0);
  f.U16(0);
  // There are 35 values, found by their position from 0. Position 1 is the cull mode and position
  // 21 the value set by number in the source; both are 1 here.
  for (uint32_t v : {3u, 1u, 0u,          0u,          8u, 0u, 2u, 1u, 1u,         15u, 1u, 1u, 4u,
                     0u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu, 8u, 1u, 1u, 1u, 1u,         0u,  0u, 0u, 0u,
                     0u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu, 8u, 1u, 1u, 1u, 0xFFFFFFFFu})
    f.U32(v);
  f.Text("g_samAlbedo");
  f.Text("g_vDebugColor");
  f.Text("RenderDebugTris");
  // The three names take 12 + 14 + 16 = 42 bytes, and two zeros fill them up to the 44 counted in
  // the header.
  f.U16(0);
  f.b += vs.b;
  f.b += ps.b;
  return f.b;
}

struct Files {
  std::map<std::string, std::string> texts;
};
// Stands in for the disk: user is the Files object given to ReadEffectSource. An unknown path
// returns false and leaves the text alone, which is how the "cannot read" case below comes about.
bool ReadFromMap(const std::string& path, std::string* text, void* user) {
  const auto& texts = static_cast<Files*>(user)->texts;
  auto it = texts.find(path);
  if (it == texts.end()) return false;
  *text = it->second;
  return true;
}

TEST(EffectSource, TypedFileComesOutOfItsSource) {
  Files files{{{"t.vert", kVertexFile}, {"t.frag", kPixelFile}}};
  EffectSourceResult result;
  std::string error;
  ASSERT_TRUE(ReadEffectSource("t.fxs", kSource, &ReadFromMap, &files, &result, &error)) << error;
  const std::string typed = TypedFile();
  // An empty string means that nothing was found wrong. The typed file is checked first, so a slip
  // in TypedFile shows up apart from a difference in the reader.
  EXPECT_EQ("", CheckEffectFile("typed", typed.data(), typed.size()));
  EXPECT_EQ(typed, WriteEffectFile(result.description));
  ASSERT_EQ(2u, result.stages.size());
  // The stages come vertex first, then pixel, each with the quoted names of the passes that use
  // it.
  EXPECT_EQ("\"RenderDebugTris\"", result.stages[1].passes);
}

TEST(EffectSource, DumpMatchesTheGoldenText) {
  const std::string typed = TypedFile();
  const std::string dump = DumpEffectFile("typed.fxo", typed.data(), typed.size());
  const char* source = getenv("TALVEK_SOURCE_DIR");
  ASSERT_NE(nullptr, source);
  const std::string golden = std::string(source) + "/tests/gfx/data/Typed.fxodump";
  // With the variable set, the golden file is rewritten and then compared with itself. The stream
  // is a temporary that closes at the end of the statement, so the read below sees the whole file.
  if (getenv("TALVEK_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << dump;
  EXPECT_EQ(TempDir::ReadAll(golden), dump);
  // Four bytes hold the magic and nothing else. The dump reports the refusal in its text and still
  // returns.
  EXPECT_NE(std::string::npos, DumpEffectFile("short", "bsqk", 4).find("refused"));
}

TEST(EffectSource, BadSourcesAreRefusedWithTheirLine) {
  struct Case {
    const char* source;
    const char* expected;  // a part of the message
  };
  const Case cases[] = {
      {"parameter g_vNoSuchThing\n", "t.fxs:1: unknown shader parameter \"g_vNoSuchThing\""},
      {"\nshaders x\n", "t.fxs:2: unknown keyword \"shaders\""},
      {"pass A\n vertex t.vert\n pixel t.frag\n", "has no \"end\""},
      {"pass A\n vertex t.vert\nend\n", "needs a vertex and a pixel stage"},
      {"pass A\n vertex missing.vert\n pixel t.frag\nend\n", "t.fxs:2: cannot read"},
      {"pass A\n vertex t.vert\n pixel t.frag\n state D3DRS_BOGUS 1\nend\n",
       "unknown render state"},
      {"pass A\n vertex t.vert\n pixel t.frag\n value 1 1\nend\n", "use \"state\""},
      {"pass A\n vertex t.vert\n pixel t.frag\n state D3DRS_CULLMODE 9\nend\n",
       "render state 1 value 9"},
      {"parameter g_samAlbedo\npass A\n vertex t.frag\n pixel t.frag\nend\n",
       "vertex stages have no samplers"},
      {"parameter g_vDebugColor pixel=0\nparameter g_mCamWorldToProject rows=4 pixel=0\n"
       "pass A\n vertex t.vert\n pixel both.frag\nend\n",
       "pinned over another parameter"},
      {"parameter g_vDebugColor rows=0\n", "bad parameter value \"rows=0\""},
      {"sampler s AddressU=x\n", "bad sampler value"},
      {"", "no passes"},
  };
  // both.frag mentions two parameters, which the pinning case needs: four rows from register 0
  // cover registers 0 to 3 and so run over g_vDebugColor at 0.
  Files files{{{"t.vert", kVertexFile},
               {"t.frag", kPixelFile},
               {"both.frag", "g_vDebugColor g_mCamWorldToProject"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EffectSourceResult result;
    std::string error;
    EXPECT_FALSE(ReadEffectSource("t.fxs", c.source, &ReadFromMap, &files, &result, &error));
    EXPECT_NE(std::string::npos, error.find(c.expected)) << error;
  }
}

// The uber shader lines: a variant is the pass the run-time selection names for its
// tags, with the named stages, the state block and the modifiers its branches give.
const char kUberSource[] =
    "parameter g_vDebugColor\n"
    "shader RenderMeshVS m.vert\n"
    "shader RenderMeshPS m.frag LIT=1\n"
    "shader RenderMeshVSDepth m.vert DEPTH\n"
    "shader RenderMeshPSDepth m.frag DEPTH\n"
    "stateblock OpaqueStateBlock\n"
    " state D3DRS_CULLMODE 2\n"
    "end\n"
    "stateblock DefaultStateBlock\n"
    "end\n"
    "stateblock AlphaBlendStateBlock\n"
    " state D3DRS_ALPHABLENDENABLE 1\n"
    " state D3DRS_ZWRITEENABLE 0\n"
    "end\n";

// Returns a pointer into the description, or null when no pass has the name, so the description
// must outlive it.
const EffectDescription::Pass* PassNamed(const EffectDescription& d, const std::string& name) {
  for (const EffectDescription::Pass& p : d.passes)
    if (p.name == name) return &p;
  return nullptr;
}

// The payload comes back whole, with its binary header. Searching it for text still works, since
// std::string does not stop at zero bytes.
std::string StageText(const EffectDescription& d, bool pixel, uint16_t index) {
  const std::string& payload =
      pixel ? d.pixelShaders[index].payload : d.vertexShaders[index].payload;
  return payload;
}

TEST(EffectSource, VariantsAreThePassesTheSelectionNames) {
  struct Case {
    const char* line;
    // With 0x10 the performance branches stay out unless a tag brings them in; with 0 they all
    // join, so the same line "_Nm1 _Spc" gives a much longer pass name.
    uint32_t flags;
    // The expected name lists all tags the pass ends up with, in alphabetical order, including
    // those the line did not give, such as _Shr.
    const char* pass;
    bool depthStages;
    // OpaqueStateBlock sets cull mode 2. The other two blocks set none, and the cases that use
    // them expect 3.
    uint32_t cull, blend, alphaTest, colorWrite;
    const char* defines;  // in the pixel stage's text, in order
  };
  const Case cases[] = {
      {"variant RenderMesh", 0, "RenderMesh", false, 2, 0, 0, 0xF, "#define LIT 1\n#line 1"},
      // Performance branches join every branch unless the flags leave them out.
      {"variant RenderMesh _Nm1 _Spc", 0x10, "RenderMesh_Nm1_Shr_Spc", false, 2, 0, 0, 0xF,
       "#define LIT 1\n#define TAG_Nm1\n#define TAG_Shr\n#define TAG_Spc\n"},
      {"variant RenderMesh _Nm1 _Spc", 0, "RenderMesh_Det_La1_La2_Lat_Nm1_Nm2_Shr_Spc", false, 2, 0,
       0, 0xF, "#define TAG_Det\n"},
      {"variant RenderMesh _Trn", 0x10, "RenderMesh_Shr_Spc_Trn", false, 3, 1, 0, 0xF,
       "#define TAG_Trn\n"},
      // _Dep's stages, state block and own activations, _Bin's pixel stage, both modifiers.
      {"variant RenderMesh _Bin _Dep", 0x10, "RenderMesh_Bin_Dep_Det_La1_La2_Lat_Nm1_Nm2_Shr_Spc",
       true, 3, 0, 1, 15, "#define DEPTH\n#define TAG_Bin\n#define TAG_Dep\n"},
  };
  Files files{{{"m.vert", kVertexFile}, {"m.frag", kPixelFile}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string source = std::string(kUberSource) + c.line + "\n";
    EffectSourceResult result;
    std::string error;
    ASSERT_TRUE(ReadEffectSource("u.fxs", source, &ReadFromMap, &files, c.flags, &result, &error))
        << error;
    ASSERT_EQ(1u, result.description.passes.size());
    const EffectDescription::Pass* pass = PassNamed(result.description, c.pass);
    ASSERT_NE(nullptr, pass) << result.description.passes[0].name;
    // The states are read by position: 1 is the cull mode, 2 the alpha test, 3 blending and 9 the
    // colour write mask.
    EXPECT_EQ(c.cull, pass->states[1]);
    EXPECT_EQ(c.blend, pass->states[3]);
    EXPECT_EQ(c.alphaTest, pass->states[2]);
    EXPECT_EQ(c.colorWrite, pass->states[9]);
    const std::string vertexText = StageText(result.description, false, pass->vertexShader);
    const std::string pixelText = StageText(result.description, true, pass->pixelShader);
    // The plain and the depth shaders share the same two files, so the DEPTH define is what tells
    // which one was picked. Passes without _Dep must not have it.
    EXPECT_EQ(c.depthStages, vertexText.find("#define DEPTH") != std::string::npos);
    EXPECT_EQ(c.depthStages, pixelText.find("#define DEPTH") != std::string::npos);
    EXPECT_NE(std::string::npos, pixelText.find(c.defines)) << pixelText;
  }
}

TEST(EffectSource, BadVariantsAreRefusedWithTheirLine) {
  struct Case {
    const char* lines;
    const char* expected;
  };
  const Case cases[] = {
      {"variant RenderMesh _Zzz\n", "u.fxs:15: unknown tag \"_Zzz\""},
      {"variant RenderHair _Det\n", "u.fxs:15: \"RenderHair\" has no branch \"_Det\""},
      {"variant NoSuchShader _Nm1\n", "is no built-in uber shader"},
      {"variant RenderDebugTris\n", "is no built-in uber shader"},
      // _Vel takes out the _Dep that _Shc needs.
      {"variant RenderMesh _Shc _Vel\n", "u.fxs:15: the tags of \"RenderMesh\" give no valid"},
      {"variant RenderHair _Nm1\n",
       "u.fxs:15: \"RenderHair_Nm1\" needs shader \"RenderHairVS\", which the source"},
      {"variant RenderMesh _Blm\n", "needs state block \"BloomStateBlock\""},
      {"variant RenderMesh\nvariant RenderMesh\n", "u.fxs:16: pass \"RenderMesh\" twice"},
      {"shader RenderMeshVS x.vert\n", "u.fxs:15: shader \"RenderMeshVS\" twice"},
      {"stateblock DefaultStateBlock\nend\n", "state block \"DefaultStateBlock\" twice"},
      {"stateblock X\n pixel m.frag\nend\n", "u.fxs:16: \"pixel\" inside state block"},
      {"stateblock X\n", "state block \"X\" has no \"end\""},
      {"shader A m.vert 1BAD\n", "bad define \"1BAD\""},
  };
  Files files{{{"m.vert", kVertexFile}, {"m.frag", kPixelFile}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string source = std::string(kUberSource) + c.lines;
    EffectSourceResult result;
    std::string error;
    // The flags keep the performance branches out, so a pass name in a message, such as
    // "RenderHair_Nm1", holds no tags from them.
    EXPECT_FALSE(ReadEffectSource("u.fxs", source, &ReadFromMap, &files, 0x10, &result, &error));
    EXPECT_NE(std::string::npos, error.find(c.expected)) << error;
  }
}

}  // namespace
