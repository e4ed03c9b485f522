#include "world/SceneServices.h"

#include "reflect/AttributeModifier.h"
#include "world/stubs/RecordingSceneGraph.h"

namespace {
SceneServices* g_installed = nullptr;
}  // namespace

RenderModifierSet::~RenderModifierSet() {
  if (!ownsModifiers) return;
  for (AttributeModifier* m : post) delete m;
  for (AttributeModifier* m : fog) delete m;
  for (AttributeModifier* m : perf) delete m;
}

SceneServices& SceneServices::Get() {
  return g_installed ? *g_installed : RecordingSceneGraph::Get();
}

void SceneServices::Install(SceneServices* services) { g_installed = services; }

bool SceneServices::IsInstalled() { return g_installed != nullptr; }
