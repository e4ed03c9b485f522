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
  // Unbinds, releases the movie and drops the resource's count.
  void OnDetach() override;
  // Tries to bind while not bound.
  void Tick(float dt) override;
  // A render mesh going away takes its material modifiers with it.
  void OnComponentRemoved(Component* other) override;
  // True once bound.
  bool BindFlashTexture(Component* renderMesh);

  RsRef<Material> m_material;
  RsRef<DUIMovie> m_flashMovie;
  FlashMovie* m_movie = nullptr;
  bool m_renderToFogBuffer = false;
  bool m_bound = false;
};
