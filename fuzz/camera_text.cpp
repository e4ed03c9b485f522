// Any bytes as camera data: read as an entity (cameras, camera controllers,
// debug shapes, splines among its components) and as a holder of a shake, a
// source, a box and a depth-of-field command, which then shake, frame, aim and
// blend a camera through a world's steps. Must end, stay inside its buffers,
// leak nothing and leave the lens finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "camera/CameraManager.h"
#include "camera/CameraRegistration.h"
#include "camera/CameraShakeData.h"
#include "camera/CcCameraDOF.h"
#include "camera/CoCamera.h"
#include "camera/CoCameraController.h"
#include "core/Name.h"
#include "reflect/Attribute.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/components/DebugShapeEntities.h"
#include "world/stubs/StubLog.h"

namespace {

class FuzzShot : public RTTIObject {
  RTTI_DECLARE_CLASS(FuzzShot)

 public:
  CameraShakeData m_shake;
  CcCameraDOF m_dof;
  vec3 m_source{0.0f, 0.0f, 0.0f};
  Box3 m_box{{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}};
  int m_steps = 10;
  bool m_follow = false;
};

class FuzzShaker : public CoCameraController {
 public:
  bool AllowsShake() const override { return true; }
};

}  // namespace

RTTI_DEFINE_CLASS(FuzzShot, RTTIObject, kMem_Object)
void FuzzShot::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzShot, m_shake, "Shake");
  REFLECT_MEMBER(list, FuzzShot, m_dof, "DOF");
  REFLECT_MEMBER(list, FuzzShot, m_source, "Source");
  REFLECT_MEMBER(list, FuzzShot, m_box, "Box");
  REFLECT_MEMBER(list, FuzzShot, m_steps, "Steps");
  REFLECT_MEMBER(list, FuzzShot, m_follow, "Follow");
}

namespace {

const RTTIClassEntry kFuzzClasses[] = {RTTI_CLASS_ENTRY(FuzzShot)};

// The worlds and the handle table live for the process: made per input they cost
// more than the input itself. They go before the leak check.
bool Setup() {
  InitCameraGlobals();
  RegisterClasses("camera text fuzzer", kFuzzClasses);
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

void Shoot(const FuzzShot& shot) {
  Entity* entity = Entity::Create(Name("FuzzCamera"), SimulationManager::Instance().GetWorld(2));
  if (!entity) return;
  auto* camera = new (kMem_Entity) CoCamera();
  auto* controller = new (kMem_Entity) FuzzShaker();
  entity->AddComponent(camera);
  entity->AddComponent(controller);
  // As a cutscene's: the one active camera.
  CameraManager::Instance().SetScriptCamera(entity);
  CameraManager::Instance().SetOverride(true);
  CameraManager::Instance().ShakeCamerasAt(shot.m_source, shot.m_shake);
  if (CameraShake* shake = controller->StartShake(shot.m_shake)) {
    shake->followSource = shot.m_follow;
    shake->sourcePosition = shot.m_source;
    controller->AcquireShakeHandle(shake);
  }
  CcCameraDOF dof = shot.m_dof;
  dof.Start(CameraManager::Instance());
  SimWorld* world = SimulationManager::Instance().GetWorld(2);
  const int steps = shot.m_steps < 0 ? 0 : shot.m_steps > 64 ? 64 : shot.m_steps;
  for (int i = 0; i < steps; ++i) {
    world->Step();
    dof.Update(1.0f / 30.0f);
    float lens[CcCameraDOF::kValueCount];
    ReadCameraDOF(*camera, lens);
    for (float v : lens)
      if (!std::isfinite(v)) abort();
    float blur = 1.0f, range = 0.5f;
    vec2 offsets{1.0f, -1.0f};
    dof.AdjustClimateDOF(&blur, &offsets, &range);
    if (!std::isfinite(blur + offsets.x + offsets.y + range)) abort();
    vec3 move;
    quat turn;
    controller->ComputeShakeOffset(move, turn);
    if (!std::isfinite(move.x + move.y + move.z) ||
        !std::isfinite(turn.x + turn.y + turn.z + turn.w))
      abort();
  }
  controller->FrameBox(shot.m_box);
  controller->LookAt(shot.m_source, shot.m_box.min);
  DebugShapeEntities::CreateSphere(shot.m_source, shot.m_box.max.x, {1, 1, 1}, 1);
  DebugShapeEntities::CreateLine(shot.m_box.min, shot.m_box.max, {1, 1, 1});
  DebugShapeEntities::Clear();
  CameraManager::Instance().Clear();
  entity->Destroy();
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
    if (entity) {
      WriteBack(entity);
      if (entity->GetWorld()) entity->Destroy();
      else delete entity;
    }
  }
  {
    FuzzShot shot;
    TextInputDataStream in(text.data(), length);
    RTTIObject* target = &shot;
    ReadObject(in, target);
    WriteBack(&shot);
    Shoot(shot);
  }
  ClearInput();
  StubLog::Clear();
  NameTable::Instance().Purge();
  return 0;
}
