// The OpenGL device against pixel values worked out by hand, on Mesa's software
// rasterizer. Without a context these tests fail: a machine that cannot run them
// has not tested the device.
#include "platform/gpu/GlDevice.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Window.h"
#include "platform/gpu/ShaderPayload.h"

namespace {

using namespace pgpu;

// The error sink is a plain function pointer without a user argument, so the messages have to go
// into a global. SetUp empties it, and tests that count messages empty it again just before the
// step they measure.
std::vector<std::string> g_errors;
void Capture(const char* text) { g_errors.push_back(text); }

int64_t Proc(platform::window::Window* w, uint32_t m, uint64_t wp, int64_t lp) {
  return platform::window::DefWindowProc(w, m, wp, lp);
}

// Passed to the device as raw memory: position at offset 0, colour at offset 12, 16 bytes in all.
// The vertex elements in SetUp repeat these offsets, and sizeof(Vertex) is the stride of each
// draw, so a change here must be made there too.
struct Vertex {
  float x, y, z;
  uint32_t color;  // A8R8G8B8
};

// The shader texts use aPosition, aColor0, oC0 and oC1 without declaring them, so those names have
// to be supplied when the shader is built.
const char kVertexText[] =
    "out vec4 vColor;\n"
    "void main() {\n"
    "  gl_Position = vec4(aPosition.xyz, 1.0);\n"
    "  vColor = aColor0;\n"
    "}\n";
// Writes the same colour to both outputs, so a difference between two bound targets can only come
// from device state.
const char kPixelText[] =
    "in vec4 vColor;\n"
    "void main() {\n"
    "  oC0 = vColor;\n"
    "  oC1 = vColor;\n"
    "}\n";
// The sampler name s3 goes with slot 3, the one the test passes to SetTexture and SetSamplerState.
// The coordinate is fixed, so the quad needs no texture coordinates.
const char kSamplingText[] =
    "uniform sampler2D s3;\n"
    "in vec4 vColor;\n"
    "void main() { oC0 = texture(s3, vec2(0.5, 0.5)); }\n";

// SDL keeps data for every thread that makes a context current and frees it only for
// threads it made itself: the worker is one of those.
template <class F>
void RunOnSdlThread(F body) {
  // The body is passed by address, which holds only because SDL_WaitThread below blocks until the
  // thread has ended. The inner lambda has no captures and so converts to SDL's C callback type.
  SDL_Thread* thread = SDL_CreateThread(
      [](void* p) {
        (*static_cast<F*>(p))();
        return 0;
      },
      "worker", &body);
  SDL_WaitThread(thread, nullptr);
}

constexpr uint32_t kSize = 64;
// Opaque black. The back buffer version of Pixel strips alpha, so a cleared pixel reads as 0 and
// "not 0" means that something was drawn.
constexpr uint32_t kClearColor = 0xFF000000;

// Gives each test a fresh window, device and pair of pass-through shaders. Tests start with
// culling off and with colour, depth and stencil cleared, and they change only the states they are
// about. The device is new for each test, so most states need no restoring.
struct GlDeviceTest : ::testing::Test {
  platform::window::Window* window = nullptr;
  System* system = nullptr;
  Device* device = nullptr;
  Shader* vs = nullptr;
  Shader* ps = nullptr;
  VertexDeclaration* decl = nullptr;

  void SetUp() override {
    // SDL and Mesa read these variables when they start up, so they must be set before the window
    // is created.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    g_errors.clear();
    SetErrorSink(&Capture);
    window = platform::window::CreateWindow("gl test", kSize, kSize, &Proc);
    ASSERT_NE(window, nullptr) << platform::window::LastError();
    system = CreateSystem();
    PresentParameters pp{};
    pp.backBufferWidth = kSize;
    pp.backBufferHeight = kSize;
    pp.backBufferFormat = kFmt_X8R8G8B8;
    pp.backBufferCount = 1;
    pp.swapEffect = kSwap_Discard;
    pp.deviceWindow = window;
    pp.windowed = 1;
    pp.enableAutoDepthStencil = 1;
    pp.autoDepthStencilFormat = kFmt_D24S8;
    pp.presentationInterval = kPresentInterval_Immediate;
    ASSERT_EQ(system->CreateDevice(0, kDevType_Hal, window, kCreate_HardwareVertexProcessing, &pp,
                                   &device),
              kOk)
        << system->LastError();
    vs = MakeShader(kStage_Vertex, kVertexText);
    ps = MakeShader(kStage_Pixel, kPixelText);
    // MakeShader returns null on failure, and the first captured message then explains why.
    ASSERT_TRUE(vs && ps) << (g_errors.empty() ? "" : g_errors[0]);
    const VertexElement elements[] = {{0, 0, kDeclType_Float3, 0, kDeclUsage_Position, 0},
                                      {0, 12, kDeclType_Color, 0, kDeclUsage_Color, 0},
                                      kDeclEnd};
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), kOk);
    device->SetVertexDeclaration(decl);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    // With culling off, the drawing helpers work for either winding. The culling tests set their
    // own mode.
    device->SetRenderState(kRS_CullMode, kCull_None);
    device->Clear(0, nullptr, kClear_Target | kClear_ZBuffer | kClear_Stencil, kClearColor, 1.f, 0);
  }

  // GoogleTest calls this even when an assertion stopped SetUp halfway, hence the null checks. The
  // order runs from dependants to owners: shaders and declaration, then device, system and window.
  // The sink is removed after the device is gone, so errors raised during release still have
  // somewhere to go.
  void TearDown() override {
    for (Resource* r : std::initializer_list<Resource*>{vs, ps, decl})
      if (r) r->Release();
    if (device) device->Release();
    if (system) system->Release();
    if (window) platform::window::DestroyWindow(window);
    SetErrorSink(nullptr);
    platform::window::Shutdown();
  }

  // Drops the result code and returns the pointer, which stays null when creation fails. The
  // caller has to check it, and owns the reference it gets.
  Shader* MakeShader(uint32_t stage, const char* text) {
    const std::string payload = MakeShaderPayload(stage, 330, text);
    Shader* s = nullptr;
    if (stage == kStage_Vertex) device->CreateVertexShader(payload.data(), payload.size(), &s);
    else device->CreatePixelShader(payload.data(), payload.size(), &s);
    return s;
  }

  // Triangles in clip space; clockwise on screen is the front.
  void Triangle(float x0, float y0, float x1, float y1, float x2, float y2, uint32_t color,
                float z = 0.5f) {
    const Vertex v[3] = {{x0, y0, z, color}, {x1, y1, z, color}, {x2, y2, z, color}};
    // A failed ASSERT leaves only this helper; the test that called it carries on.
    ASSERT_EQ(device->DrawPrimitiveUP(kPrim_TriangleList, 1, v, sizeof(Vertex)), kOk);
  }
  // Two triangles of equal winding, both clockwise on screen: bottom left, top left, top right,
  // then bottom left, top right, bottom right. They are sent as two separate draw calls, which
  // matters wherever draws are counted.
  void Quad(float left, float right, uint32_t color, float z = 0.5f) {
    Triangle(left, -1, left, 1, right, 1, color, z);
    Triangle(left, -1, right, 1, right, -1, color, z);
  }
  void FullQuad(uint32_t color, float z = 0.5f) { Quad(-1, 1, color, z); }

  // A8R8G8B8 of a pixel of a render target, (0, 0) the top left.
  static uint32_t Pixel(Surface* surface, uint32_t x, uint32_t y) {
    LockedRect locked{};
    EXPECT_EQ(surface->LockRect(&locked, kLock_ReadOnly), kOk);
    // Rows are found through the pitch, which may be larger than the width times 4.
    const auto* p = static_cast<const unsigned char*>(locked.bits) + y * locked.pitch + x * 4;
    // A8R8G8B8 is stored with blue first. Bytes 40 30 20 FF become 0xFF203040, and assembling them
    // one at a time keeps the result independent of the host's byte order.
    const uint32_t value = uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    surface->UnlockRect();
    return value;
  }
  uint32_t Pixel(uint32_t x, uint32_t y) {
    // GetRenderTarget hands out a reference, which is released below once the pixel has been read.
    Surface* back = nullptr;
    EXPECT_EQ(device->GetRenderTarget(0, &back), kOk);
    const uint32_t value = Pixel(back, x, y);
    back->Release();
    // The back buffer format is X8R8G8B8, whose top byte carries no meaning, so it is cut off
    // before comparing.
    return value & 0xFFFFFF;
  }
};

// Shift 16 selects red, 8 green and 0 blue.
int Channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }

TEST_F(GlDeviceTest, ClearsAndDrawsWithTheTopRowFirst) {
  device->Clear(0, nullptr, kClear_Target, 0xFF203040, 1.f, 0);
  const Vertex v[3] = {{-0.5f, -0.5f, 0.5f, 0xFFFF0000},
                       {0.f, 0.5f, 0.5f, 0xFF00FF00},
                       {0.5f, -0.5f, 0.5f, 0xFF0000FF}};
  device->SetRenderState(kRS_CullMode, kCull_CCW);  // the default; the triangle is clockwise
  ASSERT_EQ(device->DrawPrimitiveUP(kPrim_TriangleList, 1, v, sizeof(Vertex)), kOk);
  // The corner lies outside the triangle, so the clear colour must survive there.
  EXPECT_EQ(Pixel(0, 0), 0x203040u);
  // Pixel (32, 32) samples clip (1/64, -1/64): weights red 0.242, green 0.484, blue 0.274.
  const uint32_t centre = Pixel(32, 32);
  // The weights times 255 give 62, 123 and 70. The tolerance of 2 absorbs rounding in the
  // interpolation.
  EXPECT_NEAR(Channel(centre, 16), 62, 2);
  EXPECT_NEAR(Channel(centre, 8), 123, 2);
  EXPECT_NEAR(Channel(centre, 0), 70, 2);
  // Lower left is near the red corner, the top near the green one.
  EXPECT_GT(Channel(Pixel(20, 46), 16), 170);
  // Row 19 lies at clip y 0.39, where green weighs 0.89, about 227. With the rows upside down the
  // same read would land at y -0.39 and give about 28.
  EXPECT_GT(Channel(Pixel(32, 19), 8), 200);
  EXPECT_EQ(device->SkippedDraws(), 0u);
}

TEST_F(GlDeviceTest, CullModesOnBothWindings) {
  struct Case {
    uint32_t cull;
    bool clockwiseDrawn, counterClockwiseDrawn;
  } cases[] = {{kCull_None, true, true}, {kCull_CW, false, true}, {kCull_CCW, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cull);
    device->Clear(0, nullptr, kClear_Target, kClearColor, 1.f, 0);
    // The mode names the winding that is thrown away: kCull_CW removes the clockwise triangle and
    // keeps the other.
    device->SetRenderState(kRS_CullMode, c.cull);
    // Left: clockwise on screen; right: counter-clockwise.
    Triangle(-1, -1, -1, 1, 0, 1, 0xFFFFFFFF);
    Triangle(0.1f, 1, 0.1f, -1, 1, 1, 0xFFFFFFFF);
    // Pixel (8, 16) is at about clip (-0.73, 0.48), inside the left triangle, and (40, 16) at
    // about (0.27, 0.48), inside the right one.
    EXPECT_EQ(Pixel(8, 16) != 0, c.clockwiseDrawn);
    EXPECT_EQ(Pixel(40, 16) != 0, c.counterClockwiseDrawn);
  }
}

TEST_F(GlDeviceTest, WireframeLeavesTheInsideEmpty) {
  device->SetRenderState(kRS_FillMode, kFill_Wireframe);
  Triangle(-0.8f, -0.8f, -0.8f, 0.8f, 0.8f, 0.8f, 0xFFFFFFFF);
  // This pixel is well away from all three edges. The solid draw of the same triangle below shows
  // that it really is covered, so the empty result comes from the fill mode and not from a
  // misplaced triangle.
  EXPECT_EQ(Pixel(16, 16), 0u);
  device->SetRenderState(kRS_FillMode, kFill_Solid);
  Triangle(-0.8f, -0.8f, -0.8f, 0.8f, 0.8f, 0.8f, 0xFFFFFFFF);
  EXPECT_EQ(Pixel(16, 16), 0xFFFFFFu);
}

TEST_F(GlDeviceTest, AlphaTestComparesTheEightBitAlpha) {
  struct Case {
    uint32_t enable, func, ref;
    bool drawn;
  } cases[] = {
      {1, kCmp_Greater, 127, true}, {1, kCmp_Greater, 128, false}, {1, kCmp_LessEqual, 128, true},
      {1, kCmp_Equal, 128, true},   {1, kCmp_Less, 128, false},    {1, kCmp_Never, 0, false},
      {0, kCmp_Never, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.enable << " " << c.func << " " << c.ref);
    device->Clear(0, nullptr, kClear_Target, kClearColor, 1.f, 0);
    device->SetRenderState(kRS_AlphaTestEnable, c.enable);
    device->SetRenderState(kRS_AlphaFunc, c.func);
    device->SetRenderState(kRS_AlphaRef, c.ref);
    // The alpha is 0x80 = 128, so references 127 and 128 sit on either side of the limit for
    // "greater". The equal case passes only if the interpolated alpha compares as exactly 128. The
    // last row shows that kCmp_Never has no effect while the test is disabled.
    FullQuad(0x80FFFFFF);
    EXPECT_EQ(Pixel(32, 32) != 0, c.drawn);
  }
}

TEST_F(GlDeviceTest, BlendingMixesWithTheTarget) {
  struct Case {
    uint32_t src, dst, op;
    int red;  // over a target of red 0x40
  } cases[] = {
      {kBlend_SrcAlpha, kBlend_InvSrcAlpha, kBlendOp_Add, (0xFF * 128 + 0x40 * 127) / 255},
      {kBlend_One, kBlend_One, kBlendOp_Add, 0xFF},
      {kBlend_One, kBlend_One, kBlendOp_RevSubtract, 0},
      {kBlend_Zero, kBlend_One, kBlendOp_Add, 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.src << " " << c.dst << " " << c.op);
    // Restores red 0x40 for each case, since every blend depends on what the target already holds.
    device->Clear(0, nullptr, kClear_Target, 0xFF400000, 1.f, 0);
    device->SetRenderState(kRS_AlphaBlendEnable, 1);
    device->SetRenderState(kRS_SrcBlend, c.src);
    device->SetRenderState(kRS_DestBlend, c.dst);
    device->SetRenderState(kRS_BlendOp, c.op);
    FullQuad(0x80FF0000);
    // The source is red 255 with alpha 128. The first case gives (32640 + 8128) / 255 = 159. One
    // plus one gives 255 + 64 and saturates at 255, and the reversed subtraction gives 64 - 255
    // and stops at 0.
    EXPECT_NEAR(Channel(Pixel(32, 32), 16), c.red, 1);
  }
}

TEST_F(GlDeviceTest, DepthTestUnderBothDepthRanges) {
  struct Case {
    float minZ, maxZ;
    uint32_t expected;  // near red first, then far green
  } cases[] = {{0.f, 1.f, 0xFF0000}, {1.f, 0.f, 0x00FF00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minZ);
    // With the range reversed, z 0.2 is stored as 0.8 and z 0.6 as 0.4. The second quad then
    // passes the less-or-equal test and green wins. In the normal range 0.6 fails against 0.2 and
    // red stays.
    device->SetViewport(Viewport{0, 0, kSize, kSize, c.minZ, c.maxZ});
    device->SetRenderState(kRS_ZEnable, 1);
    device->SetRenderState(kRS_ZFunc, kCmp_LessEqual);
    device->Clear(0, nullptr, kClear_Target | kClear_ZBuffer, kClearColor, 1.f, 0);
    FullQuad(0xFFFF0000, 0.2f);
    FullQuad(0xFF00FF00, 0.6f);
    EXPECT_EQ(Pixel(32, 32), c.expected);
  }
}

TEST_F(GlDeviceTest, TwoSidedStencilUsesTheCounterClockwiseOps) {
  struct Case {
    uint32_t twoSided;
    uint32_t left, right;  // what the stencil-selected quads leave
  } cases[] = {{1, 0xFF0000, 0x00FF00}, {0, 0xFF0000, 0xFF0000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.twoSided);
    // Stencil starts at 5, leaving room to count in both directions: 6 after an increment and 4
    // after a decrement.
    device->Clear(0, nullptr, kClear_Target | kClear_Stencil, kClearColor, 1.f, 5);
    device->SetRenderState(kRS_StencilEnable, 1);
    device->SetRenderState(kRS_TwoSidedStencilMode, c.twoSided);
    device->SetRenderState(kRS_StencilFunc, kCmp_Always);
    device->SetRenderState(kRS_StencilPass, kStencilOp_IncrSat);
    device->SetRenderState(kRS_CcwStencilFunc, kCmp_Always);
    device->SetRenderState(kRS_CcwStencilPass, kStencilOp_DecrSat);
    // The first pass only marks the stencil. If it wrote white, that colour could be mistaken for
    // a result.
    device->SetRenderState(kRS_ColorWriteEnable, 0);
    Triangle(-1, -1, -1, 1, 0, 1, 0xFFFFFFFF);      // clockwise, left
    Triangle(0.1f, 1, 0.1f, -1, 1, 1, 0xFFFFFFFF);  // counter-clockwise, right
    device->SetRenderState(kRS_ColorWriteEnable, 0xF);
    device->SetRenderState(kRS_TwoSidedStencilMode, 0);
    // The reading pass must leave the counts as they are, because the second quad still compares
    // against them.
    device->SetRenderState(kRS_StencilPass, kStencilOp_Keep);
    device->SetRenderState(kRS_StencilFunc, kCmp_Equal);
    device->SetRenderState(kRS_StencilRef, 6);
    // Red lands where the stencil is 6 and green where it is 4. In two-sided mode the left
    // triangle counts up and the right one down. With the mode off both use the ordinary
    // increment, so both turn red.
    FullQuad(0xFFFF0000);
    device->SetRenderState(kRS_StencilRef, 4);
    FullQuad(0xFF00FF00);
    device->SetRenderState(kRS_StencilEnable, 0);
    EXPECT_EQ(Pixel(8, 16), c.left);
    EXPECT_EQ(Pixel(56, 8), c.right);
  }
}

TEST_F(GlDeviceTest, SecondTargetKeepsItsOwnWriteMask) {
  Texture* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(kSize, kSize, 1, kUsage_RenderTarget, kFmt_A8R8G8B8,
                                  kPool_Default, &texture),
            kOk);
  Surface* second = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(0, 0, &second), kOk);
  ASSERT_EQ(device->SetRenderTarget(1, second), kOk);
  // Comes after the second target is bound, so that both targets start black and the masked
  // channels have a known value.
  device->Clear(0, nullptr, kClear_Target, 0xFF000000, 1.f, 0);
  device->SetRenderState(kRS_ColorWriteEnable1, 0x1 | 0x8);  // red and alpha
  FullQuad(0xFFFFFFFF);
  EXPECT_EQ(Pixel(32, 32), 0xFFFFFFu);
  // The shader sends white to both targets. Here only red and alpha pass the mask, so green and
  // blue keep the 0 from the clear, while the back buffer receives all channels.
  EXPECT_EQ(Pixel(second, 32, 32), 0xFFFF0000u);
  // Unbound before the references are dropped, so the device no longer draws into the surface.
  device->SetRenderTarget(1, nullptr);
  second->Release();
  texture->Release();
}

TEST_F(GlDeviceTest, StretchRectCopiesIntoCubeFacesAndLevels) {
  device->Clear(0, nullptr, kClear_Target, 0xFF000000, 1.f, 0);
  Quad(-1, 0, 0xFFFF0000);  // left half red, right half black
  Texture* cube = nullptr;
  ASSERT_EQ(
      device->CreateCubeTexture(32, 2, kUsage_RenderTarget, kFmt_A8R8G8B8, kPool_Default, &cube),
      kOk);
  Surface* back = nullptr;
  ASSERT_EQ(device->GetRenderTarget(0, &back), kOk);
  struct Case {
    uint32_t face, level, filter, edge;
  };
  // The edge is 32 >> level: 32 for level 0 and 16 for level 1. The 64 pixel back buffer therefore
  // shrinks by two and by four.
  const Case cases[] = {{3, 0, kFilter_None, 32}, {5, 1, kFilter_Linear, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "face " << c.face << " level " << c.level);
    Surface* face = nullptr;
    ASSERT_EQ(cube->GetSurfaceLevel(c.face, c.level, &face), kOk);
    ASSERT_EQ(device->StretchRect(back, face, c.filter), kOk);
    // The two probes lie near opposite corners, far from the red and black border in the middle,
    // so linear filtering cannot mix the colours there.
    EXPECT_EQ(Pixel(face, 1, 1) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(Pixel(face, c.edge - 2, c.edge - 2) & 0xFFFFFF, 0u);
    face->Release();
  }
  // The bound target is untouched: drawing goes on into the back buffer.
  FullQuad(0xFF00FF00);
  EXPECT_EQ(Pixel(40, 40), 0x00FF00u);
  Surface* depth = nullptr;
  ASSERT_EQ(device->GetDepthStencilSurface(&depth), kOk);
  // A missing destination and a depth surface as the source are both refused with an error code.
  EXPECT_EQ(device->StretchRect(back, nullptr, kFilter_None), kErr_InvalidCall);
  EXPECT_EQ(device->StretchRect(depth, back, kFilter_None), kErr_InvalidCall);
  depth->Release();
  back->Release();
  cube->Release();
}

TEST_F(GlDeviceTest, SrgbWriteEncodesAndSamplerDecodes) {
  // Writing: linear 0x80 encodes to 0xBC.
  struct WriteCase {
    uint32_t enable;
    int value;
  } writes[] = {{0, 0x80}, {1, 0xBC}};
  for (const WriteCase& c : writes) {
    device->SetRenderState(kRS_SrgbWriteEnable, c.enable);
    FullQuad(0xFF808080);
    // 0x80 is 0.502 of full scale, and 1.055 * 0.502^(1/2.4) - 0.055 = 0.737, or 188 = 0xBC.
    EXPECT_NEAR(Channel(Pixel(32, 32), 8), c.value, 1) << c.enable;
  }
  // Encoding has to be off before the sampling half. Otherwise a decoded 0x37 would be encoded
  // back to 0x80 and the two cases would look alike.
  device->SetRenderState(kRS_SrgbWriteEnable, 0);

  // Sampling: stored 0x80 decodes to 0x37.
  Texture* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, kFmt_A8R8G8B8, kPool_Managed, &texture), kOk);
  LockedRect locked{};
  ASSERT_EQ(texture->LockRect(0, 0, &locked, 0), kOk);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      *reinterpret_cast<uint32_t*>(static_cast<char*>(locked.bits) + y * locked.pitch + x * 4) =
          0xFF808080;
  texture->UnlockRect(0, 0);
  Shader* sampling = MakeShader(kStage_Pixel, kSamplingText);
  ASSERT_NE(sampling, nullptr);
  device->SetPixelShader(sampling);
  device->SetTexture(3, texture);
  struct ReadCase {
    uint32_t decode;
    int value;
  } reads[] = {{0, 0x80}, {1, 0x37}};
  for (const ReadCase& c : reads) {
    // Changed while the texture stays bound, so the new setting has to take effect at the next
    // draw. The inverse curve gives ((0.502 + 0.055) / 1.055)^2.4 = 0.216, or 55 = 0x37.
    device->SetSamplerState(3, kSamp_SrgbTexture, c.decode);
    FullQuad(0);
    EXPECT_NEAR(Channel(Pixel(32, 32), 8), c.value, 1) << c.decode;
  }
  device->SetTexture(3, nullptr);
  // The fixture's shader goes back in before the temporary one is released, so the device is not
  // left using it.
  device->SetPixelShader(ps);
  sampling->Release();
  texture->Release();
}

TEST_F(GlDeviceTest, BadPayloadsGiveNoShaderAndOneError) {
  // Every bad payload except the vertex one is this good one with a single defect. The edits rely
  // on the layout: tag at byte 0, stage at 4, text length at 12, and the text from 16 on with a
  // closing NUL.
  const std::string good = MakeShaderPayload(kStage_Pixel, 330, kPixelText);
  std::string wrongTag = good;
  wrongTag[0] = 'X';
  std::string overlong = good;
  // The text is only 64 characters long, so 0xF0 in the length claims more than the payload holds.
  overlong[12] = char(0xF0);
  std::string noNul = good;
  noNul[16 + strlen(kPixelText)] = 'x';
  // Well formed, but for the wrong stage: it must be refused because it is handed to
  // CreatePixelShader.
  const std::string vertexStage = MakeShaderPayload(kStage_Vertex, 330, kPixelText);
  std::string badStage = good;
  badStage[4] = 7;
  struct Case {
    const char* name;
    std::string payload;
  } cases[] = {{"tag", wrongTag},           {"overlong", overlong},
               {"no NUL", noNul},           {"vertex stage", vertexStage},
               {"unknown stage", badStage}, {"short", good.substr(0, 10)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_errors.clear();
    // Starts as a non-null dummy, so the null check below proves that a failed call clears the
    // output pointer.
    Shader* s = reinterpret_cast<Shader*>(1);
    EXPECT_NE(device->CreatePixelShader(c.payload.data(), c.payload.size(), &s), kOk);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(g_errors.size(), 1u);
  }
}

TEST_F(GlDeviceTest, CompileErrorsNameTheAuthorsLine) {
  g_errors.clear();
  EXPECT_EQ(MakeShader(kStage_Pixel, "void main() {\n  oC0 = vec4(1.0);\n  oC0 = nope;\n}\n"),
            nullptr);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_NE(g_errors[0].find("0:3("), std::string::npos) << g_errors[0];
}

TEST_F(GlDeviceTest, DrawsWithoutAShaderAreSkippedAndCounted) {
  device->SetPixelShader(nullptr);
  FullQuad(0xFFFFFFFF);
  // FullQuad makes two draw calls, so each one adds 2 to the count. Triangle asserts kOk, so a
  // skipped draw must still report success.
  EXPECT_EQ(device->SkippedDraws(), 2u);
  EXPECT_EQ(Pixel(32, 32), 0u);
  // A pair that fails to link is reported once and its draws skipped.
  Shader* other =
      MakeShader(kStage_Pixel, "in vec3 vColor;\nvoid main() { oC0 = vec4(vColor, 1.0); }\n");
  // The shader compiles by itself. Its vec3 input clashes with the vertex shader's vec4 output
  // only when the two are linked.
  ASSERT_NE(other, nullptr);
  device->SetPixelShader(other);
  g_errors.clear();
  FullQuad(0xFFFFFFFF);
  // Two draws but one message: the failed pair has to be remembered, not reported again at each
  // draw.
  EXPECT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(device->SkippedDraws(), 4u);
  device->SetPixelShader(ps);
  other->Release();
}

TEST_F(GlDeviceTest, ConstantsReachTheShaderThroughTheBlocks) {
  Shader* constants = MakeShader(kStage_Pixel, "void main() { oC0 = ps.c[200]; }\n");
  ASSERT_NE(constants, nullptr);
  device->SetPixelShader(constants);
  const float row[4] = {0.f, 1.f, 0.f, 1.f};
  ASSERT_EQ(device->SetPixelShaderConstantF(200, row, 1), kOk);
  // Register 224 is refused, so 223 is the last one for pixel shaders.
  EXPECT_NE(device->SetPixelShaderConstantF(224, row, 1), kOk);  // past the pixel file
  FullQuad(0);
  EXPECT_EQ(Pixel(32, 32), 0x00FF00u);
  device->SetPixelShader(ps);
  constants->Release();
}

TEST_F(GlDeviceTest, AnotherThreadDrawsOnceItOwnsTheDevice) {
  // An OpenGL context can be current on only one thread at a time, so each side gives the device
  // up before the other takes it. RunOnSdlThread waits for the worker, which makes it certain that
  // the worker has released the device before this thread acquires it again.
  device->ReleaseThread();
  RunOnSdlThread([&] {
    device->AcquireThread();
    device->Clear(0, nullptr, kClear_Target, 0xFF00FF00, 1.f, 0);
    device->ReleaseThread();
  });
  device->AcquireThread();
  EXPECT_EQ(Pixel(10, 10), 0x00FF00u);
}

// A depth image bound as a colour target cannot be drawn into: the device says why.
TEST_F(GlDeviceTest, ADepthImageAsColourTargetIsIncomplete) {
  const char* status = nullptr;
  EXPECT_EQ(device->CheckRenderTargets(&status), kOk);
  EXPECT_STREQ(status, "complete");
  Texture* depthImage = nullptr;
  ASSERT_EQ(
      device->CreateTexture(16, 16, 1, kUsage_RenderTarget, kFmt_D24S8, kPool_Default, &depthImage),
      kOk);
  Surface* level = nullptr;
  ASSERT_EQ(depthImage->GetSurfaceLevel(0, 0, &level), kOk);
  Surface* back = nullptr;
  // Keeps a reference to the back buffer, so that it can be bound again after the depth image has
  // taken its place.
  ASSERT_EQ(device->GetRenderTarget(0, &back), kOk);
  // Binding itself succeeds. Only CheckRenderTargets reveals that the combination cannot be drawn
  // into, and its status text then says something other than "complete".
  ASSERT_EQ(device->SetRenderTarget(0, level), kOk);
  EXPECT_NE(device->CheckRenderTargets(&status), kOk);
  EXPECT_STRNE(status, "complete");
  device->SetRenderTarget(0, back);
  EXPECT_EQ(device->CheckRenderTargets(&status), kOk);
  back->Release();
  level->Release();
  depthImage->Release();
}

TEST(GlSystemTest, ReportsTheSoftwareRasterizerWithEveryExtension) {
  // This test does without the fixture, so it sets the variables itself and shuts the window layer
  // down at the end. It queries the system without creating a window or device.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  System* system = CreateSystem();
  AdapterIdentifier id{};
  ASSERT_EQ(system->GetAdapterIdentifier(0, 0, &id), kOk);
  // llvmpipe is Mesa's software rasterizer, so finding the name confirms that the variable above
  // took effect.
  EXPECT_NE(std::string(id.description).find("llvmpipe"), std::string::npos) << id.description;
  Caps caps{};
  ASSERT_EQ(system->GetDeviceCaps(0, kDevType_Hal, &caps), kOk);
  EXPECT_EQ(caps.pixelShaderVersion, PixelShaderVersion(3, 0));
  EXPECT_STREQ(system->MissingFeatures(), "");
  EXPECT_EQ(std::string(system->FeatureReport()).find("missing"), std::string::npos);
  EXPECT_EQ(system->CheckDeviceFormat(0, kDevType_Hal, kFmt_X8R8G8B8, kUsage_RenderTarget,
                                      kRType_CubeTexture, kFmt_A8R8G8B8),
            kOk);
  // A block-compressed format cannot be rendered to, so the query must refuse DXT1 as a render
  // target.
  EXPECT_NE(system->CheckDeviceFormat(0, kDevType_Hal, kFmt_X8R8G8B8, kUsage_RenderTarget,
                                      kRType_Texture, kFmt_DXT1),
            kOk);
  system->Release();
  platform::window::Shutdown();
}

}  // namespace
