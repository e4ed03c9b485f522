#include "world/components/CoPlayerTrigger.h"

#include <cstddef>

#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/GameRules.h"
#include "world/GameSession.h"
#include "world/PlacementGeneration.h"

RTTI_DEFINE_CLASS(CoPlayerTrigger, CoTriggerVolume, kMem_Entity)

void CoPlayerTrigger::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoPlayerTrigger, m_localPlayerOnly, "LocalPlayerOnly");
  REFLECT_MEMBER(list, CoPlayerTrigger, m_missionPrereqs, "MissionPrereqs");
  REFLECT_MEMBER(list, CoPlayerTrigger, m_missionPostreqs, "MissionPostreqs");
  REFLECT_MEMBER(list, CoPlayerTrigger, m_unlockId, "UnlockId")->SetDefault(Any(kULE_None));
}

bool GetEntityWorldPosition(Entity* entity, vec3& out) {
  if (!entity) return false;
  auto* transform = static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform));
  if (!transform) return false;
  // A clean cache holds what an update would compute again.
  if (transform->IsDirty()) transform->UpdateWorldTransform();
  out = transform->GetCleanWorldPosition();
  return true;
}

namespace {

// The players' places as the triggers of a step last read them, by slot: a
// thousand triggers would otherwise each resolve every player's handle and read
// its transform. An entry holds while the placement generation and the slot's
// handle are those it was read with; a listener that moves, re-parents or
// destroys a player between two triggers changes the generation, and a slot
// given another handle no longer matches, so the next trigger reads again. A
// read is what each trigger did before (the handle's resolution, which lets go
// of a dead entity, then the transform brought up to date), done once per change
// instead. Simulation thread only.
struct KeptPlace {
  uint64_t generation = ~uint64_t(0);
  int32_t index = -1;
  bool placed = false;
  vec3 position{0.0f, 0.0f, 0.0f};
};
constexpr uint32_t kKeptPlaces = 16;
KeptPlace g_keptPlaces[kKeptPlaces];

// The player's world position, read again only when something may have moved.
inline bool PlayerPosition(EntityRef& player, uint32_t slot, uint64_t generation, vec3& out) {
  if (slot >= kKeptPlaces) [[unlikely]]
    return GetEntityWorldPosition(player.Get(), out);
  KeptPlace& kept = g_keptPlaces[slot];
  if (kept.generation != generation || kept.index != player.Index()) [[unlikely]] {
    kept.placed = GetEntityWorldPosition(player.Get(), kept.position);
    kept.index = player.Index();
    kept.generation = generation;
  }
  out = kept.position;
  return kept.placed;
}

}  // namespace

Entity* GetPlayerZero() {
  GameRules* rules = SessionManager::Instance().GetActiveRules();
  return rules ? rules->GetPlayerEntity(0) : nullptr;
}

CoPlayerTrigger::CoPlayerTrigger(bool localPlayerOnly) : m_localPlayerOnly(localPlayerOnly) {}

void CoPlayerTrigger::OnAttach() { ClearOccupants(); }

void CoPlayerTrigger::OnDetach() { ClearOccupants(); }

void CoPlayerTrigger::Tick(float dt) {
  (void)dt;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  // With no one inside, a step reads two lines of the trigger past its
  // transform's: the base's flags and reach, then the gates' and the arrays'
  // counts (a pooled object whose size is a multiple of 64 starts a line).
  static_assert(offsetof(CoPlayerTrigger, m_shapeKind) % 64 == 0);
  static_assert(offsetof(CoPlayerTrigger, m_occupants) + sizeof(uint32_t) <=
                offsetof(CoPlayerTrigger, m_shapeKind) + 128);
#pragma GCC diagnostic pop
  if (m_active) Update();
}

void CoPlayerTrigger::OnActiveChanged() { ClearOccupants(); }

bool CoPlayerTrigger::ContainsEntity(Entity* entity) {
  vec3 position;
  return GetEntityWorldPosition(entity, position) && ContainsPoint(position);
}

bool CoPlayerTrigger::MissionGatesPass() const {
  return MissionGatesPass(SessionManager::Instance().GetActiveRules());
}

bool CoPlayerTrigger::MissionGatesPass(GameRules* rules) const {
  for (const Name& mission : m_missionPrereqs)
    if (!rules || !rules->IsMissionComplete(mission)) return false;
  for (const Name& mission : m_missionPostreqs)
    if (rules && rules->IsMissionComplete(mission)) return false;
  return true;
}

void CoPlayerTrigger::GatherCandidates(Array<EntityRef>& out) {
  GameRules* rules = SessionManager::Instance().GetActiveRules();
  if (!rules || !MissionGatesPass(rules)) return;
  Array<EntityRef>& players = rules->GetPlayers();
  const uint32_t count = players.Count();
  uint32_t first = 0, end = count;
  if (m_localPlayerOnly) {
    const int local = SessionManager::Instance().GetLocalPlayerIndex();
    first = local >= 0 && uint32_t(local) < count ? uint32_t(local) : count;
    end = first < count ? first + 1 : count;
  }
  // Taken once: bringing a candidate's transform up to date never moves this one.
  const LocalFrame frame = GetLocalFrame(false);
  const uint64_t generation = PlacementGeneration::Current();
  vec3 position;
  for (uint32_t slot = first; slot < end; ++slot)
    if (PlayerPosition(players[slot], slot, generation, position) && ContainsPoint(frame, position))
      out.Add(players[slot]);
  for (uint32_t i = 0; i < m_trackedEntities.Count();) {
    Entity* tracked = m_trackedEntities[i].Get();
    if (!tracked) {
      m_trackedEntities.RemoveAtSwap(i);
      continue;
    }
    if (GetEntityWorldPosition(tracked, position) && ContainsPoint(frame, position))
      out.Add(m_trackedEntities[i]);
    ++i;
  }
}

void CoPlayerTrigger::Update() {
  InlineArray<EntityRef, 8> current(kMem_Entity);
  GatherCandidates(current);
  if (current.IsEmpty() && m_occupants.IsEmpty()) return;

  InlineArray<TriggerOccupant, 8> left(kMem_Entity);
  for (uint32_t k = 0; k < m_occupants.Count();) {
    const int j = current.Find(m_occupants[k].entity);
    if (j >= 0) {
      current.RemoveAtSwap(uint32_t(j));
      ++k;
    } else {
      left.Add(m_occupants[k]);
      m_occupants.RemoveAtSwap(k);
    }
  }
  InlineArray<TriggerOccupant, 8> entered(kMem_Entity);
  for (const EntityRef& ref : current) {
    entered.Add(TriggerOccupant(ref));
    m_occupants.Add(TriggerOccupant(ref));
  }
  if (!entered.IsEmpty() || !left.IsEmpty()) NotifyListeners(entered, left);

  if (m_unlockId != kULE_None)
    if (GameProfile* profile = SessionManager::Instance().GetGameProfile())
      profile->AddUnlockEventProgress(m_unlockId, 1.0f);
}

void CoPlayerTrigger::AddTrackedEntity(Entity* entity) {
  if (!entity) return;
  if (GameRules* rules = SessionManager::Instance().GetActiveRules()) {
    Array<EntityRef>& players = rules->GetPlayers();
    for (EntityRef& player : players)
      if (player.Get() == entity) return;
  }
  const EntityRef ref(entity);
  if (m_trackedEntities.Find(ref) >= 0) return;
  m_trackedEntities.Add(ref);
}
