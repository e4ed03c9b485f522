/*
 * Keeps a weapon's settings within bounds and drives its effects, shots and melee sweep from Tick.
 * Setters can run before the weapon has an entity, so refused values are queued and OnAttach logs
 * them, then checks the settings that have no setter. SetActive opens and closes a melee attack:
 * it resets the sweep's exclusions and takes or returns the uses of the weapon's meshes. Tick
 * updates the effects, fires at most one pending shot, and then either runs the sweep in two steps
 * or, while inactive, stores the pose. Enum names, classes and a script function are registered at
 * the end.
 */
#include "combat/CoWeapon.h"

#include <atomic>
#include <cmath>

#include <lua.hpp>

#include "combat/CoDamageable.h"
#include "combat/CoDemoFighter.h"
#include "combat/WeaponActivation.h"
#include "core/Log.h"
#include "core/math/Angle.h"
#include "physics/ShapeSerialization.h"
#include "reflect/EnumRegistry.h"
#include "reflect/ReflectRegistration.h"
#include "scene/RsUsageTracker.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptCatalogue.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/ReadOnlyAttribute.h"
#include "world/SimWorld.h"

RTTI_DEFINE_CLASS(CoWeapon, CoPickup, kMem_Entity)
REFLECT_DEFINE_STRUCT(EffectRemapPair, "struct EffectRemapPair")

namespace {
// One hook for all weapons; null while nobody listens.
CoWeapon::HitHook g_weaponHitHook = nullptr;
// Shared by all weapons. GetDamageMultiplier reads it on each call, so a change takes effect at
// once.
bool g_skirmishMissionActive = false;

}  // namespace

// The descriptor is looked up by name once and then kept. The acquire load pairs with the release
// store, so a thread that sees the pointer also sees what was written before it was stored.
Rs_Descriptor* ComboPoseDescriptor() {
  static std::atomic<Rs_Descriptor*> found{nullptr};
  Rs_Descriptor* d = found.load(std::memory_order_acquire);
  if (!d) {
    d = Rs_DescriptorRegistry::Instance().FindByName("ComboPose");
    // A failed search is not stored, so a call made before the descriptor is registered does not
    // stop a later one from finding it.
    if (d) found.store(d, std::memory_order_release);
  }
  return d;
}

void EffectRemapPair::DeclareAttributes(AttributeList& list) {
  Describe(REFLECT_MEMBER(list, EffectRemapPair, m_key, "Key"), "The effect a move names");
  Describe(REFLECT_MEMBER(list, EffectRemapPair, m_value, "Value"),
           "The effect this weapon plays instead");
}

void CoWeapon::SetHitHook(HitHook hook) { g_weaponHitHook = hook; }
CoWeapon::HitHook CoWeapon::GetHitHook() { return g_weaponHitHook; }
void CoWeapon::SetSkirmishMissionActive(bool active) { g_skirmishMissionActive = active; }

// Accepts a null entity, so the result of a lookup can be passed straight in.
CoWeapon* GetWeapon(const Entity* entity) {
  return entity ? entity->GetComponent<CoWeapon>() : nullptr;
}

// Three kinds of attribute are declared. REFLECT_MEMBER binds a field directly, an accessor goes
// through a setter that can refuse a value or update others with it, and a read-only one is
// computed. A field that needs checking but is bound directly has to be checked at attach.
void CoWeapon::DeclareAttributes(AttributeList& list) {
  using W = CoWeapon;
  // Returns the attribute so that SetDefault can follow; a null help text sets no description.
  auto member = [](Attribute* a, const char* help) {
    if (help) a->SetDescription(help);
    return a;
  };
  // Binds four floats in a row by their offset, with the names of ArmorTypes as keys. The order
  // must match that enum, since GetTargetBias indexes m_targetBias with the armour type.
  auto floats4 = [&](const char* name, ptrdiff_t offset, const char* help) {
    return member(AddAttribute(list, new (kMem_Attribute) ArrayAttribute<float>(
                                         name, offset, 4, EnumRegistry::KeyOf<ArmorTypes>())),
                  help);
  };
  // General.
  member(REFLECT_MEMBER(list, W, m_comboMoveUpgrades, "ComboMoveUpgrades"),
         "List of names used by the combo moves to determine which upgrade moves are allowed");
  // Read-only because it is a product worked out on each read; there is no single field to write.
  member(AddAttribute(list, new (kMem_Attribute) ReadOnlyAttribute<float, W>(
                                "DamageMultiplier", &W::GetDamageMultiplier)),
         "Multiply the damage by this amount.")
      ->SetDefault(Any(1.f));
  member(AddAttribute(list, new (kMem_Attribute) ReadOnlyAttribute<float, W>(
                                "AttackRateMultiplier", &W::GetAttackRateMultiplier)),
         "Multiply the attack rate by this amount.")
      ->SetDefault(Any(1.f));
  floats4("DamageModifiers", REFLECT_OFFSET(W, m_damageModifiers),
          "Multipliers for this weapon vs. types of armor.");
  floats4("TargetBias", REFLECT_OFFSET(W, m_targetBias), "Weapon bias for various armor types.");
  member(REFLECT_MEMBER(list, W, m_buff, "Buff"),
         "A Buff to apply when you damage enemies with this weapon.");
  // Goes through a setter because the weapon owns the set and must delete the one it replaces.
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<CoreStanceSet*, W>(
                                "CoreStances", &W::GetCoreStances, &W::SetCoreStances)),
         "The reference to the set of core stances used when this weapon is equipped.");
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, W>(
                                "AutoHolsterTime", &W::GetAutoHolsterTime, &W::SetAutoHolsterTime)),
         "Time (in seconds) after last melee attack to holster the weapon");
  member(REFLECT_MEMBER(list, W, m_startsDrawn, "StartsDrawn"),
         "If this weapon is drawn by default when it becomes the active weapon.");
  member(REFLECT_MEMBER(list, W, m_basePose, "BasePose"),
         "The reference to the base ComboPose associated with this weapon.");
  member(REFLECT_MEMBER(list, W, m_skirmishDamageMultiplier, "SkirmishDamageMultiplier"), nullptr);
  // Needs its setter: while the weapon is active, the uses held on the meshes must change with the
  // list.
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<RsRef<MeshSet>>, W>(
                                "MeshReferences", &W::GetMeshReferences, &W::SetMeshReferences)),
         nullptr);
  member(REFLECT_MEMBER(list, W, m_equippedSound, "EquippedSound"), "Sound to play while equipped");
  member(REFLECT_MEMBER(list, W, m_arrowSwapSound, "ArrowSwapSound"),
         "Sound to play when arrows are swapped");
  // Melee.
  member(REFLECT_MEMBER(list, W, m_meleeHitsWorld, "MeleeHitsWorld"),
         "If the melee weapon hits the world as well as damageable objects");
  member(REFLECT_MEMBER(list, W, m_meleeDamage, "MeleeDamage"),
         "The amount of damage the weapon deals in melee combat.");
  member(REFLECT_MEMBER(list, W, m_stunDamage, "StunDamage"),
         "The amount of stun damage the weapon deals in melee combat.");
  member(REFLECT_MEMBER(list, W, m_meleeRange, "MeleeRange"),
         "The maximum distance (in meters) of a melee attack.");
  member(REFLECT_MEMBER(list, W, m_meleeDamageImpulseMag, "MeleeDamageImpulseMag"),
         "The impulse magnitude applied when this weapon deals damage in melee combat.");
  member(REFLECT_MEMBER(list, W, m_meleeDamageVehicleImpulseMag, "MeleeDamageVehicleImpulseMag"),
         "If defined, use this for vehicle hits");
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<vec3, W>(
                                "MeleeDamageImpulseDir", &W::GetMeleeDamageImpulseDir,
                                &W::SetMeleeDamageImpulseDir)),
         "The impulse direction applied when this weapon deals damage in melee combat.");
  member(REFLECT_MEMBER(list, W, m_meleeFlinchDistance, "MeleeFlinchDistance"),
         "The distance with which this weapon will translate people during a flinch/stagger.");
  member(REFLECT_MEMBER(list, W, m_meleeFlinchTime, "MeleeFlinchTime"),
         "The amount of time of the flinch/stagger anim.");
  member(REFLECT_MEMBER(list, W, m_parryAnimTime, "ParryAnimTime"),
         "The duration of the parry anim for this weapon.");
  member(REFLECT_MEMBER(list, W, m_parryFlinchTime, "ParryFlinchTime"),
         "The duration for which this weapon flinches others during a parry.");
  member(REFLECT_MEMBER(list, W, m_parryFlinchDistance, "ParryFlinchDistance"),
         "The distance with which this weapon will translate people during a parry.");
  member(REFLECT_MEMBER(list, W, m_meleeDamageType, "MeleeDamageType"),
         "The type of damage the weapon deals in melee combat.");
  member(REFLECT_MEMBER(list, W, m_meleeInterval, "MeleeInterval"),
         "The minimum time, in seconds, between melee attacks. Only respected by the AI.");
  member(REFLECT_MEMBER(list, W, m_unboundMeleeRadius, "UnboundMeleeRadius"),
         "The wielder of this weapon will not bind on targets smaller than this size.");
  // The setter also works out the cosine kept beside the angle; writing the field alone would
  // leave the two apart.
  member(
      AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, W>(
                             "MeleeAttackAngle", &W::GetMeleeAttackAngle, &W::SetMeleeAttackAngle)),
      "Measure of angle in front of unit in which its melee attack can hit.  360 means "
      "omnidirectional.");
  member(REFLECT_MEMBER(list, W, m_meleeSweptShapeOffset, "MeleeSweptShapeOffset"),
         "Offset to apply to the swept shape as it sweeps during a melee attack.");
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<ExplosionData*, W>(
                                "MeleeAttackExplosion", &W::GetMeleeAttackExplosion,
                                &W::SetMeleeAttackExplosion)),
         "Explosion that gets triggered every time a SetActive(true) is called.");
  member(REFLECT_MEMBER(list, W, m_onlyHitsBreakables, "OnlyHitsBreakables"),
         "If the melee weapon hits only breakable objects");
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, W>(
                                "Subdivide", &W::GetSubdivide, &W::SetSubdivide)),
         "Weapon swings that rotate more than this limit will be subdivided");
  // Ranged.
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<ExplosionData*, W>(
                                "RangedAttackExplosion", &W::GetRangedAttackExplosion,
                                &W::SetRangedAttackExplosion)),
         "Explosion that gets triggered every time a ranged FireWeapon is called");
  member(REFLECT_MEMBER(list, W, m_rangedWeaponMode, "RangedWeaponMode"), nullptr);
  member(AddAttribute(list, new (kMem_Attribute)
                                AccessorAttribute<float, W>("Range", &W::GetRange, &W::SetRange)),
         "The maximum distance (in meters) that this weapon can fire.");
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, W>(
                                "MinRange", &W::GetMinRange, &W::SetMinRange)),
         "The minimum distance (in meters) that this weapon can fire.");
  member(REFLECT_MEMBER(list, W, m_attackRangeBuffer, "AttackRangeBuffer"),
         "Units always stay within Range - AttackRangeBuffer distance when attacking to ensure "
         "they reach their target.");
  member(REFLECT_MEMBER(list, W, m_rangedDamage, "RangedDamage"),
         "The amount of damage the weapon deals in ranged combat.");
  member(REFLECT_MEMBER(list, W, m_rangedDamageImpulseMag, "RangedDamageImpulseMag"),
         "The impulse magnitude applied when this weapon deals damage in ranged combat.");
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<vec3, W>(
                                "RangedDamageImpulseDir", &W::GetRangedDamageImpulseDir,
                                &W::SetRangedDamageImpulseDir)),
         "The impulse direction applied when this weapon deals damage in ranged combat.");
  member(REFLECT_MEMBER(list, W, m_rangedDamageType, "RangedDamageType"),
         "The type of damage the weapon deals in ranged combat.");
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, W>(
                                "FireInterval", &W::GetFireInterval, &W::SetFireInterval)),
         "The minimum time, in seconds, between weapon shots.");
  member(REFLECT_MEMBER(list, W, m_fireIntervalPercentOffset, "FireIntervalPercentOffset"),
         "Percent of fire interval +/- that we add for random non-robotness");
  // Bound directly, so these two fractions are checked by RefuseUnsoundFiringFractions when the
  // weapon attaches.
  member(REFLECT_MEMBER(list, W, m_firingAnimReleaseFraction, "FiringAnimReleaseFraction"),
         "Animation fraction at which the projectile is fired.");
  member(REFLECT_MEMBER(list, W, m_firingAnimResetFraction, "FiringAnimResetFraction"),
         "Animation fraction which allows another shot to be fired.");
  member(REFLECT_MEMBER(list, W, m_noInterruptDuringAttackAnim, "NoInterruptDuringAttackAnim"),
         "Apply the No Interrupt flag during the attack animation - only used for ranged attacks.");
  member(REFLECT_MEMBER(list, W, m_canFireAtPlayersWhenOffScreen, "CanFireAtPlayersWhenOffScreen"),
         "If set to false, weapon will not fire at a player target when the holder is off screen.");
  member(REFLECT_MEMBER(list, W, m_rangedAttackHitsHostileOnly, "RangedAttackHitsHostileOnly"),
         "Determine if you consider friends when doing the ray trace.");
  member(AddAttribute(list,
                      new (kMem_Attribute) AccessorAttribute<uint32_t, W>(
                          "NumBulletsPerShot", &W::GetNumBulletsPerShot, &W::SetNumBulletsPerShot)),
         "Number of bullets fired every shot.  Use 'SpreadAngle' to separate the projectiles "
         "from each other.");
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, W>(
                                "SpreadAngle", &W::GetSpreadAngle, &W::SetSpreadAngle)),
         "Yaw Angle for shots to spread out.  Specify 'NumBulletsPerShot' to have any affect.");
  member(
      AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, W>(
                             "TargetOffsetDist", &W::GetTargetOffsetDist, &W::SetTargetOffsetDist)),
      "Max distance away from target we might shoot at to miss sometimes");
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, W>(
                                "MuzzleVelocity", &W::GetMuzzleVelocity, &W::SetMuzzleVelocity)),
         "The speed at which projectiles will leave the barrel.");
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, W>(
                                "MuzzleAngle", &W::GetMuzzleAngle, &W::SetMuzzleAngle)),
         "The angle at which projectiles will be fired.");
  member(REFLECT_MEMBER(list, W, m_muzzleOffsets, "MuzzleOffsets"),
         "The offset from the base of the weapon to the weapon's muzzle.");
  member(REFLECT_MEMBER(list, W, m_projectileAngularImpulse, "ProjectileAngularImpulse"),
         "Angular Impulse applied to projectile on launch");
  member(REFLECT_MEMBER(list, W, m_projectiles, "Projectiles"),
         "The projectile prototypes to iteratre through when firing the weapon.");
  member(REFLECT_MEMBER(list, W, m_spawnOnGround, "SpawnOnGround"),
         "Whether or not to spawn projectiles on the ground");
  member(REFLECT_MEMBER(list, W, m_stopAtFirstHit, "StopAtFirstHit"),
         "Determines if this weapon stops at first hit or can fire through multiple objects.");
  member(REFLECT_MEMBER(list, W, m_trajectoryAffinity, "TrajectoryAffinity"),
         "Allow the weapon to adjust its veloctiy or its angle to hit the target.");
  member(REFLECT_MEMBER(list, W, m_aiMaxEndFireDelay, "AIMaxEndFireDelay"), nullptr);
  // Kept as the cosine of half the angle and turned back into degrees on reading, so the value
  // read can differ slightly from the one set.
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, W>(
                                "FireConeAngle", &W::GetFireConeAngle, &W::SetFireConeAngle)),
         "Maximum Degrees the weapon can be off from facing its target when firing");
  member(REFLECT_MEMBER(list, W, m_useHolderFacingWhenTargetModeNone,
                        "UseHolderFacingWhenTargetModeNone"),
         "If we should use the weapon holder's facing vector for the firing direction when we "
         "don't have a target");
  member(REFLECT_MEMBER(list, W, m_firingAnimation, "FiringAnimation"), nullptr);
  member(REFLECT_MEMBER(list, W, m_autoFireDuration, "AutoFireDuration"),
         "The duration that this weapon can auto fire before cool down.");
  member(REFLECT_MEMBER(list, W, m_autoFireCoolDown, "AutoFireCoolDown"),
         "The cool down duration before this weapon can auto fire again.");
  member(REFLECT_MEMBER(list, W, m_useAutomaticFiring, "UseAutomaticFiring"),
         "Whether to use automatic firing.");
  member(REFLECT_MEMBER(list, W, m_shouldUseAutoAim, "ShouldUseAutoAim"),
         "Whether the weapon should use some kind of auto-aiming, note that the WEAPON doesn't "
         "autoaim by itself");
  member(REFLECT_MEMBER(list, W, m_autoAimOrientedBoxDimensions, "AutoAimOrientedBoxDimensions"),
         "The dimension of the region listener for auto targetting");
  member(
      REFLECT_MEMBER(list, W, m_autoAimOrientedBoxCenterOffset, "AutoAimOrientedBoxCenterOffset"),
      "The offset of the region listener for auto targetting");
  member(REFLECT_MEMBER(list, W, m_autoAimAngleRange, "AutoAimAngleRange"),
         "Only get the targets that are within this angle of the forward vector");
  // The weapon's own effects and sounds.
  member(REFLECT_MEMBER(list, W, m_tracerEffect, "TracerEffect"),
         "Effect to play in the space occupied by an instant hit weapon.");
  member(REFLECT_MEMBER(list, W, m_tracerEffectIsTargeted, "TracerEffectIsTargeted"),
         "Effect to play travels towards a target slowly.");
  member(REFLECT_MEMBER(list, W, m_fireEffect, "FireEffect"),
         "The effect played at the muzzle when the weapon fires.");
  member(REFLECT_MEMBER(list, W, m_chargeEffect, "ChargeEffect"),
         "The effect played when the weapon reaches Charge Level 2.");
  member(REFLECT_MEMBER(list, W, m_chargeEffect2, "ChargeEffect2"),
         "The effect played when the weapon reaches Charge Level 3.");
  member(REFLECT_MEMBER(list, W, m_fireSound, "FireSound"),
         "The sound played at the muzzle when the weapon fires.");
  member(REFLECT_MEMBER(list, W, m_fireSoundIsLooping, "FireSoundIsLooping"),
         "Is the firesound looping");
  member(REFLECT_MEMBER(list, W, m_fireStopSound, "FireStopSound"),
         "Sound to play when we stop firing this weapon");
  member(REFLECT_MEMBER(list, W, m_fireEffectIsLooping, "FireEffectIsLooping"),
         "Is the fire effect looping");
  member(REFLECT_MEMBER(list, W, m_fireTargetsProjectile, "FireTargetsProjectile"),
         "If the fire effect targets the projectile or the target");
  member(REFLECT_MEMBER(list, W, m_warmupEffect, "WarmupEffect"),
         "Effect played when the attack animation starts");
  member(REFLECT_MEMBER(list, W, m_warmupTargetsWeapon, "WarmupTargetsWeapon"),
         "If the warmup effect should initially target the weapon or target");
  member(REFLECT_MEMBER(list, W, m_trailEffect, "TrailEffect"),
         "Effect that trails the melee weapon");
  // The setter sorts the table, which RemapTrailEffect relies on.
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<EffectRemapPair>, W>(
                                "MeleeTrailEffectRemapTable", &W::GetMeleeTrailEffectRemapTable,
                                &W::SetMeleeTrailEffectRemapTable)),
         "Effect Resource to Effect Resource remapping for trails");
  member(REFLECT_MEMBER(list, W, m_bloodTrail, "BloodTrail"),
         "An effect to attach the weapon that will be displayed when you hit a fleshy object.");
  member(REFLECT_MEMBER(list, W, m_bloodTrailPositionOffset, "BloodTrailPositionOffset"), nullptr);
  // Shown as Euler angles but stored as a quaternion.
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Euler, W>(
                                "BloodTrailRotationOffset", &W::GetBloodTrailRotationOffset,
                                &W::SetBloodTrailRotationOffset)),
         nullptr);
  // Impact and damage.
  member(REFLECT_MEMBER(list, W, m_meleeImpactSound, "MeleeImpactSound"),
         "The non-surface specific melee impact sound to play for this weapon.");
  member(REFLECT_MEMBER(list, W, m_meleeImpactEffectTable, "MeleeImpactEffectTable"),
         "Determines which effect to play when the weapon hits a particular material in melee "
         "combat.");
  member(REFLECT_MEMBER(list, W, m_rangedImpactSound, "RangedImpactSound"),
         "The non-surface specific sound to play when the weapon shoots something.");
  member(REFLECT_MEMBER(list, W, m_rangedImpactEffectTable, "RangedImpactEffectTable"),
         "Determines which effect to play when the weapon shoots a particular material.");
  member(REFLECT_MEMBER(list, W, m_blockedEffect, "BlockedEffect"),
         "Effect to play if this attack is blocked");
  member(REFLECT_MEMBER(list, W, m_randomizeImpactEffectOrientation,
                        "RandomizeImpactEffectOrientation"),
         "Randomize the orientation of the impact effect");
  member(REFLECT_MEMBER(list, W, m_attachImpactFXToTarget, "AttachImpactFXToTarget"), nullptr);
  member(REFLECT_MEMBER(list, W, m_targetImpactFXToHolder, "TargetImpactFXToHolder"), nullptr);
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, W>(
                                "VampiricHealMultiplier", &W::GetVampiricHealMultiplier,
                                &W::SetVampiricHealMultiplier)),
         "Multiple of damage dealt to give back to the holder");
  member(REFLECT_MEMBER(list, W, m_vampiricEffect, "VampiricEffect"), nullptr);
  // Turret.
  member(REFLECT_MEMBER(list, W, m_turnToTarget, "TurnToTarget"),
         "Should the weapon turn to face the target.");
  member(REFLECT_MEMBER(list, W, m_yawOnlyTurret, "YawOnlyTurret"),
         "Should the weapon only adjust it's yaw in turret mode.");
  member(REFLECT_MEMBER(list, W, m_turretForwardAxis, "TurretForwardAxis"),
         "The forward axis to use for the turret.");
  member(REFLECT_MEMBER(list, W, m_turretUpAxis, "TurretUpAxis"),
         "The up axis to use for the turret.");
  member(REFLECT_MEMBER(list, W, m_turningSpeed, "TurningSpeed"), "How many degrees per update.");
  member(REFLECT_MEMBER(list, W, m_turretJoint, "TurretJoint"),
         "The joint about which a turret weapon pivots to face the target.");
  member(REFLECT_MEMBER(list, W, m_turretPitchJoint, "TurretPitchJoint"),
         "optional joint to handle turret pitch, if specfied, turret joint is yaw only.");
  member(REFLECT_MEMBER(list, W, m_turretPitchJointWeaponOffset, "TurretPitchJointWeaponOffset"),
         "Vertical distance between the yaw joint and the weapon, used for aiming");
  member(REFLECT_MEMBER(list, W, m_turretAngleLimit, "TurretAngleLimit"),
         "Max Turning angle for turret.");
  member(REFLECT_MEMBER(list, W, m_turretTrackingSound, "TurretTrackingSound"), nullptr);
  member(REFLECT_MEMBER(list, W, m_turretStoppedTrackingSound, "TurretStoppedTrackingSound"),
         nullptr);
}

// ---- construction and the attributes' setters ----

CoWeapon::CoWeapon() = default;

CoWeapon::~CoWeapon() {
  // An active weapon still holds a use on each of its meshes. They are returned here in case it is
  // destroyed without being switched off.
  if (m_active) AddMeshUses(m_meshReferences, false);
  // The weapon owns these four objects; the setters take them over by plain pointer.
  delete m_meleeAttackExplosion;
  delete m_rangedAttackExplosion;
  delete m_coreStances;
  delete m_view;
  // Each entry was read with a reference of its own.
  for (RTTIPrototype* p : m_projectiles)
    if (p) p->Release();
}

void CoWeapon::SetView(View* view) {
  // Without this test, setting the same view again would delete it and then keep the dead pointer.
  // The setters for the explosions and the stances test for the same reason.
  if (view == m_view) return;
  delete m_view;
  m_view = view;
}

const char* CoWeapon::Label() const {
  // A spawned entity carries its prototype's name as its base name.
  Entity* owner = GetOwner();
  // Before the attach there is no entity to name, so the class name stands in.
  return owner ? owner->GetBaseName().CStr() : "CoWeapon";
}

void CoWeapon::ReportRefusal(const char* attribute, float value, float kept, const char* why) {
  // Prototype values reach the component before its entity does: the line waits
  // for the entity, whose name is the prototype's.
  if (!GetOwner()) {
    // Only the pointers to the two texts are kept until OnAttach, so callers must pass strings
    // that last, as the literals used here do.
    m_pendingRefusals.Add(PendingRefusal{attribute, value, kept, why});
    return;
  }
  LOG_WARN(kLogCh_Game, "%s: %s %g refused (%s); %g kept", Label(), attribute, double(value), why,
           double(kept));
}

// True means the value was refused and reported, and the setter must return without writing. NaN
// and both infinities are refused; zero and negative numbers pass.
bool CoWeapon::RefusesNumber(const char* attribute, float value, float kept) {
  if (std::isfinite(value)) return false;
  ReportRefusal(attribute, value, kept, "not a finite number");
  return true;
}

void CoWeapon::ReportRecordRefusals() {
  // The explosions may be set before the weapon has an entity. Nothing is said then, and OnAttach
  // calls again.
  if (!GetOwner()) return;
  if (m_meleeAttackExplosion && m_meleeAttackExplosion->HasRefusals())
    m_meleeAttackExplosion->ReportRefusals(Label(), "MeleeAttackExplosion");
  if (m_rangedAttackExplosion && m_rangedAttackExplosion->HasRefusals())
    m_rangedAttackExplosion->ReportRefusals(Label(), "RangedAttackExplosion");
}

void CoWeapon::SetAutoHolsterTime(float seconds) {
  m_autoHolsterTime = seconds;
  // Zero and negative times switch auto-holstering off, and so does NaN, for which the comparison
  // is false.
  m_autoHolsterEnabled = seconds > 0.f;
}

// Takes or returns one use per entry that is not null. A mesh listed twice is counted twice, so
// the same list must be passed for the return as for the taking.
void CoWeapon::AddMeshUses(const Array<RsRef<MeshSet>>& meshes, bool add) {
  RsUsageTracker* tracker = RsUsageTracker::Get();
  for (const RsRef<MeshSet>& mesh : meshes) {
    if (mesh.IsNull()) continue;
    // Counted before the tracker is looked at, so the count stays balanced even when there is no
    // tracker.
    m_meshUsesHeld += add ? 1 : -1;
    if (!tracker) continue;
    if (add) tracker->AddLODUses(mesh.GetHandle(), RsUsageTracker::kAllLODs);
    else tracker->ReleaseLODUses(mesh.GetHandle(), RsUsageTracker::kAllLODs);
  }
}

void CoWeapon::SetMeshReferences(const Array<RsRef<MeshSet>>& meshes) {
  // While active the uses follow the list: the new list's first, then the old's go.
  if (m_active) {
    // The order matters for a mesh in both lists: releasing first could drop it to no uses for a
    // moment, while adding first takes it from one to two and back to one.
    AddMeshUses(meshes, true);
    AddMeshUses(m_meshReferences, false);
  }
  // An inactive weapon holds no uses, so only the list changes; SetActive takes the uses later.
  m_meshReferences = meshes;
}

void CoWeapon::SetMeleeDamageImpulseDir(const vec3& direction) {
  // One component that is not finite refuses the whole vector, and the old direction stays.
  if (!std::isfinite(direction.x) || !std::isfinite(direction.y) || !std::isfinite(direction.z)) {
    // The report has room for one number. The sum serves, as it cannot be finite when one of its
    // parts is not.
    ReportRefusal("MeleeDamageImpulseDir", direction.x + direction.y + direction.z, 0.f,
                  "not finite");
    return;
  }
  // Normalize works in place, so it is given a copy of the constant argument.
  vec3 v = direction;
  vec3::Normalize(v);
  m_meleeDamageImpulseDir = v;
}

void CoWeapon::SetRangedDamageImpulseDir(const vec3& direction) {
  if (!std::isfinite(direction.x) || !std::isfinite(direction.y) || !std::isfinite(direction.z)) {
    ReportRefusal("RangedDamageImpulseDir", direction.x + direction.y + direction.z, 0.f,
                  "not finite");
    return;
  }
  // Stored at unit length, so the direction adds nothing to the strength set by the separate
  // impulse magnitude.
  vec3 v = direction;
  vec3::Normalize(v);
  m_rangedDamageImpulseDir = v;
}

void CoWeapon::SetMeleeAttackAngle(float degrees) {
  if (RefusesNumber("MeleeAttackAngle", degrees, m_meleeAttackAngle)) return;
  m_meleeAttackAngle = degrees;
  // The angle spans both sides of ahead, hence the half. An angle of 90 gives cos 45 = 0.707, and
  // 360 gives cos 180 = -1, the lowest cosine there is, so no direction falls outside.
  m_meleeAttackCosine = std::cos(degrees * 0.5f * kDegToRad);
}

void CoWeapon::SetSubdivide(float degrees) {
  if (RefusesNumber("Subdivide", degrees, m_subdivide)) return;
  // Zero is accepted; only values below it are refused, and the old limit stays.
  if (degrees < 0.f) {
    ReportRefusal("Subdivide", degrees, m_subdivide, "negative");
    return;
  }
  m_subdivide = degrees;
}

void CoWeapon::SetMeleeAttackExplosion(ExplosionData* explosion) {
  if (explosion == m_meleeAttackExplosion) return;
  delete m_meleeAttackExplosion;
  // Ownership passes to the weapon here, so the caller must not delete the explosion afterwards.
  m_meleeAttackExplosion = explosion;
  // Logs at once when the weapon already has its entity; otherwise the refusals wait for OnAttach.
  ReportRecordRefusals();
}

void CoWeapon::SetRangedAttackExplosion(ExplosionData* explosion) {
  if (explosion == m_rangedAttackExplosion) return;
  delete m_rangedAttackExplosion;
  m_rangedAttackExplosion = explosion;
  // As with the melee explosion, what the record refused is logged now or at attach.
  ReportRecordRefusals();
}

// Defines a setter that keeps the old value when the new one is not finite. The attribute's name
// is turned into text for the report, so it has to match the name declared above. No range is
// checked: negative numbers are stored as given.
#define WEAPON_FINITE_SETTER(Attribute, member)           \
  void CoWeapon::Set##Attribute(float value) {            \
    if (RefusesNumber(#Attribute, value, member)) return; \
    member = value;                                       \
  }
WEAPON_FINITE_SETTER(Range, m_range)
WEAPON_FINITE_SETTER(MinRange, m_minRange)
WEAPON_FINITE_SETTER(FireInterval, m_fireInterval)
WEAPON_FINITE_SETTER(MuzzleVelocity, m_muzzleVelocity)
WEAPON_FINITE_SETTER(MuzzleAngle, m_muzzleAngle)
WEAPON_FINITE_SETTER(SpreadAngle, m_spreadAngle)
WEAPON_FINITE_SETTER(TargetOffsetDist, m_targetOffsetDist)
#undef WEAPON_FINITE_SETTER

void CoWeapon::SetNumBulletsPerShot(uint32_t count) {
  // A count above the limit is refused and not cut down: 300 leaves the previous count, while 256
  // is still accepted.
  if (count > kMaxBulletsPerShot) {
    ReportRefusal("NumBulletsPerShot", float(count), float(m_numBulletsPerShot), "above 256");
    return;
  }
  m_numBulletsPerShot = count;
}

void CoWeapon::SetCoreStances(CoreStanceSet* stances) {
  if (stances == m_coreStances) return;
  delete m_coreStances;
  // The old set is deleted first, so the caller must not hand over a set that the old one owns.
  m_coreStances = stances;
}

float CoWeapon::GetFireConeAngle() const {
  // Acos gives NaN outside -1 to 1, so the cosine is clamped first. The result lies between 0 and
  // 360 degrees.
  const float c = m_fireConeCosine < -1.f ? -1.f : m_fireConeCosine > 1.f ? 1.f : m_fireConeCosine;
  return 2.f * std::acos(c) * kRadToDeg;
}

void CoWeapon::SetFireConeAngle(float degrees) {
  if (RefusesNumber("FireConeAngle", degrees, GetFireConeAngle())) return;
  // Half the cone is stored as a cosine: 60 degrees becomes cos 30 = 0.866, which GetFireConeAngle
  // turns back into 2 * 30 = 60.
  m_fireConeCosine = std::cos(degrees * 0.5f * kDegToRad);
}

Euler CoWeapon::GetBloodTrailRotationOffset() const {
  Euler e;
  // Several sets of Euler angles can describe one rotation, so the angles read may differ from
  // those set while the rotation is the same.
  quat::ToEuler(m_bloodTrailRotation, e);
  return e;
}

void CoWeapon::SetBloodTrailRotationOffset(const Euler& angles) {
  quat::FromEuler(angles, m_bloodTrailRotation);
}

void CoWeapon::SetVampiricHealMultiplier(float multiplier) {
  if (RefusesNumber("VampiricHealMultiplier", multiplier, m_vampiricHealMultiplier)) return;
  m_vampiricHealMultiplier = multiplier;
  // Zero and negative multipliers are stored but leave the healing off.
  m_vampiricHealEnabled = multiplier > 0.f;
}

void CoWeapon::SetMeleeTrailEffectRemapTable(const Array<EffectRemapPair>& table) {
  // The sort works on the weapon's own copy and leaves the caller's table as it was. Pairs with
  // equal keys keep their order, as only a strictly smaller key moves forward: keys 7, 3, 7 become
  // 3, 7, 7 with the first 7 still ahead of the second.
  m_trailRemap = table;
  // Sorted by key (stable), so lookups can halve.
  for (uint32_t i = 1; i < m_trailRemap.Count(); ++i)
    for (uint32_t j = i; j > 0 && RsHandleIndex(m_trailRemap[j].m_key.GetHandle()) <
                                      RsHandleIndex(m_trailRemap[j - 1].m_key.GetHandle());
         --j) {
      const EffectRemapPair t = m_trailRemap[j];
      m_trailRemap[j] = m_trailRemap[j - 1];
      m_trailRemap[j - 1] = t;
    }
}

// Finds the first entry whose key is not below the one sought. With keys 3, 7, 9 and 7 sought, the
// middle is 7, so high becomes 1; then 3 is smaller, so low becomes 1 and the search ends on the
// 7. Where a key is listed twice, the earlier pair wins.
RsRef<Effect> CoWeapon::RemapTrailEffect(const RsRef<Effect>& effect) const {
  const uint32_t key = RsHandleIndex(effect.GetHandle());
  uint32_t low = 0, high = m_trailRemap.Count();
  while (low < high) {
    const uint32_t mid = (low + high) / 2;
    const uint32_t k = RsHandleIndex(m_trailRemap[mid].m_key.GetHandle());
    if (k < key) low = mid + 1;
    else high = mid;
  }
  // The search can end past the last entry, as it does for an empty table or a key above all
  // others, so the bound is tested before the entry is read.
  if (low < m_trailRemap.Count() && RsHandleIndex(m_trailRemap[low].m_key.GetHandle()) == key)
    return m_trailRemap[low].m_value;
  // An effect without an entry is played as it is.
  return effect;
}

// Only notes the effect and the joint; the running effect in m_trailHandle is not touched.
void CoWeapon::SetTrailEffect(const RsRef<Effect>& effect, const Name& joint) {
  m_currentTrailEffect = effect;
  m_trailJoint = joint;
}

void CoWeapon::ClearTrailEffect() {
  m_currentTrailEffect = RsRef<Effect>();
  m_trailJoint = Name();
}

void CoWeapon::EndTrail() {
  // Cleared before the early return, so the trail counts as off even when no effect or joint was
  // set.
  m_trailOn = false;
  if (m_currentTrailEffect.IsNull() && m_trailJoint.IsEmpty()) return;
  ClearTrailEffect();
  if (!m_trailHandle.IsInvalid()) EffectServices::Release(m_trailHandle, false);
  // An empty handle marks the effect as given back, so OnDetach does not release it a second time.
  m_trailHandle = EffectHandle();
}

// Can be called at any time: with no warmup running the handle is invalid and nothing is released.
void CoWeapon::StopWarmupEffect() {
  if (!m_warmupHandle.IsInvalid()) EffectServices::Release(m_warmupHandle, true);
  m_warmupHandle = EffectHandle();
}

float CoWeapon::GetDamageMultiplier() const {
  // The factors multiply: a scaler of 1.5 and a factor of 2 give 3. A skirmish multiplier of 0.5
  // makes that 1.5, but only while a skirmish mission is active.
  return m_damageScaler.value * m_damageFactor *
         (g_skirmishMissionActive ? m_skirmishDamageMultiplier : 1.f);
}

// ---- lifecycle ----

void CoWeapon::OnAttach() {
  CoPickup::OnAttach();
  // Label can now give the entity's name, so the refusals queued by the setters are logged here
  // and the queue is emptied.
  for (const PendingRefusal& r : m_pendingRefusals)
    LOG_WARN(kLogCh_Game, "%s: %s %g refused (%s); %g kept", Label(), r.attribute, double(r.value),
             r.why, double(r.kept));
  m_pendingRefusals.Clear();
  ReportRecordRefusals();
  // Runs after the attributes have been written and the entity is known, so its own reports go
  // straight to the log.
  RefuseUnsoundFiringFractions();
  StartBloodTrail();
}

void CoWeapon::RefuseUnsoundFiringFractions() {
  // A throw fires at the release fraction and rearms at the reset one: each
  // within one pass of the clip, the release first.
  constexpr float kRelease = 0.5f, kReset = 0.98f;
  // Both ends are allowed, so 0 and 1 themselves pass.
  auto sound = [](float f) { return std::isfinite(f) && f >= 0.f && f <= 1.f; };
  if (!sound(m_firingAnimReleaseFraction)) {
    ReportRefusal("FiringAnimReleaseFraction", m_firingAnimReleaseFraction, kRelease,
                  "not a fraction from 0 to 1");
    m_firingAnimReleaseFraction = kRelease;
  }
  if (!sound(m_firingAnimResetFraction)) {
    ReportRefusal("FiringAnimResetFraction", m_firingAnimResetFraction, kReset,
                  "not a fraction from 0 to 1");
    m_firingAnimResetFraction = kReset;
  }
  // Compared only after each fraction has been made valid on its own. If the release is 0.99 and
  // the reset was replaced by 0.98, the order is still wrong, so both go back to 0.5 and 0.98.
  // Equal fractions are accepted.
  if (m_firingAnimResetFraction < m_firingAnimReleaseFraction) {
    ReportRefusal("FiringAnimResetFraction", m_firingAnimResetFraction, kReset,
                  "before FiringAnimReleaseFraction");
    m_firingAnimReleaseFraction = kRelease;
    m_firingAnimResetFraction = kReset;
  }
}

void CoWeapon::OnDetach() {
  Entity* holder = GetHolder();
  // Only a drawn weapon has put its stances on the holder, so only then is the override taken off.
  // Left in place, it would still point to a set that the destructor deletes.
  if (IsDrawn() && m_coreStances) {
    if (CoLocomotionCharacter* l = GetLocomotionCharacter(holder))
      if (l->m_coreStanceOverride) l->m_coreStanceOverride = nullptr;
  }
  m_sweepExclusions.Clear();
  m_equippedSoundHandle.Stop(false);
  m_fireSoundHandle.Stop(false);
  if (m_firingNode) {
    // The node would otherwise tell a weapon that is gone when it is deleted itself. The link is
    // cut only if it still points here, so another listener is left alone.
    if (m_firingNode->m_deleteListener == this) m_firingNode->m_deleteListener = nullptr;
    m_firingNode = nullptr;
  }
  // Ends the effects still running. Each handle is emptied after its release, so a later call
  // finds nothing to release.
  for (EffectHandle* h : {&m_trailHandle, &m_bloodTrailHandle, &m_warmupHandle, &m_fireEffectHandle,
                          &m_tracerHandle}) {
    if (!h->IsInvalid()) EffectServices::Release(*h, true);
    *h = EffectHandle();
  }
  CoPickup::OnDetach();
}

void CoWeapon::OnDrawnChanged(bool drawn) {
  if (!drawn) {
    // Putting the weapon away must also end its fire, or pending shots could go on from a
    // holstered weapon.
    StopFiring();
    m_equippedSoundHandle.Stop(false);
  } else if (!m_equippedSound.name.IsEmpty() && m_equippedSound.Resolve()) {
    if (CoTransform* t = GetAttachTransform()) {
      // Starts only if the cue resolves and there is a place to play it at. The handle is kept so
      // that holstering or detaching can stop the sound.
      m_equippedSoundHandle =
          SoundManager::Instance().PlayCueAt(m_equippedSound, t->GetWorldPosition(), true);
      m_activityParameter = m_equippedSound.FindParameter(Name("Activity"));
    }
  }
  Entity* holder = GetHolder();
  if (m_coreStances) {
    if (CoLocomotionCharacter* l = GetLocomotionCharacter(holder)) {
      // Drawing lends the weapon's own stances to the holder, and holstering takes the override
      // off. A weapon without stances leaves the holder alone.
      CoreStanceSet* wanted = drawn ? m_coreStances : nullptr;
      if (l->m_coreStanceOverride != wanted) l->m_coreStanceOverride = wanted;
    }
  }
}

void CoWeapon::OnDropped(bool keepPersistent) {
  // Closes a running attack first, which returns the mesh uses. For an inactive weapon this does
  // nothing.
  SetActive(false, 0, nullptr);
  m_focusSlot = -1;
  if (!keepPersistent)
    if (Entity* owner = GetOwner()) owner->SetPersistent(false);
}

void CoWeapon::ExcludeFromSweep(Entity* entity) { m_sweepExclusions.Add(EntityRef(entity)); }

bool CoWeapon::IsExcluded(const EntityRef& entity) const {
  // A plain walk through the list, which SetActive starts anew with three entries.
  for (const EntityRef& e : m_sweepExclusions)
    if (e == entity) return true;
  return false;
}

void CoWeapon::SetActive(bool active, int32_t ignored, Entity* extra) {
  (void)ignored;
  // Repeating the current state does nothing. The mesh uses depend on this: they are taken once
  // when switched on and returned once when switched off.
  if (active == m_active) return;
  m_active = active;
  // Runs on switching off as well as on, so no exclusion or target from one attack reaches the
  // next. The owner, the holder and the extra entity must be listed, as the blade starts next to
  // them. A weapon without a shape keeps its list and its target.
  if (GetRigidBodyShape()) {
    m_sweepExclusions.Clear();
    ExcludeFromSweep(GetOwner());
    ExcludeFromSweep(GetHolder());
    ExcludeFromSweep(extra);
    SetTargetEntity(nullptr);
  }
  if (!active) {
    AddMeshUses(m_meshReferences, false);
    return;
  }
  vec3 position;
  quat rotation;
  GetAttachPoint(position, rotation);
  if (m_meleeAttackExplosion) {
    // The multiplier is applied to a copy. On the attribute itself it would pile up: 10 at 1.5
    // would be 15 in the first attack and 22.5 in the second.
    ExplosionData copy(*m_meleeAttackExplosion);
    copy.m_damageAmount *= GetDamageMultiplier();
    Entity* holder = GetHolder();
    ApplyExplosion(position, copy, GetOwner(), holder, holder, 1.f, m_damageModifiers);
  }
  m_sweepStart = 0.f;
  m_sweepEnd = 1.f;
  // Taken last, after the early return for switching off; the matching return is in the branch
  // above, or in the destructor.
  AddMeshUses(m_meshReferences, true);
}

float CoWeapon::GetTargetBias(Entity* entity) {
  CoDamageable* d = entity ? entity->GetComponent<CoDamageable>() : nullptr;
  if (!d) return 0.f;
  const int32_t type = int32_t(d->m_armorType);
  // No bias, which is 0, is given for an armour type outside the table, as it is for an entity
  // that cannot be damaged.
  return type >= 0 && type < 4 ? m_targetBias[type] : 0.f;
}

void CoWeapon::SetTargetPoint(vec3 point, bool isDirection) {
  // A point and a direction share this one field, so it must be read together with m_targetMode.
  m_targetVector = point;
  m_targetMode = isDirection ? kTarget_Direction : kTarget_Point;
}

void CoWeapon::SetTargetEntity(Entity* entity) {
  m_target.Set(entity);
  // Passing null is the way to drop the target. SetActive uses it at the start and end of an
  // attack.
  m_targetMode = entity ? kTarget_Entity : kTarget_None;
  // Without a turret node (turret aiming is not built yet) the focus slot goes.
  if (!entity) m_focusSlot = -1;
}

bool CoWeapon::GetAttachPoint(vec3& position, quat& rotation) {
  CoTransform* t = GetAttachTransform();
  // Without a transform the weapon counts as standing at the origin, unturned. The result is true
  // here as well, and both outputs are always filled.
  if (!t) {
    position = {0.f, 0.f, 0.f};
    rotation = {0.f, 0.f, 0.f, 1.f};
    return true;
  }
  const Transform world = t->GetWorldTransform();
  position = world.position;
  rotation = world.rotation;
  return true;
}

CoTransform* CoWeapon::GetAttachTransform() {
  Entity* owner = GetOwner();
  return owner ? static_cast<CoTransform*>(owner->GetKnownComponent(kKC_Transform)) : nullptr;
}

btCollisionShape* CoWeapon::GetRigidBodyShape() {
  // A borrowed body comes before the weapon's own and is used even when its shape is null.
  if (m_borrowedBody) return m_borrowedBody->m_pBtShape;
  // No body at all is a normal case and is not reported, unlike a body named but without a shape.
  if (m_rigidBody.IsNull()) return nullptr;
  const PhysicsRigidBody* body = m_rigidBody.Get();
  if (!body || !body->m_pBtShape) {
    // The shape is asked for again and again, so the flag limits the warning to one per weapon.
    if (!m_toldUnresolvedBody) {
      m_toldUnresolvedBody = true;
      LOG_WARN(kLogCh_Game, "%s: RigidBody does not resolve to a shape; no melee sweep", Label());
    }
    return nullptr;
  }
  return body->m_pBtShape;
}

void CoWeapon::StorePreviousPose(float dt) {
  (void)dt;
  vec3 position;
  quat rotation;
  if (!GetAttachPoint(position, rotation)) return;
  // Stored on each inactive tick, so when the weapon is switched on, the earlier pose is one tick
  // old and not left over from the last attack.
  m_previousPosition = position;
  m_previousRotation = rotation;
  m_hasPreviousPose = true;
}

void CoWeapon::Tick(float dt) {
  UpdateWeaponEffects();
  // 2. Pending shots.
  if ((m_pendingShots > 0 || m_pendingShots == -1) && CanFire()) {
    // Steps to the next muzzle before the shot: with three offsets and the index at 0, the shots
    // use 1, 2, 0 and so on. With one offset or none the index stays.
    if (m_muzzleOffsets.Count() >= 2)
      m_muzzleIndex = int32_t((uint32_t(m_muzzleIndex) + 1) % m_muzzleOffsets.Count());
    FireWeapon();
    // A count of 3 runs down to 0 over three firing ticks. The value -1 is not counted down, so
    // the weapon goes on firing whenever CanFire allows until something else changes it.
    if (m_pendingShots > 0) --m_pendingShots;
    // A waiting joint change is carried out only after a shot. The joint is swapped just for the
    // call to AttachToHolder and then put back, and the request is cleared so that it happens
    // once.
    if (GetHolder() && !m_reparentJoint.IsEmpty()) {
      const Name old = m_attachJoint;
      m_attachJoint = m_reparentJoint;
      AttachToHolder();
      m_attachJoint = old;
      m_reparentJoint = Name();
    }
  }
  if (!m_active) {
    // No sweep runs while inactive, but the pose must still be kept for the one to come.
    StorePreviousPose(dt);
    return;
  }
  // The gathering step only reads the world; the world is the simulation
  // thread's, so it runs inline before the applying step.
  RunMeleeSweep();
  // Applies what the step before has gathered, so the two must stay in this order and within the
  // same tick.
  FinishMeleeSweep();
}

// ---- registration ----

void RegisterTrajectoryAffinity() {
  // The names are the text by which the values can be given in data, so each must match its
  // enumerator.
  EnumRegistry::Register("kTA_None", kTA_None);
  EnumRegistry::Register("kTA_AdjustAngle", kTA_AdjustAngle);
  EnumRegistry::Register("kTA_AdjustVelocity", kTA_AdjustVelocity);
  EnumRegistry::Register("kTA_StraightFire", kTA_StraightFire);
  EnumRegistry::Register("kTA_StraightFireDisregardParentTransform",
                         kTA_StraightFireDisregardParentTransform);
}

void RegisterRangedWeaponMode() {
  EnumRegistry::Register("kRWM_Ray", kRWM_Ray);
  EnumRegistry::Register("kRWM_Projectile", kRWM_Projectile);
  EnumRegistry::Register("kRWM_Explosion", kRWM_Explosion);
  EnumRegistry::Register("kRWM_Instant", kRWM_Instant);
  EnumRegistry::Register("kRWM_None", kRWM_None);
}

void RegisterWeaponClasses() {
  RegisterBuffStandInType();
  // The demo's fighter and the animation event that switches weapons are registered along with the
  // weapon itself.
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(CoWeapon),
                                            RTTI_CLASS_ENTRY(CoDemoFighter),
                                            RTTI_CLASS_ENTRY(AnimEvent_WeaponActivation)};
  RegisterClasses("weapon", kClasses);
}

namespace {

// "SetWeaponActive" (object, value): on unless the value is nil or false.
int SetWeaponActive(lua_State* L) {
  // With any other number of arguments the call does nothing. No path raises a script error or
  // returns a value.
  if (lua_gettop(L) != 2) return 0;
  CoWeapon* weapon = GetWeapon(LuaGetEntity(L, 1));
  if (!weapon) return 0;
  // Follows Lua's own idea of truth, so the number 0 and an empty string switch the weapon on.
  const bool on = !(lua_isnil(L, 2) || (lua_isboolean(L, 2) && !lua_toboolean(L, 2)));
  // Scripts may repeat the call freely, as SetActive ignores a state that is already set.
  weapon->SetActive(on, 0, nullptr);
  return 0;
}

}  // namespace

void BindWeaponScriptFunctions() {
  // Scripts reach the function as SetWeaponActive under game; a further weapon function needs a
  // row here.
  static const ScriptBinding kBindings[] = {
      {"game", "SetWeaponActive", &SetWeaponActive},
  };
  BindScriptFunctions("weapons", kBindings);
}
