#pragma once
// CoCameraController: the base of everything that steers a camera entity. It
// carries the input sensitivities all controllers share, points the entity's
// CoCamera at things, frames boxes, and runs camera shakes: it keeps the active
// shakes, applies the strongest one each step and turns it into translation
// and rotation offsets through smooth noise. Shakes are presentation only: the
// noise draws from the presentation generator, never a world's, so a camera
// that exists on one machine alone leaves the simulation's sequences alone.
// Main thread.
#include <cstdint>

#include "camera/CameraShakeData.h"
#include "core/Array.h"
#include "core/math/Box3.h"
#include "core/math/Noise.h"
#include "core/math/Quat.h"
#include "world/Component.h"

class CoCamera;
class CoCameraController;
class Entity;

// One frame of a player's camera input: sticks from -1 to 1, pointer moves in
// pixels, and the buttons that count as input (one bit each).
struct CameraPlayerInput {
  float leftX = 0.0f, leftY = 0.0f;
  float rightX = 0.0f, rightY = 0.0f;
  float pointerX = 0.0f, pointerY = 0.0f;
  uint8_t buttons = 0;
};

// A holder's reference to a shake: a slot of its controller and the slot's
// serial when it was handed out. Stale once the shake ends.
struct CameraShakeHandle {
  CoCameraController* owner = nullptr;
  int32_t index = -1;
  int32_t serial = -1;
};

// One running shake. The holder (an effect) sets the flags and the source.
struct CameraShake {
  CameraShakeHandle handle;
  CameraShakeData data;
  float scale = 1.0f;
  float elapsed = 0.0f;
  vec3 sourcePosition{0.0f, 0.0f, 0.0f};
  bool looping = false;
  bool followSource = false;
  CoCameraController* owner = nullptr;
};

// The strength of a shake after `elapsed` seconds (CameraShakeStrength) times
// its holder's scale; a looping shake never fades out nor ends.
float CameraShakeWeight(const CameraShakeData& data, float elapsed, float scale, bool looping);
// 1 within `inner`, 0 from `outer` on, linear between; 1 everywhere when
// outer <= 0. Never outside 0 to 1, whatever the order of the two distances.
float CameraShakeAttenuation(float distance, float inner, float outer);

class CoCameraController : public Component {
  RTTI_DECLARE_CLASS(CoCameraController)

 public:
  static constexpr uint32_t kSlotFree = 0x80000000u;

  CoCameraController();
  ~CoCameraController() override;

  // Seeds the noise.
  void OnAttach() override;
  // With a CoCamera on the entity: advances the shakes and puts the camera's
  // effect scale back to 1.
  void Tick(float dt) override;

  // Moves the camera along its view until the box covers about three quarters
  // of the screen (at most 30 rounds). Non-finite boxes are refused (logged).
  // The rounds measured.
  virtual int FrameBox(const Box3& box);
  // Places the camera at eye facing target; nothing when they (nearly) meet.
  // The flag and the up vector mean something to controllers that keep their
  // own orientation (the model viewer); the base uses neither.
  virtual void LookAt(vec3 eye, vec3 target, bool flag, vec3 up);
  void LookAt(vec3 eye, vec3 target) { LookAt(eye, target, false, vec3::kUp); }
  // What the controllers that follow a player give a meaning; the base does
  // nothing with any of them.
  // The distance the camera keeps from what it follows.
  virtual void SetDistance(float distance) { (void)distance; }
  // Jumps to the ideal placement at once, without blending there.
  virtual void SnapToIdeal() {}
  // The player's camera input of this frame.
  virtual void ApplyPlayerInput(const CameraPlayerInput& input) { (void)input; }
  // Whether shakes start here at all; the base refuses them.
  virtual bool AllowsShake() const { return false; }
  // Takes the view of another camera entity as a hint, blending over `blend`
  // seconds; a breakable hint ends when the player moves the camera.
  virtual void StartHintFromCamera(Entity* source, bool breakable, float blend) {
    (void)source, (void)breakable, (void)blend;
  }
  // Draws the view to `lookAt` (or to the target entity while it lives) from
  // `from` when `fromPosition`, framing the target when `framesHint`; a field of
  // view of 0 keeps the current one.
  virtual void StartHint(Entity* target, vec3 lookAt, vec3 from, bool framesHint, bool fromPosition,
                         float fieldOfView, bool breakable) {
    (void)target, (void)lookAt, (void)from, (void)framesHint, (void)fromPosition, (void)fieldOfView,
        (void)breakable;
  }
  // Ends the running hint.
  virtual void ClearHint() {}

  // Starts a shake (nothing for a non-positive Strength or a controller that
  // refuses shakes); the player whose camera set holds this camera gets its
  // rumble.
  // The new shake, or null.
  CameraShake* StartShake(const CameraShakeData& data);
  // As StartShake, attenuated by the camera's distance from `source`; nothing
  // from the outer distance on.
  CameraShake* StartShakeAt(const CameraShakeData& data, vec3 source);
  // Ages every shake, drops the finished ones and picks the dominant one.
  void UpdateShakes(float dt);
  void StopAllShakes();
  // The shake of the greatest weight (the first of equals); -1 for none.
  void SelectDominantShake();
  // The dominant shake's offsets; nothing (zero, identity) without one or when
  // they would not be finite.
  void ComputeShakeOffset(vec3& translation, quat& rotation) const;

  // Hands out a handle to a running shake of this controller.
  CameraShakeHandle AcquireShakeHandle(CameraShake* shake);
  // The shake a handle still refers to, or null.
  CameraShake* ResolveShakeHandle(const CameraShakeHandle& handle) const;
  // Frees the shake's slot when its handle is still valid.
  void ReleaseShakeHandle(CameraShake* shake);

  uint32_t GetShakeCount() const { return m_shakes.Count(); }
  CameraShake* GetShake(uint32_t index) const { return m_shakes[index]; }
  int32_t GetDominantShake() const { return m_dominantShake; }
  float GetShakeClock() const { return m_shakeClock; }
  uint32_t GetSlotsInUse() const { return m_slotsInUse; }
  const Noise& GetNoise() const { return m_noise; }

  float m_rotationSensitivity = 1.0f;
  float m_movementSensitivity = 2.0f;
  float m_rotationScaler = 1.0f;
  float m_moveScaler = 1.0f;
  // The player's options: inverted horizontal and vertical look.
  bool m_invertX = false;
  bool m_invertY = false;

 protected:
  // The owner's camera component; the one a running step found, while it runs.
  CoCamera* GetCamera() const { return m_stepCamera ? m_stepCamera : FindOwnCamera(); }
  CoCamera* FindOwnCamera() const;
  // A step that runs no outside code may keep the camera it found for its calls.
  class StepCamera {
   public:
    StepCamera(CoCameraController& controller, CoCamera* camera) : m_controller(controller) {
      controller.m_stepCamera = camera;
    }
    ~StepCamera() { m_controller.m_stepCamera = nullptr; }
    StepCamera(const StepCamera&) = delete;
    StepCamera& operator=(const StepCamera&) = delete;

   private:
    CoCameraController& m_controller;
  };
  // The shake's weight now, attenuated by the camera's distance when it follows
  // its source.
  float CurrentWeight(const CameraShake& shake) const;

 private:
  CoCamera* m_stepCamera = nullptr;
  struct Slot {
    int32_t value;    // the shake's position while used, the next free slot while free
    uint32_t serial;  // kSlotFree marks a free slot
  };
  void RemoveShakeAt(uint32_t index);
  // The slot the handle holds, or null when it is stale or not this controller's.
  Slot* HeldSlot(const CameraShakeHandle& handle) const;

  float m_shakeClock = 0.0f;
  int32_t m_dominantShake = -1;
  Array<CameraShake*> m_shakes{kMem_Container};
  Array<Slot> m_slots{kMem_Container};
  uint32_t m_slotsInUse = 0;
  int32_t m_freeSlot = -1;
  Noise m_noise{kMem_Gameplay};
};
