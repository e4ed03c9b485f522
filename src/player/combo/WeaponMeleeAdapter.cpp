#include "player/combo/WeaponMeleeAdapter.h"

#include "world/Entity.h"

void WeaponMeleeAdapter::SetMeleeDamageImpulse(vec3 direction, float magnitude) {
  // As the move holds it: its own setter already made it unit length (or kept a
  // near-zero one as written, which normalising would turn into NaN).
  m_weapon->m_meleeDamageImpulseDir = direction;
  m_weapon->m_meleeDamageImpulseMag = magnitude;
}

void WeaponMeleeAdapter::AddMeleeHitListener(MeleeHitListener* listener) {
  Array<MeleeHitListener*>& listeners = m_weapon->GetMeleeHitListeners();
  for (MeleeHitListener* l : listeners)
    if (l == listener) return;
  listeners.Add(listener);
}

void WeaponMeleeAdapter::RemoveMeleeHitListener(MeleeHitListener* listener) {
  Array<MeleeHitListener*>& listeners = m_weapon->GetMeleeHitListeners();
  // In order: the ones left keep hearing hits in the order they were added.
  for (uint32_t i = 0; i < listeners.Count(); ++i)
    if (listeners[i] == listener) {
      listeners.RemoveAt(i);
      return;
    }
}

bool WeaponMeleeAdapter::GrantsUpgrade(const Name& upgrade) {
  for (const Name& granted : m_weapon->m_comboMoveUpgrades)
    if (granted == upgrade) return true;
  return false;
}

MeleeWeapon* FindWeaponMelee(Entity* entity) {
  CoWeapon* weapon = GetWeapon(entity);
  if (!weapon) return nullptr;
  // Only this library gives weapons views.
  if (!weapon->GetView()) weapon->SetView(new (kMem_Entity) WeaponMeleeAdapter(weapon));
  return static_cast<WeaponMeleeAdapter*>(weapon->GetView());
}
