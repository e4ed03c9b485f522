#pragma once
// The start-up picture: one kVERTTYPE_DebugTri triangle with colours at its corners,
// drawn through a render context with the effect pass "RenderDebugTris" into whatever
// target is set.
#include <cstdint>

class GraphicsManager;
class RenderContext;
class VertexDeclaration;

class DebugTriangle {
 public:
  DebugTriangle() = default;
  ~DebugTriangle();
  DebugTriangle(const DebugTriangle&) = delete;
  DebugTriangle& operator=(const DebugTriangle&) = delete;

  // Makes the context it draws through; false (logged) without a device.
  bool Init(GraphicsManager* manager);
  // Clear to the colour, then the triangle: red at clip (-0.5, -0.5), green at
  // (0, 0.5), blue at (0.5, -0.5). Without the pass only the clear is drawn (logged
  // once).
  void Draw(uint32_t clearColor);
  void Release();
  RenderContext* Context() const { return m_context; }

 private:
  GraphicsManager* m_manager = nullptr;
  RenderContext* m_context = nullptr;
  VertexDeclaration* m_declaration = nullptr;
  bool m_missingLogged = false;
};
