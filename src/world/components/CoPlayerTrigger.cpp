#include "world/components/CoPlayerTrigger.h"

#include <xmmintrin.h>

#include <cstddef>

#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/SessionRules.h"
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
// its transform. A slot's place holds while the placement generation and the
// slot's handle are those it was read with; a listener that moves, re-parents or
// destroys a player between two triggers changes the generation, and a slot
// given another handle no longer matches, so the next trigger reads again. A
// read is what each trigger did before (the handle's resolution, which lets go
// of a dead entity, then the transform brought up to date), done once per change
// instead. The places lie coordinate by coordinate, so that a trigger tests four
// players against its reach sphere at a time. Simulation thread only.
constexpr uint32_t kKeptPlaces = 16;
struct KeptPlaces {
  uint64_t generation = ~uint64_t(0);
  uint32_t read = 0;    // slots read at this generation
  uint32_t placed = 0;  // of those, the ones with a place
  int32_t index[kKeptPlaces];
  alignas(16) float x[kKeptPlaces] = {};
  alignas(16) float y[kKeptPlaces] = {};
  alignas(16) float z[kKeptPlaces] = {};
};
KeptPlaces g_kept;

// Slots [first, end) (end at most kKeptPlaces) read again where stale, in slot
// order; returns those with a place.
inline uint32_t UpdateKeptPlaces(Array<EntityRef>& players, uint32_t first, uint32_t end,
                                 uint64_t generation) {
  KeptPlaces& kept = g_kept;
  if (kept.generation != generation) [[unlikely]] {
    kept.generation = generation;
    kept.read = 0;
    kept.placed = 0;
  }
  for (uint32_t slot = first; slot < end; ++slot) {
    EntityRef& player = players[slot];
    const uint32_t bit = 1u << slot;
    if (!(kept.read & bit) || kept.index[slot] != player.Index()) [[unlikely]] {
      vec3 position{0.0f, 0.0f, 0.0f};
      const bool placed = GetEntityWorldPosition(player.Get(), position);
      kept.index[slot] = player.Index();
      kept.x[slot] = position.x;
      kept.y[slot] = position.y;
      kept.z[slot] = position.z;
      kept.read |= bit;
      kept.placed = placed ? kept.placed | bit : kept.placed & ~bit;
    }
  }
  const uint32_t slots = ((1u << end) - 1u) & ~((1u << first) - 1u);
  return kept.placed & slots;
}

// The kept slots of `slots` not turned away by the frame's reach sphere: the same
// sums as ContainsPoint's, four lanes at a time.
inline uint32_t KeptWithinReach(const CoTriggerVolume::LocalFrame& frame, uint32_t slots) {
  const __m128 cx = _mm_set1_ps(frame.reachCentre.x);
  const __m128 cy = _mm_set1_ps(frame.reachCentre.y);
  const __m128 cz = _mm_set1_ps(frame.reachCentre.z);
  const __m128 reachSq = _mm_set1_ps(frame.reachSq);
  uint32_t far = 0;
  for (uint32_t base = 0; base < kKeptPlaces && (slots >> base); base += 4) {
    const __m128 dx = _mm_sub_ps(_mm_load_ps(g_kept.x + base), cx);
    const __m128 dy = _mm_sub_ps(_mm_load_ps(g_kept.y + base), cy);
    const __m128 dz = _mm_sub_ps(_mm_load_ps(g_kept.z + base), cz);
    const __m128 sq =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
    // Ordered, as the scalar test: a NaN distance is never turned away.
    far |= uint32_t(_mm_movemask_ps(_mm_cmpgt_ps(sq, reachSq))) << base;
  }
  return slots & ~far;
}

}  // namespace

Entity* GetPlayerZero() {
  SessionRules* rules = SessionManager::Instance().GetActiveRules();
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

bool CoPlayerTrigger::MissionGatesPass(SessionRules* rules) const {
  for (const Name& mission : m_missionPrereqs)
    if (!rules || !rules->IsMissionComplete(mission)) return false;
  for (const Name& mission : m_missionPostreqs)
    if (rules && rules->IsMissionComplete(mission)) return false;
  return true;
}

void CoPlayerTrigger::GatherCandidates(Array<EntityRef>& out) {
  SessionRules* rules = SessionManager::Instance().GetActiveRules();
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
  // Every kept slot is read before any is tested: the tests read nothing a read
  // changes, so the candidates and the reads' order are the slot-by-slot loop's.
  const uint32_t keptEnd = end < kKeptPlaces ? end : kKeptPlaces;
  if (first < keptEnd) {
    uint32_t near = KeptWithinReach(frame, UpdateKeptPlaces(players, first, keptEnd, generation));
    while (near) {
      const uint32_t slot = uint32_t(__builtin_ctz(near));
      near &= near - 1;
      if (ContainsPoint(frame, {g_kept.x[slot], g_kept.y[slot], g_kept.z[slot]}))
        out.Add(players[slot]);
    }
  }
  for (uint32_t slot = first > keptEnd ? first : keptEnd; slot < end; ++slot)
    if (GetEntityWorldPosition(players[slot].Get(), position) && ContainsPoint(frame, position))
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
    if (SessionProfile* profile = SessionManager::Instance().GetGameProfile())
      profile->AddUnlockEventProgress(m_unlockId, 1.0f);
}

void CoPlayerTrigger::AddTrackedEntity(Entity* entity) {
  if (!entity) return;
  if (SessionRules* rules = SessionManager::Instance().GetActiveRules()) {
    Array<EntityRef>& players = rules->GetPlayers();
    for (EntityRef& player : players)
      if (player.Get() == entity) return;
  }
  const EntityRef ref(entity);
  if (m_trackedEntities.Find(ref) >= 0) return;
  m_trackedEntities.Add(ref);
}
