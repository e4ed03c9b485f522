// The device layer's pieces that need no driver: payload reading, declared type sizes,
// GL attribute formats and the recording device's switches.
#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/gpu/GlDevice.h"
#include "platform/gpu/RecordingDevice.h"
#include "platform/gpu/ShaderPayload.h"

namespace {

using namespace pgpu;

// The text is 14 characters, and the length leaves out the NUL after it: 16 bytes of header, 14 of
// text and the NUL make 31, which padding takes to a size divisible by 4.
TEST(ShaderPayloadTest, ReadsWhatItWrites) {
  const std::string payload = MakeShaderPayload(kStage_Pixel, 330, "void main() {}");
  EXPECT_EQ(payload.size() % 4, 0u);
  ShaderSource source{};
  const char* reason = nullptr;
  ASSERT_TRUE(ReadShaderPayload(payload.data(), payload.size(), kStage_Pixel, &source, &reason));
  EXPECT_EQ(source.version, 330u);
  EXPECT_EQ(source.length, 14u);
  EXPECT_STREQ(source.text, "void main() {}");
}

TEST(ShaderPayloadTest, RefusesBrokenPayloads) {
  const std::string good = MakeShaderPayload(kStage_Vertex, 330, "abc");  // 16 + 3 + NUL
  // Copies the good payload and changes one byte, so a refusal can be put down to that byte alone.
  auto with = [&](size_t at, char value) {
    std::string p = good;
    p[at] = value;
    return p;
  };
  // Byte 4 belongs to the stage and byte 12 to the text length. The text fills bytes 16 to 18 and
  // its NUL is byte 19. A length of 4 would put the NUL at byte 20, past the end; a length of 20
  // equals the whole payload, which catches a check that forgets the header. The last two cases
  // keep the length at 3 but break the text's end or its middle.
  struct Case {
    const char* name;
    std::string payload;
    uint32_t stage;
  } cases[] = {
      {"empty", "", kStage_Vertex},
      {"header cut", good.substr(0, 15), kStage_Vertex},
      {"tag", with(3, 'X'), kStage_Vertex},
      {"other stage", good, kStage_Pixel},
      {"unknown stage", with(4, 2), kStage_Vertex},
      {"length past the end", with(12, 4), kStage_Vertex},
      {"length of everything", with(12, 20), kStage_Vertex},
      {"no NUL", with(19, 'd'), kStage_Vertex},
      {"NUL inside", with(17, 0), kStage_Vertex},
  };
  for (const Case& c : cases) {
    ShaderSource source{};
    // Starts null so that the check below proves the reader gave a reason.
    const char* reason = nullptr;
    EXPECT_FALSE(ReadShaderPayload(c.payload.data(), c.payload.size(), c.stage, &source, &reason))
        << c.name;
    EXPECT_NE(reason, nullptr) << c.name;
  }
}

TEST(GlAttributeFormatTest, DeclaredTypesAsGlFormats) {
  // The size is a component count except for the colour type, where GL takes GL_BGRA in its place
  // to read the bytes in blue-first order; GL accepts that with normalized data.
  struct Case {
    uint8_t type;
    int32_t size;
    uint32_t glType;
    uint8_t normalized;
    uint32_t bytes;
  } cases[] = {
      {kDeclType_Float1, 1, GL_FLOAT, 0, 4},
      {kDeclType_Float3, 3, GL_FLOAT, 0, 12},
      {kDeclType_Float4, 4, GL_FLOAT, 0, 16},
      {kDeclType_Color, GL_BGRA, GL_UNSIGNED_BYTE, 1, 4},
      {kDeclType_UByte4, 4, GL_UNSIGNED_BYTE, 0, 4},
      {kDeclType_UByte4N, 4, GL_UNSIGNED_BYTE, 1, 4},
      {kDeclType_Short2, 2, GL_SHORT, 0, 4},
      {kDeclType_Short4N, 4, GL_SHORT, 1, 8},
      {kDeclType_UShort2N, 2, GL_UNSIGNED_SHORT, 1, 4},
      {kDeclType_Dec3N, 4, GL_INT_2_10_10_10_REV, 1, 4},
      {kDeclType_Float16_2, 2, GL_HALF_FLOAT, 0, 4},
      {kDeclType_Float16_4, 4, GL_HALF_FLOAT, 0, 8},
  };
  for (const Case& c : cases) {
    int32_t size = 0;
    uint32_t glType = 0;
    // Neither 0 nor 1, so a call that leaves the flag unwritten fails the comparison.
    uint8_t normalized = 9;
    ASSERT_TRUE(GlAttributeFormat(c.type, &size, &glType, &normalized)) << int(c.type);
    EXPECT_EQ(size, c.size) << int(c.type);
    EXPECT_EQ(glType, c.glType) << int(c.type);
    EXPECT_EQ(normalized, c.normalized) << int(c.type);
    EXPECT_EQ(DeclTypeSize(c.type), c.bytes) << int(c.type);
  }
  int32_t size;
  uint32_t glType;
  uint8_t normalized;
  EXPECT_FALSE(GlAttributeFormat(kDeclType_Unused, &size, &glType, &normalized));
  EXPECT_EQ(DeclTypeSize(kDeclType_Unused), 0u);
}

TEST(RecordingDeviceTest, TracesCallsWithHandlesAndFailsOnSwitch) {
  // Both are handed over by pointer and used until the last Release, so they must outlive the
  // system and the device.
  RecordingConfig config;
  RecordingTrace trace;
  System* system = CreateRecordingSystem(&config, &trace);
  PresentParameters pp{};
  pp.backBufferWidth = 64;
  pp.backBufferHeight = 32;
  Device* device = nullptr;
  ASSERT_EQ(system->CreateDevice(0, kDevType_Hal, nullptr, 0, &pp, &device), kOk);
  Texture* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, kFmt_A8R8G8B8, kPool_Managed, &texture), kOk);
  // The chain for 8x8 is 8, 4, 2, 1.
  EXPECT_EQ(texture->LevelCount(), 4u);  // 0 asks for the whole chain
  device->SetTexture(0, texture);
  device->SetRenderState(kRS_CullMode, kCull_None);
  device->DrawPrimitive(kPrim_TriangleList, 0, 1);
  EXPECT_EQ(trace.Matching("SetTexture")[0], "SetTexture(0, tex" + std::to_string(2) + ")");
  // States and values are traced as numbers, not by name.
  EXPECT_EQ(trace.Matching("SetRenderState")[0], "SetRenderState(22, 1)");
  const RecordingInspect* inspect = InspectRecording(device);
  ASSERT_NE(inspect, nullptr);
  EXPECT_EQ(inspect->renderStates[kRS_CullMode], kCull_None);
  EXPECT_EQ(inspect->skippedDraws, 1u);  // no shaders set
  // The switch is keyed by the call's name and works on a device that already exists, because the
  // config is read when the call is made.
  config.failures["CreateTexture"] = kErr_OutOfVideoMemory;
  // A non-null junk value shows that a failed create clears the output pointer. It must not be
  // dereferenced.
  Texture* refused = reinterpret_cast<Texture*>(1);
  EXPECT_EQ(device->CreateTexture(8, 8, 1, 0, kFmt_A8R8G8B8, kPool_Managed, &refused),
            kErr_OutOfVideoMemory);
  EXPECT_EQ(refused, nullptr);
  // The getter hands out a reference, so it needs its own Release.
  Surface* back = nullptr;
  ASSERT_EQ(device->GetRenderTarget(0, &back), kOk);
  EXPECT_EQ(back->Desc().width, 64u);
  back->Release();
  texture->Release();
  device->Release();  // still held by the sampler until the device goes
  system->Release();
  // Exactly one line: the texture is neither leaked nor destroyed twice.
  EXPECT_EQ(trace.Matching("Destroy(tex").size(), 1u);
}

}  // namespace
