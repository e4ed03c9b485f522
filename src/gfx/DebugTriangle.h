#pragma once
// The start-up picture: one kVERTTYPE_DebugTri triangle with colours at its corners,
// drawn with a built-in shader pair into whatever target is set.
#include <cstdint>

class GraphicsManager;
class VertexDeclaration;
namespace pgpu {
class Shader;
}

class DebugTriangle {
 public:
  DebugTriangle() = default;
  ~DebugTriangle();
  DebugTriangle(const DebugTriangle&) = delete;
  DebugTriangle& operator=(const DebugTriangle&) = delete;

  // False (logged) when the shaders cannot be made.
  bool Init(GraphicsManager* manager);
  // Clear to the colour, then the triangle: red at clip (-0.5, -0.5), green at
  // (0, 0.5), blue at (0.5, -0.5).
  void Draw(uint32_t clearColor);
  void Release();

 private:
  GraphicsManager* m_manager = nullptr;
  VertexDeclaration* m_declaration = nullptr;
  pgpu::Shader* m_vertexShader = nullptr;
  pgpu::Shader* m_pixelShader = nullptr;
};
