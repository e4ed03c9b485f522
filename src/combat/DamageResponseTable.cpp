/*
 * Turns the reflected text of a damage response table into a checked object and indexes its rules
 * by damage type. Text reaches ReadTable either from ReadDamageResponseTable or through the
 * resource system, which calls ReadTableSlot while LoadTableFile keeps the path in t_source.
 * ReadTable parses, has FindBrokenPair test the rules and then calls BuildCandidates, so a table
 * that fails is deleted before a caller sees it. The index holds raw pointers into m_damagePairs
 * and must be rebuilt whenever that array changes.
 */
#include "combat/DamageResponseTable.h"

#include <cmath>

#include "combat/DamageResponseStates.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"

// ---- DamagePair ----

REFLECT_DEFINE_STRUCT(DamagePair, "struct DamagePair")

namespace {
// The cast relies on the response being a CoDamageable::BaseState, which FindBrokenPair confirms
// for tables read from text. Clone wants a damage result, and copying a rule involves no hit, so
// an empty one is passed.
KQ::State* CloneResponse(const KQ::State* response) {
  if (!response) return nullptr;
  const auto* state = static_cast<const CoDamageable::BaseState*>(response);
  return state->Clone(DamageResult());
}
}  // namespace

DamagePair::DamagePair(const DamagePair& other)
    : m_probability(other.m_probability),
      m_minDamage(other.m_minDamage),
      m_minOverdamage(other.m_minOverdamage),
      m_minImpulseMag(other.m_minImpulseMag),
      m_damageTypes(other.m_damageTypes),
      m_directions(other.m_directions),
      m_blockingInternal(other.m_blockingInternal),
      m_blockingSet(other.m_blockingSet),
      m_noInterruptInternal(other.m_noInterruptInternal),
      m_noInterruptSet(other.m_noInterruptSet),
      m_knockedDownInternal(other.m_knockedDownInternal),
      m_knockedDownSet(other.m_knockedDownSet),
      m_response(CloneResponse(other.m_response)),
      m_directionMask(other.m_directionMask) {}

DamagePair& DamagePair::operator=(const DamagePair& other) {
  if (this == &other) return *this;
  // Cloning into a local first means the old response is released only once the new one exists.
  DamagePair copy(other);
  // The cast selects the move assignment; without it this operator would call itself without end.
  return *this = static_cast<DamagePair&&>(copy);
}

DamagePair::DamagePair(DamagePair&& other) noexcept
    : m_probability(other.m_probability),
      m_minDamage(other.m_minDamage),
      m_minOverdamage(other.m_minOverdamage),
      m_minImpulseMag(other.m_minImpulseMag),
      m_damageTypes(static_cast<Array<DamageTypes>&&>(other.m_damageTypes)),
      m_directions(static_cast<Array<Directions>&&>(other.m_directions)),
      m_blockingInternal(other.m_blockingInternal),
      m_blockingSet(other.m_blockingSet),
      m_noInterruptInternal(other.m_noInterruptInternal),
      m_noInterruptSet(other.m_noInterruptSet),
      m_knockedDownInternal(other.m_knockedDownInternal),
      m_knockedDownSet(other.m_knockedDownSet),
      m_response(other.m_response),
      m_directionMask(other.m_directionMask) {
  // Otherwise both pairs would delete the same state in their destructors.
  other.m_response = nullptr;
}

DamagePair& DamagePair::operator=(DamagePair&& other) noexcept {
  // Without this test a self-move would delete the response and end up with a null one.
  if (this == &other) return *this;
  m_probability = other.m_probability;
  m_minDamage = other.m_minDamage;
  m_minOverdamage = other.m_minOverdamage;
  m_minImpulseMag = other.m_minImpulseMag;
  m_damageTypes = static_cast<Array<DamageTypes>&&>(other.m_damageTypes);
  m_directions = static_cast<Array<Directions>&&>(other.m_directions);
  m_blockingInternal = other.m_blockingInternal;
  m_blockingSet = other.m_blockingSet;
  m_noInterruptInternal = other.m_noInterruptInternal;
  m_noInterruptSet = other.m_noInterruptSet;
  m_knockedDownInternal = other.m_knockedDownInternal;
  m_knockedDownSet = other.m_knockedDownSet;
  // The pair is the sole owner of its old state, so it is released before the pointer is
  // overwritten.
  delete m_response;
  m_response = other.m_response;
  other.m_response = nullptr;
  m_directionMask = other.m_directionMask;
  return *this;
}

DamagePair::~DamagePair() { delete m_response; }

namespace {
// The three conditions are read by name and written as their two fields, so a
// written table reads back with the same conditions.
Attribute* Unwritten(Attribute* attribute) {
  attribute->SetFlags(attribute->GetFlags() & ~uint32_t(kAF_Persistent));
  return attribute;
}
}  // namespace

// Giving a condition the value false differs from leaving it out: "Blocking" with false runs
// SetBlocking(false), which leaves m_blockingInternal false but m_blockingSet true, while an
// unnamed condition keeps both false.
void DamagePair::DeclareAttributes(AttributeList& list) {
  using P = DamagePair;
  REFLECT_MEMBER(list, P, m_probability, "Probability")
      ->SetDescription("The chance, from 0 to 1, that this response is taken when it applies");
  REFLECT_MEMBER(list, P, m_minDamage, "MinDamage")
      ->SetDescription("The least damage dealt for which this response applies");
  REFLECT_MEMBER(list, P, m_minOverdamage, "MinOverdamage")
      ->SetDescription("How far below zero the hit must take the health");
  REFLECT_MEMBER(list, P, m_minImpulseMag, "MinImpulseMag")
      ->SetDescription("The least length of the hit's impulse");
  REFLECT_MEMBER(list, P, m_damageTypes, "DamageTypes")
      ->SetDescription("The damage types this response applies to; none for every type");
  REFLECT_MEMBER(list, P, m_directions, "Directions")
      ->SetDescription("The hit directions this response applies to; none for every direction");
  Unwritten(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<bool, P>(
                                   "Blocking", &P::GetBlocking, &P::SetBlocking)))
      ->SetDescription("Whether the hit must have been blocked (only when named)");
  REFLECT_MEMBER(list, P, m_blockingInternal, "BlockingInternal");
  REFLECT_MEMBER(list, P, m_blockingSet, "BlockingSet");
  Unwritten(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<bool, P>(
                                   "NoInterrupt", &P::GetNoInterrupt, &P::SetNoInterrupt)))
      ->SetDescription("Whether the entity must be uninterruptible (only when named)");
  REFLECT_MEMBER(list, P, m_noInterruptInternal, "NoInterruptInternal");
  REFLECT_MEMBER(list, P, m_noInterruptSet, "NoInterruptSet");
  Unwritten(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<bool, P>(
                                   "KnockedDown", &P::GetKnockedDown, &P::SetKnockedDown)))
      ->SetDescription("Whether the entity must be knocked down (only when named)");
  REFLECT_MEMBER(list, P, m_knockedDownInternal, "KnockedDownInternal");
  REFLECT_MEMBER(list, P, m_knockedDownSet, "KnockedDownSet");
  REFLECT_MEMBER(list, P, m_response, "Response")
      ->SetDescription("The state entered when this response is taken");
}

// ---- The table ----

REFLECT_DEFINE_STRUCT(DamageResponseTable, "struct DamageResponseTable")

void DamageResponseTable::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, DamageResponseTable, m_damagePairs, "DamagePairs")
      ->SetDescription("Every possible way this person responds to damage");
}

// Can be run repeatedly, since the lists are emptied and each mask is set afresh. Adding, removing
// or moving pairs afterwards leaves the lists pointing at old places until this runs again.
void DamageResponseTable::BuildCandidates() {
  for (Array<const DamagePair*>& list : m_candidates) list.Clear();
  for (DamagePair& pair : m_damagePairs) {
    // Bit n stands for direction n: a pair naming directions 0 and 3 gets 1 | 8 = 0x09, and one
    // naming none gets all five bits. Values out of range set no bit.
    pair.m_directionMask = pair.m_directions.IsEmpty() ? 0x1F : 0;
    for (Directions d : pair.m_directions)
      if (int(d) >= 0 && int(d) < kDIRECTION_Num) pair.m_directionMask |= uint8_t(1u << int(d));
    // A pair that names no type goes into every list, so a lookup by type finds it without a
    // second, general list to merge in order.
    if (pair.m_damageTypes.IsEmpty()) {
      for (Array<const DamagePair*>& list : m_candidates) list.Add(&pair);
      continue;
    }
    for (DamageTypes type : pair.m_damageTypes)
      if (IsDamageType(type)) m_candidates[type].Add(&pair);
  }
  // Growing by Add may leave spare room, and the lists stay as they are until the next build, so
  // each is cut to its count.
  for (Array<const DamagePair*>& list : m_candidates) list.SetCapacityExact(list.Count());
  m_built = true;
}

const Array<const DamagePair*>& DamageResponseTable::CandidatesOf(int32_t type) const {
  // A shared empty list lets an out-of-range type be answered by reference too. References to the
  // real lists last no longer than the table, and their contents change with the next build.
  static const Array<const DamagePair*> kNone{kMem_GameRsrc};
  if (!IsDamageType(type)) return kNone;
  return m_candidates[type];
}

void DamageResponseTable::GetCandidates(int32_t type, Array<const DamagePair*>& out) const {
  const Array<const DamagePair*>& list = CandidatesOf(type);
  // Whatever the caller had in the array is dropped. The copied pointers still refer to pairs
  // inside this table, so they must not outlive it.
  out.Clear();
  out.SetCapacityExact(list.Count());
  for (const DamagePair* pair : list) out.Add(pair);
}

// ---- Reading ----

namespace {

// The path of the file being loaded on this thread, null outside LoadTableFile. It carries the
// path to ReadTableSlot, whose signature has no room for it, and loads on other threads do not
// disturb it.
thread_local const char* t_source = nullptr;

bool Finite(float v) { return std::isfinite(v); }

// The first pair that breaks a rule of the data, logged; false when all hold.
bool FindBrokenPair(const DamageResponseTable& table, const char* source) {
  const RTTIType* base = CoDamageable::BaseState::StaticType();
  for (uint32_t i = 0; i < table.m_damagePairs.Count(); ++i) {
    const DamagePair& p = table.m_damagePairs[i];
    const struct {
      const char* name;
      float value;
    } numbers[] = {{"Probability", p.m_probability},
                   {"MinDamage", p.m_minDamage},
                   {"MinOverdamage", p.m_minOverdamage},
                   {"MinImpulseMag", p.m_minImpulseMag}};
    // A NaN compares false with every number, so a limit holding one could not be judged against a
    // hit. The default of about -3.4e38 is finite and passes.
    for (const auto& n : numbers) {
      if (!Finite(n.value)) {
        LOG_WARN(kLogCh_Game, "%s: damage pair %u: %s is not a finite number (%g)", source, i,
                 n.name, double(n.value));
        return true;
      }
    }
    for (DamageTypes type : p.m_damageTypes) {
      if (!IsDamageType(type)) {
        LOG_WARN(kLogCh_Game, "%s: damage pair %u: damage type %d is not one of 0 to 26", source, i,
                 int(type));
        return true;
      }
    }
    for (Directions d : p.m_directions) {
      if (int(d) < 0 || int(d) >= kDIRECTION_Num) {
        LOG_WARN(kLogCh_Game, "%s: damage pair %u: direction %d is not one of 0 to 4", source, i,
                 int(d));
        return true;
      }
    }
    // Tested before the type check below, which calls through the pointer.
    if (!p.m_response) {
      LOG_WARN(kLogCh_Game, "%s: damage pair %u: Response names no state", source, i);
      return true;
    }
    // IsA also accepts classes derived from the base. Code that casts the response without a
    // check, such as CloneResponse, depends on this test.
    if (!p.m_response->GetType()->IsA(base)) {
      LOG_WARN(kLogCh_Game, "%s: damage pair %u: Response '%s' is not a CoDamageable::BaseState",
               source, i, p.m_response->GetType()->GetName().CStr());
      return true;
    }
  }
  return false;
}

// Reads the class name and the attributes into a fresh table; null (logged) on
// any problem, nothing half-read kept.
DamageResponseTable* ReadTable(InputDataStream& stream, const char* source) {
  // An empty stream or a written null gives null before anything is allocated.
  if (stream.AtEnd() || stream.ReadNull()) return nullptr;
  auto* table = new (kMem_GameRsrc) DamageResponseTable();
  StackString<64> className;
  // The class name stands ahead of the attributes and has to be taken off the stream first.
  stream.ReadTokenString(className);
  ReadAttributes(static_cast<Object*>(static_cast<void*>(table)),
                 DamageResponseTable::GetAttributes(), stream);
  if (stream.HasError()) {
    // The last pair in the array is taken as the one being read when the error struck: with 3
    // pairs present the message names pair 2. With none, the unsigned pairs - 1 would wrap round,
    // hence the separate message.
    const uint32_t pairs = table->m_damagePairs.Count();
    if (pairs)
      LOG_WARN(kLogCh_Game, "%s (line %d): damage pair %u could not be read", source,
               stream.GetLine(), pairs - 1);
    else
      LOG_WARN(kLogCh_Game, "%s (line %d): the table could not be read", source, stream.GetLine());
    delete table;
    return nullptr;
  }
  if (FindBrokenPair(*table, source)) {
    delete table;
    return nullptr;
  }
  // Comes after the checks, when the pairs have reached their final places in the array.
  table->BuildCandidates();
  return table;
}

void ReadTableSlot(void** slot, InputDataStream& stream) {
  // The fixed name serves when the stream did not come through LoadTableFile.
  DamageResponseTable* fresh = ReadTable(stream, t_source ? t_source : "DamageResponseTable");
  // A failed read leaves the slot untouched, so a table already held there stays in use.
  if (!fresh) return;
  // A held table has its contents replaced and keeps its address, so pointers to the table itself
  // survive a reload.
  if (auto* held = static_cast<DamageResponseTable*>(*slot)) {
    *held = static_cast<DamageResponseTable&&>(*fresh);
    // The lists moved across were built for the other object; rebuilding ties them to the pairs
    // now held here.
    held->BuildCandidates();
    delete fresh;
    return;
  }
  *slot = fresh;
}

void WriteTableSlot(const void* object, TextOutputDataStream& stream) {
  RsClassTextFunctions<DamageResponseTable>::Write(object, stream);
}

// Wraps the stock text loader to make its path known to the warnings. Putting the outer path back,
// rather than null, keeps the name right when one load starts inside another.
void* LoadTableFile(const char* path, const Rs_Descriptor* descriptor) {
  const char* outer = t_source;
  t_source = path;
  void* object = Rs_LoadTextResourceFile(path, descriptor);
  t_source = outer;
  return object;
}

// Deletes every pair's response with the pairs.
class DamageResponseTableManager : public RsObjectManager<DamageResponseTable> {
 public:
  DamageResponseTableManager() : RsObjectManager<DamageResponseTable>(kMem_GameRsrc) {}
  // Counts the table and its pair array. The response states and each pair's own type and
  // direction arrays are not in the figure.
  uint32_t GetObjectMemory(const Rs_Descriptor*, const void* object) override {
    const auto* table = static_cast<const DamageResponseTable*>(object);
    return uint32_t(sizeof(DamageResponseTable) +
                    table->m_damagePairs.Count() * sizeof(DamagePair));
  }
};

DamageResponseTableManager g_tableManager;
Rs_Descriptor g_tableDescriptor("DamageResponseTable", "DmgRT",
                                "Describes how an agent responds to damage.",
                                uint32_t(sizeof(DamageResponseTable)), kRsCat_Game,
                                kRsFlag_KeepExtension, 1, 0, &g_tableManager);

}  // namespace

Rs_Descriptor* DamageResponseTableDescriptor() { return &g_tableDescriptor; }

void RegisterDamageResponseTableType() {
  // A type index shows that the descriptor is already registered, so a repeated call changes
  // nothing.
  if (g_tableDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor* d = Rs_Descriptor::Register(
      &g_tableDescriptor, &DamageResponseTable::GetAttributes, &WriteTableSlot, &ReadTableSlot);
  if (!d) return;
  // Files must go through LoadTableFile for warnings to name them, so entries using the stock text
  // loader are redirected once registration has succeeded. Entries with another loader are left
  // alone.
  for (const RsExtensionEntry* e = d->GetExtensionLoaders(); e; e = e->next)
    if (e->loader == &Rs_LoadTextResourceFile)
      const_cast<RsExtensionEntry*>(e)->loader = &LoadTableFile;
}

// The table returned is newly allocated and belongs to the caller.
DamageResponseTable* ReadDamageResponseTable(const char* text, uint32_t length,
                                             const char* source) {
  // With a length of 0 the text pointer may be null, so the stream is given a real address
  // instead.
  static const char kEmpty[1] = {0};
  TextInputDataStream stream(length ? text : kEmpty, length);
  return ReadTable(stream, source);
}

void WriteDamageResponseTable(const DamageResponseTable& table, String& out) {
  TextOutputDataStream stream;
  WriteTableSlot(&table, stream);
  out = stream.GetText();
}
