#pragma once
// CoFlashTexture: plays a Flash movie into the diffuse texture of one material of
// its entity's render mesh. Binding waits, retried every tick, until the mesh has
// all its materials, the movie opens and the mesh carries no other binding.
// Main thread.
#include "resources/RsRef.h"
#include "world/Component.h"
#include "world/level/LevelPlaceholders.h"

class FlashMovie;

class CoFlashTexture : public Component {
  RTTI_DECLARE_CLASS(CoFlashTexture)

 public:
  // Counts and requests the movie resource.
  void OnAttach() override;
  // Unbinds its own registration only (a texture that never bound leaves another's
  // alone), releases the movie and drops the resource's count.
  void OnDetach() override;
  // Tries to bind while not bound.
  void Tick(float dt) override;
  // The render mesh this texture bound going away takes the binding with it.
  void OnComponentRemoved(Component* other) override;
  // True once bound.
  bool BindFlashTexture(Component* renderMesh);

  RsRef<Material> m_material;
  RsRef<DUIMovie> m_flashMovie;
  FlashMovie* m_movie = nullptr;
  bool m_renderToFogBuffer = false;
  bool m_bound = false;
  // The mesh this texture's registration sits on; null when it has none (never
  // bound, or the mesh went away and took it).
  Component* m_boundMesh = nullptr;
};
