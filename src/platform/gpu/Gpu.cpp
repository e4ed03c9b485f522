/*
 * Backend-independent parts of the device layer: vertex type sizes, texture level sizes, the
 * copied element list of a declaration, and the choice of backend. CreateSystem calls the factory
 * if one is set, otherwise the OpenGL one.
 */
#include "platform/gpu/Gpu.h"

#include <cstring>

namespace pgpu {

uint32_t DeclTypeSize(uint8_t type) {
  // Indexed by DeclType, so the order must match that enum: type 16 (Float16_4) gives 8, type 17
  // (Unused) gives 0.
  static constexpr uint8_t kSizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
  return type < sizeof kSizes ? kSizes[type] : 0;
}

Result Texture::GetLevelDesc(uint32_t level, SurfaceDesc* out) const {
  if (level >= m_levels || !out) return kErr_InvalidCall;
  out->format = m_format;
  out->type = kRType_Surface;
  out->usage = m_usage;
  out->pool = m_pool;
  out->multiSampleType = 0;
  // A 256x4 texture at level 3 gives 32x1, since 4 >> 3 is 0.
  out->width = m_width >> level ? m_width >> level : 1;
  out->height = m_height >> level ? m_height >> level : 1;
  return kOk;
}

VertexDeclaration::VertexDeclaration(const VertexElement* elements)
    : Resource(kRType_VertexDeclaration) {
  uint32_t n = 0;
  while (elements[n].stream != 0xFF) ++n;
  // The end marker is counted out, not copied; an empty list still allocates one element.
  m_elements = new VertexElement[n ? n : 1];
  memcpy(m_elements, elements, n * sizeof(VertexElement));
  m_count = n;
}

VertexDeclaration::~VertexDeclaration() { delete[] m_elements; }

System* CreateGlSystem();

namespace {
SystemFactory g_factory = nullptr;
void* g_factoryUser = nullptr;
}  // namespace

System* CreateSystem() { return g_factory ? g_factory(g_factoryUser) : CreateGlSystem(); }

void SetSystemFactory(SystemFactory factory, void* user) {
  g_factory = factory;
  g_factoryUser = user;
}

}  // namespace pgpu
