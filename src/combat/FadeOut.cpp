/*
 * Ages an entity and, once a start age is passed, turns the time since then into a fade share that
 * dims its mesh, light and effect until the entity is destroyed. Tick advances m_age, FadeFraction
 * gives the share, and one minus that share goes on as alpha. CoDerez runs the same step through a
 * visitor that walks the cut parts, caps, inventory items and the body itself. Ahead of the fade
 * it may test the body's bounds against the cameras and switch the meshes off, which changes the
 * drawing but leaves the clock running.
 */
#include "combat/FadeOut.h"

#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "combat/CoDamageable.h"
#include "core/math/Box3.h"
#include "core/math/Mat4.h"
#include "effects/CoEffect.h"
#include "gameplay/inventory/CoInventory.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "scene/CoLight.h"
#include "scene/CoRenderMesh.h"
#include "world/CoPhysics.h"
#include "world/Entity.h"

RTTI_DEFINE_CLASS(CoFadeOut, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoFadeOut)
RTTI_DEFINE_CLASS(CoDerez, CoFadeOut, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoDerez)

namespace {

bool CamerasSee(const mat4& world, const Box3& box, bool* none) {
  Array<CoCamera*> cameras(kMem_Temp1);
  CameraManager::Instance().GetAllActiveCameraComponents(cameras);
  *none = cameras.IsEmpty();
  for (CoCamera* camera : cameras) {
    CameraView view;
    camera->GetView(view);
    if (CameraView::IsBoundsVisible(&world, view, box)) return true;
  }
  return false;
}

// Shared by all CoDerez instances; passing null to SetVisibilityTest brings CamerasSee back.
CoDerez::VisibilityTest g_visibilityTest = &CamerasSee;

void HideMesh(Entity* entity) {
  if (!entity) return;
  if (auto* mesh = static_cast<CoRenderMesh*>(entity->GetKnownComponent(kKC_RenderMesh)))
    mesh->SetActive(false);
}

// The pieces a body's fade reaches, in the order they fade: hanging parts and
// stump caps in cut order, the inventory's items, then the body.
template <class Visit>
void ForEachFadedPiece(Entity* owner, CoInventory* inventory, Visit&& visit) {
  Component* known = owner->GetKnownComponent(kKC_Damageable);
  // The slot is looked up by kind and returns a plain Component, so the type is checked before the
  // cast.
  if (known && known->GetType()->IsA(CoDamageable::StaticType())) {
    auto* damageable = static_cast<CoDamageable*>(known);
    for (CoDamageable::DismemberedPart& part : damageable->m_dismemberedParts)
      if (Entity* e = part.entity.Get()) visit(e);
    for (EntityRef& cap : damageable->m_spawnedEntities)
      if (Entity* e = cap.Get()) visit(e);
  }
  if (inventory) {
    for (const CoInventory::Item& item : inventory->GetItems())
      if (Entity* e = const_cast<EntityRef&>(item.entity).Get()) visit(e);
  }
  // The owner comes last because its damageable and inventory are what the loops above read, and
  // the visitor may destroy what it is given.
  visit(owner);
}

template <class Visit>
void ForEachFadedPiece(Entity* owner, Visit&& visit) {
  ForEachFadedPiece(owner, owner->GetComponent<CoInventory>(), visit);
}

}  // namespace

// ---- CoFadeOut ----

CoFadeOut::CoFadeOut(float lifetime, float fadeDuration)
    : m_minLifetime(lifetime), m_fadeStart(lifetime), m_fadeDuration(fadeDuration) {}

float CoFadeOut::FadeFraction() const {
  // With a start of 10 and a duration of 2, an age of 11 gives (11 - 10) / 2 = 0.5, and an age of
  // 12 or more gives 1.
  if (!(m_fadeStart < m_age)) return 0.f;
  const float f = (m_age - m_fadeStart) / m_fadeDuration;
  // A zero duration gives +inf (or NaN at a zero age span): both end the fade.
  if (!(f < 1.f)) return 1.f;
  // The age is past the start here, so f is negative only with a negative duration, and the share
  // then stays at 0.
  return f > 0.f ? f : 0.f;
}

namespace {

// The fading step with the fader's own light and effect already looked up.
void FadeEntity(Entity* target, CoLight* light, CoEffect* effect, bool done, float alpha) {
  if (!target) return;
  if (done) {
    target->Destroy();
    return;
  }
  if (auto* mesh = static_cast<CoRenderMesh*>(target->GetKnownComponent(kKC_RenderMesh)))
    mesh->SetAlpha(alpha);
  // Taking the smaller value leaves a light already at 0.3 alone until alpha falls below 0.3.
  if (light && alpha < light->m_intensityScale) light->m_intensityScale = alpha;
  if (effect) effect->SetAlpha(alpha);
}

}  // namespace

void CoFadeOut::ApplyFadeToEntity(Entity* target, CoFadeOut* fader, bool done, float alpha) {
  // Without a fader, or with one that has no owner, the target's mesh alone takes the alpha.
  Entity* own = fader ? fader->GetOwner() : nullptr;
  FadeEntity(target, own ? own->GetComponent<CoLight>() : nullptr,
             own ? own->GetComponent<CoEffect>() : nullptr, done, alpha);
}

void CoFadeOut::Tick(float dt) {
  m_age += dt;
  if (!(m_fadeStart < m_age)) return;
  const float f = FadeFraction();
  // The exact comparison works because FadeFraction returns the literal 1.f once the fade has
  // ended.
  ApplyFadeToEntity(GetOwner(), this, f == 1.f, 1.f - f);
}

// ---- CoDerez ----

CoDerez::CoDerez()
    : CoDerez(kDefaultFadeDuration, Range<float>{kDefaultMinLifetime, kDefaultFadeStart}) {}

CoDerez::CoDerez(float fadeDuration, const Range<float>& lifetime) {
  m_fadeDuration = fadeDuration;
  m_minLifetime = lifetime.min;
  m_fadeStart = lifetime.max;
  m_age = 0.f;
  m_visibilityTimer = kVisibilityInterval;
  m_removeWhenUnseen = true;
}

CoDerez::CoDerez(float fadeDuration) {
  m_fadeDuration = fadeDuration;
  m_minLifetime = 0.f;
  m_fadeStart = 0.f;
  m_age = 0.f;
  m_visibilityTimer = kVisibilityInterval;
  m_removeWhenUnseen = false;
}

// The hidden flag, the seen epoch and the cached pointers keep their defaults, since they describe
// the other's entity; the copy looks up its own components at its first fade step.
CoDerez::CoDerez(const CoDerez& other) : CoFadeOut() {
  m_minLifetime = other.m_minLifetime;
  m_fadeStart = other.m_fadeStart;
  m_fadeDuration = other.m_fadeDuration;
  m_age = other.m_age;
  m_visibilityTimer = other.m_visibilityTimer;
  m_removeWhenUnseen = other.m_removeWhenUnseen;
}

void CoDerez::SetVisibilityTest(VisibilityTest test) {
  g_visibilityTest = test ? test : &CamerasSee;
}

void CoDerez::RefreshOwnComponents(Entity* owner) {
  if (owner->GetComponentEpoch() == m_seenEpoch) return;
  m_seenEpoch = owner->GetComponentEpoch();
  m_light = owner->GetComponent<CoLight>();
  m_effect = owner->GetComponent<CoEffect>();
  m_inventory = owner->GetComponent<CoInventory>();
}

void CoDerez::ApplyFade(bool done, float alpha) {
  Entity* owner = GetOwner();
  if (!owner) return;
  RefreshOwnComponents(owner);
  CoLight* light = done ? nullptr : m_light;
  CoEffect* effect = done ? nullptr : m_effect;
  ForEachFadedPiece(owner, m_inventory,
                    [&](Entity* e) { FadeEntity(e, light, effect, done, alpha); });
}

void CoDerez::HideUnseen() {
  m_hiddenUnseen = true;
  // Looks the inventory up afresh, because m_inventory is filled only from ApplyFade and may still
  // be null before the fade starts.
  ForEachFadedPiece(GetOwner(), [](Entity* e) { HideMesh(e); });
}

void CoDerez::Tick(float dt) {
  m_age += dt;
  m_visibilityTimer -= dt;
  Entity* owner = GetOwner();
  if (!owner) return;
  // The timer counts down from the first tick, so with a minimum lifetime of 5 it has long run out
  // by then and the first test comes as the age reaches 5. A body that is seen is tested again 0.5
  // later; once hidden it is not tested any more.
  if (m_removeWhenUnseen && !m_hiddenUnseen && m_age >= m_minLifetime && m_visibilityTimer <= 0.f) {
    if (auto* physics = static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics))) {
      physics->UpdateWorldTransform();
      const Transform placed = physics->GetWorldTransform();
      mat4 world;
      mat4::FromQuat(placed.rotation, world);
      world.SetRow3(3, placed.position);
      bool none = false;
      if (g_visibilityTest(world, physics->GetLocalBounds(), &none))
        m_visibilityTimer = kVisibilityInterval;
      else HideUnseen();
    }
  }
  // A body hidden above still gets here, so it fades and is destroyed at the same age as one that
  // is drawn.
  if (!(m_fadeStart < m_age)) return;
  const float f = FadeFraction();
  ApplyFade(f == 1.f, 1.f - f);
}

bool RegisterFadeClasses() {
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(CoFadeOut), RTTI_CLASS_ENTRY(CoDerez)};
  return RegisterClasses("combat", kClasses);
}
