/*
 * Draws a single triangle through the render context that Init obtains from the manager, clearing
 * the target first each time. Init must have succeeded before Draw, which takes its device
 * straight from m_manager. Release hands the context back and nulls the pointers, so the
 * destructor can follow an explicit Release.
 */
#include "gfx/DebugTriangle.h"

#include "core/Log.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"

using pgpu::Device;
using pgpu::kClear_Target;
using pgpu::kPrim_TriangleList;

namespace {

struct DebugTriVertex {
  float position[3];
  float normal[3];
  uint32_t color;
};
// 12 bytes of position, 12 of normal and 4 of colour make 28. Padding or a new field would shift
// what the device reads.
static_assert(sizeof(DebugTriVertex) == 28, "the kVERTTYPE_DebugTri stride");

}  // namespace

DebugTriangle::~DebugTriangle() { Release(); }

bool DebugTriangle::Init(GraphicsManager* manager) {
  FAIL_IF_V(!manager || !manager->GetDevice(), false, kLogCh_Render,
            "The debug triangle has no device to draw on");
  m_manager = manager;
  m_declaration = manager->GetVertexDeclaration(kVERTTYPE_DebugTri);
  m_context = manager->CreateRenderContext();
  return true;
}

void DebugTriangle::Draw(uint32_t clearColor) {
  Device* device = m_manager->GetDevice();
  device->Clear(0, nullptr, kClear_Target, clearColor, 1.f, 0);
  if (!m_context || !m_declaration) return;
  m_context->SetShaderName(InternShaderName("RenderDebugTris", false));
  m_context->SelectShader();
  // 0 stands for no pass here, so nothing is set or drawn without one.
  if (m_context->selectedShader == 0) {
    if (!m_missingLogged)
      LOG_WARN(kLogCh_Render, "No effect pass \"RenderDebugTris\": the triangle is left out");
    m_missingLogged = true;
    return;
  }
  // Identity, because the vertices are already in clip space and must pass through unchanged.
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  static const float kWhite[4] = {1, 1, 1, 1};
  m_context->SetShaderMatrix(*FindShaderParameter("g_mCamWorldToProject"), kIdentity);
  m_context->SetShaderVec4(kWhite, *FindShaderParameter("g_vDebugColor"));
  m_context->CommitShader();
  m_context->Flush();
  static const DebugTriVertex kVertices[3] = {
      {{-0.5f, -0.5f, 0.5f}, {0.f, 0.f, -1.f}, 0xFFFF0000},
      {{0.f, 0.5f, 0.5f}, {0.f, 0.f, -1.f}, 0xFF00FF00},
      {{0.5f, -0.5f, 0.5f}, {0.f, 0.f, -1.f}, 0xFF0000FF},
  };
  device->SetVertexDeclaration(m_declaration->Declaration());
  device->DrawPrimitiveUP(kPrim_TriangleList, 1, kVertices, sizeof(DebugTriVertex));
  m_context->ClearShaderStateChanged();
}

void DebugTriangle::Release() {
  // The context goes back while m_manager is still set; the pointers are nulled last.
  if (m_manager && m_context) m_manager->DestroyRenderContext(m_context);
  if (m_manager && m_manager->GetDevice()) {
    m_manager->GetDevice()->SetVertexShader(nullptr);
    m_manager->GetDevice()->SetPixelShader(nullptr);
  }
  m_context = nullptr;
  m_declaration = nullptr;
  m_manager = nullptr;
}
