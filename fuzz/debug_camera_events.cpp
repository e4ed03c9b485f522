// Any bytes as a timeline of raw keyboard and mouse events (any code, any
// pointer, NaN and infinities among them, modifiers, ticks of any length in
// between) through a debug, a first-person and a model-view camera controller.
// Must end, leak nothing, and leave every camera placement finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "camera/CameraRegistration.h"
#include "camera/CoCamera.h"
#include "camera/CoDebugCameraController.h"
#include "input/InputCodes.h"
#include "input/InputEvent.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

// Reader and Decode turn bytes into events, and each event goes to three controllers in one shared
// world, each on an entity with its own camera. After every event come zero to three ticks, then a
// check of all three cameras. The world is set up once per process, while the entities are made
// and torn down within each run.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool More() const { return m_at < m_size; }
  uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  float Float() {
    float value = 0.0f;
    // m_at never passes m_size, so the subtraction cannot wrap. With two bytes left, only the
    // first two bytes of value are filled and the rest stay zero.
    const size_t n = m_size - m_at < sizeof value ? m_size - m_at : sizeof value;
    memcpy(&value, m_data + m_at, n);
    m_at += n;
    return value;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

// Keys the cameras know, and a few they do not.
const int32_t kCodes[] = {16, 17, 29, 30, 31, 32, 44, 72, 73, 75, 77, 80, 81, 157, 201, 209, 57, 1};

bool Setup() {
  InitCameraGlobals();
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  atexit([] { SimulationManager::Instance().Shutdown(); });
  return true;
}

InputEvent Decode(Reader& in) {
  InputEvent e{};
  const uint8_t kind = in.Byte();
  e.deviceKind = kind % 3;
  e.type = (kind >> 2) % 4;
  const uint8_t pick = in.Byte();
  // pick also carries ctrl in its top bit: 0x80 chooses 128 % 18 = 2, code 29, with ctrl held.
  if (e.deviceKind == kInputDevice_Keyboard) e.code = kCodes[pick % (sizeof kCodes / 4)];
  else e.code = kINPUT_MouseMove + pick % 12;
  e.transition = (kind & 0x40) ? kTransition_Pressed : kTransition_Released;
  e.shift = (kind & 0x80) ? 1 : 0;
  e.ctrl = (pick & 0x80) ? 1 : 0;
  if (e.deviceKind == kInputDevice_Mouse) {
    e.value[0] = in.Float();
    e.value[1] = in.Float();
  }
  return e;
}

bool Finite(const CoCamera* camera) {
  const Transform t = camera->GetWorldTransform();
  // A NaN or infinity in any term survives the addition, since opposite infinities add up to NaN,
  // so one test covers the whole vector.
  return std::isfinite(t.position.x + t.position.y + t.position.z) &&
         std::isfinite(t.rotation.x + t.rotation.y + t.rotation.z + t.rotation.w) &&
         std::isfinite(camera->m_viewOffsetPosition.x + camera->m_viewOffsetPosition.y +
                       camera->m_viewOffsetPosition.z);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  Reader in(data, size);
  // An even first byte, or no input at all, gives a back buffer of zero width, which the cameras
  // must also survive.
  CoCamera::SetBackBufferSize(in.Byte() % 2 ? 1280 : 0, 720);
  SimWorld* world = SimulationManager::Instance().GetWorld(2);
  CoDebugCameraController* controllers[3] = {new (kMem_Entity) CoDebugCameraController(),
                                             new (kMem_Entity) CoFirstPersonController(),
                                             new (kMem_Entity) CoModelViewController()};
  CoCamera* cameras[3];
  for (int i = 0; i < 3; ++i) {
    Entity* entity = Entity::Create(Name("FuzzCamera"), world);
    cameras[i] = new (kMem_Entity) CoCamera();
    entity->AddComponent(cameras[i]);
    entity->AddComponent(controllers[i]);
  }
  Entity* model = Entity::Create(Name("FuzzModel"), world);
  model->AddComponent(new (kMem_Entity) CoTransform());
  // The cast is unchecked and relies on slot 2 holding the model-view controller, so the order of
  // the array above matters.
  auto* viewer = static_cast<CoModelViewController*>(controllers[2]);
  viewer->SetTarget(model);
  controllers[1]->LookAt({0.0f, 10.0f, 40.0f}, {0.0f, 10.0f, 0.0f}, true, vec3::kUp);
  viewer->LookAt({0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, 0.0f}, true, vec3::kUp);
  // 256 events of at most three ticks bound a run to 768 ticks per controller, however long the
  // input is.
  for (int events = 0; in.More() && events < 256; ++events) {
    const InputEvent event = Decode(in);
    for (CoDebugCameraController* c : controllers) c->HandleInput(event);
    const uint8_t ticks = in.Byte() % 4;
    for (int t = 0; t < ticks; ++t)
      for (CoDebugCameraController* c : controllers) c->Tick(1.0f / 30.0f);
    // Checked even when no tick ran, so handling an event must by itself keep the placement
    // finite.
    for (const CoCamera* camera : cameras)
      if (!Finite(camera)) abort();
  }
  EntityHandleTable::Instance().DestroyAllEntities();
  SimulationManager::Instance().FlushDeletedEntities();
  Component::DeleteQueued();
  return 0;
}
