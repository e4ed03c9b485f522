// Any bytes as 600 ticks of pads and blows against a hero that can lock on,
// block and aim: three dummies around it, a chase camera, a post that allows
// the lock (used when the first byte is odd), a ranged weapon in three charge
// slots. Blows come from the dummies with types and amounts from the bytes.
// No transform may turn non-finite and the stamina stays within 0 to 100.
#include <cmath>
#include <cstdlib>

#include "PlayerRun.h"
#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "camera/CoGameCameraController.h"
#include "combat/CoWeapon.h"
#include "core/math/Quat.h"
#include "gameplay/inventory/CoInventory.h"
#include "reflect/Attribute.h"
#include "world/CoInteraction.h"
#include "world/stubs/ControllerConfig.h"

namespace {

// The entity joins world 0 and the debug domain first, and the transform is attached before it is
// placed. The caller gets a plain pointer and never deletes it; entities that may end during the
// run must be held through an EntityRef instead.
Entity* FightProp(const char* name, vec3 at, TeamType team) {
  Entity* e = Entity::Create(Name(name), SimulationManager::Instance().GetWorld(0));
  Domain::GetKnown(kKD_Debug)->AddEntity(e);
  auto* t = new (kMem_Entity) CoTransform();
  e->AddComponent(t);
  t->SetWorldPosition(at);
  e->AddComponent(new (kMem_Entity) CoTeam(team));
  return e;
}

// A null entity, or one without a transform, counts as finite. That lets the tick loop pass a
// dummy's handle straight in after the dummy has ended.
bool FiniteAt(Entity* e) {
  auto* t = e ? e->GetComponent<CoTransform>() : nullptr;
  if (!t) return true;
  const vec3 p = t->GetWorldPosition();
  const quat q = t->GetWorldRotation();
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(q.x) &&
         std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = player_fuzz::Setup();
  (void)ready;
  // Static because the hero keeps a pointer to it; one filled configuration serves every input.
  static ControllerConfig controls;
  static const bool mapped = [] {
    controls.m_stickInputs[kSI_Move] = 0;
    controls.m_stickInputs[kSI_Look] = 1;
    // Shares stick 1 with looking, so one movement feeds both roles.
    controls.m_stickInputs[kSI_SwitchTarget] = 1;
    // Roles beyond the number of buttons wrap round, so one button can drive several roles and no
    // role is left unmapped.
    for (int32_t role = 0; role < kBI_Num; ++role)
      controls.m_buttonInputs[role] = role % BUTTON_Count;
    return true;
  }();
  (void)mapped;
  CoControllerTrelPlayer* p =
      player_fuzz::MakeHero([](CoControllerTrelPlayer& c) { c.m_controlsOverride = &controls; });
  Entity* hero = p->GetOwner();
  auto* inventory = new (kMem_Entity) CoInventory();
  hero->AddComponent(inventory);
  // Each slot gets a weapon entity of its own, so no two slots share one.
  for (int32_t slot :
       {int32_t(kSLOT_Ranged), int32_t(kSLOT_RangedAlt1), int32_t(kSLOT_RangedAlt2)}) {
    Entity* e = FightProp("Hammer", {0.f, 1.f, 0.f}, kTEAM_Neutral);
    e->AddComponent(new (kMem_Entity) CoWeapon());
    inventory->SetSlot(slot, e);
  }
  // Held by handle: a counter-blast may end them.
  EntityRef dummies[3] = {EntityRef(FightProp("Dummy1", {0.f, 0.f, 10.f}, kTEAM_Player1)),
                          EntityRef(FightProp("Dummy2", {5.f, 0.f, 5.f}, kTEAM_Hostile)),
                          EntityRef(FightProp("Dummy3", {0.f, 0.f, -3.f}, kTEAM_Neutral))};
  for (EntityRef& d : dummies) d.Get()->AddComponent(new (kMem_Entity) CoDamageable());
  Entity* chase = Entity::Create(Name("Chase"), SimulationManager::Instance().GetWorld(2));
  auto* lens = new (kMem_Entity) CoCamera();
  chase->AddComponent(lens);
  quat behind;
  quat::FromAxisAngle(behind, vec4{0.f, 1.f, 0.f, 180.f});
  lens->SetWorldRotationAndPosition(behind, {0.f, 2.f, -5.f});
  chase->AddComponent(new (kMem_Entity) CoGameCameraController());
  PlayerCameraSet* set = CameraManager::Instance().AppendSet(hero);
  set->SetCamera(kCAMERA_Chase, chase);
  set->SetEnabled(kCAMERA_Chase, true);
  // Only the lowest bit counts: 0x03 makes the post, 0x02 does not. When more bytes follow, this
  // one is left out of the pad stream.
  if (size && (data[0] & 1)) {
    Entity* post = FightProp("Post", {0.f, 0.f, 1.f}, kTEAM_Neutral);
    auto* interaction = new (kMem_Entity) CoInteraction();
    post->AddComponent(interaction);
    // The flag is set through reflection by its attribute name. If the name is not found, the post
    // still becomes the interactor, with the flag as it was constructed.
    if (const Attribute* allow = FindAttribute("AllowZTargeting", interaction->GetAttributes()))
      allow->SetValue(static_cast<Object*>(interaction), Any(true));
    p->SetInteractor(post);
  }

  // Pads from the bytes, with a blow now and then; the common checks each tick.
  const uint8_t* bytes = size > 1 ? data + 1 : data;
  // An empty or one-byte input leaves no stream, and the zero count makes next() return 0 without
  // taking a remainder by zero.
  const size_t count = size > 1 ? size - 1 : 0;
  size_t at = 0;
  // The stream wraps, so a short input still feeds all 600 ticks. With a three-byte input, the
  // second and third bytes alternate for ever.
  auto next = [&]() -> uint8_t { return count ? bytes[at++ % count] : 0; };
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  InputState input;
  for (int tick = 0; tick < 600; ++tick) {
    PadState pad;
    const uint16_t buttons = uint16_t(next() | next() << 8);
    // Each bit is one button, fully pressed or released: 0x0005 presses buttons 0 and 2.
    for (int b = 0; b < BUTTON_Count; ++b) pad.buttons[b] = (buttons >> b) & 1 ? 255 : 0;
    // The cast makes the byte signed, so 200 becomes -56 and both directions of an axis are
    // reached.
    for (int8_t& axis : pad.axes) axis = int8_t(next());
    input.pad = pad;
    input.Update(1.f / 30.f);
    // The cast gives null when the current state is not a BaseState, and the pad is then not
    // delivered this tick.
    if (auto* state = dynamic_cast<CoController::BaseState*>(p->CurrentState()))
      state->OnPadInput(input);
    // One byte value in sixteen brings a blow: 0x30 does, 0x31 does not. With no stream the byte
    // is 0, so a blow falls on every tick.
    if ((next() & 15) == 0) {
      // Null once the chosen dummy has ended; the blow is still delivered, without an attacker.
      Entity* attacker = dummies[next() % 3].Get();
      DamageResult r;
      r.Info = DamageInfo(attacker, attacker, float(next()), 0.f, DamageTypes(next() % 27),
                          {0.f, 0.f, 0.f}, {0.f, 0.f, 1.f}, {0.f, 0.f, 0.f}, -1.f, -1.f, false);
      // Drawn apart from the amount above, so the damage dealt, 0 to 3, need not agree with it.
      r.DamageDealt = float(next() % 4);
      p->OnDamaged(&r, hero);
    }
    world->Step();
    // Written as a negated range so that NaN, which fails both comparisons, aborts too.
    if (!(p->m_stamina >= 0.f && p->m_stamina <= 100.f)) abort();
    if (!FiniteAt(hero)) abort();
    for (EntityRef& d : dummies)
      if (!FiniteAt(d.Get())) abort();
  }
  CameraManager::Instance().Clear();
  player_fuzz::TearDown();
  return 0;
}
