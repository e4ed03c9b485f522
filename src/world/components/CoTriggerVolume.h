#pragma once
// CoTriggerVolume: the base of the components that watch a region of the world:
// a shape in the frame of the component's own transform (an axis-aligned box, a
// sphere or an oriented box), an Active flag, and listeners told in one call who
// entered and who left. Who counts as an occupant is the derived class's
// business. Simulation thread only.
//
// Only what the physics trigger and the sound emitter use is here.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Box3.h"
#include "core/math/OrientedBox3.h"
#include "core/math/Sphere.h"
#include "world/CoTransform.h"
#include "world/EntityRef.h"

// One occupant: its handle and six words the family keeps zero and copies along.
struct TriggerOccupant {
  EntityRef entity;
  uint32_t word = 0;
  int32_t value = 0;
  vec3 point{0.f, 0.f, 0.f};
  float weight = 0.f;
};

class CoTriggerVolume;

class ITriggerVolumeListener {
 public:
  virtual ~ITriggerVolumeListener() = default;
  virtual void OnTriggerVolumeChanged(CoTriggerVolume* trigger,
                                      const Array<TriggerOccupant>& entered,
                                      const Array<TriggerOccupant>& left) = 0;
};

class CoTriggerVolume : public CoTransform {
  RTTI_DECLARE_CLASS(CoTriggerVolume)

 public:
  enum : int32_t { kShape_None = 0, kShape_AABB = 1, kShape_Sphere = 2, kShape_OBB = 6 };

  // A volume without a shape becomes the oriented cube of half extent 1.
  void OnAttach() override;
  void OnDetach() override;

  virtual bool HasOccupants() const = 0;
  virtual const Array<TriggerOccupant>& GetOccupants() const = 0;
  virtual bool ContainsEntity(Entity* entity) const;
  virtual void OnShapeChanged() = 0;
  virtual void OnActiveChanged() = 0;
  // Tells every listener still registered; nothing when both lists are empty.
  virtual void NotifyListeners(const Array<TriggerOccupant>& entered,
                               const Array<TriggerOccupant>& left);

  // The box as an oriented box with identity axes.
  void SetBox(const Box3& box);
  void SetOrientedBox(const OrientedBox3& box);
  void SetSphere(const Sphere& sphere);
  void SetActive(bool active);
  bool IsActive() const { return m_active; }
  int32_t GetShapeKind() const { return m_shapeKind; }
  const Box3& GetAABB() const { return m_aabb; }
  const OrientedBox3& GetOBB() const { return m_obb; }
  const Sphere& GetSphere() const { return m_sphere; }
  // Bounds of the shape in the trigger's frame; the zero box without one.
  Box3 GetLocalBounds() const;

  void AddListener(ITriggerVolumeListener* listener) { m_listeners.Add(listener); }
  void RemoveListener(ITriggerVolumeListener* listener) { m_listeners.Remove(listener); }
  uint32_t GetListenerCount() const { return m_listeners.Count(); }

 protected:
  int32_t m_shapeKind = kShape_None;
  Box3 m_aabb{{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}};
  OrientedBox3 m_obb{mat4::kIdentity, {0.f, 0.f, 0.f}};
  Sphere m_sphere{{0.f, 0.f, 0.f}, 0.f};
  bool m_active = true;
  InlineArray<ITriggerVolumeListener*, 4> m_listeners{kMem_Entity};
};
