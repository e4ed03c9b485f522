#pragma once
// ComboAnimAction: plays one melee move's record on its owner's skeleton and,
// while it runs, drives its hot weapons, freezes on a hit for the record's pause,
// faces the target or the attack direction (leading a moving target when it dead
// reckons), stops root translation once past the target, shapes root motion to
// the record's travel, varies the playback speed, holds the owner uninterruptible
// inside a window, parries blows inside the weapons' parry windows and announces
// the attack. Everything it changed is given back at stop. Simulation thread.
#include <cstdint>

#include "anim/PlayAnimAction.h"
#include "combat/DamageRecords.h"
#include "core/Array.h"
#include "core/math/Range.h"
#include "core/math/Vec.h"
#include "player/combo/ComboData.h"
#include "player/combo/HotWeaponInstance.h"
#include "player/combo/MeleeWeapon.h"
#include "world/EntityRef.h"

class CoDamageable;
class CoInventory;
class CoTransform;

class ComboAnimAction : public PlayAnimAction,
                        public DamageableListener,
                        public MeleeHitListener,
                        public HotWeaponOwner {
  RTTI_DECLARE_CLASS(ComboAnimAction)

 public:
  ComboAnimAction();
  ComboAnimAction(vec3 attackDirection, const RsRef<ComboAnim>& record, Entity* target, bool orient,
                  bool finalMove, bool announce, bool forceRootRotation);
  ComboAnimAction(const Name& mask, vec3 attackDirection, const RsRef<ComboAnim>& record);
  ComboAnimAction(vec3 attackDirection, const RsRef<ComboAnim>& record, float duration);
  ~ComboAnimAction() override;

  void OnActivated() override;
  void OnDeactivated() override;
  ActionStatus OnTick(float dt) override;

  // The record's breakout point reached by the running node.
  bool IsPastBreakout() const;
  // Attacks `target` from now; a move with a loop window not yet passed loops on.
  void Retarget(Entity* target);

  void OnDamaged(const DamageResult* result, Entity* damaged) override;
  void OnMeleeHit(Entity* hit) override;

  Entity* GetHotWeaponHolder() override { return GetEntity(); }
  Entity* GetHotWeaponTarget() override { return m_target.Get(); }
  bool IsFinalMove() const override { return m_finalMove; }
  MeleeHitListener* GetHitListener() override { return this; }

  ComboAnim* GetRecord() const { return m_record; }
  const RsRef<ComboAnim>& GetRecordRef() const { return m_recordRef; }
  const Array<HotWeaponInstance>& GetHotWeapons() const { return m_hotWeapons; }
  int32_t GetPauseTicks() const { return m_pauseTicks; }
  float GetPursuitSpeed() const { return m_pursuitSpeed; }
  vec3 GetAttackDirection() const { return m_attackDirection; }
  // The point a dead-reckoning move faces to meet its moving target; false when
  // it cannot be predicted (no target, physics or locomotion, no pursuit speed,
  // or no meeting ahead), and the move faces the target itself.
  bool PredictIntercept(vec3* point) const;

  // The extra playback-rate factor its creator may set.
  float m_rateMultiplier = 1.f;

 private:
  void Init(vec3 attackDirection, const RsRef<ComboAnim>& record);
  void WriteFlags();
  void ComputePursuitSpeed();
  float BaseRate(Entity* owner, Entity* currentWeapon);
  // The pieces a tick reads, looked up again only when the entity or its
  // components changed since the last look.
  struct Pieces {
    Entity* entity = nullptr;
    uint64_t epoch = 0;
    CoTransform* transform = nullptr;  // its newest transform
    CoInventory* inventory = nullptr;
    CoDamageable* damageable = nullptr;  // the well-known damageable, when a CoDamageable
    bool pickup = false;                 // it has a pickup
    bool rigid = false;                  // it has a rigid body
  };
  static const Pieces& Look(Pieces& pieces, Entity* entity) {
    if (entity == pieces.entity && entity && entity->GetComponentEpoch() == pieces.epoch) [[likely]]
      return pieces;
    return LookAgain(pieces, entity);
  }
  static const Pieces& LookAgain(Pieces& pieces, Entity* entity);

  RsRef<ComboAnim> m_recordRef;  // keeps the record loaded while the move runs
  ComboAnim* m_record = nullptr;
  Array<HotWeaponInstance> m_hotWeapons{kMem_Container};
  vec3 m_attackDirection{0.f, 0.f, 0.f};
  Range<float> m_strikeWindow{0.f, 0.f};
  vec3 m_focusOffset{0.f, 0.f, 0.f};
  EntityRef m_target;
  int32_t m_focusSlot = -1;
  int32_t m_pauseTicks = 0;
  float m_savedTurnRate = 0.f;
  float m_pursuitSpeed = 0.f;
  float m_previousTime = 0.f;
  bool m_savedTurnAnimsDisabled = false;
  bool m_orient = false;
  bool m_finalMove = false;
  bool m_announce = false;
  bool m_forceRootRotation = false;
  bool m_failed = false;
  bool m_started = false;
  bool m_rateWarned = false;
  Pieces m_ownerPieces;
  Pieces m_heldPieces;  // the weapon in hand
  Pieces m_targetPieces;
  MeleeWeaponCache m_heldWeapon;
};

bool RegisterComboActionClasses();
