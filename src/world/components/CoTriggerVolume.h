#pragma once
// CoTriggerVolume: the base of the components that watch a region of the world.
// The region is a box, an oriented box or a sphere in the frame of the
// component's own transform (boxes and spheres move with it, only the oriented
// box also turns with it; there is no scale). Derived classes decide who occupies
// it and when; this class tells the listeners who entered and who left. Main
// (simulation) thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Box3.h"
#include "core/math/OrientedBox3.h"
#include "core/math/Sphere.h"
#include "world/CoTransform.h"
#include "world/EntityRef.h"

class CoTriggerVolume;

// One occupant: its counted handle and six words of per-occupant data, zero
// when the record is made and otherwise carried along with it.
struct TriggerOccupant {
  TriggerOccupant() = default;
  explicit TriggerOccupant(const EntityRef& ref) : entity(ref) {}

  EntityRef entity;
  uint32_t flags = 0;
  int32_t value = 0;
  vec3 point{0.0f, 0.0f, 0.0f};
  float amount = 0.0f;
};

// Told in one call which occupants entered and which left. A listener that is
// destroyed while registered takes itself off every trigger that holds it, so no
// trigger keeps a dangling pointer.
class ITriggerVolumeListener {
 public:
  ITriggerVolumeListener() = default;
  ITriggerVolumeListener(const ITriggerVolumeListener&) = delete;
  ITriggerVolumeListener& operator=(const ITriggerVolumeListener&) = delete;
  virtual ~ITriggerVolumeListener();
  virtual void OnTriggerVolumeChanged(CoTriggerVolume* trigger,
                                      const Array<TriggerOccupant>& entered,
                                      const Array<TriggerOccupant>& left) = 0;

 private:
  friend class CoTriggerVolume;
  // One entry per registration, so duplicates come off one at a time.
  InlineArray<CoTriggerVolume*, 4> m_registrations{kMem_Entity};
};

class CoTriggerVolume : public CoTransform {
  RTTI_DECLARE_CLASS(CoTriggerVolume)

 public:
  enum ShapeKind : int32_t {
    kShape_None = 0,
    kShape_Box = 1,
    kShape_Sphere = 2,
    kShape_OrientedBox = 6,
  };
  // The distance every point has from a trigger without a shape.
  static constexpr float kNoShapeDistance = 10000.0f;

  CoTriggerVolume();
  // Takes itself off its listeners' records; the listeners stay.
  ~CoTriggerVolume() override;

  // A missing shape becomes the oriented cube of half extent 1.
  void OnAttach() override;
  // Forgets the listeners.
  void OnDetach() override;

  virtual bool HasOccupants() const = 0;
  virtual const Array<TriggerOccupant>& GetOccupants() const = 0;
  // True when the entity's handle is one of the occupants' (a null entity
  // matches an occupant whose entity is gone).
  virtual bool ContainsEntity(Entity* entity);
  virtual void OnShapeChanged() = 0;
  virtual void OnActiveChanged() = 0;
  virtual bool AlwaysFalse() const { return false; }
  // Listeners in order, each only while it is still registered when its turn
  // comes; one added meanwhile waits for the next change. Nothing when both
  // lists are empty. Overrides call this first.
  virtual void NotifyListeners(const Array<TriggerOccupant>& entered,
                               const Array<TriggerOccupant>& left);

  // The box becomes an oriented box with identity axes.
  void SetBox(const Box3& box);
  // True on or inside the surface; NaN is outside.
  bool ContainsPoint(vec3 worldPoint);
  // Negative inside, 0 on the surface, positive outside, for a point in the
  // trigger's frame; boxes give the largest per-axis excess.
  float SignedDistance(vec3 local) const;
  // The world point relative to the trigger, turned into its frame when the
  // shape turns (the oriented box; with `turnSphere` the sphere too).
  vec3 ToLocal(vec3 worldPoint, bool turnSphere);

  // The trigger's frame taken once, to test many points against it, with a
  // sphere in the world that holds the whole shape and then some: a point
  // outside it is outside the shape whatever the rounding of the exact test.
  struct LocalFrame {
    vec3 origin;
    quat rotation;  // the world rotation; points turn by its inverse when `turn`
    bool turn;
    vec3 reachCentre;
    float reachSq;  // infinite when no such sphere is known
  };
  LocalFrame GetLocalFrame(bool turnSphere);
  static vec3 ToLocal(const LocalFrame& frame, vec3 worldPoint);
  // ContainsPoint in a frame taken from this trigger. A NaN point is never
  // turned away by the reach sphere: the exact test decides it.
  bool ContainsPoint(const LocalFrame& frame, vec3 worldPoint) const {
    if (vec3::LengthSq(worldPoint - frame.reachCentre) > frame.reachSq) return false;
    return ContainsPointExactly(frame, worldPoint);
  }
  float GetBoundingRadius() const;
  float GetInnerRadius() const;
  Box3 GetLocalBounds() const;

  // Appends, duplicates included.
  void AddListener(ITriggerVolumeListener* listener);
  // Takes off its first entry (the last listener moves into its place).
  void RemoveListener(ITriggerVolumeListener* listener);
  const Array<ITriggerVolumeListener*>& GetListeners() const { return m_listeners; }

  ShapeKind GetShapeKind() const { return m_shapeKind; }
  // Attribute accessors.
  Box3 GetAABB() const { return m_aabb; }
  void SetAABB(Box3 box) { SetBox(box); }
  OrientedBox3 GetOBB() const { return m_obb; }
  void SetOBB(OrientedBox3 box);
  Sphere GetSphere() const { return m_sphere; }
  void SetSphere(Sphere sphere);
  // The centre of the current shape; setting moves the shape there.
  vec3 GetShapePosition() const;
  void SetShapePosition(vec3 position);
  bool IsActive() const { return m_active; }
  // An equal value does nothing; a change calls OnActiveChanged.
  void SetActive(bool active);

 protected:
  // Written through the setters, which keep the reach sphere: a derived class
  // that writes the fields itself calls ShapeFieldsChanged.
  void ShapeFieldsChanged();

  // The shapes and listeners, read only for the few points within reach or on a
  // change, come first; what a step reads comes last, so that it shares its cache
  // line with the fields a derived class's step reads next.
  Box3 m_aabb{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
  OrientedBox3 m_obb;
  Sphere m_sphere{{0.0f, 0.0f, 0.0f}, 0.0f};

 private:
  float SignedDistanceInline(vec3 local) const;
  bool ContainsPointExactly(const LocalFrame& frame, vec3 worldPoint) const;
  // Listener side of AddListener and RemoveListener.
  void Unregister(ITriggerVolumeListener* listener, uint32_t index);
  void ForgetListeners();

  InlineArray<ITriggerVolumeListener*, 4> m_listeners{kMem_Entity};

 protected:
  ShapeKind m_shapeKind = kShape_None;
  bool m_active = true;

 private:
  // A sphere in the trigger's frame that holds the shape (the reach sphere
  // before its margin); an infinite radius when none is known.
  float m_reachRadius;
  vec3 m_reachCentre{0.0f, 0.0f, 0.0f};
};
