#include "world/RenderMeshQuestions.h"

#include "world/Entity.h"

namespace {
const RenderMeshQuestions* g_answers = nullptr;
}  // namespace

void RenderMeshQuestions::Install(const RenderMeshQuestions* answers) { g_answers = answers; }

const RenderMeshQuestions* RenderMeshQuestions::Installed() { return g_answers; }

bool RenderMeshQuestions::Is(const Component* component) {
  return component && g_answers && g_answers->IsRenderMesh(component);
}

Component* RenderMeshQuestions::Find(const Entity* entity) {
  if (!entity || !g_answers) return nullptr;
  if (Component* known = entity->GetKnownComponent(kKC_RenderMesh); Is(known)) return known;
  for (uint32_t i = 0; i < entity->GetComponentCount(); ++i)
    if (Is(entity->GetComponentAt(i))) return entity->GetComponentAt(i);
  return nullptr;
}

bool RenderMeshQuestions::Materials(const Component* renderMesh, Array<RsRef<Material>>& out) {
  out.Clear();
  return Is(renderMesh) && g_answers->GetMaterials(renderMesh, out);
}

bool RenderMeshQuestions::Scale(Component* renderMesh, float scale) {
  return Is(renderMesh) && g_answers->SetScale(renderMesh, scale);
}
