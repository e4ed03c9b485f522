#pragma once
// CoControllerTrelPlayer: the controller that turns one player's pad into the
// behaviour of that player's hero. A machine of player states (standing and
// running, falling, drinking, downed and helping in co-op, interacting, limbo
// ...), the player's stamina, potions and ability gates, target picking for the
// use button, the three weapon sets, and the values the heads-up display shows.
// Its tuning is reflected, edited in prototypes. Simulation thread.
#include <cstdint>

#include "audio/SoundCue.h"
#include "camera/CameraSettings.h"
#include "combat/CombatEnums.h"
#include "combat/DamageRecords.h"
#include "combat/DamageResponseTable.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Vec.h"
#include "player/Stance.h"
#include "player/combo/ComboData.h"
#include "player/control/ZTargeting.h"
#include "reflect/Attribute.h"
#include "reflect/Message.h"
#include "resources/RsRef.h"
#include "world/CoControllerAgent.h"
#include "world/EffectServices.h"
#include "world/EntityRef.h"
#include "world/SoundHandle.h"
#include "world/stubs/ControllerConfig.h"

class CoDamageable;
class CoGameCameraController;
class CoLocomotionCharacter;
class CoPhysicsCharacter;
class TrelHUD;
struct InputState;

// The evade move's ability, which has no name among the player abilities.
constexpr uint32_t kPA_Evade = 0x400000;

// A weapon cycle from the current weapon's slot: the slot to equip and the set
// (0, 1 or 2) selected; false for a slot outside the three sets.
bool WeaponCycle(int32_t slot, bool up, int32_t* equip, int32_t* set);
// A set's melee and ranged slots.
int32_t SetMeleeSlot(int32_t set);
int32_t SetRangedSlot(int32_t set);
// The next charge level of a ranged slot, or -1.
int32_t NextChargeSlot(int32_t slot);

// The weapon icon the display shows for a spawn choice and a current slot.
int32_t WeaponIconFor(int32_t spawnChoice, int32_t currentSlot);

// One entity the use button or the attacks may pick, and the farthest it may be.
struct TargetCandidate {
  EntityRef entity;
  float range = 0.f;
};

class CoControllerTrelPlayer : public CoControllerPlayer,
                               public ZTargetHandler,
                               public DamageableListener {
  RTTI_DECLARE_CLASS(CoControllerTrelPlayer)

 public:
  class BaseState;
  class PlayerOnGround;
  class PlayerBoosting;
  class PlayerFalling;
  class PlayerFallingToDeath;
  class PlayerKnockedDown;
  class PlayerImpacted;
  class PlayerBerserkerDrinking;
  class PlayerDowned;
  class PlayerHelping;
  class PlayerDrinking;
  class PlayerExhausted;
  class PlayerInteracting;
  class PlayerDoNothing;
  class PlayerRespawning;
  class PlayerInLimbo;
  class PlayerMeleeAttack;
  class PlayerBlockingMeleeAttack;
  class PlayerBlocking;
  class PlayerMegaBlocking;
  class PlayerRangedAiming;
  class PlayerEvading;

  static constexpr uint32_t kStateCount = 21;
  // The state classes in creation order; the combat states among them are
  // skipped while their classes are not registered.
  static const char* const kStateNames[kStateCount];
  static constexpr uint32_t kAttributeCount = 71;
  struct AttributeInfo {
    const char* name;
    const char* type;
  };
  // The tuning attributes in their order, with their reflected types' names.
  static const AttributeInfo kAttributeOrder[kAttributeCount];
  static constexpr float kMaxStamina = 100.f;
  static constexpr float kDownedHealth = 1.00001f;
  // Below this height the common update puts the player back at its respawn
  // point: the demo ground lies at 0, so "0 or below" would respawn a hero
  // standing on it every tick.
  static constexpr float kFallBelowWorldHeight = -1.0f;
  // The camera settings table: exploration, z-target, the scripts' z-target
  // override, melee, an unused entry, boost, death, block, mega block, block
  // while z-targeting, ranged weapon, running.
  enum CameraEntry : int {
    kCam_Exploration = 0,
    kCam_ZTarget,
    kCam_ZTargetOverride,
    kCam_Melee,
    kCam_Unused,
    kCam_Boost,
    kCam_Death,
    kCam_Block,
    kCam_MegaBlock,
    kCam_BlockZTarget,
    kCam_Ranged,
    kCam_Running,
    kCam_Count
  };

  CoControllerTrelPlayer();
  ~CoControllerTrelPlayer() override;

  void OnMessage(Message* message) override;
  void OnAttach() override;
  void OnDetach() override;
  void OnComponentAdded(Component* other) override;
  void OnComponentRemoved(Component* other) override;
  void OnComponentsReady() override {}
  // The state machine has the pad first; the base then counts it down.
  void OnPadInput(const InputState& state) override;

  Name GetDefaultPostCutsceneState() const override;
  void BeginImpactReflex(float duration, bool force, bool interrupt) override;
  void EndImpactReflex() override;
  void OnCameraAdded(Entity* camera, int kind) override;
  void OnCameraRemoved(Entity* camera, int kind) override;
  PlayerDisplay* CreateHUD() override;
  // While suspended no ability is allowed and the display hides its elements.
  void SetControlsSuspended(bool suspended);
  float GetRegionRadius() const override;
  // Takes an entity with a CoInteraction, then locks the machine in
  // PlayerInteracting.
  void SetInteractor(Entity* entity) override;
  // Lets the interaction go and unlocks the machine.
  void ClearInteractor() override;

  // DamageableListener.
  void OnDamaged(const DamageResult* result, Entity* damaged) override;

  // ZTargetHandler.
  using CoControllerAgent::GetEntity;
  bool WantsZTarget() override;
  bool IsPlayerDriven() override { return true; }
  void OnZTargetEngaged() override;
  CoGameCameraController* GetGameCameraController() override { return GetGameCamera(); }
  CoCamera* GetCamera() override;
  Entity* GetEntity() override { return GetOwner(); }
  int32_t GetTeam() override;
  const CameraSettings* GetZTargetCameraSettings() override;
  int32_t GetCameraHintKind() override { return 4; }
  Entity* GetPlayerEntity() override { return GetOwner(); }
  float GetMaxZTargetDistance() override { return m_maxZTargetDistance; }
  // The stick turned into the world by the camera's heading on the ground (x
  // and z as they come without a camera); not normalised.
  static vec3 StickToWorld(const float stick[2], const CoCamera* camera);

  // ---- Camera hints: entries laid over the player's game camera ----
  static constexpr int32_t kBlockHintSlot = 6;
  static constexpr int32_t kRangedHintSlot = 8;
  static constexpr int32_t kDeathCameraSlot = 21;
  // The widest the death camera opens: past about 106 degrees the widening
  // formula passes 180.
  static constexpr float kMaxDeathFieldOfView = 170.f;
  void AddBlockHintWith(int entry);
  void AddBlockCameraHint() { AddBlockHintWith(kCam_Block); }
  void AddMegaBlockCameraHint() { AddBlockHintWith(kCam_MegaBlock); }
  void RemoveBlockCameraHint();
  void AddRangedCameraHint();
  void RemoveRangedCameraHint();
  void StartDeathCamera();
  void EndDeathCamera();
  // The death camera's field of view from the chase camera's (degrees).
  static float DeathFieldOfView(float fieldOfView);
  // The yaw, in degrees, that looks at the hero from behind.
  float HeadingBehind() const;
  // The settings of a table entry, loaded; null when unset or not loading.
  const CameraSettings* CameraSettingsOf(int entry);

  // ---- Defence: the block's facing, the guard break, the ranged charge ----
  // Turns the hero to the camera's view on the ground and points the block
  // focus along it.
  void FaceCameraView();
  // The block focus slot along the hero's forward (priority 5).
  void PointBlockFocus();
  void ReleaseBlockFocus();
  void ReleaseChargeEffect();
  // Locomotion turning on or off, and the override stance cleared.
  void EndDefenceStance();

  // ---- Operations the states call ----
  // Clamped to 0..100 (the literal bound, not StartingStamina).
  void AddStamina(float delta);
  // The controller's guard break: a held block ran the stamina out.
  void GuardBreak();
  // The action listeners hear it, then the stamina cost of attacks and evades.
  void OnActionPerformed(uint32_t action);
  // Hears each performed action after its stamina cost (tools, tests); null for none.
  using ActionHook = void (*)(CoControllerTrelPlayer* player, uint32_t action);
  static void SetActionHook(ActionHook hook);
  bool IsAbilityAllowed(uint32_t ability) const;
  // The state that matches the physics character's.
  void SyncStateWithPhysics();
  // The machine's explicit transition; nothing for a class that is not there.
  KQ::State* GotoStateNamed(const char* className);
  template <class T>
  KQ::State* Goto();
  KQ::State* CurrentState() const;
  bool IsInState(const char* className) const;
  bool IsBerserker() const { return !m_berserkerDrinkAnim.IsNull(); }
  // The loaded controls, or null (no role reacts then).
  const ControllerConfig* GetControls() const;
  // The three tables at the role's index; false for an unbound role.
  static bool Pressed(const ControllerConfig* c, const InputState& in, int32_t role);
  static bool Released(const ControllerConfig* c, const InputState& in, int32_t role);
  static bool Held(const ControllerConfig* c, const InputState& in, int32_t role);
  // The role's stick as -1..1, up positive; zero when unbound.
  static void Stick(const ControllerConfig* c, const InputState& in, int32_t role, float out[2]);
  // The move stick turned into the world by the player's camera (world x and z
  // without one); not normalised.
  vec3 GetStickWorldDirection(const ControllerConfig* c, const InputState& in, int32_t role) const;
  // Where the rules respawn this player: the respawn point of its team and
  // index, else its team's start, else the first player start; false for none.
  bool FindRespawnTransform(vec3* position, quat* rotation) const;
  // The best of the candidates by distance and facing; none when nothing passes.
  Entity* PickTarget(const vec3* direction, const Array<TargetCandidate>& candidates,
                     int relationMode, float maxDistance, const RTTIType* requiredClass,
                     bool skipInvalidTargets, bool askInteraction) const;
  // Every entity the interaction region overlaps, in the region's order, each
  // with the given range; nothing without a region.
  void AddRegionCandidates(Array<TargetCandidate>& candidates, float range) const;
  // Turns the entity about up to the horizontal view of its camera; nothing
  // without a camera or for a camera looking straight down.
  void FaceCamera();
  // Sets the locomotion's move input (clamped to length 1).
  void SetMoveInput(vec3 direction);
  // Focus slot 2 on the own entity (mode 4, flag 1, weight 0).
  void FocusOnSelf();
  // Heals the downed partner, gives it its collision layer back and sends it to
  // PlayerOnGround.
  void Revive();
  // What a health amount is multiplied by: the potion's (0) or the revive's (1)
  // value of the session's difficulty in the game's settings. 1 unless the
  // session manager's lookup word is set and the active session's rules hold
  // settings and its difficulty is 0, 1 or 2.
  static constexpr int kDifficulty_Potion = 0;
  static constexpr int kDifficulty_Revive = 1;
  float DifficultyMultiplier(int which) const;
  void PlayRumble() const;

  // Statistics of the player (a per-player table, grown on write).
  bool GetPlayerStat(int player, const Name& name, float* out) const;
  void SetPlayerStat(int player, const Name& name, float value);

  // ---- Script-visible operations ----
  // Moves the player to p facing r, through a fade of f seconds.
  void TeleportPlayer(vec3 p, const quat& r, float fade);
  // A new body from the player's prototype where the old one stands; the
  // controller moves to it and the old body is queued for deletion.
  void ResetPlayer();
  // Moves this controller and the player's control to `entity`.
  void TransferControl(Entity* entity);
  // The entity's controller, left without a state, removed and destroyed; false
  // when it had none.
  static bool RemovePlayerController(Entity* entity);

  // ---- Weapon selection ----
  void ResetRangedCharge();
  // The weapon buttons: the first pressed of SelectItem1, SelectItem0,
  // SelectItem3, CycleWeaponDown and CycleWeaponUp acts.
  void HandleWeaponInput(const InputState& input) { HandleWeaponInputWith(GetControls(), input); }
  void HandleWeaponInputWith(const ControllerConfig* controls, const InputState& input);
  void CycleWeapon(bool up);
  void CycleWeaponUp() { CycleWeapon(true); }
  void CycleWeaponDown() { CycleWeapon(false); }
  // The ranged weapon's next charge level in its set.
  void EquipNextChargeWeapon();
  bool HasComboMoveUpgrade(const Name& name);
  // Equips the slot's weapon (nothing for an empty slot or no weapon there).
  void EquipSlotWeapon(int32_t slot);
  // The weapon component class ("CoWeapon") once it is registered, else null:
  // an entity is a weapon only with one.
  static const RTTIType* WeaponClass();
  // The entity's weapon component, or null.
  static Component* WeaponOf(const Entity* entity);
  // The current weapon of the entity's inventory when it is a weapon, or null.
  static Component* GetCurrentWeaponOf(const Entity* entity);
  // Controls given directly (tools, tests, fuzzing), used instead of "Controls".
  const ControllerConfig* m_controlsOverride = nullptr;
  // The prototype the player's bodies are made from (the rules set it when they
  // spawn the player; else the body's own).
  Name m_playerPrototype;
  // The screen fade's hold of the last teleport, seconds.
  float m_fadeHold = 0.f;
  bool m_showZTargetVisuals = true;
  // How many weapon switches played their sound (tools, tests).
  uint32_t m_weaponSwitches = 0;

  // The game camera of the player's chase camera, or null.
  CoGameCameraController* GetGameCamera() const;
  // A camera settings entry pushed on the game camera at that priority; the
  // handle, -1 without a game camera or settings.
  int32_t PushCameraSettings(int entry, int priority);
  // Pops a held handle (forgotten without a camera); it becomes -1.
  void PopCameraSettings(int32_t& handle);
  CoDamageable* GetDamageable() const;
  CoLocomotionCharacter* GetLocomotion() const;
  CoPhysicsCharacter* GetPhysicsCharacter() const;
  // The body stands on a slope too steep to walk: no attack starts from there.
  bool OnSteepGround() const;
  TrelHUD* GetTrelHUD() const;
  float Now() const;

  // ---- Attributes, in order ----
  bool m_boostTowardsCamera = false;
  bool m_holdBuildMenu = false;
  float m_runMultiplier = 1.f;
  float m_boostMultiplier = 1.25f;
  float m_tiredTopSpeedOverride = 2.5f;
  float m_drunkTopSpeedOverride = 15.f;
  float m_maxBoostTime = 3.4028235e38f;
  float m_boostCooldownTime = 0.f;
  float m_boostAnimMultiplier = 1.f;
  float m_boostStickMagnitude = 0.5f;
  RsRef<ControllerConfig> m_controls;
  Name m_aerialSelectorProto;
  float m_meleeChargeTime = 0.3f;
  float m_dualButtonTimeThreshold = 0.1f;
  float m_meleeChargeAnimationMultiplier = 1.f;
  float m_boostChargeTime = 0.3f;
  Name m_boostComboPose;
  float m_blockMinTime = 0.f;
  float m_meleeMoveRatio = 0.82f;
  float m_meleeAutoTargetDistance = 10.f;
  float m_combatRangePeacetime = 20.f;
  float m_combatRangeWartime = 30.f;
  float m_maxParryTime = 0.5f;
  float m_maxParryRatio = 0.f;
  bool m_boostWithWeaponDrawn = false;
  bool m_autoSwapZTarget = false;
  float m_maxZTargetDistance = 100.f;
  float m_combatSoloZTargetDelay = 0.1f;
  float m_zTargetDeathDelay = 0.5f;
  RsRef<AnimResource> m_megaBlockEnterAnim;
  RsRef<AnimResource> m_megaBlockIdleAnim;
  RsRef<AnimResource> m_megaBlockBreakAnim;
  RsRef<DamageResponseTable> m_megaBlockDamageResponseTable;
  SoundCue m_megaBlockSound;
  RsRef<AnimResource> m_berserkerDrinkAnim;
  SoundCue m_berserkerDrinkSound;
  SoundCue m_exhaustedSound;
  float m_potionShowFraction = 0.2f;
  float m_potionHideFraction = 0.9f;
  Array<Name> m_menuPrototypes{kMem_Gameplay};
  float m_coOpDistance = 35.f;
  LineCodeValue m_unableToChargeLineCode;
  RsRef<CameraSettings> m_cameraSettings[kCam_Count];
  Array<Name> m_noKillCamAttachmentTypes{kMem_Gameplay};
  SoundCue m_killCamStartSound;
  SoundCue m_killCamEndSound;
  SoundCue m_boostStartSound;
  float m_stamina = 100.f;  // "StartingStamina": the current stamina as well
  float m_staminaTiredPoint = 25.f;
  float m_staminaDrunkPoint = 66.f;
  float m_staminaRecoverStandard = 1.f;
  float m_staminaRecoverBlocking = 1.f;
  float m_staminaRecoverExhausted = 1.f;
  float m_staminaReduceRunning = 5.f;
  float m_staminaReducePerAttack = 10.f;
  float m_staminaReducePerEvade = 10.f;
  float m_staminaReducePerBlock = 10.f;
  float m_staminaReducePerMegaBlockEnter = 10.f;
  float m_healthRecoverPerPotion = 10.f;
  float m_potionUseDuration = 1.f;
  uint32_t m_startingPotions = 3;
  SoundCue m_drinkPotionSound;

  Array<Name> GetMenuPrototypes() const { return m_menuPrototypes; }
  void SetMenuPrototypes(const Array<Name>& value) { m_menuPrototypes = value; }

  // ---- Run-time state ----
  int32_t m_potions = 3;
  bool m_tired = false;
  bool m_drunk = false;
  bool m_running = false;
  bool m_exhaustedByRunning = false;
  bool m_useConsumed = false;
  bool m_controlsSuspended = false;
  bool m_cameraControl = true;
  bool m_blocking = false;
  bool m_megaBlocking = false;
  bool m_blockLatch = false;
  float m_usePressDeadline = -1.f;
  float m_timeOnGround = 0.f;
  float m_nextCallOutTime = 0.f;
  float m_respawnDelay = 0.f;
  int32_t m_spawnChoice = 0;
  int32_t m_selectedWeaponSlot = kSLOT_Melee;
  int32_t m_selectedRangedSlot = kSLOT_Ranged;
  float m_rangedChargeTime = 0.f;
  uint8_t m_chargeLevel[2] = {0, 0};
  uint32_t m_enabledAbilities = 0xFFFFFFFFu;
  uint32_t m_learnedAbilities = 0xFFFFFFFFu;
  uint32_t m_enabledOrders = 0xFFFFFFFFu;
  uint32_t m_learnedOrders = 0xFFFFFFFFu;
  int32_t m_explorationCameraHandle = -1;
  int32_t m_runningCameraHandle = -1;
  int32_t m_blockCameraHint = -1;
  int32_t m_rangedCameraHint = -1;
  int32_t m_deathCameraHandle = -1;
  int32_t m_blockFocusSlot = -1;
  SoundHandle m_megaBlockSoundHandle;
  bool m_aiming = false;
  EffectHandle m_chargeEffect;
  // Stamina per second while aiming: after release, without charge, at the
  // two charge levels.
  float m_rangedStaminaRates[4] = {1.5f, -6.0f, -12.0f, -18.0f};
  // The target lock, bound to this controller.
  ZTargeting m_zTargeting;
  // What the defence did, for the tools and tests.
  struct DefenceLog {
    uint32_t parries = 0;
    EntityRef lastParried;
    uint32_t guardBreaks = 0;
    uint32_t counterBlasts = 0;
    uint32_t fires = 0;
    vec3 lastFireDirection{0.f, 0.f, 0.f};
    uint32_t shakes = 0;
    float lastShakeStrength = 0.f;
    float lastRumble[4] = {0.f, 0.f, 0.f, 0.f};
    uint32_t chargeEffects = 0;
    vec3 lastChargeOffset{0.f, 0.f, 0.f};
    float deathFieldOfView = 0.f;
  } m_defenceLog;
  EntityRef m_helpingPartner;
  EntityRef m_helpedBy;
  Array<TargetCandidate> m_interactionCandidates{kMem_Gameplay};
  vec3 m_lastStatPosition{0.f, 0.f, 0.f};
  // Lines the tools read: set by the falls and the common update.
  uint32_t m_rumbles = 0;
  uint32_t m_respawns = 0;
  // The states entered, counted, the last kRecentStates of them kept in order
  // (entry n at n % kRecentStates): a tick may pass through several.
  static constexpr uint32_t kRecentStates = 8;
  uint32_t m_stateEntries = 0;
  const KQ::State* m_recentStates[kRecentStates] = {};
  // A stand-in for the statistics table: per player, name and value.
  struct Stat {
    Name name;
    float value;
  };
  Array<Array<Stat>> m_stats{kMem_Gameplay};
  // The kill camera: one of five fixed shots of a melee kill in slow motion.
  struct KillCamShot {
    float distance;
    float yawOffset;  // degrees
    float pitch;      // degrees, negative above the aim point
    bool framesVictim;
    vec3 offset;
  };
  static constexpr uint32_t kKillCamShotCount = 5;
  static const KillCamShot kKillCamShots[kKillCamShotCount];
  bool ShouldStartKillCam(const class KillingBlowMessage& message);
  void StartKillCam(Entity* victim);
  bool FindKillCamShot(Entity* victim);
  void EndKillCam();
  // Counts the running kill camera down; ends it when the time is out.
  void TickKillCam(float dt);
  bool IsKillCamActive() const { return m_killCamActive; }
  bool m_killCamActive = false;
  EntityRef m_killCamVictim;
  float m_killCamTimer = 0.f;
  int32_t m_killCamShot = -1;  // the row placed last
  uint32_t m_killCamEnds = 0;  // read by the tools
  // Debug flying, one switch for every player; read by the falling state.
  static bool s_debugFlying;
  // Whether the current game is an established network game (no session: no).
  static bool IsNetworkGame();
  // Tuning that does not read: non-finite values are refused by name.
  void RefuseUnsoundTuning();

 private:
  friend class CoControllerTrelPlayerAttributes;
};

// The CoControllerTrelPlayer of the entity, or null.
CoControllerTrelPlayer* GetTrelPlayer(const Entity* entity);

// The common base of the player's states: the pad through the controls, the
// statistics, the fall below the world, the display.
class CoControllerTrelPlayer::BaseState : public CoController::BaseState {
  RTTI_DECLARE_CLASS(BaseState)

 public:
  void OnMessage(Message* message) override { (void)message; }
  void Update(float dt) override { CommonUpdate(dt); }
  void OnPadInput(const InputState& input) override { HandleInput(input); }
  virtual void HandleInput(const InputState& input) { CommonInput(input); }
  virtual bool AllowsZTargetInput() { return false; }
  virtual bool AllowsCameraControl();
  virtual void OnDamaged(const DamageResult* result) { (void)result; }

  CoControllerTrelPlayer* Player() const;
  void CommonUpdate(float dt);
  void CommonInput(const InputState& input);
  // The running actions of the state are cancelled.
  void ClearActions();
  // A PlayAnimAction of the state at that priority; null without the clip.
  class PlayAnimAction* PlayAnim(const RsRef<AnimResource>& anim, int32_t priority,
                                 float blendIn = 0.1f);
  // The first running action as a PlayAnimAction, or null.
  class PlayAnimAction* RunningAnim() const;
};

class CoControllerTrelPlayer::PlayerOnGround : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerOnGround)

 public:
  void Enter() override;
  void Exit() override;
  void Update(float dt) override;
  void HandleInput(const InputState& input) override;
  void OnMessage(Message* message) override;
  void SetRunning(bool run);
  bool HandleUseButton(const InputState& input);
  bool LookAtInteractable(Array<TargetCandidate>& candidates, vec3 direction);
  void UpdateStaminaStance();
  vec3 m_moveDirection{0.f, 0.f, 0.f};
  bool m_movingFast = false;
};

class CoControllerTrelPlayer::PlayerBoosting : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerBoosting)

 public:
  void Enter() override;
  void Exit() override;
  void Update(float dt) override;
  void UpdateIdle(float dt) override;
  void HandleInput(const InputState& input) override;
  void OnMessage(Message* message) override;
  void EndBoost();
  float m_remaining = 0.f;
  bool m_ending = false;
  bool m_introPlaying = false;
  Stance* m_applied = nullptr;
  int32_t m_cameraHandle = -1;
  vec3 m_moveDirection{0.f, 0.f, 0.f};
};

class CoControllerTrelPlayer::PlayerFalling : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerFalling)

 public:
  void Enter() override { m_time = 0.f; }
  void Update(float dt) override;
  void HandleInput(const InputState&) override {}
  void OnMessage(Message* message) override;
  void Land();
  float m_time = 0.f;
};

class CoControllerTrelPlayer::PlayerFallingToDeath : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerFallingToDeath)

 public:
  void Enter() override;
  void OnMessage(Message* message) override;
};

class CoControllerTrelPlayer::PlayerKnockedDown : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerKnockedDown)

 public:
  void Enter() override { m_time = 0.f; }
  void Update(float dt) override;
  void OnMessage(Message* message) override;
  float m_time = 0.f;
};

class CoControllerTrelPlayer::PlayerImpacted : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerImpacted)

 public:
  void HandleInput(const InputState& input) override;
  void OnMessage(Message* message) override;
};

class CoControllerTrelPlayer::PlayerBerserkerDrinking : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerBerserkerDrinking)

 public:
  void Enter() override;
  void Exit() override;
  void Update(float dt) override;
  void UpdateIdle(float dt) override;
  void HandleInput(const InputState& input) override;
  void OnMessage(Message* message) override;
};

class CoControllerTrelPlayer::PlayerDowned : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerDowned)

 public:
  void Enter() override;
  void Exit() override { ClearActions(); }
  void HandleInput(const InputState& input) override;
  void OnMessage(Message* message) override;
};

class CoControllerTrelPlayer::PlayerHelping : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerHelping)

 public:
  void Enter() override { m_helpTime = 0.f; }
  void Exit() override;
  void Update(float dt) override;
  void HandleInput(const InputState& input) override;
  void OnMessage(Message* message) override;
  float m_helpTime = 0.f;
};

class CoControllerTrelPlayer::PlayerDrinking : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerDrinking)

 public:
  void Enter() override;
  void Exit() override;
  void Update(float dt) override;
  void UpdateIdle(float dt) override;
  void OnMessage(Message* message) override;
  bool m_potionShown = false;
  bool m_potionHidden = false;
  bool m_potionApplied = false;
};

class CoControllerTrelPlayer::PlayerExhausted : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerExhausted)

 public:
  void Enter() override;
  void Exit() override;
  void Update(float dt) override;
  void UpdateIdle(float dt) override;
  void OnMessage(Message* message) override;
};

class CoControllerTrelPlayer::PlayerInteracting : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerInteracting)

 public:
  void HandleInput(const InputState& input) override;
  void OnMessage(Message* message) override;
  bool AllowsZTargetInput() override;
  bool AllowsCameraControl() override;
};

class CoControllerTrelPlayer::PlayerDoNothing : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerDoNothing)

 public:
  void HandleInput(const InputState& input) override;
  void OnMessage(Message* message) override;
};

class CoControllerTrelPlayer::PlayerRespawning : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerRespawning)

 public:
  void Enter() override;
  void Exit() override;
  void UpdateIdle(float dt) override;
  void HandleInput(const InputState&) override {}
  void OnMessage(Message* message) override;
};

class CoControllerTrelPlayer::PlayerInLimbo : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerInLimbo)

 public:
  void Enter() override;
  void HandleInput(const InputState&) override {}
};

// A button as the combo reads it: when it was pressed and charged (world time
// and the move's progress then; -1 for none), held now, charged now.
struct ButtonRecord {
  float pressTime = -1.f;
  float pressProgress = -1.f;
  float chargeTime = -1.f;
  float chargeProgress = -1.f;
  bool held = false;
  bool charged = false;
};

// The hero's melee combos: the attack and evade buttons are recorded, the next
// move of the combo graph is chosen by button, window, direction and charge,
// and each move plays as a ComboAnimAction among the state's actions.
class CoControllerTrelPlayer::PlayerMeleeAttack : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerMeleeAttack)

 public:
  void Enter() override;
  void Exit() override;
  void Update(float dt) override;
  void UpdateIdle(float dt) override;
  void OnMessage(Message* message) override;
  void HandleInput(const InputState& input) override;

  void ResetCombo();
  void UpdateButtonRecords(const InputState& input);
  bool SelectNextMove(const InputState& input);
  bool StartMove(float elapsed, bool isEvasion);
  bool IsOutsideNoDodgeWindows() const;
  bool MoveRequirementsMet(const ComboMove& move);
  // The running move's action, or null.
  class ComboAnimAction* RunningCombo() const;
  float Now() const;

  ComboAnim* m_currentAnim = nullptr;
  const ComboMove* m_currentMove = nullptr;
  const ComboMove* m_pendingMove = nullptr;
  ButtonRecord m_attackButton;
  ButtonRecord m_secondButton;
  ButtonRecord m_evadeButton;
  float m_progress = 0.f;
  float m_elapsed = 0.f;
  vec3 m_attackDirection{0.f, 0.f, 1.f};
  ComboPose* m_endPose = nullptr;
  ComboPose* m_previousEndPose = nullptr;
  bool m_isEvade = false;
  // The clock of this tick's input, which the update compares charge times to
  // (the tools hand the input over before the world steps); -2 once used.
  float m_inputTime = -2.f;

 private:
  void UpdateButton(ButtonRecord& record, const InputState& input, int32_t role);
  // Keep the records and poses the pointers above point into.
  RsRef<ComboAnim> m_currentAnimRef;
  RsRef<ComboPose> m_endPoseRef;
  RsRef<ComboPose> m_previousEndPoseRef;
};

class CoControllerTrelPlayer::PlayerBlockingMeleeAttack
    : public CoControllerTrelPlayer::PlayerMeleeAttack {
  RTTI_DECLARE_CLASS(PlayerBlockingMeleeAttack)

 public:
  void Enter() override;
  void Exit() override;
};

// The block: raised while the button is held, facing the camera's view at half
// speed; a hostile blow soon after raising it is parried.
class CoControllerTrelPlayer::PlayerBlocking : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerBlocking)

 public:
  void Enter() override;
  void Exit() override;
  void Update(float dt) override;
  void UpdateIdle(float dt) override;
  void HandleInput(const InputState& input) override;
  void OnMessage(Message* message) override;
  void OnDamaged(const DamageResult* result) override;
  // The guard break: the block is latched and the forward stagger plays.
  void BreakBlock();

  float m_blockStartTime = 0.f;
  bool m_enforceMinBlockTime = false;
  bool m_parried = false;
};

// The heavier block: its own clips, camera and responses, and a counter-blast.
class CoControllerTrelPlayer::PlayerMegaBlocking : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerMegaBlocking)

 public:
  void Enter() override;
  void Exit() override;
  void Update(float dt) override;
  void HandleInput(const InputState& input) override;
  void OnMessage(Message* message) override;
  void OnDamaged(const DamageResult* result) override;
};

// A charged throw of the ranged weapon.
class CoControllerTrelPlayer::PlayerRangedAiming : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerRangedAiming)

 public:
  static constexpr float kLevel1Time = 1.35f;
  static constexpr float kLevel2Time = 3.5f;
  void Enter() override;
  void Exit() override;
  void Update(float dt) override;
  void HandleInput(const InputState& input) override;
  void OnMessage(Message* message) override;
  void OnDamaged(const DamageResult* result) override;
  // The throw fires at once (no clip to play it).
  void Fire();

  bool m_released = false;
};

// The short state of an evasion clip.
class CoControllerTrelPlayer::PlayerEvading : public CoControllerTrelPlayer::BaseState {
  RTTI_DECLARE_CLASS(PlayerEvading)

 public:
  void Enter() override;
  void Exit() override;
  void UpdateIdle(float dt) override;
  void HandleInput(const InputState& input) override;
  void OnMessage(Message* message) override;
};

template <class T>
KQ::State* CoControllerTrelPlayer::Goto() {
  return GotoStateNamed((T::CachedType ? T::CachedType : T::StaticType())->GetName().CStr());
}

// A message class registered with the controller; the controller ignores it.
class SquadSelectedMessage : public Message {
  RTTI_DECLARE_CLASS(SquadSelectedMessage)

 public:
  SquadSelectedMessage();
};

// Start-up: the controller, its states, the message, the controls type and the
// boss marker.
bool RegisterTrelPlayerClasses();
