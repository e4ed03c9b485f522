#pragma once
// CoFadeOut waits, fades its entity's mesh out and destroys the entity; CoDerez
// does the same for a body and everything that hangs on it (damaged parts,
// stump caps, carried items), and stops drawing a body no camera sees once its
// minimum lifetime has passed. Cameras are local, so that test touches only
// what is drawn: every peer removes the body on the fade's schedule.
// Simulation thread, in the component update.
#include <cstdint>

#include "core/math/Range.h"
#include "world/Component.h"

class CoFadeOut : public Component {
  RTTI_DECLARE_CLASS(CoFadeOut)

 public:
  static constexpr float kDefaultMinLifetime = 5.f;
  static constexpr float kDefaultFadeStart = 10.f;
  static constexpr float kDefaultFadeDuration = 2.f;

  CoFadeOut() = default;
  // Debris: fades from `lifetime` on over `fadeDuration`.
  CoFadeOut(float lifetime, float fadeDuration);

  void Tick(float dt) override;

  // One step of fading on `target`: queued for destruction when done, else its
  // mesh takes `alpha`; the fader's own light only dims and its effect follows.
  static void ApplyFadeToEntity(Entity* target, CoFadeOut* fader, bool done, float alpha);
  // The fade's share at the current age: 0 before the start, 1 at the end.
  float FadeFraction() const;

  float m_minLifetime = kDefaultMinLifetime;
  float m_fadeStart = kDefaultFadeStart;
  float m_fadeDuration = kDefaultFadeDuration;
  float m_age = 0.f;
};

class CoDerez : public CoFadeOut {
  RTTI_DECLARE_CLASS(CoDerez)

 public:
  static constexpr float kVisibilityInterval = 0.5f;

  // The factory's: fade 2 over the lifetime range (5, 10).
  CoDerez();
  CoDerez(float fadeDuration, const Range<float>& lifetime);
  // Fades from the first tick; never tested for visibility.
  explicit CoDerez(float fadeDuration);
  // A fresh component with the other's clock.
  CoDerez(const CoDerez& other);
  CoDerez& operator=(const CoDerez&) = delete;

  void Tick(float dt) override;
  // ApplyFadeToEntity over the hanging parts and stump caps (in cut order), the
  // inventory's items and the entity itself.
  void ApplyFade(bool done, float alpha);
  // Whether the visibility test found the body unseen and stopped drawing it.
  bool IsHiddenUnseen() const { return m_hiddenUnseen; }

  // Which cameras are asked: the camera manager's active ones unless a tool or
  // test installs its own (true: some camera sees the world bounds `box`
  // placed by `world`; no cameras answer false with `none` set).
  using VisibilityTest = bool (*)(const struct mat4& world, const struct Box3& box, bool* none);
  static void SetVisibilityTest(VisibilityTest test);

  float m_visibilityTimer = kVisibilityInterval;
  bool m_removeWhenUnseen = true;

 private:
  // Stops drawing the body and everything on it.
  void HideUnseen();
  // The owner's light, effect and inventory, looked up again only after the
  // entity's components changed.
  void RefreshOwnComponents(Entity* owner);

  bool m_hiddenUnseen = false;
  uint64_t m_seenEpoch = 0;  // no entity's: epochs start at 1
  class CoLight* m_light = nullptr;
  class CoEffect* m_effect = nullptr;
  class CoInventory* m_inventory = nullptr;
};

bool RegisterFadeClasses();
