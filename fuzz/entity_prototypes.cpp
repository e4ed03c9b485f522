// Any bytes as a prototype file of entity prototypes (BaseEntity and a few
// components with numbers, vectors, structures and object values, and the render
// meshes, foliage and lights): every prototype it defines is spawned from its text
// and again through its compiled record, into the Debug domain; each spawned
// render mesh and light runs one transform update, light update, visibility test
// and shadow update against a fixed view; then the world is flushed and the
// prototypes unloaded. Loading, compiling and spawning must end, stay inside the buffer and
// leak nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Name.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIPrototype.h"
#include "reflect/ReflectRegistration.h"
#include "scene/CoLight.h"
#include "scene/CoRenderMesh.h"
#include "scene/MeshSnapshot.h"
#include "scene/SceneFrame.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "world/PrototypeCompiler.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"

namespace {

struct FuzzRange {
  REFLECT_DECLARE_STRUCT(FuzzRange)
  float low = 0.f;
  float high = 1.f;
};

class FuzzTeam : public Component {
  RTTI_DECLARE_CLASS(FuzzTeam)

 public:
  int m_team = 0;
  vec3 m_offset{0, 0, 0};
  FuzzRange m_range;
  String m_label;
};

class FuzzBody : public CoTransform {
  RTTI_DECLARE_CLASS(FuzzBody)

 public:
  float m_mass = 1.f;
};

}  // namespace

REFLECT_DEFINE_STRUCT(FuzzRange, "struct FuzzRange")
void FuzzRange::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzRange, low, "Low");
  REFLECT_MEMBER(list, FuzzRange, high, "High");
}
RTTI_DEFINE_CLASS(FuzzTeam, Component, kMem_Entity)
void FuzzTeam::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzTeam, m_team, "Team")->SetDefault(Any(0));
  REFLECT_MEMBER(list, FuzzTeam, m_offset, "Offset");
  REFLECT_MEMBER(list, FuzzTeam, m_range, "Range");
  REFLECT_MEMBER(list, FuzzTeam, m_label, "Label");
}
RTTI_DEFINE_CLASS(FuzzBody, CoTransform, kMem_Entity)
void FuzzBody::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzBody, m_mass, "Mass");
}

namespace {

bool Setup() {
  InitWorldGlobals();
  FuzzRange::GetAttributes();
  FuzzTeam::StaticType();
  FuzzBody::StaticType();
  RegisterRenderComponents();
  InstallRenderMeshAnswers();
  RegisterLightComponents();
  FrameArenaPool::Create();
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  // The worlds go at exit, before the leak check looks.
  atexit([] { SimulationManager::Instance().Shutdown(); });
  return true;
}

// What a frame asks of the entity's render meshes and lights, once each.
void Present(Entity* e, SceneFrame& frame) {
  for (uint32_t i = 0; i < e->GetComponentCount(); ++i) {
    Component* c = e->GetComponentAt(i);
    if (c->GetType()->IsA(CoRenderMesh::StaticType())) {
      auto* mesh = static_cast<CoRenderMesh*>(c);
      if (mesh->UpdateTransform()) mesh->UpdateShadowReach(frame.cullView, frame);
      mesh->SetAlpha(0.5f);
      mesh->SetAlpha(1.0f);
      if (DynamicMeshSnapshot* s =
              frame.CreateMeshSnapshot(*mesh, false, true, true, mesh->GetMaxLOD(), frame.cullView))
        s->Submit(frame, frame.cullView, nullptr, frame.arena);
    } else if (c->GetType()->IsA(CoLight::StaticType())) {
      auto* light = static_cast<CoLight*>(c);
      light->OnComponentsReady();
      light->Update(1.0f / 30.0f);
      (void)light->IsVisible(frame);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  if (size > 1 << 16) return 0;
  // Through a copy of exactly the input's size, so reads past it are caught.
  std::vector<char> text(data, data + size);
  PrototypeFileList* list =
      PrototypeRsMgr::ParseList(text.data(), uint32_t(size), "fuzz.proto", true);

  std::vector<std::string> names;
  for (RTTIPrototype* p : *list) names.push_back(p->GetClassName().CStr());
  Domain* domain = Domain::GetKnown(kKD_Debug);
  static SceneFrame frame;
  static const bool viewed = [] {
    frame.cullView.eye = vec3{0, 5, -10};
    for (int s = 0; s < FeatureSwitches::kCount; ++s) frame.features.Set(s, 1);
    return true;
  }();
  (void)viewed;
  for (bool compiled : {false, true}) {
    SetCompiledPrototypesEnabled(compiled);
    for (const std::string& name : names) {
      RTTIPrototype* p = RTTIPrototype::Find(name.c_str());
      if (!p) continue;
      if (Entity* e =
              Prototype::SpawnEntity(p, domain, true, vec3{1, 2, 3}, quat{0, 0, 0, 1}, 2.f)) {
        Present(e, frame);
        e->Destroy();
      }
    }
    // The frame's snapshots go before the meshes they were made from.
    frame.Reset();
    SimulationManager::Instance().FlushDeletedEntities();
  }
  SetCompiledPrototypesEnabled(false);
  PrototypeRsMgr::DestroyCompiledPrototypes();
  PrototypeRsMgr::DeleteList(list);
  // Files the input required.
  PrototypeRsMgr::UnloadAll();
  NameTable::Instance().Purge();
  return 0;
}
