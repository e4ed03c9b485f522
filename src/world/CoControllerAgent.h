#pragma once
// The controllers of characters the world layer asks about: an agent (an AI or
// a player's character) and the player's own. Their base answers stand until
// navigation and the player's character give them bodies. Simulation thread.
#include "core/Array.h"
#include "core/Name.h"
#include "world/Component.h"
#include "world/EntityRef.h"

class Entity;
class Message;

class CoControllerAgent : public CoController {
  RTTI_DECLARE_CLASS(CoControllerAgent)

 public:
  // The impact-reflex messages set and clear the reflex flag.
  void OnMessage(Message* message) override;
  // Lets go of the focus slots the agent holds on the entity's locomotion.
  void OnDetach() override;

  // Whether the agent lets the actor use it.
  virtual bool AcceptsActor(Entity* actor) {
    (void)actor;
    return true;
  }
  // The actor's interaction with `with` is over.
  virtual void OnInteractionEnded(Entity* with) { (void)with; }
  // "PostCutsceneState" when set, else the controller type's own default.
  virtual Name GetPostCutsceneState() const;
  virtual Name GetDefaultPostCutsceneState() const { return Name(); }
  virtual Entity* GetEntity() const { return GetOwner(); }
  virtual bool GetSkipZTargetingRaycast() const { return m_skipZTargetingRaycast; }
  // The arguments are the reflex's; the agent only keeps the flag.
  virtual void BeginImpactReflex(float duration, bool flag, bool interrupt) {
    (void)duration;
    (void)flag;
    (void)interrupt;
    m_inImpactReflex = true;
  }
  virtual void EndImpactReflex() { m_inImpactReflex = false; }
  // An interaction event forwarded from an object the agent drives.
  virtual void OnEvent(const char* event) { (void)event; }

  // Stops the body: a zero velocity queued on its physics and a zero move input
  // on its locomotion, each when present.
  void HaltMovement();
  bool IsInImpactReflex() const { return m_inImpactReflex; }
  // The agent's three focus slots on the entity's locomotion (index 0 to 2), -1
  // while not held: taken by the first FocusOnEntity given the reference, and
  // rewritten by the later ones. The last is the one "LookAt" rewrites.
  int32_t GetFocusSlot(int index) const { return m_focusSlots[index]; }
  int32_t& FocusSlotRef(int index) { return m_focusSlots[index]; }
  int32_t& LookAtSlot() { return m_focusSlots[2]; }

 private:
  friend class CoControllerAgentAttributes;
  int32_t m_focusSlots[3] = {-1, -1, -1};
  Name m_postCutsceneState;
  bool m_skipZTargetingRaycast = false;
  bool m_inImpactReflex = false;
};

// The player's heads-up display as its controller drives it; the rules make
// the kind the game draws, and the controller owns it.
class PlayerDisplay {
 public:
  virtual ~PlayerDisplay() = default;
  virtual void Update(float dt) = 0;
  // The entity shown (none for null).
  virtual void SetOwner(Entity* entity) = 0;
  virtual void SetHidden(bool hidden, bool flag) = 0;
};

// The component through which a player controls an entity: it receives the
// player's pad every step and remembers the entity the player interacts with. The
// player character's own controller derives from it.
class CoControllerPlayer : public CoControllerAgent {
  RTTI_DECLARE_CLASS(CoControllerPlayer)

 public:
  static constexpr int kFlagBytes = 13;
  static constexpr float kRegionRadius = 10.f;

  ~CoControllerPlayer() override;
  // Clears the last flag byte, then the display (when there is one) advances by dt.
  void Tick(float dt) override;
  // A transform arriving gives the player its region listener (see the hooks).
  void OnComponentAdded(Component* other) override;
  // The region listener ends with the attachment.
  void OnDetach() override;

  // The player's region listener (a box of GetRegionRadius around the entity,
  // owned by it) is made and ended by the physics regions, which install these
  // hooks; without them a player has none. The listener is opaque here.
  using RegionListenerMake = void* (*)(CoControllerPlayer* player, float radius);
  using RegionListenerEnd = void (*)(void* listener);
  static void SetRegionListenerHooks(RegionListenerMake make, RegionListenerEnd end);
  void* GetRegionListener() const { return m_regionListener; }
  // The countdown drops by one while above 0; at 0 or below it becomes 0 while a
  // tutorial card shows, else it stays.
  void OnPadInput(const InputState& state) override;

  bool HasInteractor() { return m_interactor.Get() != nullptr; }
  // Taken only for an entity that can be interacted with.
  virtual void SetInteractor(Entity* entity);
  virtual void ClearInteractor() { m_interactor.Set(nullptr); }
  Entity* GetInteractor() { return m_interactor.Get(); }
  virtual void SetInputCountdown(int32_t value) { m_inputCountdown = value; }
  int32_t GetInputCountdown() const { return m_inputCountdown; }
  virtual float GetRegionRadius() const { return kRegionRadius; }
  // The camera manager's notices about the player's camera set (kind is a
  // camera kind: chase 0, kill shot 1, scripted 2, custom 3); the player
  // character's controller binds its camera settings here.
  virtual void OnCameraAdded(Entity* camera, int kind) { (void)camera, (void)kind; }
  virtual void OnCameraRemoved(Entity* camera, int kind) { (void)camera, (void)kind; }
  virtual void OnActiveCameraChanged(Entity* camera, int kind) { (void)camera, (void)kind; }

  // Makes the player's heads-up display (kept; an existing one stays) and
  // answers it; none while no maker is installed. The game's controller makes
  // its own kind.
  virtual PlayerDisplay* CreateHUD();
  PlayerDisplay* GetHUD() const { return m_hud; }
  // Takes the display (an existing one is deleted first); for controllers that
  // make their own kind.
  void AdoptHUD(PlayerDisplay* hud);
  // The maker of the displays CreateHUD makes (the rules install theirs).
  using DisplayMaker = PlayerDisplay* (*)(Entity* owner);
  static void SetDisplayMaker(DisplayMaker maker);
  // The display shows `entity` (none for null); nothing without a display.
  virtual void SetHUDEntity(Entity* entity);
  // The display hides or shows; nothing without a display.
  virtual void SetHUDHidden(bool hidden);

  // Whether the rules' tutorial-card display shows a card; null answers no. Set by
  // whoever owns the display.
  static void SetCardShownQuery(bool (*query)());

  // Kept for the player character's controller.
  uint8_t m_flags[kFlagBytes] = {};
  Array<uint8_t> m_derived{kMem_Gameplay};
  float m_derivedFloats[2] = {0.f, 7.f};
  uint8_t m_derivedByte = 1;

 private:
  EntityRef m_interactor;
  int32_t m_inputCountdown = -1;
  PlayerDisplay* m_hud = nullptr;
  void* m_regionListener = nullptr;
};

// The entity's player controller, or null.
CoControllerPlayer* GetControllerPlayer(const Entity* entity);

// The entity's controller when it is an agent, else null.
CoControllerAgent* GetControllerAgent(const Entity* entity);
