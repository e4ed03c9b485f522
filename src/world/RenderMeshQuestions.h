#pragma once
// What world code asks of an entity's render mesh: whether a component is one,
// which one an entity has, and the materials it draws with. The scene library
// answers once its start-up has run; without it nothing is a render mesh. Tests
// install answers of their own. Main thread.
#include "core/Array.h"
#include "resources/RsRef.h"
#include "world/level/LevelPlaceholders.h"

class Component;
class Entity;
class FlashMovie;
class TextureAttributeModifier;

class RenderMeshQuestions {
 public:
  virtual ~RenderMeshQuestions() = default;

  virtual bool IsRenderMesh(const Component* component) const = 0;
  // The materials of the level the mesh draws (else of its finest level), remaps
  // applied. False when the component is no render mesh.
  virtual bool GetMaterials(const Component* renderMesh, Array<RsRef<Material>>& out) const = 0;
  // The uniform scale a placement gives the mesh; false when refused.
  virtual bool SetScale(Component* renderMesh, float scale) const = 0;

  // A Flash movie's texture modifier on one material of the mesh: at most one a
  // mesh. True when the answers took the modifier; false (the caller keeps it)
  // when the mesh has one already. These default to the recording stand-in, for
  // tools without a scene graph.
  virtual bool RegisterFlashTexture(Component* renderMesh, FlashMovie* movie,
                                    const RsRef<Material>& material,
                                    TextureAttributeModifier* modifier) const;
  // Drops the mesh's registration and its modifier; nothing when absent.
  virtual void UnregisterFlashTexture(Component* renderMesh) const;

  // The installed answers; null puts the "none" answers back.
  static void Install(const RenderMeshQuestions* answers);
  static const RenderMeshQuestions* Installed();

  // Through the installed answers.
  static bool Is(const Component* component);
  // The entity's render mesh, or null.
  static Component* Find(const Entity* entity);
  static bool Materials(const Component* renderMesh, Array<RsRef<Material>>& out);
  // False when the component is no render mesh (the caller then tries its own way).
  static bool Scale(Component* renderMesh, float scale);
  // Through the installed answers, else the stand-in.
  static bool RegisterFlash(Component* renderMesh, FlashMovie* movie,
                            const RsRef<Material>& material, TextureAttributeModifier* modifier);
  static void UnregisterFlash(Component* renderMesh);
};
