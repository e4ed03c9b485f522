/*
 * Puts a running Flash movie in place of a material's diffuse texture. OnAttach counts and
 * requests the movie resource, then Tick keeps calling BindFlashTexture until it succeeds; from
 * then on m_boundMesh remembers which mesh carries the registration. OnDetach undoes all of it, so
 * the component can attach and bind again.
 */
#include "world/components/CoFlashTexture.h"

#include "reflect/Attribute.h"
#include "ui/FlashManager.h"
#include "ui/FlashRenderSnapshot.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/Entity.h"
#include "world/RenderMeshQuestions.h"
#include "world/TextureAttributeModifier.h"

RTTI_DEFINE_CLASS(CoFlashTexture, Component, kMem_Entity)

void CoFlashTexture::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoFlashTexture, m_material, "Material");
  REFLECT_MEMBER(list, CoFlashTexture, m_flashMovie, "FlashMovie");
  REFLECT_MEMBER(list, CoFlashTexture, m_renderToFogBuffer, "RenderToFogBuffer");
}

namespace {

// Adds delta to the movie's resource count under the registry lock; does nothing without a manager
// or a movie. The +1 from OnAttach is matched by the -1 in OnDetach, so m_flashMovie must stay the
// same in between.
void AdjustMovieRefs(const RsRef<DUIMovie>& movie, int32_t delta) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr || movie.IsNull()) return;
  platform::thread::LockGuard lock(mgr->RegistryLock());
  const RsHandle handle = movie.GetHandle();
  mgr->AdjustRefs(&handle, 1, delta);
}

}  // namespace

void CoFlashTexture::OnAttach() {
  if (m_flashMovie.IsNull()) return;
  AdjustMovieRefs(m_flashMovie, 1);
  RsRef<DUIMovie>::Request(m_flashMovie.GetHandle(), 1);
}

void CoFlashTexture::OnDetach() {
  // A mesh holds one registration: another texture's, when this one never bound.
  if (m_boundMesh) RenderMeshQuestions::UnregisterFlash(m_boundMesh);
  m_boundMesh = nullptr;
  m_bound = false;
  // Released only after the registration that was made with it is gone.
  if (FlashManager* flash = FlashManager::Get()) flash->ReleaseMovie(m_movie);
  m_movie = nullptr;
  if (!m_flashMovie.IsNull()) AdjustMovieRefs(m_flashMovie, -1);
}

void CoFlashTexture::Tick(float) {
  if (m_bound) return;
  if (Component* mesh = RenderMeshQuestions::Find(GetOwner())) BindFlashTexture(mesh);
}

void CoFlashTexture::OnComponentRemoved(Component* other) {
  // Told of the mesh when the mesh leaves and also when this texture leaves it: the
  // mesh's registration may be another texture's, which then stays.
  if (!other || other != m_boundMesh) return;
  if (RenderMeshQuestions::Is(other)) RenderMeshQuestions::UnregisterFlash(other);
  // m_bound stays true, so Tick does not look for another mesh until a detach clears it.
  m_boundMesh = nullptr;
}

bool CoFlashTexture::BindFlashTexture(Component* renderMesh) {
  Array<RsRef<Material>> materials(kMem_Temp1);
  if (!RenderMeshQuestions::Materials(renderMesh, materials) || materials.IsEmpty() ||
      m_flashMovie.IsNull())
    return false;
  // One null material means the mesh is not ready; giving up here, before the movie is loaded,
  // leaves nothing to undo.
  for (const RsRef<Material>& m : materials)
    if (m.IsNull()) return false;
  FlashManager* flash = FlashManager::Get();
  if (!flash) return false;
  // Below the frame's own capture: the scene graph captures it into the texture.
  FlashMovie* movie =
      flash->LoadMovie(m_flashMovie.GetHandle(), false, FlashManager::kLayer_Texture);
  if (!movie) return false;
  m_movie = movie;
  movie->m_channel = FlashMovie::kChannel_RealTime;
  {
    platform::thread::LockGuard lock(FlashLock());
    movie->m_transparentBackground = true;
    if (GFxMovieView* view = movie->KitView()) view->SetBackgroundAlpha(0.0f);
  }
  auto* modifier = new (kMem_Entity) TextureAttributeModifier;
  modifier->m_attributeName = Name("DiffuseTexture");
  // When this fails, the modifier and the movie are still this method's to free, and the next Tick
  // starts over.
  if (!RenderMeshQuestions::RegisterFlash(renderMesh, m_movie, m_material, modifier)) {
    delete modifier;
    flash->ReleaseMovie(m_movie);
    m_movie = nullptr;
    return false;
  }
  m_bound = true;
  m_boundMesh = renderMesh;
  return true;
}
