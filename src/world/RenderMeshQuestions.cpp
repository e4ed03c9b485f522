/*
 * Puts world code's render mesh questions to one installed set of answers, held as a bare pointer
 * that is neither copied nor deleted here. Is comes first: Find, Materials and Scale use it to
 * turn away null and foreign components, and it fails while nothing is installed. The Flash calls
 * skip that test and fall back to the scene services instead.
 */
#include "world/RenderMeshQuestions.h"

#include "world/Entity.h"
#include "world/SceneServices.h"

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
  // The known slot is tried first but still has to pass Is; when it fails, the components are
  // scanned in order and the first render mesh wins.
  if (Component* known = entity->GetKnownComponent(kKC_RenderMesh); Is(known)) return known;
  for (uint32_t i = 0; i < entity->GetComponentCount(); ++i)
    if (Is(entity->GetComponentAt(i))) return entity->GetComponentAt(i);
  return nullptr;
}

bool RenderMeshQuestions::Materials(const Component* renderMesh, Array<RsRef<Material>>& out) {
  // Cleared before the test, so a component that is no render mesh leaves no earlier entries
  // behind.
  out.Clear();
  // Is is true only with answers installed, which makes the call through g_answers valid.
  return Is(renderMesh) && g_answers->GetMaterials(renderMesh, out);
}

bool RenderMeshQuestions::Scale(Component* renderMesh, float scale) {
  return Is(renderMesh) && g_answers->SetScale(renderMesh, scale);
}

bool RenderMeshQuestions::RegisterFlashTexture(Component* renderMesh, FlashMovie* movie,
                                               const RsRef<Material>& material,
                                               TextureAttributeModifier* modifier) const {
  return SceneServices::Get().RegisterMaterialModifier(renderMesh, movie, material, modifier);
}

void RenderMeshQuestions::UnregisterFlashTexture(Component* renderMesh) const {
  SceneServices::Get().ClearMaterialModifiers(renderMesh);
}

bool RenderMeshQuestions::RegisterFlash(Component* renderMesh, FlashMovie* movie,
                                        const RsRef<Material>& material,
                                        TextureAttributeModifier* modifier) {
  if (g_answers) return g_answers->RegisterFlashTexture(renderMesh, movie, material, modifier);
  return SceneServices::Get().RegisterMaterialModifier(renderMesh, movie, material, modifier);
}

void RenderMeshQuestions::UnregisterFlash(Component* renderMesh) {
  if (g_answers) g_answers->UnregisterFlashTexture(renderMesh);
  else SceneServices::Get().ClearMaterialModifiers(renderMesh);
}
