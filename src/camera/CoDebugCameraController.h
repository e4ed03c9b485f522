#pragma once
// The camera controllers of tools and debugging, driven by raw keyboard and
// mouse events rather than a player's pad: CoDebugCameraController collects the
// keys, buttons, pointer and wheel; CoFirstPersonController flies its camera
// with them (keys move, a held button looks); CoModelViewController orbits one
// entity at a distance and turns it with two trackballs, as a model viewer does.
// Presentation only. Main thread.
#include <cstdint>

#include "camera/Arcball.h"
#include "camera/CoCameraController.h"
#include "core/math/Mat4.h"
#include "world/EntityRef.h"

struct InputEvent;

class CoDebugCameraController : public CoCameraController {
  RTTI_DECLARE_CLASS(CoDebugCameraController)

 public:
  enum KeyGroup : int {
    kKeyLeft,
    kKeyRight,
    kKeyForward,
    kKeyBack,
    kKeyUp,
    kKeyDown,
    kKeyControl,
    kKeyGroupCount
  };
  // Mouse buttons as ButtonMask bits.
  static constexpr uint8_t kButtonBit0 = 1;  // button 0
  static constexpr uint8_t kButtonBit2 = 2;  // button 2
  static constexpr uint8_t kButtonBit1 = 4;  // button 1
  static constexpr float kPointerScale = 0.3f;
  static constexpr float kKeyMoveScale = 0.25f;

  // Keyboard (device kind 0) and mouse (1) events; true when the event was used.
  // Events with a pointer that is not finite, or codes no group knows, are not.
  virtual bool HandleInput(const InputEvent& event);

  // The key group of a keyboard code, or -1.
  static int KeyGroupOf(int32_t code);

  uint8_t GetKeyState(int group) const { return m_keyState[group]; }
  uint8_t GetButtonMask() const { return m_buttonMask; }
  int32_t GetWheel() const { return m_wheel; }
  vec2 GetPointer() const { return m_pointer; }
  vec2 GetLastPointer() const { return m_lastPointer; }

 protected:
  // Pointer motion since the last step turns into yaw and pitch rates.
  void ApplyPointerLook(float dt);
  // Held keys add a move rate along the camera's own axes.
  void ApplyKeyMovement();
  void WriteShakeOffset();

  uint8_t m_keyState[kKeyGroupCount] = {};
  vec2 m_lastPointer{0.0f, 0.0f};
  vec2 m_pointer{0.0f, 0.0f};
  uint8_t m_buttons[3] = {};
  uint8_t m_buttonMask = 0;
  int32_t m_wheel = 0;
  vec3 m_moveAccumulator{0.0f, 0.0f, 0.0f};
  vec2 m_turnAccumulator{0.0f, 0.0f};  // yaw, pitch
};

class CoFirstPersonController : public CoDebugCameraController {
  RTTI_DECLARE_CLASS(CoFirstPersonController)

 public:
  static constexpr float kPitchLimit = 89.0f;

  void Tick(float dt) override;

  // Buttons that enable mouse-look: any of the three.
  uint8_t m_lookButtonMask = 7;
};

class CoModelViewController : public CoDebugCameraController {
  RTTI_DECLARE_CLASS(CoModelViewController)

 public:
  static constexpr int32_t kZoomByWheel = 8;

  void Tick(float dt) override;
  // Orbits from the eye's side of the target; the flag is not used.
  void LookAt(vec3 eye, vec3 target, bool flag, vec3 up) override;
  using CoCameraController::LookAt;
  void SetDistance(float distance) override;
  bool HandleInput(const InputEvent& event) override;

  void SetTarget(Entity* target) {
    m_target.Set(target);
    m_dirty = true;
  }
  Entity* GetTarget() { return m_target.Get(); }
  float GetDistance() const { return m_distance; }
  const Arcball& GetModelTrackball() const { return m_modelTrackball; }
  const Arcball& GetOrbitTrackball() const { return m_orbitTrackball; }

  vec3 m_targetPoint{0.0f, 0.0f, 0.0f};
  uint8_t m_modelButtonMask = kButtonBit0;
  int32_t m_zoomMode = kZoomByWheel;
  uint8_t m_orbitButtonMask = kButtonBit1;
  float m_minDistance = 0.1f;
  float m_maxDistance = 3.4028235e38f;

 private:
  EntityRef m_target;
  Arcball m_modelTrackball;
  Arcball m_orbitTrackball;
  mat4 m_modelMatrix = mat4::kIdentity;
  mat4 m_viewMatrix = mat4::kIdentity;
  float m_distance = 10.0f;
  bool m_dirty = true;
  vec3 m_targetPosition{0.0f, 0.0f, 0.0f};
};
