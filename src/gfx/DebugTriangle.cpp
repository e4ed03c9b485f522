#include "gfx/DebugTriangle.h"

#include <string>

#include "core/Log.h"
#include "gfx/GraphicsManager.h"
#include "platform/gpu/ShaderPayload.h"

using pgpu::Device;
using pgpu::kClear_Target;
using pgpu::kPrim_TriangleList;
using pgpu::kStage_Pixel;
using pgpu::kStage_Vertex;
using pgpu::MakeShaderPayload;

namespace {

const char kVertexText[] =
    "out vec4 vColor;\n"
    "void main() {\n"
    "  gl_Position = vec4(aPosition.xyz, 1.0);\n"
    "  vColor = aColor0;\n"
    "}\n";
const char kPixelText[] =
    "in vec4 vColor;\n"
    "void main() { oC0 = vColor; }\n";

struct DebugTriVertex {
  float position[3];
  float normal[3];
  uint32_t color;
};
static_assert(sizeof(DebugTriVertex) == 28, "the kVERTTYPE_DebugTri stride");

}  // namespace

DebugTriangle::~DebugTriangle() { Release(); }

bool DebugTriangle::Init(GraphicsManager* manager) {
  m_manager = manager;
  Device* device = manager->GetDevice();
  m_declaration = manager->GetVertexDeclaration(kVERTTYPE_DebugTri);
  const std::string vs = MakeShaderPayload(kStage_Vertex, 330, kVertexText);
  const std::string ps = MakeShaderPayload(kStage_Pixel, 330, kPixelText);
  device->CreateVertexShader(vs.data(), vs.size(), &m_vertexShader);
  device->CreatePixelShader(ps.data(), ps.size(), &m_pixelShader);
  FAIL_IF_V(!m_vertexShader || !m_pixelShader, false, kLogCh_Render,
            "The debug triangle's shaders cannot be made");
  return true;
}

void DebugTriangle::Draw(uint32_t clearColor) {
  Device* device = m_manager->GetDevice();
  device->Clear(0, nullptr, kClear_Target, clearColor, 1.f, 0);
  if (!m_vertexShader || !m_pixelShader || !m_declaration) return;
  static const DebugTriVertex kVertices[3] = {
      {{-0.5f, -0.5f, 0.5f}, {0.f, 0.f, -1.f}, 0xFFFF0000},
      {{0.f, 0.5f, 0.5f}, {0.f, 0.f, -1.f}, 0xFF00FF00},
      {{0.5f, -0.5f, 0.5f}, {0.f, 0.f, -1.f}, 0xFF0000FF},
  };
  device->SetVertexDeclaration(m_declaration->Declaration());
  device->SetVertexShader(m_vertexShader);
  device->SetPixelShader(m_pixelShader);
  device->DrawPrimitiveUP(kPrim_TriangleList, 1, kVertices, sizeof(DebugTriVertex));
}

void DebugTriangle::Release() {
  if (m_manager && m_manager->GetDevice()) {
    m_manager->GetDevice()->SetVertexShader(nullptr);
    m_manager->GetDevice()->SetPixelShader(nullptr);
  }
  if (m_vertexShader) m_vertexShader->Release();
  if (m_pixelShader) m_pixelShader->Release();
  m_vertexShader = m_pixelShader = nullptr;
  m_declaration = nullptr;
  m_manager = nullptr;
}
