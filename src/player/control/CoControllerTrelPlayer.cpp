/*
 * Runs a player character from its controller component: it owns the state machine, turns pad
 * roles into buttons and world directions, keeps stamina, weapon selection and camera settings,
 * and picks targets. Attaching checks the tuning, builds the states and enters PlayerOnGround;
 * after that, damage, physics changes, interactions and impacts move the machine on. A lock on the
 * machine holds it during an interaction, and GotoStateNamed refuses a locked machine, so code
 * that leaves one must unlock first. One controller can outlive its body: TransferControl detaches
 * it from one entity and attaches it to another.
 */
#include "player/control/CoControllerTrelPlayer.h"

#include <cmath>
#include <cstring>

#include "anim/PlayAnimAction.h"
#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "camera/CoGameCameraController.h"
#include "combat/CoDamageable.h"
#include "combat/CombatMessages.h"
#include "combat/DamageResponseStates.h"
#include "core/Log.h"
#include "core/math/Quat.h"
#include "gameplay/inventory/CoInventory.h"
#include "gameplay/inventory/CoPickup.h"
#include "physics/RegionListener.h"
#include "player/combo/MeleeWeapon.h"
#include "player/CoLocomotionCharacter.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/RTTIPrototype.h"
#include "rules/GameRules.h"
#include "rules/GameSettings.h"
#include "world/Prototype.h"
#include "world/CoInteraction.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/GameSession.h"
#include "world/EntityHandleTable.h"
#include "world/EntityMessages.h"
#include "world/PlayerGamepads.h"
#include "world/SimWorld.h"
#include "world/TeamRelation.h"
#include "world/components/CoPlayerStart.h"
#include "world/stubs/CoBoss.h"
#include "world/stubs/TrelHUD.h"

bool CoControllerTrelPlayer::s_debugFlying = false;

// The order matters: code here uses index 0 as the on-ground state and index 5 as the state for
// attacking out of a block, and OnAttach creates the states in this sequence. The strings must
// match the registered type names, as states are looked up and created by them.
const char* const CoControllerTrelPlayer::kStateNames[kStateCount] = {
    "CoControllerTrelPlayer::PlayerOnGround",
    "CoControllerTrelPlayer::PlayerBoosting",
    "CoControllerTrelPlayer::PlayerFalling",
    "CoControllerTrelPlayer::PlayerFallingToDeath",
    "CoControllerTrelPlayer::PlayerMeleeAttack",
    "CoControllerTrelPlayer::PlayerBlockingMeleeAttack",
    "CoControllerTrelPlayer::PlayerBlocking",
    "CoControllerTrelPlayer::PlayerMegaBlocking",
    "CoControllerTrelPlayer::PlayerBerserkerDrinking",
    "CoControllerTrelPlayer::PlayerRangedAiming",
    "CoControllerTrelPlayer::PlayerDowned",
    "CoControllerTrelPlayer::PlayerHelping",
    "CoControllerTrelPlayer::PlayerDrinking",
    "CoControllerTrelPlayer::PlayerExhausted",
    "CoControllerTrelPlayer::PlayerImpacted",
    "CoControllerTrelPlayer::PlayerKnockedDown",
    "CoControllerTrelPlayer::PlayerInteracting",
    "CoControllerTrelPlayer::PlayerDoNothing",
    "CoControllerTrelPlayer::PlayerRespawning",
    "CoControllerTrelPlayer::PlayerInLimbo",
    "CoControllerTrelPlayer::PlayerEvading",
};

// RefuseUnsoundTuning walks this table and checks the entries whose type text is exactly "float".
// A float attribute that is declared below but not listed here does not get its value checked for
// being finite.
const CoControllerTrelPlayer::AttributeInfo
    CoControllerTrelPlayer::kAttributeOrder[kAttributeCount] = {
        {"BoostTowardsCamera", "bool"},
        {"HoldBuildMenu", "bool"},
        {"RunMultiplier", "float"},
        {"BoostMultiplier", "float"},
        {"TiredTopSpeedOverride", "float"},
        {"DrunkTopSpeedOverride", "float"},
        {"MaxBoostTime", "float"},
        {"BoostCooldownTime", "float"},
        {"BoostAnimMultiplier", "float"},
        {"BoostStickMagnitude", "float"},
        {"Controls", "RsRef<ControllerConfig>"},
        {"AerialSelectorProto", "PrototypeRef"},
        {"MeleeChargeTime", "float"},
        {"DualButtonTimeThreshold", "float"},
        {"MeleeChargeAnimationMultiplier", "float"},
        {"BoostChargeTime", "float"},
        {"BoostComboPose", "RsRef<ComboPose>"},
        {"BlockMinTime", "float"},
        {"MeleeMoveRatio", "float"},
        {"MeleeAutoTargetDistance", "float"},
        {"CombatRangePeacetime", "float"},
        {"CombatRangeWartime", "float"},
        {"MaxParryTime", "float"},
        {"MaxParryRatio", "float"},
        {"BoostWithWeaponDrawn", "bool"},
        {"AutoSwapZTarget", "bool"},
        {"MaxZTargetDistance", "float"},
        {"CombatSoloZTargetDelay", "float"},
        {"ZTargetDeathDelay", "float"},
        {"MegaBlockEnterAnim", "RsRef<AnimResource>"},
        {"MegaBlockIdleAnim", "RsRef<AnimResource>"},
        {"MegaBlockBreakAnim", "RsRef<AnimResource>"},
        {"MegaBlockDamageResponseTable", "RsRef<DamageResponseTable>"},
        {"MegaBlockSound", "SoundCue"},
        {"BerserkerDrinkAnim", "RsRef<AnimResource>"},
        {"BerserkerDrinkSound", "SoundCue"},
        {"ExhaustedSound", "SoundCue"},
        {"PotionShowFraction", "float"},
        {"PotionHideFraction", "float"},
        {"MenuPrototypes", "Array<PrototypeRef>"},
        {"CoOpDistance", "float"},
        {"UnableToChargeLineCode", "LineCode"},
        {"ExplorationCamSettings", "RsRef<CameraSettings>"},
        {"ZTargetCamSettings", "RsRef<CameraSettings>"},
        {"MeleeCamSettings", "RsRef<CameraSettings>"},
        {"BoostCamSettings", "RsRef<CameraSettings>"},
        {"DeathCamSettings", "RsRef<CameraSettings>"},
        {"BlockCamSettings", "RsRef<CameraSettings>"},
        {"MegaBlockCamSettings", "RsRef<CameraSettings>"},
        {"BlockZTargetCamSettings", "RsRef<CameraSettings>"},
        {"RangedWeaponCamSettings", "RsRef<CameraSettings>"},
        {"NoKillCamAttachmentTypes", "Array<Name>"},
        {"KillCamStartSound", "SoundCue"},
        {"KillCamEndSound", "SoundCue"},
        {"BoostStartSound", "SoundCue"},
        {"StartingStamina", "float"},
        {"StaminaTiredPoint", "float"},
        {"StaminaDrunkPoint", "float"},
        {"StaminaRecoverStandard", "float"},
        {"StaminaRecoverBlocking", "float"},
        {"StaminaRecoverExhausted", "float"},
        {"StaminaReduceRunning", "float"},
        {"StaminaReducePerAttack", "float"},
        {"StaminaReducePerEvade", "float"},
        {"StaminaReducePerBlock", "float"},
        {"StaminaReducePerMegaBlockEnter", "float"},
        {"HealthRecoverPerPotion", "float"},
        {"PotionUseDuration", "float"},
        {"RunningCamSettings", "RsRef<CameraSettings>"},
        {"StartingPotions", "unsigned"},
        {"DrinkPotionSound", "SoundCue"},
};

// --- attributes ---------------------------------------------------------------------

class CoControllerTrelPlayerAttributes {
 public:
  static void Declare(AttributeList& list) {
    using C = CoControllerTrelPlayer;
// Binds one element of m_cameraSettings to an attribute name, so PushCameraSettings can reach the
// loaded settings by the same kCam_ index. The macro lives just for this function.
#define CAMERA(index, name, help)                                                             \
  Describe(AddAttribute(list, new (kMem_Attribute) ReferenceAttribute<RsRef<CameraSettings>>( \
                                  name, REFLECT_OFFSET(C, m_cameraSettings[index]))),         \
           help)
    // clang-format off
    Describe(REFLECT_MEMBER(list, C, m_boostTowardsCamera, "BoostTowardsCamera"), "Forces the player to look in the direction of the camera before boosting.");
    Describe(REFLECT_MEMBER(list, C, m_holdBuildMenu, "HoldBuildMenu"), "Whether the build menu has to be held to stay open.");
    Describe(REFLECT_MEMBER(list, C, m_runMultiplier, "RunMultiplier"), "The increase in speed while running.");
    Describe(REFLECT_MEMBER(list, C, m_boostMultiplier, "BoostMultiplier"), "The increase in speed while boosting.");
    Describe(REFLECT_MEMBER(list, C, m_tiredTopSpeedOverride, "TiredTopSpeedOverride"), "The top speed override while Tired.");
    Describe(REFLECT_MEMBER(list, C, m_drunkTopSpeedOverride, "DrunkTopSpeedOverride"), "The top speed override while Drunk.");
    Describe(REFLECT_MEMBER(list, C, m_maxBoostTime, "MaxBoostTime"), "The maximum amount of time to spend in the boost state.");
    Describe(REFLECT_MEMBER(list, C, m_boostCooldownTime, "BoostCooldownTime"), "The minimim amount of time between boosts.");
    Describe(REFLECT_MEMBER(list, C, m_boostAnimMultiplier, "BoostAnimMultiplier"), "Speeds up or slows down the boost intro anim.");
    Describe(REFLECT_MEMBER(list, C, m_boostStickMagnitude, "BoostStickMagnitude"), "The player must give at least this much stick input to stay boosting");
    REFLECT_MEMBER(list, C, m_controls, "Controls");
    Describe(REFLECT_MEMBER(list, C, m_aerialSelectorProto, "AerialSelectorProto"), "The prototype for the aerial selection indicator");
    Describe(REFLECT_MEMBER(list, C, m_meleeChargeTime, "MeleeChargeTime"), "The amount of time required to execute a charge move.");
    Describe(REFLECT_MEMBER(list, C, m_dualButtonTimeThreshold, "DualButtonTimeThreshold"), "The maximum amount of time between the axe button and relic button being pressed to count as a button combo.");
    Describe(REFLECT_MEMBER(list, C, m_meleeChargeAnimationMultiplier, "MeleeChargeAnimationMultiplier"), "The how much animations slow down during charge.");
    Describe(REFLECT_MEMBER(list, C, m_boostChargeTime, "BoostChargeTime"), "The amount of time the button needs to be pressed to start boosting.");
    Describe(REFLECT_MEMBER(list, C, m_boostComboPose, "BoostComboPose"), "The combo pose used while boosting. Hoping this doesn't have to be weapon dependent.");
    Describe(REFLECT_MEMBER(list, C, m_blockMinTime, "BlockMinTime"), "Minimum time that a player must block to prevent cheesing an infinite combo.");
    Describe(REFLECT_MEMBER(list, C, m_meleeMoveRatio, "MeleeMoveRatio"), "The ratio within which melee moves are selected.");
    Describe(REFLECT_MEMBER(list, C, m_meleeAutoTargetDistance, "MeleeAutoTargetDistance"), "The distance within which the target is chosen.");
    Describe(REFLECT_MEMBER(list, C, m_combatRangePeacetime, "CombatRangePeacetime"), "Outside combat, the minimum distance to an enemy in which combat is initiated.");
    Describe(REFLECT_MEMBER(list, C, m_combatRangeWartime, "CombatRangeWartime"), "During combat, the minimum distance to an enemy in which combat is continued.");
    Describe(REFLECT_MEMBER(list, C, m_maxParryTime, "MaxParryTime"), "The maximum amount of time after hitting block that we'll allow a parry.");
    Describe(REFLECT_MEMBER(list, C, m_maxParryRatio, "MaxParryRatio"), "The maximum facing ratio with which we'll allow a parry.");
    Describe(REFLECT_MEMBER(list, C, m_boostWithWeaponDrawn, "BoostWithWeaponDrawn"), "Wether to have the weapon drawn or holstered when boosting.");
    Describe(REFLECT_MEMBER(list, C, m_autoSwapZTarget, "AutoSwapZTarget"), "If true, change z-target to the best target whenever attacking");
    Describe(REFLECT_MEMBER(list, C, m_maxZTargetDistance, "MaxZTargetDistance"), "Max distance at which we allow a target to be locked onto.");
    Describe(REFLECT_MEMBER(list, C, m_combatSoloZTargetDelay, "CombatSoloZTargetDelay"), "Wait fhis long before z-targeting when entering combat solo state to make it less jarring.");
    Describe(REFLECT_MEMBER(list, C, m_zTargetDeathDelay, "ZTargetDeathDelay"), "Wait fhis long after a z-targeted unit dies before releasing him as a target so the player doesn't swap target mid swing");
    Describe(REFLECT_MEMBER(list, C, m_megaBlockEnterAnim, "MegaBlockEnterAnim"), "Animation used for Virerore's MegaBlock Enter");
    Describe(REFLECT_MEMBER(list, C, m_megaBlockIdleAnim, "MegaBlockIdleAnim"), "Animation used for Virerore's MegaBlock Idle");
    Describe(REFLECT_MEMBER(list, C, m_megaBlockBreakAnim, "MegaBlockBreakAnim"), "Animation used for Virerore's MegaBlock Break");
    Describe(REFLECT_MEMBER(list, C, m_megaBlockDamageResponseTable, "MegaBlockDamageResponseTable"), "Virerore's MegaBlock Damage Response Table");
    Describe(REFLECT_MEMBER(list, C, m_megaBlockSound, "MegaBlockSound"), "Sound to play on MegaBlock start");
    Describe(REFLECT_MEMBER(list, C, m_berserkerDrinkAnim, "BerserkerDrinkAnim"), "Animation used for Berserkers Drinking mechanic");
    Describe(REFLECT_MEMBER(list, C, m_berserkerDrinkSound, "BerserkerDrinkSound"), "Sound to play as Berserker drinks");
    Describe(REFLECT_MEMBER(list, C, m_exhaustedSound, "ExhaustedSound"), "Sound to play as when Exhausted");
    REFLECT_MEMBER(list, C, m_potionShowFraction, "PotionShowFraction");
    REFLECT_MEMBER(list, C, m_potionHideFraction, "PotionHideFraction");
    // Goes through a getter and setter instead of a member offset, so reading and writing this
    // list runs the accessor code.
    Describe(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<Name>, C>("MenuPrototypes", &C::GetMenuPrototypes, &C::SetMenuPrototypes)), "Prototypes for the unit build menu");
    Describe(REFLECT_MEMBER(list, C, m_coOpDistance, "CoOpDistance"), "The maximum distance to the other guy's collision sphere allowed for a co-op");
    REFLECT_MEMBER(list, C, m_unableToChargeLineCode, "UnableToChargeLineCode");
    CAMERA(C::kCam_Exploration, "ExplorationCamSettings", "The camera used when in relaxed stance");
    CAMERA(C::kCam_ZTarget, "ZTargetCamSettings", "The camera used when z-targeting");
    CAMERA(C::kCam_Melee, "MeleeCamSettings", "The camera used when in melee stance");
    CAMERA(C::kCam_Boost, "BoostCamSettings", "The camera used when sprinting");
    CAMERA(C::kCam_Death, "DeathCamSettings", "The camera used for death sequences");
    CAMERA(C::kCam_Block, "BlockCamSettings", "The camera used when blocking");
    CAMERA(C::kCam_MegaBlock, "MegaBlockCamSettings", "The camera used when Mega blocking (Virerore)");
    CAMERA(C::kCam_BlockZTarget, "BlockZTargetCamSettings", "The camera used when blocking and z-targeting at the same time.");
    CAMERA(C::kCam_Ranged, "RangedWeaponCamSettings", "The camera used when using a ranged weapon");
    Describe(REFLECT_MEMBER(list, C, m_noKillCamAttachmentTypes, "NoKillCamAttachmentTypes"), "Don't enter kill cam if you have any of these attached to you");
    Describe(REFLECT_MEMBER(list, C, m_killCamStartSound, "KillCamStartSound"), "Sound to play at start of kill cam");
    Describe(REFLECT_MEMBER(list, C, m_killCamEndSound, "KillCamEndSound"), "Sound to play at end of kill cam");
    Describe(REFLECT_MEMBER(list, C, m_boostStartSound, "BoostStartSound"), "Sound to play at start of boost");
    // The attribute writes straight into m_stamina, the value that play then spends and recovers.
    // No separate starting amount is kept, which is why the range check in RefuseUnsoundTuning
    // works on m_stamina itself.
    Describe(REFLECT_MEMBER(list, C, m_stamina, "StartingStamina"), "Starting stamina amount");
    Describe(REFLECT_MEMBER(list, C, m_staminaTiredPoint, "StaminaTiredPoint"), "Player changes to Tired / Sober Stance at or below this value");
    Describe(REFLECT_MEMBER(list, C, m_staminaDrunkPoint, "StaminaDrunkPoint"), "(Berserker Only) Player changes to Drunk Stance at or above this value");
    Describe(REFLECT_MEMBER(list, C, m_staminaRecoverStandard, "StaminaRecoverStandard"), "Stamina to recover (per second) when doing nothing");
    Describe(REFLECT_MEMBER(list, C, m_staminaRecoverBlocking, "StaminaRecoverBlocking"), "Stamina to recover (per second) when blocking");
    Describe(REFLECT_MEMBER(list, C, m_staminaRecoverExhausted, "StaminaRecoverExhausted"), "Stamina to recover (per second) when exhausted");
    Describe(REFLECT_MEMBER(list, C, m_staminaReduceRunning, "StaminaReduceRunning"), "Stamina to recude (per second) when running");
    Describe(REFLECT_MEMBER(list, C, m_staminaReducePerAttack, "StaminaReducePerAttack"), "Stamina to reduce per attack");
    Describe(REFLECT_MEMBER(list, C, m_staminaReducePerEvade, "StaminaReducePerEvade"), "Stamina to reduce per evade move");
    Describe(REFLECT_MEMBER(list, C, m_staminaReducePerBlock, "StaminaReducePerBlock"), "Stamina to reduce per successful block");
    Describe(REFLECT_MEMBER(list, C, m_staminaReducePerMegaBlockEnter, "StaminaReducePerMegaBlockEnter"), "Stamina to reduce per entering Mega Block");
    Describe(REFLECT_MEMBER(list, C, m_healthRecoverPerPotion, "HealthRecoverPerPotion"), "Health to recover per successful potion use");
    Describe(REFLECT_MEMBER(list, C, m_potionUseDuration, "PotionUseDuration"), "Length of time it takes to use a potion (in seconds)");
    // Added by hand because the CAMERA macro requires a help text and this attribute has none; the
    // slot is filled in the same way.
    AddAttribute(list, new (kMem_Attribute) ReferenceAttribute<RsRef<CameraSettings>>("RunningCamSettings", REFLECT_OFFSET(C, m_cameraSettings[C::kCam_Running])));
    Describe(REFLECT_MEMBER(list, C, m_startingPotions, "StartingPotions"), "Number of potions that the player has at the start of the match");
    Describe(REFLECT_MEMBER(list, C, m_drinkPotionSound, "DrinkPotionSound"), "Sound to play when start of Drinking a Potion");
    // clang-format on
#undef CAMERA
  }
};

RTTI_DEFINE_CLASS(CoControllerTrelPlayer, CoControllerPlayer, kMem_Object)
void CoControllerTrelPlayer::DeclareAttributes(AttributeList& list) {
  CoControllerTrelPlayerAttributes::Declare(list);
}

RTTI_DEFINE_CLASS(SquadSelectedMessage, Message, kMem_Object)
RTTI_NO_ATTRIBUTES(SquadSelectedMessage)
SquadSelectedMessage::SquadSelectedMessage() = default;

// --- the component ------------------------------------------------------------------

CoControllerTrelPlayer* GetTrelPlayer(const Entity* entity) {
  // A null entity, an entity without a controller and one driven by another kind of controller all
  // give null, so callers can use the result as the test for a player.
  CoController* controller = entity ? entity->GetController() : nullptr;
  if (!controller || !controller->GetType()->IsA(CachedTypeOf<CoControllerTrelPlayer>()))
    return nullptr;
  return static_cast<CoControllerTrelPlayer*>(controller);
}

// The potion count taken here comes from the default tuning. OnAttach takes it again, because the
// attributes may have been given other values between construction and attachment.
CoControllerTrelPlayer::CoControllerTrelPlayer() {
  m_potions = int32_t(m_startingPotions);
  m_zTargeting.Bind(this);
}

CoControllerTrelPlayer::~CoControllerTrelPlayer() {
  // A running kill camera would leave the world at a quarter of its speed.
  EndKillCam();
  m_zTargeting.Destroy();
  ReleaseChargeEffect();
  // The display holds the owner it was given, so it is told to let go before this controller
  // disappears.
  if (PlayerDisplay* hud = GetHUD()) hud->SetOwner(nullptr);
}

// Replaces each listed float that is NaN or infinite with the value a newly constructed controller
// has, then holds the starting stamina to its range. Reading and writing go through the
// attributes, so the table's names are enough and no member is named twice.
void CoControllerTrelPlayer::RefuseUnsoundTuning() {
  const AttributeList& list = GetAttributes();
  Object* self = static_cast<Object*>(this);
  for (const AttributeInfo& info : kAttributeOrder) {
    if (strcmp(info.type, "float") != 0) continue;
    const Attribute* attribute = FindAttribute(info.name, list);
    if (!attribute) continue;
    Any value;
    attribute->GetValue(value, self);
    // GetAs<float> below needs a float inside, so an empty value or one of another type is passed
    // over, even if the table calls it a float.
    if (value.IsEmpty() || value.GetValueType() != TypeIdOf<float>()) continue;
    if (std::isfinite(value.GetAs<float>())) continue;
    // The constructor's value is the default.
    CoControllerTrelPlayer fresh;
    Any fallback;
    attribute->GetValue(fallback, static_cast<Object*>(&fresh));
    const float d = fallback.GetAs<float>();
    LOG_WARN(kLogCh_Game, "CoControllerTrelPlayer: %s is not a finite number; the default %g stays",
             info.name, double(d));
    // Written back through the same attribute that supplied the bad value, so the member receives
    // the default the warning names.
    attribute->SetValue(self, Any(d));
  }
  // Stamina lives in 0 to 100 everywhere else; a start outside it is held to it.
  if (m_stamina < 0.f || m_stamina > kMaxStamina) {
    // The finite check above has to run first, since NaN fails both comparisons and would slip
    // through. With a maximum of 100, a start of 150 becomes 100 and a start of -5 becomes 0.
    const float held = m_stamina < 0.f ? 0.f : kMaxStamina;
    LOG_WARN(kLogCh_Game, "CoControllerTrelPlayer: StartingStamina %g is outside 0 to %g; %g",
             double(m_stamina), double(kMaxStamina), double(held));
    m_stamina = held;
  }
  // A warning is all that happens here; the value stays as it was set. Writing the test as a
  // negated "greater than" catches zero and negative numbers alike.
  if (!(m_potionUseDuration > 0.f))
    LOG_WARN(kLogCh_Game,
             "CoControllerTrelPlayer: PotionUseDuration %g is not above 0; a drink plays at rate 1",
             double(m_potionUseDuration));
}

// The tuning is checked before anything reads it, and the states are added before the first one is
// entered. Each attach also sets the potions back to the starting number.
void CoControllerTrelPlayer::OnAttach() {
  CoControllerPlayer::OnAttach();
  RefuseUnsoundTuning();
  m_potions = int32_t(m_startingPotions);
  for (const char* name : kStateNames) {
    StateMachine* machine = EnsureStateMachine();
    if (!machine) return;
    // A state that the machine already has is kept, so attaching the same controller again does
    // not add second copies.
    if (machine->FindState(Name(name))) continue;
    KQ::State* state = CreateStateByType(Name(name));
    if (!state) {
      // Static, so one line is logged for the whole run of the program and it names the first
      // state that could not be created. Later ones are skipped quietly.
      static bool told = false;
      if (!told) {
        told = true;
        LOG_INFO(kLogCh_Game,
                 "CoControllerTrelPlayer: %s is not built yet; the player goes without it", name);
      }
      continue;
    }
    StateMachineOwner::AddState(state);
  }
  // The starting state. It is entered last, when every state that could be created is in the
  // machine and can be moved to.
  Goto<PlayerOnGround>();
}

void CoControllerTrelPlayer::OnDetach() {
  // The kill camera is ended while the controller still has its owner, before the base class takes
  // the component off.
  EndKillCam();
  CoControllerPlayer::OnDetach();
}

// Components can arrive in any order, so each one sets up its own share when it appears. The tests
// are separate ifs and compare with IsA, so derived classes count and one component can trigger
// more than one of them.
void CoControllerTrelPlayer::OnComponentAdded(Component* other) {
  CoControllerPlayer::OnComponentAdded(other);
  const RTTIType* type = other->GetType();
  // The physics may already be in some state when it is added, so the controller state is chosen
  // to fit it.
  if (type->IsA(CachedTypeOf<CoPhysics>())) SyncStateWithPhysics();
  if (type->IsA(CachedTypeOf<CoTeam>())) {
    m_zTargeting.Reset();
    // Copied from the controller's tuning, because the targeting object keeps its own copy of the
    // delay.
    m_zTargeting.m_deathDelay = m_zTargetDeathDelay;
  }
  if (type->IsA(CachedTypeOf<CoLocomotion>())) FocusOnSelf();
  if (type->IsA(CachedTypeOf<CoDamageable>())) {
    auto* damageable = static_cast<CoDamageable*>(other);
    // Makes OnDamaged run for this entity's hits. OnComponentRemoved takes the listener off again,
    // so the damageable is not left with a pointer to this controller when it is removed.
    damageable->AddListener(this);
  }
}

void CoControllerTrelPlayer::OnComponentRemoved(Component* other) {
  if (other->GetType()->IsA(CachedTypeOf<CoDamageable>()))
    static_cast<CoDamageable*>(other)->RemoveListener(this);
}

void CoControllerTrelPlayer::OnMessage(Message* message) { CoControllerPlayer::OnMessage(message); }

void CoControllerTrelPlayer::OnPadInput(const InputState& state) {
  CoControllerPlayer::OnPadInput(state);
}

Name CoControllerTrelPlayer::GetDefaultPostCutsceneState() const { return Name(kStateNames[0]); }

float CoControllerTrelPlayer::GetRegionRadius() const {
  // One region around the player serves both searches, so it takes the larger of the two
  // distances. With 8 for auto-targeting and 3 for co-op the radius is 8, and the co-op search has
  // to apply its own shorter limit.
  return m_meleeAutoTargetDistance > m_coOpDistance ? m_meleeAutoTargetDistance : m_coOpDistance;
}

// The game's own display, whatever maker the rules installed.
PlayerDisplay* CoControllerTrelPlayer::CreateHUD() {
  // A display that exists is kept, so calling this twice does not replace it.
  if (!GetHUD()) AdoptHUD(new (kMem_Gameplay) TrelHUD(GetOwner()));
  return GetHUD();
}

// The flag makes IsAbilityAllowed refuse every ability. The z-target is reset on suspending and on
// resuming, so a lock from before does not carry over.
void CoControllerTrelPlayer::SetControlsSuspended(bool suspended) {
  m_controlsSuspended = suspended;
  if (TrelHUD* hud = GetTrelHUD()) hud->SetElementsHidden(suspended);
  m_zTargeting.Reset();
}

// Null when there is no display or when it is of another class, so callers test the result.
TrelHUD* CoControllerTrelPlayer::GetTrelHUD() const { return dynamic_cast<TrelHUD*>(GetHUD()); }

CoDamageable* CoControllerTrelPlayer::GetDamageable() const {
  return GetOwner() ? GetOwner()->GetComponent<CoDamageable>() : nullptr;
}

CoLocomotionCharacter* CoControllerTrelPlayer::GetLocomotion() const {
  return GetLocomotionCharacter(GetOwner());
}

CoPhysicsCharacter* CoControllerTrelPlayer::GetPhysicsCharacter() const {
  // The entity's known physics component may be of another class, so its type is checked before
  // the cast. Callers get null both for no physics and for physics that is not a character.
  Component* physics = GetOwner() ? GetOwner()->GetKnownComponent(kKC_Physics) : nullptr;
  if (!physics || !physics->GetType()->IsA(CachedTypeOf<CoPhysicsCharacter>())) return nullptr;
  return static_cast<CoPhysicsCharacter*>(physics);
}

bool CoControllerTrelPlayer::OnSteepGround() const {
  const CoPhysicsCharacter* body = GetPhysicsCharacter();
  return body && body->GetGroundState() == CoPhysicsCharacter::kGround_Steep;
}

float CoControllerTrelPlayer::Now() const {
  // Simulation time, not wall-clock time. It is 0 when there is no owner or world, so time
  // comparisons then see the very start.
  SimWorld* world = GetOwner() ? GetOwner()->GetWorld() : nullptr;
  return world ? float(world->GetSimulationTime()) : 0.f;
}

bool CoControllerTrelPlayer::IsNetworkGame() {
  GameSession* session = SessionManager::Instance().GetActiveSession();
  return session && session->IsNetworkGame() && SessionManager::Instance().IsGameActive();
}

// --- stamina, actions, abilities ---------------------------------------------------

void CoControllerTrelPlayer::AddStamina(float delta) {
  // Every change is held between 0 and kMaxStamina, so nothing is banked or owed. With a maximum
  // of 100, 95 plus 10 gives 100, and 5 minus 20 gives 0; the next recovery then starts from 0.
  float s = m_stamina + delta;
  if (s < 0.f) s = 0.f;
  if (s > kMaxStamina) s = kMaxStamina;
  m_stamina = s;
}

namespace {
// One hook shared by all controllers, not one for each player; the controller is passed along so
// that the hook can tell them apart.
CoControllerTrelPlayer::ActionHook g_trelPlayerActionHook = nullptr;
}  // namespace

void CoControllerTrelPlayer::SetActionHook(ActionHook hook) { g_trelPlayerActionHook = hook; }

// The stamina is paid before the hook runs, so a hook that reads it sees the reduced amount.
// Actions other than the melee attack and the evade cost nothing here but are still reported.
void CoControllerTrelPlayer::OnActionPerformed(uint32_t action) {
  if (action == kPA_MeleeAttack) AddStamina(-m_staminaReducePerAttack);
  else if (action == kPA_Evade) AddStamina(-m_staminaReducePerEvade);
  if (g_trelPlayerActionHook) g_trelPlayerActionHook(this, action);
}

bool CoControllerTrelPlayer::IsAbilityAllowed(uint32_t ability) const {
  // An ability must be both enabled and learned. If enabled is binary 0110 and learned is 0011,
  // they share 0010, so 0010 is allowed while 0100 is not. A mask with several bits passes as soon
  // as one of them is shared.
  return !m_controlsSuspended && (m_enabledAbilities & m_learnedAbilities & ability) != 0;
}

// Moves the machine to the named state, and returns null with nothing changed when there is no
// machine, it is locked or it lacks that state. Real changes are noted in a ring in which a new
// entry overwrites the oldest once it is full.
KQ::State* CoControllerTrelPlayer::GotoStateNamed(const char* className) {
  StateMachine* machine = GetStateMachine();
  if (!machine || machine->IsLocked()) return nullptr;
  KQ::State* target = machine->FindState(Name(className));
  if (!target) return nullptr;
  // Being there already counts as success, but the state is not left and entered again, and no
  // entry is added to the ring.
  if (target == machine->GetCurrent()) return target;
  // Noted before the entry, which may itself move on.
  m_recentStates[m_stateEntries++ % kRecentStates] = target;
  return machine->GotoState(Name(className));
}

KQ::State* CoControllerTrelPlayer::CurrentState() const {
  StateMachine* machine = GetStateMachine();
  return machine ? machine->GetCurrent() : nullptr;
}

bool CoControllerTrelPlayer::IsInState(const char* className) const {
  KQ::State* state = CurrentState();
  // Compares the exact type name, so a state derived from the named one does not match.
  return state && state->GetType()->GetName() == Name(className);
}

namespace {

// Matches the exact type and not a base class; a missing body or a body without a current state
// matches nothing.
bool PhysicsIn(const CoPhysicsCharacter* body, const RTTIType* type) {
  const KQ::State* state = body ? body->GetCurrentState() : nullptr;
  return state && state->GetType() == type;
}

}  // namespace

// Picks the controller state that fits what the body is doing. The current state's actions are
// cleared first, even if no change follows. When the physics state is none of those listed, or
// there is no body, the controller stays in the state it has.
void CoControllerTrelPlayer::SyncStateWithPhysics() {
  if (auto* state = dynamic_cast<BaseState*>(CurrentState())) state->ClearActions();
  CoPhysicsCharacter* body = GetPhysicsCharacter();
  using P = CoPhysicsCharacter;
  // Sliding and the plain in-air state also count as being on the ground; PhysFalling is the one
  // that leads to PlayerFalling.
  if (PhysicsIn(body, CachedTypeOf<P::PhysOnGround>()) ||
      PhysicsIn(body, CachedTypeOf<P::PhysInAir>()) ||
      PhysicsIn(body, CachedTypeOf<P::PhysSliding>()))
    Goto<PlayerOnGround>();
  else if (PhysicsIn(body, CachedTypeOf<P::PhysFalling>())) Goto<PlayerFalling>();
  else if (PhysicsIn(body, CachedTypeOf<P::PhysKnockedDown>())) Goto<PlayerKnockedDown>();
  else if (PhysicsIn(body, CachedTypeOf<P::PhysStatic>()) ||
           PhysicsIn(body, CachedTypeOf<P::PhysRootOnly>()))
    Goto<PlayerDoNothing>();
}

// --- input --------------------------------------------------------------------------

const ControllerConfig* CoControllerTrelPlayer::GetControls() const {
  // The override wins over the tuned controls whenever it is set.
  if (m_controlsOverride) return m_controlsOverride;
  // Loaded on first use: a prototype's reference is not loaded with the entity.
  return m_controls.IsNull() ? nullptr : m_controls.Get();
}

namespace {

// Turns a role into a physical button index. Every bad case (no config, a role out of range, an
// unassigned or invalid button) gives -1, so Pressed, Released and Held can test for that and do
// not index outside the button arrays.
int32_t ButtonOf(const ControllerConfig* c, int32_t role) {
  if (!c || role < 0 || role >= kBI_Num) return -1;
  const int32_t b = c->m_buttonInputs[role];
  return b >= 0 && b < BUTTON_Count ? b : -1;
}

}  // namespace

bool CoControllerTrelPlayer::Pressed(const ControllerConfig* c, const InputState& in,
                                     int32_t role) {
  const int32_t b = ButtonOf(c, role);
  return b >= 0 && in.justPressed[b];
}

bool CoControllerTrelPlayer::Released(const ControllerConfig* c, const InputState& in,
                                      int32_t role) {
  const int32_t b = ButtonOf(c, role);
  return b >= 0 && in.justReleased[b];
}

bool CoControllerTrelPlayer::Held(const ControllerConfig* c, const InputState& in, int32_t role) {
  const int32_t b = ButtonOf(c, role);
  // Reads the button's present level, while Pressed and Released read the edges seen in this
  // update.
  return b >= 0 && in.pad.buttons[b] != 0;
}

// Scales the two raw axes of a stick to about -1 to 1 and flips the vertical one, so that a
// negative raw value comes out positive. Stick 1 uses axes 2 and 3; raw values of 127 and -127
// there give 1 and 1. Any bad role or assignment leaves both outputs at 0.
void CoControllerTrelPlayer::Stick(const ControllerConfig* c, const InputState& in, int32_t role,
                                   float out[2]) {
  out[0] = out[1] = 0.f;
  if (!c || role < 0 || role >= kSI_Num) return;
  const int32_t s = c->m_stickInputs[role];
  if (s < 0 || s >= kPadStickCount) return;
  out[0] = float(in.pad.axes[s * 2]) / 127.f;
  out[1] = -float(in.pad.axes[s * 2 + 1]) / 127.f;
}

// Turns the stick into a direction on the ground relative to the active camera. The result keeps
// the stick's length, so a half-pushed stick gives a vector of about half length; callers that
// need a unit vector must normalise it.
vec3 CoControllerTrelPlayer::GetStickWorldDirection(const ControllerConfig* c, const InputState& in,
                                                    int32_t role) const {
  float stick[2];
  Stick(c, in, role, stick);
  vec3 forward{0.f, 0.f, 1.f};
  if (CoCamera* camera = CameraManager::Instance().GetActiveCameraComponent(GetOwner())) {
    vec3 view;
    quat::Rotate(view, {0.f, 0.f, 1.f}, camera->GetWorldRotation());
    // The camera's pitch is dropped, otherwise looking down would shorten the forward movement and
    // add a vertical part.
    view.y = 0.f;
    const float length = std::sqrt(view.x * view.x + view.z * view.z);
    // A camera that looks straight up or down has no heading on the ground. Dividing by that tiny
    // length would blow up, so forward then stays at world +z, as it does without a camera.
    if (length > 0.00001f) forward = {view.x / length, 0.f, view.z / length};
  }
  // Right of the view on the ground: forward turned a quarter about up.
  const vec3 right{forward.z, 0.f, -forward.x};
  // With the camera looking along +x, forward is (1, 0, 0) and right is (0, 0, -1). A stick of (0,
  // 1) then gives (1, 0, 0) and a stick of (1, 0) gives (0, 0, -1).
  return {right.x * stick[0] + forward.x * stick[1], 0.f,
          right.z * stick[0] + forward.z * stick[1]};
}

// Turns the player about the up axis to the camera's heading and leaves out its pitch. Nothing
// happens without a camera or a transform.
void CoControllerTrelPlayer::FaceCamera() {
  CoCamera* camera = CameraManager::Instance().GetActiveCameraComponent(GetOwner());
  auto* transform = GetOwner() ? GetOwner()->GetComponent<CoTransform>() : nullptr;
  if (!camera || !transform) return;
  vec3 view;
  quat::Rotate(view, {0.f, 0.f, 1.f}, camera->GetWorldRotation());
  // Looking straight up or down gives no heading to turn to, so the present rotation is kept.
  if (view.x * view.x + view.z * view.z < 0.00001f) return;
  quat facing;
  // The factor turns radians into the degrees used for the angle in w. A view along +x gives
  // atan2(1, 0), which is 90 degrees, and a view along +z gives 0.
  quat::FromAxisAngle(facing, vec4{0.f, 1.f, 0.f, std::atan2(view.x, view.z) * 57.29578f});
  transform->SetWorldRotation(facing);
}

void CoControllerTrelPlayer::SetMoveInput(vec3 direction) {
  if (CoLocomotionCharacter* l = GetLocomotion()) l->SetMoveInput(direction);
}

void CoControllerTrelPlayer::FocusOnSelf() {
  CoLocomotionCharacter* l = GetLocomotion();
  if (!l) return;
  // Uses the last of the three focus slots. TransferControl releases all three before the
  // controller goes to another body.
  l->FocusOnEntity(FocusSlotRef(2), GetOwner(), 4, 1, {0.f, 0.f, 0.f});
}

// --- damage, reflexes, respawn ------------------------------------------------------

void CoControllerTrelPlayer::OnDamaged(const DamageResult* result, Entity* damaged) {
  (void)damaged;
  // The current state hears of the hit first, as the code below may leave that state. Then come
  // the block, the end of running, the downed check and last the call-out to nearby entities.
  if (!result) return;
  if (auto* state = dynamic_cast<BaseState*>(CurrentState())) state->OnDamaged(result);
  // An ordinary block either held or failed. Damage that got through ends it by going back to the
  // state the physics asks for, while a hit that dealt nothing costs stamina. A mega block skips
  // both.
  if (m_blocking && !m_megaBlocking) {
    if (result->DamageDealt != 0.f) {
      SyncStateWithPhysics();
    } else {
      AddStamina(-m_staminaReducePerBlock);
      // The guard breaks when the block used up the last stamina, except during the attack out of
      // a block, which is allowed to go on.
      if (m_stamina <= 0.f && !IsInState(kStateNames[5])) GuardBreak();
    }
  }
  StateMachine* machine = GetStateMachine();
  auto* ground =
      machine ? static_cast<PlayerOnGround*>(machine->FindState(Name(kStateNames[0]))) : nullptr;
  // Any reported hit stops the running, also one that dealt no damage.
  if (m_running && ground) ground->SetRunning(false);
  CoDamageable* damageable = GetDamageable();
  // Read after the hit, so the health already includes it. At or below kDownedHealth the player
  // goes down whatever the block decided above.
  if (damageable && damageable->GetCurrentHealth() <= kDownedHealth) {
    if (ground && IsInState(kStateNames[0])) ground->SetRunning(false);
    Goto<PlayerDowned>();
  }
  const float now = Now();
  if (result->DamageDealt > 1.0f && now >= m_nextCallOutTime) {
    // The voice settings are not built: their interval and distance defaults.
    constexpr float kSeeEventMsgInterval = 5.f;
    constexpr float kSeeEventDistance = 30.f;
    // The next time is set before looking for listeners, so a hit that nobody is near enough to
    // notice uses up the interval too. After a hit at 10 s the next call-out can come at 15 s at
    // the earliest.
    m_nextCallOutTime = now + kSeeEventMsgInterval;
    Entity* owner = GetOwner();
    auto* team = owner ? owner->GetComponent<CoTeam>() : nullptr;
    auto* transform = owner ? owner->GetComponent<CoTransform>() : nullptr;
    if (team && transform && owner->GetWorld()) {
      const vec3 p = transform->GetWorldPosition();
      Array<Component*> teams(kMem_Temp1);
      SimWorld::CollectComponents(teams, *owner->GetWorld(), CachedTypeOf<CoTeam>());
      for (Component* other : teams) {
        Entity* e = other->GetOwner();
        auto* t = e ? e->GetComponent<CoTransform>() : nullptr;
        if (!t) continue;
        const vec3 q = t->GetWorldPosition();
        const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
        // Squares are compared to save a root: the limit of 30 becomes 900. Height counts here,
        // unlike in PickTarget.
        if (dx * dx + dy * dy + dz * dz > kSeeEventDistance * kSeeEventDistance) continue;
        if (TeamRelationOfTeams(int(team->GetTeam()),
                                int(static_cast<CoTeam*>(other)->GetTeam())) != 1)
          continue;
        // A new message is made for each receiver instead of one being shared.
        Message* message = new (kMem_Object) AvatarTookDamage();
        message->SetSource(owner);
        Message::Deliver(message, *e);
      }
    }
  }
}

void CoControllerTrelPlayer::BeginImpactReflex(float duration, bool force, bool interrupt) {
  (void)duration;
  (void)interrupt;
  // The interaction has to go first, because SetInteractor left the state machine locked;
  // ClearInteractor unlocks it so that the impact state can be entered.
  if (Entity* with = GetInteractor()) {
    auto* interaction = with->GetComponent<CoInteraction>();
    // Interactions do not refuse interruption yet: every one ends.
    if (interaction) interaction->EndInteraction(1);
    ClearInteractor();
  }
  EndKillCam();
  CoControllerPlayer::BeginImpactReflex(duration, force, interrupt);
  Goto<PlayerImpacted>();
}

void CoControllerTrelPlayer::EndImpactReflex() {
  CoControllerPlayer::EndImpactReflex();
  // Something else, such as being downed, may have moved the player on during the impact, and that
  // state must not be overridden.
  if (!IsInState("CoControllerTrelPlayer::PlayerImpacted")) return;
  SyncStateWithPhysics();
  // The physics may be in a state that SyncStateWithPhysics does not map, which leaves the player
  // in the impact state; going to the ground state makes sure it ends.
  if (IsInState("CoControllerTrelPlayer::PlayerImpacted")) Goto<PlayerOnGround>();
}

CoGameCameraController* CoControllerTrelPlayer::GetGameCamera() const {
  Entity* camera = CameraManager::Instance().GetPlayerCamera(GetOwner(), 0);
  return camera ? camera->GetComponent<CoGameCameraController>() : nullptr;
}

// Returns a handle for PopCameraSettings, or -1 when there is no game camera or the entry has no
// settings. The -1 can be handed to the pop as it is, so callers need no check of their own.
int32_t CoControllerTrelPlayer::PushCameraSettings(int entry, int priority) {
  CoGameCameraController* camera = GetGameCamera();
  RsRef<CameraSettings>& settings = m_cameraSettings[entry];
  if (!camera || settings.IsNull()) return -1;
  const CameraSettings* loaded = settings.Get();
  return loaded ? camera->PushSettings(loaded, priority, GetOwner(), false) : -1;
}

void CoControllerTrelPlayer::PopCameraSettings(int32_t& handle) {
  if (handle < 0) return;
  if (CoGameCameraController* camera = GetGameCamera()) {
    int h = handle;
    camera->PopSettings(h);
  }
  // Cleared even when the camera has gone, so a second pop with the same variable does nothing.
  handle = -1;
}

// Only the chase camera (kind 0) is the player's game camera.
void CoControllerTrelPlayer::OnCameraAdded(Entity* camera, int kind) {
  if (kind != 0 || !camera) return;
  m_zTargeting.Reset();
  auto* controller = camera->GetComponent<CoGameCameraController>();
  RsRef<CameraSettings>& settings = m_cameraSettings[kCam_Exploration];
  if (!controller || settings.IsNull()) return;
  if (const CameraSettings* loaded = settings.Get()) {
    // The exploration settings go in at priority 0 as the base under what the states push later.
    // The camera is snapped after the push, so the view starts at its ideal place for these
    // settings and does not drift in.
    m_explorationCameraHandle = controller->PushSettings(loaded, 0, GetOwner(), true);
    controller->SnapToIdeal();
  }
}

void CoControllerTrelPlayer::OnCameraRemoved(Entity* camera, int kind) {
  if (kind != 0 || !camera || m_explorationCameraHandle < 0) return;
  if (auto* controller = camera->GetComponent<CoGameCameraController>()) {
    int h = m_explorationCameraHandle;
    controller->PopSettings(h);
  }
  // The handle belongs to the camera that is leaving, so it is forgotten whether or not it could
  // be popped.
  m_explorationCameraHandle = -1;
  m_zTargeting.Reset();
}

// Starts an interaction with an entity that has a CoInteraction; any other entity is ignored. The
// target is released and the movement stopped, so neither goes on while the player is held in
// place.
void CoControllerTrelPlayer::SetInteractor(Entity* entity) {
  if (!entity || !entity->GetComponent<CoInteraction>()) return;
  CoControllerPlayer::SetInteractor(entity);
  m_zTargeting.Release();
  SetMoveInput({0.f, 0.f, 0.f});
  Goto<PlayerInteracting>();
  // Locked after the state was entered, because the lock would refuse that entry as well.
  // ClearInteractor is the counterpart that unlocks.
  if (StateMachine* machine = GetStateMachine()) machine->SetLocked(true);
}

// Undoes SetInteractor but does not choose a new state; the caller moves the machine on once it is
// unlocked.
void CoControllerTrelPlayer::ClearInteractor() {
  CoControllerPlayer::ClearInteractor();
  m_zTargeting.Release();
  if (StateMachine* machine = GetStateMachine()) machine->SetLocked(false);
  ResetRangedCharge();
}

void CoControllerTrelPlayer::ResetRangedCharge() {
  m_rangedChargeTime = 0.f;
  m_chargeLevel[0] = m_chargeLevel[1] = 0;
}

// --- weapon selection ---------------------------------------------------------------

static_assert(int32_t(kSLOT_Num) == CoInventory::kSlotCount, "the inventory holds every slot");

// The melee slot of a weapon set. Sets 1 and 2 have their own slots and every other number falls
// back to the first set.
int32_t SetMeleeSlot(int32_t set) {
  return set == 1 ? kSLOT_MeleeAlt1 : set == 2 ? kSLOT_MeleeAlt2 : kSLOT_Melee;
}

// The first ranged slot of a set. Each set has three ranged slots in a row, the other two being
// the charge steps that NextChargeSlot walks through.
int32_t SetRangedSlot(int32_t set) {
  return set == 1 ? kSLOT_RangedAlt3 : set == 2 ? kSLOT_RangedAlt6 : kSLOT_Ranged;
}

// Finds the set a slot belongs to and gives the next or previous one, staying with melee or
// ranged. For a slot outside the three sets it returns false and leaves the outputs untouched. The
// range tests rely on the ranged slots being numbered without gaps.
bool WeaponCycle(int32_t slot, bool up, int32_t* equip, int32_t* set) {
  int32_t from;
  bool melee = false;
  if (slot == kSLOT_Melee) from = 0, melee = true;
  else if (slot == kSLOT_MeleeAlt1) from = 1, melee = true;
  else if (slot == kSLOT_MeleeAlt2) from = 2, melee = true;
  else if (slot >= kSLOT_Ranged && slot <= kSLOT_RangedAlt2) from = 0;
  else if (slot >= kSLOT_RangedAlt3 && slot <= kSLOT_RangedAlt5) from = 1;
  else if (slot >= kSLOT_RangedAlt6 && slot <= kSLOT_RangedAlt8) from = 2;
  else return false;
  // Adding 2 modulo 3 is a step back without going negative. From set 0, up gives 1 and down gives
  // 2; from set 2, up wraps round to 0.
  const int32_t to = (from + (up ? 1 : 2)) % 3;
  *set = to;
  *equip = melee ? SetMeleeSlot(to) : SetRangedSlot(to);
  return true;
}

// Steps through the charge levels inside one set and gives -1 after its last slot, so charging
// does not run over into the next set. Ranged leads to RangedAlt1, then RangedAlt2, then -1.
int32_t NextChargeSlot(int32_t slot) {
  switch (slot) {
    case kSLOT_Ranged:
      return kSLOT_RangedAlt1;
    case kSLOT_RangedAlt1:
      return kSLOT_RangedAlt2;
    case kSLOT_RangedAlt3:
      return kSLOT_RangedAlt4;
    case kSLOT_RangedAlt4:
      return kSLOT_RangedAlt5;
    case kSLOT_RangedAlt6:
      return kSLOT_RangedAlt7;
    case kSLOT_RangedAlt7:
      return kSLOT_RangedAlt8;
    default:
      return -1;
  }
}

const RTTIType* CoControllerTrelPlayer::WeaponClass() {
  // Looked up by name in the type registry. If the class is not registered this is null, and
  // WeaponOf then reports that no entity has a weapon.
  return RTTITypeRegistry::FindByName("CoWeapon");
}

Component* CoControllerTrelPlayer::WeaponOf(const Entity* entity) {
  const RTTIType* type = WeaponClass();
  return entity && type ? entity->GetComponent(type) : nullptr;
}

Component* CoControllerTrelPlayer::GetCurrentWeaponOf(const Entity* entity) {
  CoInventory* inventory = GetInventory(entity);
  return inventory ? WeaponOf(inventory->GetCurrentWeaponEntity()) : nullptr;
}

void CoControllerTrelPlayer::EquipSlotWeapon(int32_t slot) {
  CoInventory* inventory = GetInventory(GetOwner());
  Entity* weapon = inventory ? inventory->GetWeaponInSlot(slot) : nullptr;
  // An empty slot, or an item in it that is not a weapon, leaves the current weapon in hand.
  if (!weapon || !WeaponOf(weapon)) return;
  inventory->EquipWeapon(GetPickup(weapon), false);
}

void CoControllerTrelPlayer::CycleWeapon(bool up) {
  CoInventory* inventory = GetInventory(GetOwner());
  Entity* current = inventory ? inventory->GetCurrentWeaponEntity() : nullptr;
  if (!current || !WeaponOf(current)) return;
  int32_t equip = -1, set = 0;
  // With RangedAlt4 in hand, which is in set 1, up gives set 2: RangedAlt6 is equipped, and the
  // selected slots become MeleeAlt2 and RangedAlt6. A charged weapon thus lands on the first
  // ranged slot of the new set.
  if (!WeaponCycle(inventory->SlotOf(current), up, &equip, &set)) return;
  EquipSlotWeapon(equip);
  m_selectedWeaponSlot = SetMeleeSlot(set);
  m_selectedRangedSlot = SetRangedSlot(set);
}

void CoControllerTrelPlayer::EquipNextChargeWeapon() {
  CoInventory* inventory = GetInventory(GetOwner());
  Entity* current = inventory ? inventory->GetCurrentWeaponEntity() : nullptr;
  if (!current) return;
  const int32_t next = NextChargeSlot(inventory->SlotOf(current));
  // At the last charge level the next slot is -1 and the current weapon stays.
  if (next >= 0) EquipSlotWeapon(next);
}

bool CoControllerTrelPlayer::HasComboMoveUpgrade(const Name& name) {
  CoInventory* inventory = GetInventory(GetOwner());
  if (!inventory) return false;
  // Every slot is asked, so a weapon that is carried but not drawn also grants its upgrade.
  for (int32_t slot = 0; slot < CoInventory::kSlotCount; ++slot)
    if (MeleeWeapon* weapon = FindMeleeWeapon(inventory->GetWeaponInSlot(slot)))
      if (weapon->GrantsUpgrade(name)) return true;
  return false;
}

void CoControllerTrelPlayer::HandleWeaponInputWith(const ControllerConfig* c,
                                                   const InputState& input) {
  CoInventory* inventory = GetInventory(GetOwner());
  if (!c || !inventory) return;
  // The sets the three select buttons choose, in the order they are tried.
  static const struct {
    int32_t role, set;
  } kSelects[] = {{kBI_SelectItem1, 2}, {kBI_SelectItem0, 1}, {kBI_SelectItem3, 0}};
  bool acted = false;
  // The first pressed button in the table's order wins and the loop stops there. The cycle buttons
  // are looked at when no select button was pressed.
  for (const auto& select : kSelects) {
    if (!Pressed(c, input, select.role)) continue;
    acted = true;
    const int32_t melee = SetMeleeSlot(select.set);
    if (m_selectedWeaponSlot == melee) return;  // already that set: nothing at all
    // Selecting a set draws its ranged weapon; the melee slot of the set is just remembered as the
    // selection.
    EquipSlotWeapon(SetRangedSlot(select.set));
    m_selectedWeaponSlot = melee;
    m_selectedRangedSlot = SetRangedSlot(select.set);
    break;
  }
  if (!acted) {
    // With both buttons pressed in the same update, down wins.
    if (Pressed(c, input, kBI_CycleWeaponDown)) CycleWeaponDown();
    else if (Pressed(c, input, kBI_CycleWeaponUp)) CycleWeaponUp();
    else return;
  }
  // The switch sound: the weapons' "ArrowSwapSound" comes with them; the
  // switch is counted.
  ++m_weaponSwitches;
}

// Asks the active game rules first and falls back to the player starts in the world. When it
// returns false no place was found and the outputs are unchanged.
bool CoControllerTrelPlayer::FindRespawnTransform(vec3* position, quat* rotation) const {
  Entity* owner = GetOwner();
  auto* team = owner ? owner->GetComponent<CoTeam>() : nullptr;
  const int teamValue = team ? int(team->GetTeam()) : -1;
  if (GameRules* rules = GameRules::Active()) {
    // The player's place in the rules' list, or -1 when the owner is not in it; it is passed on to
    // the search for a respawn point.
    int index = -1;
    Array<EntityRef>& players = rules->GetPlayers();
    for (uint32_t i = 0; i < players.Count(); ++i)
      if (players[i].Get() == owner) index = int(i);
    RespawnPoint point;
    if (rules->FindRespawnPoint(&point, teamValue, nullptr, index)) {
      *position = point.position;
      *rotation = point.rotation;
      return true;
    }
  }
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  if (!world) return false;
  Array<Component*> starts(kMem_Temp1);
  SimWorld::CollectComponents(starts, *world, CachedTypeOf<CoPlayerStart>());
  CoTransform* chosen = nullptr;
  // The first pass accepts starts of the player's own team. If it finds none, the second takes the
  // first start that has a transform, whatever its team.
  for (int pass = 0; pass < 2 && !chosen; ++pass)
    for (Component* start : starts) {
      if (pass == 0 && int(static_cast<CoPlayerStart*>(start)->m_team) != teamValue) continue;
      chosen = start->GetOwner() ? start->GetOwner()->GetComponent<CoTransform>() : nullptr;
      if (chosen) break;
    }
  if (!chosen) return false;
  *position = chosen->GetWorldPosition();
  *rotation = chosen->GetWorldRotation();
  return true;
}

void CoControllerTrelPlayer::PlayRumble() const {
  // The counter is changed through a cast so that const code can trigger a rumble.
  ++const_cast<CoControllerTrelPlayer*>(this)->m_rumbles;
  PlayerGamepads::RumbleEntity(GetOwner(), 0.3f, 0.3f, 0.1f, 0.5f);
}

float CoControllerTrelPlayer::DifficultyMultiplier(int which) const {
  const SessionManager* manager = SessionManager::Get();
  // Without a difficulty to go by the factor is 1, which leaves health as it is. The same answer
  // covers missing settings and an index outside the tables below.
  if (!manager || manager->GetDifficultyLookup() == 0) return 1.f;
  // With the word set but no session there are no settings to read.
  const GameSession* session = manager->GetActiveSession();
  const SessionRules* rules = session ? session->GetRules() : nullptr;
  const GameSettings* settings = rules ? rules->GetGameSettings() : nullptr;
  const int32_t difficulty = session ? session->GetDifficulty() : -1;
  if (!settings || difficulty < 0 || difficulty >= GameSettings::kDifficultyCount) return 1.f;
  // Any value other than kDifficulty_Revive reads the health multiplier.
  return which == kDifficulty_Revive ? settings->m_playerReviveHealthPct[difficulty]
                                     : settings->m_playerHealthMultiplier[difficulty];
}

void CoControllerTrelPlayer::Revive() {
  if (CoDamageable* damageable = GetDamageable()) {
    // Heals by a share of the maximum health: with a maximum of 200 and a factor of 0.5 that is
    // 100 points. This comes before the invulnerability is taken away, so the player is not open
    // to damage while still at the downed health.
    damageable->Heal(damageable->GetMaxHealth() * DifficultyMultiplier(kDifficulty_Revive), true);
    damageable->SetInvulnerable(false);
  }
  if (CoPhysicsCharacter* body = GetPhysicsCharacter()) body->SetCollisionLayer(kLAYER_Character);
  Goto<PlayerOnGround>();
}

// --- statistics ---------------------------------------------------------------------

bool CoControllerTrelPlayer::GetPlayerStat(int player, const Name& name, float* out) const {
  // A player without a list, or a name that was not set, gives false and leaves the output alone,
  // so a caller can preset its own default.
  if (player < 0 || uint32_t(player) >= m_stats.Count()) return false;
  for (const Stat& s : m_stats[uint32_t(player)])
    if (s.name == name) {
      *out = s.value;
      return true;
    }
  return false;
}

void CoControllerTrelPlayer::SetPlayerStat(int player, const Name& name, float value) {
  // The lists are indexed by player and grown on demand: setting a value for player 2 when there
  // are none yet makes lists for 0, 1 and 2. An existing name is overwritten, so a name appears
  // once in a list.
  if (player < 0) return;
  while (m_stats.Count() <= uint32_t(player)) m_stats.Add(Array<Stat>(kMem_Gameplay));
  for (Stat& s : m_stats[uint32_t(player)])
    if (s.name == name) {
      s.value = value;
      return;
    }
  m_stats[uint32_t(player)].Add(Stat{name, value});
}

// --- picking ------------------------------------------------------------------------

void CoControllerTrelPlayer::AddRegionCandidates(Array<TargetCandidate>& candidates,
                                                 float range) const {
  // Appends to whatever the array already holds. The region stores handles, and an entity that no
  // longer resolves is left out; all the others get the same range.
  auto* region = static_cast<physics::RegionListener*>(GetRegionListener());
  if (!region) return;
  for (const physics::EntityInfo& info : region->GetOverlappingEntities())
    if (Entity* e = EntityHandleTable::Instance().Resolve(info.entity))
      candidates.Add(TargetCandidate{EntityRef(e), range});
}

// Picks the best candidate in two passes. The first drops everything that fails a filter and finds
// the largest distance left; the second scores the rest on nearness and facing. Returns null when
// nothing passes or the owner has no transform.
Entity* CoControllerTrelPlayer::PickTarget(const vec3* direction,
                                           const Array<TargetCandidate>& candidates,
                                           int relationMode, float maxDistance,
                                           const RTTIType* requiredClass, bool skipInvalidTargets,
                                           bool askInteraction) const {
  Entity* self = GetOwner();
  auto* transform = self ? self->GetComponent<CoTransform>() : nullptr;
  if (!transform) return nullptr;
  const vec3 p = transform->GetWorldPosition();
  vec3 d;
  // With a direction given, a candidate must lie in the half in front of it, as a facing below 0
  // is rejected. Without one the player's own forward is used and the floor drops to -1, so
  // candidates behind count too but gain nothing for facing.
  float floor = 0.f;
  if (direction) {
    d = *direction;
  } else {
    quat::Rotate(d, {0.f, 0.f, 1.f}, transform->GetWorldRotation());
    floor = -1.f;
  }
  struct Accepted {
    Entity* entity;
    float distance;
    float facing;
  };
  // Sixteen entries fit inside the object itself, so a usual pick needs no allocation; more spill
  // into the temporary pool.
  InlineArray<Accepted, 16> accepted(kMem_Temp1);
  float dmax = 0.f;
  // The entity's cached components: the picking runs over many candidates a tick.
  auto* myTeam = static_cast<CoTeam*>(self->GetKnownComponent(kKC_Team));
  const RTTIType* damageableType = CachedTypeOf<CoDamageable>();
  const RTTIType* characterType = CachedTypeOf<CoPhysicsCharacter>();
  for (const TargetCandidate& c : candidates) {
    Entity* e = const_cast<EntityRef&>(c.entity).Get();
    if (!e || e == self) continue;
    // Mode 2 keeps candidates whose team relation to the player is 2, and drops them if either
    // side has no team. Other modes do not look at teams.
    if (relationMode == 2) {
      auto* theirTeam = static_cast<CoTeam*>(e->GetKnownComponent(kKC_Team));
      if (!myTeam || !theirTeam ||
          TeamRelationOfTeams(int(myTeam->GetTeam()), int(theirTeam->GetTeam())) != 2)
        continue;
    }
    Component* known = e->GetKnownComponent(kKC_Damageable);
    const RTTIType* knownType = known ? known->GetTypeFast() : nullptr;
    // The game's damageables are of the class itself: the tree is walked only for others.
    auto* damageable = known && (knownType == damageableType || knownType->IsA(damageableType))
                           ? static_cast<CoDamageable*>(known)
                           : nullptr;
    // The damageable was already found above, so that common requirement is answered without
    // another component search.
    if (requiredClass &&
        !(requiredClass == damageableType ? damageable != nullptr
                                          : e->GetComponent(requiredClass) != nullptr))
      continue;
    // Entities without a damageable pass this test and the next, so things that cannot be hurt can
    // still be picked.
    if (damageable && damageable->IsDead()) continue;
    if (skipInvalidTargets && damageable && damageable->m_invalidPlayerTarget &&
        !damageable->m_alwaysValidPlayerTarget)
      continue;
    auto* t = static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform));
    if (!t) continue;
    const vec3 q = t->GetWorldPosition();
    // Height is left out, so a target on a ledge counts as being as near as its spot on the ground
    // plan.
    const float hx = q.x - p.x, hz = q.z - p.z;
    float distance = std::sqrt(hx * hx + hz * hz);
    // A candidate at exactly the player's position has no direction; it gets zero instead of a
    // division by zero, so its facing is 0 and it still passes a floor of 0.
    const float ux = distance > 0.f ? hx / distance : 0.f;
    const float uz = distance > 0.f ? hz / distance : 0.f;
    // A character is its entity's physics too: others skip the class test.
    if (e->GetKnownComponent(kKC_Physics) == t && t->GetTypeFast()->IsA(characterType)) {
      const auto* body = static_cast<const CoPhysicsCharacter*>(static_cast<Component*>(t));
      // Measures to the edge of the character and not to its centre, so big bodies count as
      // nearer. A centre 5 away with a radius of 0.5 gives 4.5; standing inside the radius gives
      // 0. The direction above still points to the centre.
      distance -= body->GetCollisionRadius();
      if (distance < 0.f) distance = 0.f;
    }
    if (askInteraction) {
      auto* interaction = e->GetComponent<CoInteraction>();
      // The interaction gets the squared distance, with the character's radius already taken off.
      if (!interaction || !interaction->CanInteract(self, distance * distance)) continue;
    }
    if (distance > maxDistance || distance > c.range) continue;
    const float facing = d.x * ux + d.z * uz;
    if (facing < floor) continue;
    accepted.Add(Accepted{e, distance, facing});
    if (distance > dmax) dmax = distance;
  }
  Entity* best = nullptr;
  float bestScore = 0.f;
  for (const Accepted& a : accepted) {
    // Nearness runs from 1 at no distance to about 0 at the farthest candidate, and facing adds
    // its positive part. With dmax 4, a target at 2 with facing 0.5 scores 1.0 and beats one at 4
    // with facing 0.9. The small constant keeps the division valid when every distance is 0.
    const float score = (1.f - a.distance / (dmax + 0.00001f)) + (a.facing > 0.f ? a.facing : 0.f);
    // A strict comparison, so of two equal scores the earlier candidate stays; the order in which
    // candidates were added decides ties.
    if (!best || score > bestScore) {
      best = a.entity;
      bestScore = score;
    }
  }
  return best;
}

int32_t WeaponIconFor(int32_t spawnChoice, int32_t slot) {
  // The spawn choice decides alone unless it is 1; then the weapon set of the slot does. The first
  // set gives 1, the second 3 and the third 2, so icon numbers do not follow set order. Anything
  // unmatched gives 6.
  if (spawnChoice == 0) return 4;
  if (spawnChoice == 2) return 5;
  if (spawnChoice != 1) return 6;
  if (slot == kSLOT_Melee || (slot >= kSLOT_Ranged && slot <= kSLOT_RangedAlt2)) return 1;
  if (slot == kSLOT_MeleeAlt1 || (slot >= kSLOT_RangedAlt3 && slot <= kSLOT_RangedAlt5)) return 3;
  if (slot == kSLOT_MeleeAlt2 || (slot >= kSLOT_RangedAlt6 && slot <= kSLOT_RangedAlt8)) return 2;
  return 6;
}

// --- control transfer ---------------------------------------------------------------

namespace {

// The same lookup as the member GetPhysicsCharacter, but for any entity: ResetPlayer needs the old
// body's physics after the controller has left it.
CoPhysicsCharacter* GetTrelPhysics(const Entity* entity) {
  Component* physics = entity ? entity->GetKnownComponent(kKC_Physics) : nullptr;
  if (!physics || !physics->GetType()->IsA(CachedTypeOf<CoPhysicsCharacter>())) return nullptr;
  return static_cast<CoPhysicsCharacter*>(physics);
}

}  // namespace

void CoControllerTrelPlayer::TeleportPlayer(vec3 p, const quat& r, float fade) {
  // The scene's fade is not built: its hold is kept, at least 0.05 s.
  m_fadeHold = fade > 0.05f ? fade : 0.05f;
  if (Entity* with = GetInteractor()) {
    if (auto* interaction = with->GetComponent<CoInteraction>()) interaction->EndInteraction(1);
  }
  // An interaction may have left the machine locked, and the ground state could not be entered
  // then.
  if (StateMachine* machine = GetStateMachine()) machine->SetLocked(false);
  Goto<PlayerOnGround>();
  Entity* owner = GetOwner();
  auto* transform = owner ? owner->GetComponent<CoTransform>() : nullptr;
  if (!transform) return;
  // Tilt removed: only the turn about up is kept.
  vec3 forward;
  quat::Rotate(forward, {0.f, 0.f, 1.f}, r);
  quat upright;
  // Built from the heading of the wanted rotation, so a tilted target pose does not leave the
  // player leaning.
  quat::FromAxisAngle(upright, vec4{0.f, 1.f, 0.f, std::atan2(forward.x, forward.z) * 57.29578f});
  transform->SetWorldRotationAndPosition(upright, p);
  if (CoPhysicsCharacter* body = GetPhysicsCharacter())
    body->GotoState(Name("CoPhysicsCharacter::PhysOnGround"));
  // Moved along with the player, so that a distance measured from it starts at the new place and
  // not at the old one.
  m_lastStatPosition = transform->GetWorldPosition();
}

// Gives the player a new body made from its prototype at the same position, hands the controller
// over and destroys the old body. Without a transform or a prototype nothing is touched.
void CoControllerTrelPlayer::ResetPlayer() {
  Entity* old = GetOwner();
  auto* transform = old ? old->GetComponent<CoTransform>() : nullptr;
  RTTIPrototype* prototype = RTTIPrototype::Find(m_playerPrototype);
  if (!transform || !prototype) return;
  StateMachine* machine = GetStateMachine();
  if (machine) machine->SetLocked(false);
  Goto<PlayerOnGround>();
  // Locked while the new body is being spawned, so nothing that happens during the spawn can take
  // the player out of the ground state.
  if (machine) machine->SetLocked(true);
  Entity* body = Prototype::SpawnEntity(prototype, old->GetDomain(), true,
                                        transform->GetWorldPosition(), quat::kIdentity, 1.f);
  if (!body) {
    // The spawn failed: the old body stays in use, so its state machine must be unlocked again.
    if (machine) machine->SetLocked(false);
    return;
  }
  if (Entity* with = GetInteractor())
    if (auto* interaction = with->GetComponent<CoInteraction>()) interaction->EndInteraction(1);
  // TransferControl changes state itself and therefore needs the machine unlocked.
  if (machine) machine->SetLocked(false);
  TransferControl(body);
  if (CoPhysicsCharacter* oldBody = GetTrelPhysics(old))
    oldBody->GotoState(Name("CoPhysicsCharacter::PhysFalling"));
  // The transform belongs to the old body, so it is read before that is destroyed. The destruction
  // comes after the transfer, because until then the controller is a component of that body.
  m_lastStatPosition = transform->GetWorldPosition();
  old->Destroy();
  if (machine) machine->SetLocked(false);
}

// Moves this same controller, with its stamina, selection and statistics, to another entity. What
// is tied to the old body (focus, actions, death camera) is given up first; the camera manager,
// gamepads, rules and display are pointed at the new one afterwards. Null or the present owner is
// ignored.
void CoControllerTrelPlayer::TransferControl(Entity* entity) {
  Entity* old = GetOwner();
  if (!entity || entity == old) return;
  EndDeathCamera();
  if (CoLocomotionCharacter* l = GetLocomotion())
    for (int i = 0; i < 3; ++i) {
      l->ReleaseFocus(FocusSlotRef(i));
      FocusSlotRef(i) = -1;
    }
  // An entity without a team gets the old body's team, and it gets it before the controller is
  // attached. A team it already has is left alone.
  if (!entity->GetComponent<CoTeam>()) {
    auto* team = new (kMem_Entity) CoTeam();
    entity->AddComponent(team);
    if (auto* oldTeam = old ? old->GetComponent<CoTeam>() : nullptr)
      team->SetTeam(oldTeam->GetTeam(), false);
  }
  if (auto* state = dynamic_cast<BaseState*>(CurrentState())) state->ClearActions();
  // The entity may already have a player controller of its own; it is destroyed so that two do not
  // drive one body.
  if (GetTrelPlayer(entity)) RemovePlayerController(entity);
  Goto<PlayerOnGround>();
  // Detached and not destroyed, as this object goes on living on the new entity. The ground state
  // was entered just before, while the old owner was still there for the leaving state to clean
  // up.
  if (old) old->DetachComponent(this);
  entity->AddComponent(this);
  CameraManager::Instance().SetPlayerEntity(old, entity);
  PlayerGamepads::ReplaceEntity(old, entity);
  if (GameRules* rules = GameRules::Active()) {
    Array<EntityRef>& players = rules->GetPlayers();
    // The rules refer to players by entity, so their entries have to follow the change or they
    // would keep pointing at the abandoned body.
    for (EntityRef& ref : players)
      if (ref.Get() == old) ref = EntityRef(entity);
  }
  if (PlayerDisplay* hud = GetHUD()) hud->SetOwner(entity);
}

// Destroys the entity's controller if it is of this class, and returns false if it has none.
bool CoControllerTrelPlayer::RemovePlayerController(Entity* entity) {
  CoControllerTrelPlayer* player = GetTrelPlayer(entity);
  if (!player) return false;
  // The current state is left first, so its exit work runs while the controller still exists.
  if (StateMachine* machine = player->GetStateMachine()) machine->ExitCurrent();
  entity->DestroyComponent(player);
  return true;
}

// --- registration -------------------------------------------------------------------

bool RegisterTrelPlayerStates();
bool RegisterTrelPlayerMeleeStates();
bool RegisterTrelPlayerDefenceStates();

bool RegisterTrelPlayerClasses() {
  RegisterControllerConfigType();
  RegisterInventoryClasses();
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(CoControllerTrelPlayer),
                                            RTTI_CLASS_ENTRY(SquadSelectedMessage),
                                            RTTI_CLASS_ENTRY(CoBoss)};
  const bool classes = RegisterClasses("player controller", kClasses);
  const bool melee = RegisterTrelPlayerMeleeStates();
  const bool defence = RegisterTrelPlayerDefenceStates();
  // The other results were stored beforehand and this call stands first in the chain, so a failure
  // in one group does not keep another from being registered. The return value is true when all
  // four succeeded.
  return RegisterTrelPlayerStates() && melee && defence && classes;
}
