#pragma once
// Animation events as authored data: the reflected base every event derives from,
// and the key that places one event at one time of a clip. What an event does when
// playback crosses it belongs to the event classes and the skeleton that runs
// them; here they are read, kept and written. Authored events never change once
// loaded; any thread may read them.
#include "core/Name.h"
#include "core/math/Euler.h"
#include "core/math/Quat.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"

// An event placed on a joint, with an offset in the joint's space.
class AnimEvent : public RTTIObject {
  RTTI_DECLARE_CLASS(AnimEvent)

 public:
  Name m_jointName;
  uint8_t m_jointIndex = 255;  // the joint once looked up; not stored
  bool m_useTransform = false;
  vec3 m_position = {0, 0, 0};
  quat m_orient = {0, 0, 0, 1};
  uint32_t m_firingAnim = 0xFFFFFFF0u;  // the animation a playing copy came from

  // Orientation in Euler degrees, for editors.
  Euler GetRotation() const;
  void SetRotation(const Euler& rotation);
};

// Marks where playback may loop; adds nothing to the base.
class AnimEvent_LoopWindow : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_LoopWindow)
};

// One event at one time, seconds from the clip's start. The holder owns the event.
struct AnimEventKey {
  REFLECT_DECLARE_STRUCT(AnimEventKey)
  AnimEvent* m_event = nullptr;
  float m_time = 0.0f;
};

// The event classes of this library, registered at start-up.
bool RegisterAnimEventClasses();
