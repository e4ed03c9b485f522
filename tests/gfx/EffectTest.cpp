// Compiled effect files on the recording device: a file typed byte by byte, the
// registry's merging of files, and bad files refused whole.
#include "gfx/Effect.h"
#include "gfx/ShaderNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gfx/EffectWriter.h"
#include "platform/gpu/RecordingDevice.h"
#include "platform/gpu/ShaderPayload.h"
#include "support/LogCapture.h"

// A namespace of the file's own, so pgpu's names stay out of the files compiled
// with it in one unit.
namespace effect_test {

using namespace pgpu;

namespace {

// Each macro expands to a comma-separated run of bytes, low byte first, so a whole field can stand
// as one item in a byte list. U32(320) becomes 0x40, 0x01, 0x00, 0x00. The argument is evaluated
// more than once, so pass constants only.
#define U16(v) uint8_t((v)&0xFF), uint8_t(((v) >> 8) & 0xFF)
#define U32(v) U16((v)&0xFFFF), U16(((v) >> 16) & 0xFFFF)
// Thirteen characters of shader text and three zeros. The payload's length field counts only the
// 13, while the padding brings the text to 16 bytes and the whole payload to 32.
#define TEXT 'v', 'o', 'i', 'd', ' ', 'm', 'a', 'i', 'n', '(', ')', '{', '}', 0, 0, 0

// Body offsets of the sections of kFile (the header is the first 52 bytes).
constexpr size_t kBody = 52;
// Each offset is the one before it plus the bytes its section takes: one sampler state of 40, two
// parameters of 12, two shaders of 20, three bindings of 8, one pass of 148 (8 plus 35 render
// states of 4) and 44 bytes of strings. The 64 payload bytes then end the file at 52 + 320 + 64 =
// 436. Adding or resizing a record moves every later constant, and the offsets and sizes typed in
// the header too.
constexpr size_t kParams = kBody + 40, kVS = kBody + 64, kPS = kBody + 84, kVCB = kBody + 104,
                 kPCB = kBody + 112, kSB = kBody + 120, kPass = kBody + 128, kStrings = kBody + 276,
                 kByteCode = kBody + 320;

// Offsets inside the file have different bases. The byte-code offset in the header counts from the
// end of the header, a name offset from the start of the string area, and a shader's payload
// offset from the start of the byte code. The names therefore sit at 0, 12 and 26, and the sampler
// state and the first parameter share the name at 0. That shared name is also what ties the two
// records together on loading.
const std::vector<uint8_t> kFile = {
    // header
    'b',
    's',
    'q',
    'k',
    U32(3),
    U32(1),
    U32(1),
    U32(2),  // passes, sampler states, parameters
    U32(1),
    U32(1),
    U32(1),  // vertex constant, pixel constant, sampler bindings
    U32(1),
    U32(1),  // vertex shaders, pixel shaders
    U32(320),
    U32(64),
    U32(0),  // byte-code offset and size, reserved
    // sampler state "g_samAlbedo": clamp, linear/linear/point, anisotropy 4, sRGB read
    U32(0),
    U32(3),
    U32(3),
    U32(3),
    U32(0),
    U32(2),
    U32(2),
    U32(1),
    U16(0),
    4,
    0,
    1,
    0,
    0,
    0,
    // parameters: "g_samAlbedo" sampler, "g_vDebugColor" one float row
    U32(0),
    2,
    1,
    U16(0),
    U16(0),
    U16(0),
    U32(12),
    1,
    1,
    U16(0),
    U16(0),
    U16(0),
    // vertex shader: payload 0, constant bindings 0+1
    U32(0),
    U32(0),
    U32(0),
    U16(0),
    U16(0),
    1,
    0,
    0,
    0,
    // pixel shader: payload 32, constant bindings 0+1, sampler bindings 0+1 on stage 0
    U32(32),
    U32(0),
    U32(0),
    U16(0),
    U16(1),
    1,
    1,
    0,
    0,
    // bindings: g_vDebugColor at vertex register 4 and pixel register 0, g_samAlbedo on
    // stage 0
    U16(1),
    U16(4),
    U16(0),
    U16(0),
    U16(1),
    U16(0),
    U16(0),
    U16(0),
    U16(0),
    U16(0),
    U16(0),
    U16(0),
    // pass "RenderDebugTris", shaders 0 and 0, the default render-state block
    U32(26),
    U16(0),
    U16(0),
    U32(3),
    U32(3),
    U32(0),
    U32(0),
    U32(8),
    U32(0),
    U32(2),
    U32(1),
    U32(1),
    U32(15),
    U32(1),
    U32(1),
    U32(4),
    U32(0),
    U32(0),
    U32(0xFFFFFFFF),
    U32(0xFFFFFFFF),
    U32(8),
    U32(1),
    U32(1),
    U32(1),
    U32(0),
    U32(0),
    U32(0),
    U32(0),
    U32(0),
    U32(0),
    U32(0),
    U32(0xFFFFFFFF),
    U32(0xFFFFFFFF),
    U32(8),
    U32(1),
    U32(1),
    U32(1),
    U32(0xFFFFFFFF),
    // string area
    'g',
    '_',
    's',
    'a',
    'm',
    'A',
    'l',
    'b',
    'e',
    'd',
    'o',
    0,
    'g',
    '_',
    'v',
    'D',
    'e',
    'b',
    'u',
    'g',
    'C',
    'o',
    'l',
    'o',
    'r',
    0,
    'R',
    'e',
    'n',
    'd',
    'e',
    'r',
    'D',
    'e',
    'b',
    'u',
    'g',
    'T',
    'r',
    'i',
    's',
    0,
    0,
    0,
    // byte code: a vertex and a pixel payload
    'G',
    'L',
    'S',
    'L',
    U32(0),
    U32(330),
    U32(13),
    TEXT,
    'G',
    'L',
    'S',
    'L',
    U32(1),
    U32(330),
    U32(13),
    TEXT,
};

// Overwrites a field in place without changing the file's size. The bytes go in host order, which
// agrees with the low-byte-first macros on a little-endian machine. There is no bounds check, so
// the offset plus the width must stay within the vector.
void Put16(std::vector<uint8_t>& f, size_t at, uint16_t v) { memcpy(&f[at], &v, 2); }
void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) { memcpy(&f[at], &v, 4); }

// Gives each test a new recording device. The config and the trace are handed over by address, so
// they must outlive the system, and a test can still change the config after the device exists.
struct EffectTest : ::testing::Test {
  RecordingConfig config;
  RecordingTrace trace;
  System* system = nullptr;
  Device* device = nullptr;

  void SetUp() override {
    system = CreateRecordingSystem(&config, &trace);
    PresentParameters params{};
    params.backBufferWidth = 64;
    params.backBufferHeight = 64;
    params.windowed = 1;
    // A fatal failure here ends only SetUp, and gtest still runs TearDown, which is why device
    // starts out null and is tested before its release.
    ASSERT_EQ(kOk, system->CreateDevice(0, kDevType_Hal, nullptr, kCreate_HardwareVertexProcessing,
                                        &params, &device));
    // Drops whatever setting up recorded, so a test that compares the whole trace sees its own
    // calls alone.
    trace.Clear();
  }
  void TearDown() override {
    // The device goes before the system that created it.
    if (device) device->Release();
    system->Release();
  }
  // Returns false when the registry refuses the bytes. The path serves as the file's name in the
  // registry and in log lines, and nothing is read from disk.
  bool Load(EffectRegistry& registry, const char* path, const std::vector<uint8_t>& bytes) {
    return registry.LoadFile(path, bytes.data(), bytes.size(), device);
  }
};

TEST_F(EffectTest, HandTypedFileFillsTheRegistry) {
  // Guards the typed bytes themselves: a byte left out or added would shift the sections, and the
  // later checks would then fail in confusing ways.
  ASSERT_EQ(436u, kFile.size());
  LogCapture log;
  EffectRegistry registry;
  // Taken before loading, so the checks below measure a difference and do not depend on how many
  // objects the device itself holds.
  const uint32_t live = InspectRecording(device)->liveObjects;
  ASSERT_TRUE(Load(registry, "Debug.fxo", kFile));
  EXPECT_EQ(0u, log.Count());
  // The two new objects are the vertex and the pixel shader. The 32 in each trace line is the
  // payload with its padding: 16 bytes of tag and fields, then 16 of text.
  EXPECT_EQ(live + 2, InspectRecording(device)->liveObjects);
  EXPECT_EQ((std::vector<std::string>{"CreateVertexShader(32)", "CreatePixelShader(32)"}),
            trace.Lines());

  // Entry 0 is a placeholder without a pass, so the first pass loaded gets index 1 and a count is
  // always one above the number of passes.
  ASSERT_EQ(2u, registry.Entries().size());
  EXPECT_EQ(nullptr, registry.Entries()[0].pass);
  const ShaderEntry& e = registry.Entries()[1];
  EXPECT_STREQ("RenderDebugTris", e.name);
  EXPECT_EQ(registry.VertexShaders()[0], e.vertexShader);
  EXPECT_EQ(registry.PixelShaders()[0], e.pixelShader);
  ASSERT_NE(nullptr, e.vertexShader);
  ASSERT_NE(nullptr, e.pixelShader);
  EXPECT_EQ(kRType_VertexShader, e.vertexShader->Type());
  EXPECT_EQ(kRType_PixelShader, e.pixelShader->Type());
  EXPECT_EQ(1, e.vertexConstantBindingCount);
  EXPECT_EQ(1, e.pixelConstantBindingCount);
  EXPECT_EQ(1, e.samplerBindingCount);
  EXPECT_EQ(1, e.samplerStageMask);
  // The binding reads as "parameter 1 goes to register 4", where parameter 1 is g_vDebugColor. The
  // sampler binding has the same layout, with a texture stage in place of the register.
  EXPECT_EQ(4, e.vertexConstantBindings[0].registerOrStage);
  EXPECT_EQ(1, e.vertexConstantBindings[0].parameterIndex);
  EXPECT_EQ(0, e.samplerBindings[0].parameterIndex);
  // Entries 9 and 34 lie within and at the very end of the 35 render states, so a block read with
  // the wrong start or length would show here.
  EXPECT_EQ(15u, e.pass->renderStates[9]);
  EXPECT_EQ(0xFFFFFFFFu, e.pass->renderStates[34]);

  ASSERT_EQ(1u, registry.SamplerStates().size());
  const EffectSamplerStateRecord& s = *registry.SamplerStates()[0].record;
  EXPECT_STREQ("g_samAlbedo", registry.SamplerStates()[0].name);
  EXPECT_EQ(3u, s.addressV);
  EXPECT_EQ(1u, s.mipFilter);
  EXPECT_EQ(4, s.maxAnisotropy);
  EXPECT_EQ(1, s.srgbRead);

  ASSERT_EQ(2u, registry.Parameters().size());
  EXPECT_STREQ("g_samAlbedo", registry.Parameters()[0].name);
  // The link to the sampler state is found by name: both records are called g_samAlbedo, and that
  // state is the registry's first.
  EXPECT_EQ(0, registry.Parameters()[0].record->samplerStateIndex);
  EXPECT_STREQ("g_vDebugColor", registry.Parameters()[1].name);
  EXPECT_EQ(kEffectParam_Float, registry.Parameters()[1].record->type);
  EXPECT_EQ(1, registry.FindParameter("g_vDebugColor"));
  EXPECT_EQ(-1, registry.FindParameter("g_vMissing"));

  ASSERT_EQ(1u, registry.Files().size());
  EXPECT_EQ("Debug.fxo", registry.Files()[0]->path);
  // The registry keeps the header as it stood in the file, so all 52 bytes must match.
  EXPECT_EQ(0, memcmp(&registry.Files()[0]->header, kFile.data(), kEffectHeaderSize));

  // Releasing gives up the files, the merged lists and the shaders, and leaves just the
  // placeholder entry. The references e and s taken above point into what is released here and
  // must not be read after this line.
  registry.Release();
  EXPECT_EQ(1u, registry.Entries().size());
  EXPECT_TRUE(registry.Files().empty() && registry.Parameters().empty() &&
              registry.SamplerStates().empty() && registry.VertexShaders().empty());
  // Back at the count from before loading, so both shaders were let go.
  EXPECT_EQ(live, InspectRecording(device)->liveObjects);
}

// The writer lays out the hand-typed file from its description, byte for byte.
TEST(EffectWriter, WritesTheHandTypedFile) {
  // Describes the same content as kFile without any offsets, which the writer has to work out. To
  // match, it must store the shared name g_samAlbedo once, pad the strings from 42 to 44 bytes and
  // place the second payload at 32.
  EffectDescription d;
  EffectDescription::SamplerState s;
  s.name = "g_samAlbedo";
  s.addressU = s.addressV = s.addressW = kAddress_Clamp;
  s.magFilter = s.minFilter = kFilter_Linear;
  s.mipFilter = kFilter_Point;
  s.maxAnisotropy = 4;
  s.srgbRead = 1;
  d.samplerStates = {s};
  d.parameters = {{"g_samAlbedo", kEffectParam_Sampler, 1},
                  {"g_vDebugColor", kEffectParam_Float, 1}};
  EffectDescription::Shader vs, ps;
  vs.payload = MakeShaderPayload(kStage_Vertex, 330, "void main(){}");
  // A pair is a parameter index and then a register, or a stage for samplers: parameter 1 at
  // vertex register 4. Indices follow the order of d.parameters.
  vs.constants = {{1, 4}};
  ps.payload = MakeShaderPayload(kStage_Pixel, 330, "void main(){}");
  ps.constants = {{1, 0}};
  ps.samplers = {{0, 0}};
  d.vertexShaders = {vs};
  d.pixelShaders = {ps};
  // Only the name is set. The shader indices and render states keep their defaults, which must
  // equal the typed zeros and the 35 typed states, so changing a default in the description breaks
  // this test.
  EffectDescription::Pass pass;
  pass.name = "RenderDebugTris";
  d.passes = {pass};
  const std::string bytes = WriteEffectFile(d);
  // Both sides are strings with a known length, so the comparison runs past the many zero bytes
  // instead of stopping at the first.
  EXPECT_EQ(std::string(kFile.begin(), kFile.end()), bytes);
}

// The second file names the parameters in the other order: its bindings must be
// remapped onto the registry's indices, and the first file's records stay.
std::vector<uint8_t> SwappedParameters() {
  // Names and types change places, and the row counts can stay because both are 1. The three
  // bindings must follow, since their indices count in this file's own order: the color is now 0
  // and the sampler 1. Without that the file would bind a sampler as a constant.
  std::vector<uint8_t> f = kFile;
  f[kParams + 4] = 1;  // record 0: "g_samAlbedo" -> "g_vDebugColor", float
  Put32(f, kParams, 12);
  Put32(f, kParams + 12, 0);  // record 1: "g_samAlbedo", sampler
  f[kParams + 12 + 4] = 2;
  Put16(f, kVCB, 0);
  Put16(f, kPCB, 0);
  Put16(f, kSB, 1);
  return f;
}

// One load scenario: patch the first file if asked, load it, load a second if there is one, then
// run the check on the result. Both loads must succeed without a log line.
struct EdgeCase {
  const char* name;
  std::function<std::vector<uint8_t>()> second;  // null: the first file alone, patched
  std::function<void(std::vector<uint8_t>&)> patchFirst;
  std::function<void(const EffectRegistry&, const RecordingTrace&)> check;
};

TEST_F(EffectTest, EdgeCases) {
  const EdgeCase cases[] = {
      {"same names in two files are held once, the first file's records", SwappedParameters,
       nullptr,
       [](const EffectRegistry& r, const RecordingTrace&) {
         // A fatal assertion in a check leaves only that lambda, which is enough to keep the
         // indexing below it within range. The loop then goes on to the next case.
         ASSERT_EQ(2u, r.Files().size());
         ASSERT_EQ(1u, r.SamplerStates().size());
         ASSERT_EQ(2u, r.Parameters().size());
         // Merged parameters and sampler states point into the arrays of the file that brought the
         // name first, so equal addresses prove that the second file's records were not taken.
         EXPECT_EQ(r.Files()[0]->parameters, r.Parameters()[0].record);
         EXPECT_EQ(r.Files()[0]->samplerStates, r.SamplerStates()[0].record);
         const EffectFile& second = *r.Files()[1];
         // The file says 0 here and the registry holds 1: its local parameter 0 is g_vDebugColor,
         // which the first file had already put at index 1. The sampler binding goes the other
         // way, from 1 to 0.
         EXPECT_EQ(1, second.vertexConstantBindings[0].parameterIndex);
         EXPECT_EQ(1, second.pixelConstantBindings[0].parameterIndex);
         EXPECT_EQ(0, second.samplerBindings[0].parameterIndex);
       }},
      {"a pass name in two files gets two entries, in file order", [] { return kFile; }, nullptr,
       [](const EffectRegistry& r, const RecordingTrace&) {
         // The placeholder and one entry for each file. Unlike parameters, passes and shaders are
         // not merged by name, so identical files still give two vertex shaders.
         ASSERT_EQ(3u, r.Entries().size());
         EXPECT_EQ(r.Files()[0]->passes, r.Entries()[1].pass);
         EXPECT_EQ(r.Files()[1]->passes, r.Entries()[2].pass);
         EXPECT_EQ(2u, r.VertexShaders().size());
       }},
      {"byte-code offset -1 gives no vertex shader", nullptr,
       [](std::vector<uint8_t>& f) { Put32(f, kVS, 0xFFFFFFFF); },
       [](const EffectRegistry& r, const RecordingTrace& t) {
         // The pass still refers to shader 0, whose slot exists but holds null. Only -1 has this
         // meaning; another negative offset, such as -16, gets the file refused.
         ASSERT_EQ(2u, r.Entries().size());
         EXPECT_EQ(nullptr, r.Entries()[1].vertexShader);
         EXPECT_NE(nullptr, r.Entries()[1].pixelShader);
         EXPECT_TRUE(t.Matching("CreateVertexShader").empty());
       }},
      {"a sampler parameter without a sampler state of its name", nullptr,
       [](std::vector<uint8_t>& f) { Put32(f, kBody, 12); },
       [](const EffectRegistry& r, const RecordingTrace&) {
         // The patch moves the state's name offset from 0 to 12, so the state now carries the name
         // of the float parameter and none is left for g_samAlbedo. That loads quietly, with the
         // marker for "no state" as the parameter's index.
         EXPECT_STREQ("g_vDebugColor", r.SamplerStates()[0].name);
         EXPECT_EQ(kNoSamplerState, r.Parameters()[0].record->samplerStateIndex);
       }},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A check may search the whole trace for a call that must be absent, so calls from earlier
    // cases have to go first.
    trace.Clear();
    LogCapture log;
    EffectRegistry registry;
    // Patches go into a copy, because kFile is shared by all tests.
    std::vector<uint8_t> first = kFile;
    if (c.patchFirst) c.patchFirst(first);
    ASSERT_TRUE(Load(registry, "a.fxo", first));
    if (c.second) {
      ASSERT_TRUE(Load(registry, "b.fxo", c.second()));
    }
    EXPECT_EQ(0u, log.Count());
    c.check(registry, trace);
  }
}

TEST_F(EffectTest, RefusedShaderLeavesANullShader) {
  // Makes the device fail this one call. A shader the device turns down is not a bad file: the
  // load succeeds, the pass keeps its entry and its vertex shader, and the pixel shader stays
  // null.
  config.failures["CreatePixelShader"] = kErr_InvalidCall;
  EffectRegistry registry;
  ASSERT_TRUE(Load(registry, "a.fxo", kFile));
  EXPECT_NE(nullptr, registry.Entries()[1].vertexShader);
  EXPECT_EQ(nullptr, registry.Entries()[1].pixelShader);
}

TEST_F(EffectTest, UnknownParameterNameWarnsAndLoads) {
  std::vector<uint8_t> bytes = kFile;
  // The name starts at 12 in the string area and its last letter is 12 further on. Changing one
  // letter keeps the length, so the offsets and the terminator still hold.
  bytes[kStrings + 12 + 12] = 'X';  // "g_vDebugColoX"
  LogCapture log;
  EffectRegistry registry;
  ASSERT_TRUE(Load(registry, "odd.fxo", bytes));
  const auto lines = log.Lines();
  // Exactly one warning, naming both file and parameter. The fatal form is needed, since lines[0]
  // is read next.
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(kLogCh_Render, lines[0].channel);
  EXPECT_EQ(kLogLevel_Warn, lines[0].level);
  EXPECT_NE(
      std::string::npos,
      lines[0].text.find("Effect file \"odd.fxo\": unknown shader parameter \"g_vDebugColoX\""))
      << lines[0].text;
  EXPECT_EQ(2u, registry.Entries().size());
}

// One way to break kFile, with a part of the message that the refusal must contain.
struct BadCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> mutate;
  const char* message;  // after the file's name
};

TEST_F(EffectTest, BadFilesAreRefusedWhole) {
  // Each case breaks a single rule, so the message shows which check caught it. Many sit right on
  // a limit: offset 44 is the first past 44 bytes of strings, and register 256 with one row makes
  // 256+1 against 256. The payload text of length 16 would end at 32 + 16 + 16 = 64, exactly the
  // end of the area, and is still refused, so a text must leave room after it. The magic
  // 0x6B71736B is "ksqk" read low byte first.
  const BadCase cases[] = {
      {"empty", [](auto& f) { f.clear(); }, "header record 0: file size 0 under 52 bytes"},
      {"under a header", [](auto& f) { f.resize(51); }, "file size 51 under 52"},
      {"magic", [](auto& f) { f[0] = 'k'; }, "header record 0: magic 0x6B71736B"},
      {"version", [](auto& f) { Put32(f, 4, 2); }, "header record 0: version 2"},
      {"shorter than announced", [](auto& f) { f.pop_back(); },
       "header record 0: body of 384 bytes, file holds 383"},
      {"pass count past the byte-code offset", [](auto& f) { Put32(f, 8, 100); },
       "header record 0: pass count 100 runs past"},
      {"huge parameter count", [](auto& f) { Put32(f, 16, 0xFFFFFFFF); },
       "parameter count 4294967295 runs past"},
      {"name past the string area", [](auto& f) { Put32(f, kBody, 44); },
       "sampler state record 0: name offset 44 past the string area (44 bytes)"},
      {"unterminated name",
       [](auto& f) { f[kStrings + 41] = f[kStrings + 42] = f[kStrings + 43] = 'x'; },
       "pass record 0: name at offset 26 not terminated"},
      {"address mode", [](auto& f) { Put32(f, kBody + 8, 0); },
       "sampler state record 0: address mode 0"},
      {"filter", [](auto& f) { Put32(f, kBody + 28, 4); }, "sampler state record 0: filter 4"},
      {"type above 3", [](auto& f) { f[kParams + 12 + 4] = 4; }, "parameter record 1: type 4"},
      {"payload offset past the area", [](auto& f) { Put32(f, kVS, 64); },
       "vertex shader record 0: byte-code offset 64 past the payload area (64 bytes)"},
      {"negative payload offset", [](auto& f) { Put32(f, kPS, 0xFFFFFFF0); },
       "pixel shader record 0: byte-code offset -16"},
      {"payload not GLSL", [](auto& f) { f[kByteCode + 32] = 'D'; },
       "pixel shader record 0: payload at offset 32: no \"GLSL\" tag"},
      {"payload of the other stage", [](auto& f) { Put32(f, kVS, 32); },
       "vertex shader record 0: payload at offset 32: wrong stage"},
      {"payload text past the area", [](auto& f) { Put32(f, kByteCode + 32 + 12, 16); },
       "pixel shader record 0: payload at offset 32: length runs past"},
      {"constant bindings past the section", [](auto& f) { Put32(f, kVS + 8, 1); },
       "vertex shader record 0: constant bindings 1+1 past the 1 of the file"},
      {"sampler bindings past the section", [](auto& f) { f[kPS + 17] = 2; },
       "pixel shader record 0: sampler bindings 0+2 past the 1 of the file"},
      {"binding parameter index", [](auto& f) { Put16(f, kVCB, 2); },
       "vertex constant binding record 0: parameter index 2 past the 2 of the file"},
      {"vertex register file", [](auto& f) { Put16(f, kVCB + 2, 256); },
       "vertex constant binding record 0: registers 256+1 past the register file (256)"},
      {"pixel register file", [](auto& f) { Put16(f, kPCB + 2, 224); },
       "pixel constant binding record 0: registers 224+1 past the register file (224)"},
      {"sampler parameter index", [](auto& f) { Put16(f, kSB, 7); },
       "sampler binding record 0: parameter index 7"},
      {"stage above 15", [](auto& f) { Put16(f, kSB + 2, 16); },
       "sampler binding record 0: stage 16"},
      {"pass vertex shader", [](auto& f) { Put16(f, kPass + 4, 1); },
       "pass record 0: vertex shader index 1 past the 1 of the file"},
      {"pass pixel shader", [](auto& f) { Put16(f, kPass + 6, 0xFFFF); },
       "pass record 0: pixel shader index 65535"},
      {"cull mode", [](auto& f) { Put32(f, kPass + 8 + 4, 4); },
       "pass record 0: render state 1 value 4"},
      {"stencil op", [](auto& f) { Put32(f, kPass + 8 + 33 * 4, 0); },
       "pass record 0: render state 33 value 0"},
  };
  // One registry serves all the cases, with a good file already in it. Anything a refused file
  // left behind would show in the counts of its own case and of those after it.
  EffectRegistry registry;
  ASSERT_TRUE(Load(registry, "good.fxo", kFile));
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the good bytes each time, so the damage of one case does not carry over to the
    // next.
    std::vector<uint8_t> bytes = kFile;
    c.mutate(bytes);
    trace.Clear();
    LogCapture log;
    EXPECT_FALSE(Load(registry, "bad.fxo", bytes));
    const auto lines = log.Lines();
    // A refusal stops at the first problem and logs one error, not a list.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(kLogCh_Render, lines[0].channel);
    EXPECT_EQ(kLogLevel_Error, lines[0].level);
    EXPECT_NE(std::string::npos, lines[0].text.find("\"bad.fxo\" refused: ")) << lines[0].text;
    EXPECT_NE(std::string::npos, lines[0].text.find(c.message)) << lines[0].text;
    // The check can also be called on its own, without registry or device, and must report the
    // same reason.
    EXPECT_TRUE(CheckEffectFile("bad.fxo", bytes.data(), bytes.size()).find(c.message) !=
                std::string::npos);
    // Nothing of it entered the registry, and no shader was made for it.
    EXPECT_TRUE(trace.Lines().empty());
    // These are the counts of good.fxo alone: the placeholder plus one pass, one file, two
    // parameters, one sampler state and one vertex shader.
    EXPECT_EQ(2u, registry.Entries().size());
    EXPECT_EQ(1u, registry.Files().size());
    EXPECT_EQ(2u, registry.Parameters().size());
    EXPECT_EQ(1u, registry.SamplerStates().size());
    EXPECT_EQ(1u, registry.VertexShaders().size());
  }
  // After all the refusals the registry still accepts a file, and its pass takes the next entry,
  // 2.
  EXPECT_TRUE(Load(registry, "other.fxo", kFile));
  EXPECT_EQ(3u, registry.Entries().size());
}

TEST(ShaderNamesTest, InternedIds) {
  // The name table is shared by the whole process, so it is emptied first. Otherwise names from an
  // earlier test would shift the ids expected here.
  ShaderNameTable::Destroy();
  ShaderNameTable::Init();
  // The built-in names hold the ids below 220, so the first new name gets 220.
  const ShaderNameRecord* first = InternShaderName("MyPass", false);
  // The order of the rows matters, because a new name takes the next id: MyOtherPass gets 221, and
  // asking for MyPass again uses none up. Null and empty text give no record and use no id either.
  const struct {
    const char* text;
    const ShaderNameRecord* expectSame;  // null: check the id only
    int id;                              // -1: no record
  } cases[] = {
      {"RenderDebugTris", &g_builtInShaders[34], 34},
      {"BinkAlphaDegamma", &g_builtInShaders[109], 109},
      {"MyPass", first, 220},
      {"MyOtherPass", nullptr, 221},
      {"MyPass", first, 220},
      {nullptr, nullptr, -1},
      {"", nullptr, -1},
  };
  ASSERT_NE(nullptr, first);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    const ShaderNameRecord* r = InternShaderName(c.text, false);
    if (c.id < 0) {
      EXPECT_EQ(nullptr, r);
      continue;
    }
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(uint32_t(c.id), r->id);
    if (c.expectSame) {
      EXPECT_EQ(c.expectSame, r);
    }
  }
  // The copy, not the caller's buffer, names the record.
  char buffer[] = "Scratch";
  // Takes id 222, which the count further down relies on.
  const ShaderNameRecord* scratch = InternShaderName(buffer, false);
  buffer[0] = 'X';
  EXPECT_STREQ("Scratch", scratch->name);
  // Init again (as releasing the effects does): every record stays where it was
  // and a new name takes an id nobody holds.
  ShaderNameTable::Init();
  EXPECT_EQ(first, InternShaderName("MyPass", false));
  EXPECT_STREQ("MyPass", first->name);
  EXPECT_EQ(scratch, InternShaderName("Scratch", false));
  // 220 to 222 are held by MyPass, MyOtherPass and Scratch. Had Init restarted the numbering, this
  // would come out as 220 and clash with MyPass.
  EXPECT_EQ(223u, InternShaderName("Fresh", false)->id);
  EXPECT_EQ(&g_builtInShaders[34], InternShaderName("RenderDebugTris", false));
  // Destroy, unlike Init, does forget the added names, so numbering starts at 220 again. Records
  // got before this point, such as first and scratch, must not be used after it.
  ShaderNameTable::Destroy();
  ShaderNameTable::Init();
  EXPECT_EQ(220u, InternShaderName("AfterDestroy", false)->id);
  ShaderNameTable::Destroy();
}

// A name looked up before any Init still finds the built-in record, and a new name
// still takes an id past the built-ins.
TEST(ShaderNamesTest, FirstLookUpEntersTheBuiltIns) {
  ShaderNameTable::Destroy();
  EXPECT_EQ(&g_builtInShaders[90], FindShaderName("RenderParticleAdditive"));
  // Emptied again so that interning, and not just finding, is tried as the very first call on the
  // table.
  ShaderNameTable::Destroy();
  EXPECT_EQ(&g_builtInShaders[34], InternShaderName("RenderDebugTris", false));
  EXPECT_EQ(220u, InternShaderName("BeforeInit", false)->id);
  // An Init that comes late must keep the name already interned, so the next one gets 221.
  ShaderNameTable::Init();
  EXPECT_EQ(221u, InternShaderName("AfterInit", false)->id);
  ShaderNameTable::Destroy();
}

// A remembered record is not read once the table was emptied.
TEST(ShaderNamesTest, RememberedNamesForgetAnEmptiedTable) {
  ShaderNameTable::Destroy();
  // The same array, and so the same address, goes into every call below, while the table behind it
  // is emptied in between.
  static const char kPass[] = "RememberedPass";
  const ShaderNameRecord* before = InternShaderNameRemembered(kPass);
  ASSERT_NE(nullptr, before);
  EXPECT_EQ(before, InternShaderNameRemembered(kPass));
  ShaderNameTable::Destroy();
  const ShaderNameRecord* after = InternShaderNameRemembered(kPass);
  ASSERT_NE(nullptr, after);
  EXPECT_STREQ("RememberedPass", after->name);
  // The new record is compared with a fresh look-up and not with before, whose record went with
  // the emptied table.
  EXPECT_EQ(after, FindShaderName(kPass));
  ShaderNameTable::Destroy();
}

TEST_F(EffectTest, NameTableMapsAPassToItsLaterEntry) {
  ShaderNameTable::Init();
  EffectRegistry registry;
  std::vector<uint8_t> renamed = kFile;
  // Copies 15 letters over the pass name and leaves the zero after them in place, so only the last
  // letter changes.
  memcpy(&renamed[kStrings + 26], "RenderDebugTrix", 15);
  // With the placeholder at 0, the three files fill entries 1, 2 and 3. The first and the third
  // bring the same pass name.
  ASSERT_TRUE(Load(registry, "a.fxo", kFile));
  ASSERT_TRUE(Load(registry, "b.fxo", renamed));
  ASSERT_TRUE(Load(registry, "c.fxo", kFile));
  EffectNameTable table;
  BuildEffectNameTable(&table, registry);
  // Two names for three passes: the placeholder adds none, and RenderDebugTris maps to 3 because
  // the later entry replaces 1.
  EXPECT_EQ(2u, table.size());
  EXPECT_EQ(3u, table[&g_builtInShaders[34]]);
  // Interning the name again returns the record that building the table used as its key, so the
  // look-up works by address. The keys are good only until the name table is destroyed.
  EXPECT_EQ(2u, table[InternShaderName("RenderDebugTrix", false)]);
  ShaderNameTable::Destroy();
}

}  // namespace

#undef TEXT
#undef U32
#undef U16

}  // namespace effect_test
