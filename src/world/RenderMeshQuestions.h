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

class RenderMeshQuestions {
 public:
  virtual ~RenderMeshQuestions() = default;

  virtual bool IsRenderMesh(const Component* component) const = 0;
  // The materials of the level the mesh draws (else of its finest level), remaps
  // applied. False when the component is no render mesh.
  virtual bool GetMaterials(const Component* renderMesh, Array<RsRef<Material>>& out) const = 0;
  // The uniform scale a placement gives the mesh; false when refused.
  virtual bool SetScale(Component* renderMesh, float scale) const = 0;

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
};
