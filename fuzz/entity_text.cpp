// Any bytes as entity text: read as an entity ("World", "Components", component
// "States") and as an entity handle field (null, a bare name, an entity in
// place), written back, then deleted. Must end, stay inside its buffers and
// leak nothing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/Name.h"
#include "reflect/Attribute.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/EntityRefText.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"

namespace {

class FuzzController : public CoController {
  RTTI_DECLARE_CLASS(FuzzController)

 public:
  class Idle : public CoController::BaseState {
    RTTI_DECLARE_CLASS(Idle)

   public:
    float m_weight = 0.f;
  };
  int m_mode = 0;
};

class FuzzPart : public Component {
  RTTI_DECLARE_CLASS(FuzzPart)

 public:
  Name m_label;
};

class FuzzHolder : public RTTIObject {
  RTTI_DECLARE_CLASS(FuzzHolder)

 public:
  EntityRef m_target;
};

}  // namespace

RTTI_DEFINE_CLASS(FuzzController, CoController, kMem_Entity)
void FuzzController::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzController, m_mode, "Mode");
}
RTTI_DEFINE_CLASS_EX(FuzzController::Idle, CoController::BaseState, "FuzzController::Idle",
                     "class FuzzController::Idle", kMem_Entity,
                     &rtti_detail::Construct<FuzzController::Idle>)
void FuzzController::Idle::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzController::Idle, m_weight, "Weight");
}
RTTI_DEFINE_CLASS(FuzzPart, Component, kMem_Entity)
void FuzzPart::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzPart, m_label, "Label");
}
RTTI_DEFINE_CLASS(FuzzHolder, RTTIObject, kMem_Object)
void FuzzHolder::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzHolder, m_target, "Target");
}

namespace {

const RTTIClassEntry kFuzzClasses[] = {
    RTTI_CLASS_ENTRY(FuzzController),
    RTTI_CLASS_ENTRY_NAMED(FuzzController::Idle, "FuzzController::Idle"),
    RTTI_CLASS_ENTRY(FuzzPart),
    RTTI_CLASS_ENTRY(FuzzHolder),
};

bool Setup() {
  InitWorldGlobals();
  RegisterClasses("entity text fuzzer", kFuzzClasses);
  // The worlds and the handle table live for the process: made per input they
  // cost more than the input itself. They go before the leak check.
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  atexit([] { SimulationManager::Instance().Shutdown(); });
  return true;
}

// What one input made goes before the next: its entities destroyed and deleted.
void ClearInput() {
  EntityHandleTable::Instance().DestroyAllEntities();
  SimulationManager::Instance().FlushDeletedEntities();
  Component::DeleteQueued();
}

void WriteBack(const RTTIObject* object) {
  TextOutputDataStream out;
  WriteObject(out, object);
}

// Deletes an entity the text made, whichever way it lives.
void Dispose(Entity* entity) {
  if (!entity) return;
  if (entity->GetWorld()) entity->Destroy();
  else delete entity;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  const uint32_t length = uint32_t(size);
  {
    TextInputDataStream in(text.data(), length);
    Entity* entity = ReadEntityText(in);
    if (entity) WriteBack(entity);
    Dispose(entity);
  }
  {
    FuzzHolder holder;
    TextInputDataStream in(text.data(), length);
    RTTIObject* target = &holder;
    ReadObject(in, target);
    WriteBack(&holder);
    Entity* entity = holder.m_target.Get();
    holder.m_target.Release();
    Dispose(entity);
  }
  ClearInput();
  NameTable::Instance().Purge();
  return 0;
}
