/*
 * SetUp installs an object under each name that AddItems lists, then builds the hero, the chase
 * camera and the controller that refer to those objects by name. A test drives the controller in
 * one of two ways. Tick fills a pad, offers it to the controller's current state and steps the
 * world, while Blow calls the controller's damage handler directly. State and SlotActive read the
 * outcome back from the controller and from the camera's settings slots. The raw pointers are null
 * until SetUp has run.
 */
#pragma once
// The combo world with a hero ready to defend: a locomotion whose block stance
// has a parry, a stagger and a throw, the mega-block clips, camera settings
// for the block, the mega block, the aim, the lock and death, and a chase
// camera behind the hero looking along +z (world 2: the world steps never move
// it). Pads are handed over tick by tick as the melee tests do.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "ComboWorld.h"
#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "camera/CoGameCameraController.h"
#include "input/PadState.h"
#include "player/CoLocomotionCharacter.h"
#include "player/Stance.h"
#include "world/stubs/ControllerConfig.h"

namespace player_test {

class DefenceWorldTest : public ComboWorldTest {
 public:
  // MegaEnter and MegaIdle are installed like the others, but no stance field in SetUp refers to
  // them.
  static constexpr const char* kClips[] = {"Parry", "Stagger", "Throw", "MegaEnter", "MegaIdle"};
  // Camera/Chase is installed too, yet it is the one entry that is not put into the controller's
  // settings table below.
  static constexpr const char* kCameras[] = {
      "Camera/Block",   "Camera/MegaBlock",    "Camera/Aim",  "Camera/Death",
      "Camera/ZTarget", "Camera/BlockZTarget", "Camera/Chase"};

  // The names and types here have to match the Install calls in SetUp, so a new resource needs an
  // entry in both places.
  void AddItems(std::vector<RsFakeContainer::Item>& items) override {
    for (const char* c : kClips) items.push_back({c, RegisterAnimResourceType()});
    for (const char* s : {"Ground", "Block", "Mega"}) items.push_back({s, StanceDescriptor()});
    for (const char* c : kCameras) items.push_back({c, CameraSettingsDescriptor()});
  }

  void SetUp() override {
    ComboWorldTest::SetUp();
    for (const char* c : kClips) {
      blend_test::ClipShape shape;
      shape.duration = 1.f;
      shape.joints = 2;
      auto record = blend_test::MakeRecord(blend_test::MakeCompressedClip(shape), 1.f);
      Install(c, RegisterAnimResourceType(), record.release());
    }
    Install("Ground", StanceDescriptor(), new (kMem_GameRsrc) Stance());
    blockStance = new (kMem_GameRsrc) Stance();
    blockStance->m_parryAnim = Ref<AnimResource>("Parry");
    blockStance->m_staggerAnims[kDIRECTION_Forward] = Ref<AnimResource>("Stagger");
    blockStance->m_rangedAttackAnims.Add(StanceFloatAnim{10.f, Ref<AnimResource>("Throw")});
    Install("Block", StanceDescriptor(), blockStance);
    Install("Mega", StanceDescriptor(), new (kMem_GameRsrc) Stance());
    // Each camera gets its own field of view, so a test can tell which settings are in use: Block
    // 40, MegaBlock 45, Aim 50, and so on in list order up to Chase at 70.
    float fov = 40.f;
    for (const char* c : kCameras) {
      auto* settings = new (kMem_Gameplay) CameraSettings();
      settings->m_fieldOfView = fov;
      fov += 5.f;
      Install(c, CameraSettingsDescriptor(), settings);
    }

    hero = Fighter("Hero", {0.f, 0.f, 0.f});
    auto* l = new (kMem_Entity) CoLocomotionCharacter;
    l->m_coreStances.m_groundStance.SetName("Ground");
    l->m_coreStances.m_blockStance.SetName("Block");
    l->m_coreStances.m_megaBlockStance.SetName("Mega");
    hero->AddComponent(l);
    l->OnComponentsReady();
    locomotion = l;

    camera = Entity::Create(Name("Chase"), SimulationManager::Instance().GetWorld(2));
    auto* lens = new (kMem_Entity) CoCamera();
    camera->AddComponent(lens);
    quat behind;
    // The half turn about the y axis makes the camera look along +z from five behind the hero and
    // two up.
    quat::FromAxisAngle(behind, vec4{0.f, 1.f, 0.f, 180.f});
    lens->SetWorldRotationAndPosition(behind, {0.f, 2.f, -5.f});
    gameCamera = new (kMem_Entity) CoGameCameraController();
    camera->AddComponent(gameCamera);
    PlayerCameraSet* set = CameraManager::Instance().AppendSet(hero);
    set->SetCamera(kCAMERA_Chase, camera);
    set->SetEnabled(kCAMERA_Chase, true);

    // P is declared further down; that works because member function bodies are compiled once the
    // class is complete.
    p = new (kMem_Entity) CoControllerTrelPlayer();
    p->m_cameraSettings[P::kCam_Block] = Ref<CameraSettings>("Camera/Block");
    p->m_cameraSettings[P::kCam_MegaBlock] = Ref<CameraSettings>("Camera/MegaBlock");
    p->m_cameraSettings[P::kCam_Ranged] = Ref<CameraSettings>("Camera/Aim");
    p->m_cameraSettings[P::kCam_Death] = Ref<CameraSettings>("Camera/Death");
    p->m_cameraSettings[P::kCam_ZTarget] = Ref<CameraSettings>("Camera/ZTarget");
    p->m_cameraSettings[P::kCam_BlockZTarget] = Ref<CameraSettings>("Camera/BlockZTarget");
    hero->AddComponent(p);
    config.m_stickInputs[kSI_Move] = 0;
    config.m_stickInputs[kSI_SwitchTarget] = 1;
    config.m_buttonInputs[kBI_PrimaryMeleeAttack] = BUTTON_X;
    config.m_buttonInputs[kBI_Evade] = BUTTON_A;
    config.m_buttonInputs[kBI_Block] = BUTTON_ShoulderLeft;
    config.m_buttonInputs[kBI_PrimaryRangedAttack] = BUTTON_TriggerRight;
    config.m_buttonInputs[kBI_ZTarget] = BUTTON_StickRight;
    // The controller is given a pointer to the fixture's own config, which therefore has to
    // outlive the controller's use of it.
    p->m_controlsOverride = &config;
  }
  void TearDown() override {
    // The manager is a singleton, so the set made for this hero would otherwise carry over into
    // the next test.
    CameraManager::Instance().Clear();
    ComboWorldTest::TearDown();
  }

  using P = CoControllerTrelPlayer;
  // One tick: the buttons held and the switch stick this tick, the input
  // handled, the world stepped.
  void Tick(std::initializer_list<int> held = {}, float switchX = 0.f) {
    // The pad starts empty each tick, so a button stays held only if the test lists it again in
    // the next call.
    input.pad = PadState();
    for (int b : held) input.pad.buttons[b] = 255;
    // switchX is expected within -1 to 1; the cast drops the fraction, so 0.5 gives 63 and 1 gives
    // 127.
    input.pad.axes[2] = int8_t(switchX * 127.f);
    input.Update(1.f / 30.f);
    // With no current state, or one of another kind, the cast yields null: the input is dropped
    // but the world still steps.
    if (auto* state = dynamic_cast<CoController::BaseState*>(p->CurrentState()))
      state->OnPadInput(input);
    World()->Step();
  }
  // A blow reported to the hero as its damageable would: `dealt` of it taken.
  void Blow(Entity* attacker, DamageTypes type, float dealt = 0.f) {
    // The damage info carries 10 whatever `dealt` is, so the default describes a blow that arrived
    // but took nothing.
    DamageResult r;
    r.Info = DamageInfo(attacker, attacker, 10.f, 0.f, type, {0.f, 0.f, 0.f}, {0.f, 0.f, 1.f},
                        {0.f, 0.f, 0.f}, -1.f, -1.f, false);
    r.DamageDealt = dealt;
    p->OnDamaged(&r, hero);
  }
  const char* State() const { return StateOf(p); }
  bool SlotActive(int slot) const { return gameCamera->m_settings[slot].m_active; }

  Entity* hero = nullptr;
  Entity* camera = nullptr;
  Stance* blockStance = nullptr;
  CoLocomotionCharacter* locomotion = nullptr;
  CoGameCameraController* gameCamera = nullptr;
  CoControllerTrelPlayer* p = nullptr;
  ControllerConfig config;
  InputState input;
};

}  // namespace player_test
