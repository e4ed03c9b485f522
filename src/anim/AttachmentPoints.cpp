/*
 * Keeps named groups of attachment rows, converts them to and from text and compiled data, and
 * lets entities claim them. A loaded table is read-only to the set, which keeps one slot for each
 * row, so a row index means the same place in the rows, the slots and a handle. A claim finds the
 * group, builds the slots, picks a free row and records the occupant. The handle it returns stores
 * just the owner and the index, and goes back through the owner's skeleton component on each use.
 * Releasing the handle makes the slot free again.
 */
#include "anim/AttachmentPoints.h"

#include <algorithm>
#include <cstring>

#include "anim/CoSkeleton.h"
#include "anim/Skeleton.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "resources/Rs_Descriptor.h"
#include "resources/RsManager.h"
#include "world/CoTransform.h"
#include "world/Entity.h"

// ---- Text and compiled forms ----

void ValueCodec<AttachmentPoint>::Write(OutputDataStream& stream, const AttachmentPoint& value) {
  stream.WriteToken(kToken_OpenAngle);
  ValueCodec<Name>::Write(stream, value.joint);
  ValueCodec<vec3>::Write(stream, value.position);
  ValueCodec<Euler>::Write(stream, value.rotation);
  stream.WriteToken(kToken_CloseAngle);
}

void ValueCodec<AttachmentPoint>::Read(InputDataStream& stream, AttachmentPoint& value) {
  // Without the opening bracket the value keeps what it held, and the malformed text is skipped so
  // that reading can go on behind it.
  if (!stream.ExpectToken(kToken_OpenAngle)) {
    stream.SkipValue();
    return;
  }
  ValueCodec<Name>::Read(stream, value.joint);
  ValueCodec<vec3>::Read(stream, value.position);
  ValueCodec<Euler>::Read(stream, value.rotation);
  stream.ExpectToken(kToken_CloseAngle);
}

// Joint, position and rotation are appended without tags, so this order must stay the same as in
// Apply. The final HasError test also refuses a row whose brackets matched but whose contents left
// an error on the stream.
bool ValueCodec<AttachmentPoint>::Compile(CompiledWords& words, Array<uint8_t>& bytes,
                                          InputDataStream& stream) {
  if (!stream.ExpectToken(kToken_OpenAngle)) return false;
  if (!ValueCodec<Name>::Compile(words, bytes, stream)) return false;
  if (!ValueCodec<vec3>::Compile(words, bytes, stream)) return false;
  if (!ValueCodec<Euler>::Compile(words, bytes, stream)) return false;
  return stream.ExpectToken(kToken_CloseAngle) && !stream.HasError();
}

CompiledUse ValueCodec<AttachmentPoint>::Apply(AttachmentPoint& value, const CompiledWord* words,
                                               const uint8_t* bytes) {
  // Each codec answers how many words and bytes it used, and the running sum is where the next one
  // starts. If the name took one word and no bytes, the position is read from words + 1 and the
  // same byte.
  CompiledUse use = ValueCodec<Name>::Apply(value.joint, words, bytes);
  use += ValueCodec<vec3>::Apply(value.position, words + use.words, bytes + use.bytes);
  use += ValueCodec<Euler>::Apply(value.rotation, words + use.words, bytes + use.bytes);
  return use;
}

void ValueCodec<AttachmentIndexTable>::Write(OutputDataStream& stream,
                                             const AttachmentIndexTable& table) {
  Array<const AttachmentIndexTable::Entry*> entries(kMem_Temp1);
  for (int32_t s = table.NextIndex(-1); s >= 0; s = table.NextIndex(s))
    entries.Add(&table.EntryAt(uint32_t(s)));
  // Table order depends on hashing, so sorting by text gives equal tables equal output. Pointers
  // are sorted rather than entries, which leaves the table as it is.
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return strcmp(a->key.CStr(), b->key.CStr()) < 0; });
  stream.BeginObject(nullptr);
  for (const auto* e : entries) {
    ValueCodec<Name>::Write(stream, e->key);
    stream.WriteToken(kToken_Equals);
    ValueCodec<Array<int32_t>>::Write(stream, e->value);
  }
  stream.EndObject();
}

void ValueCodec<AttachmentIndexTable>::Read(InputDataStream& stream, AttachmentIndexTable& table) {
  // Reading replaces the table: groups from an earlier load do not survive.
  table.Clear();
  codec_detail::ReadEntryBlock(stream, [&] {
    Name group;
    ValueCodec<Name>::Read(stream, group);
    stream.ExpectToken(kToken_Equals);
    // A group that appears twice ends up with its last list, since the assignment overwrites the
    // entry found.
    AttachmentIndices indices;
    ValueCodec<Array<int32_t>>::Read(stream, indices);
    *table.FindOrInsert(group, AttachmentIndices()) = indices;
  });
}

bool ValueCodec<AttachmentIndexTable>::Compile(CompiledWords& words, Array<uint8_t>& bytes,
                                               InputDataStream& stream) {
  // The callback answers 1 for an entry compiled and -1 for one that failed. Name and index list
  // follow each other in the order Apply takes them.
  return codec_detail::CompileEntryBlock(bytes, stream, [&] {
    if (!ValueCodec<Name>::Compile(words, bytes, stream)) return -1;
    if (!stream.ExpectToken(kToken_Equals)) return -1;
    if (!ValueCodec<Array<int32_t>>::Compile(words, bytes, stream)) return -1;
    return 1;
  });
}

CompiledUse ValueCodec<AttachmentIndexTable>::Apply(AttachmentIndexTable& table,
                                                    const CompiledWord* words,
                                                    const uint8_t* bytes) {
  // The byte data starts with the four-byte entry count, so the entries' bytes begin at offset 4
  // while their words begin at 0.
  const uint32_t count = codec_detail::LoadBytes<uint32_t>(bytes);
  table.Clear();
  CompiledUse use{0, 4};
  for (uint32_t i = 0; i < count; ++i) {
    Name group;
    use += ValueCodec<Name>::Apply(group, words + use.words, bytes + use.bytes);
    AttachmentIndices indices;
    use += ValueCodec<Array<int32_t>>::Apply(indices, words + use.words, bytes + use.bytes);
    *table.FindOrInsert(group, AttachmentIndices()) = indices;
  }
  return use;
}

// ---- The table ----

RTTI_DEFINE_CLASS(AttachmentPointTable, RTTIObject, kMem_GameRsrc)

void AttachmentPointTable::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AttachmentPointTable, m_groups, "IndexHashTable");
  REFLECT_MEMBER(list, AttachmentPointTable, m_points, "AttachmentPoints");
}

const AttachmentIndices* AttachmentPointTable::FindGroup(const Name& group) const {
  // The pointer leads into the table's own storage: use it before the groups change, and do not
  // keep it.
  const auto* e = m_groups.Find(group);
  return e ? &e->value : nullptr;
}

// The outputs are written on failure alone. With 3 rows the indices 0 to 2 pass, while -1 and 3
// are reported. "First" means first in table order, not in the order of the text.
bool AttachmentPointTable::CheckIndices(Name* group, int32_t* index) const {
  for (int32_t s = m_groups.NextIndex(-1); s >= 0; s = m_groups.NextIndex(s)) {
    const auto& e = m_groups.EntryAt(uint32_t(s));
    for (int32_t i : e.value)
      if (i < 0 || uint32_t(i) >= m_points.Count()) {
        *group = e.key;
        *index = i;
        return false;
      }
  }
  return true;
}

namespace {

// The class's text form, refusing a group index outside the rows.
struct TableText {
  static void Write(const void* object, TextOutputDataStream& stream) {
    RsClassTextFunctions<AttachmentPointTable>::Write(object, stream);
  }
  static void Read(void** slot, InputDataStream& stream) {
    // Taken before the read fills the slot, because a failed check treats an object created here
    // differently from one that was already there.
    const bool wasEmpty = *slot == nullptr;
    RsClassTextFunctions<AttachmentPointTable>::Read(slot, stream);
    auto* table = static_cast<AttachmentPointTable*>(*slot);
    if (!table) return;
    Name group;
    int32_t index = 0;
    if (table->CheckIndices(&group, &index)) return;
    stream.ReportError(
        String::Formatted("attachment point table: group '%s' names row %d, the table has %u rows",
                          group.CStr(), int(index), table->RowCount()));
    // An object this read created is deleted and the slot emptied, so the load yields nothing. An
    // object that existed before may be pointed to elsewhere and has to stay alive.
    if (wasEmpty) {
      delete table;
      *slot = nullptr;
    } else {
      // Without groups FindGroup answers null and new claims fail, while the rows stay for handles
      // that already hold an index.
      table->m_groups.Clear();
    }
  }
};

RsObjectManager<AttachmentPointTable> g_tableManager(kMem_AnimData);
Rs_Descriptor g_tableType("AttachmentPointTable", "Atach", "Skeletal attachment points",
                          uint32_t(sizeof(AttachmentPointTable)), kRsCat_Animation, 0x0, 1, 0,
                          &g_tableManager);

CoSkeleton* SkeletonOf(Entity* entity) { return SkeletonComponentOf(entity); }

// Converted from the row's angles at each call; nothing is cached, so a changed row takes effect
// at the next query.
quat RowRotation(const AttachmentPoint& row) {
  quat q;
  quat::FromEuler(row.rotation, q);
  return q;
}

}  // namespace

Rs_Descriptor* RegisterAttachmentPointTableType() {
  // The function-local static registers the type at the first call, and later calls return the
  // same descriptor.
  static Rs_Descriptor* const type = Rs_Descriptor::Register(
      &g_tableType, &AttachmentPointTable::GetAttributes, &TableText::Write, &TableText::Read);
  return type;
}

bool RegisterAttachmentPointClasses() {
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(AttachmentPointTable)};
  return RegisterClasses("attachment points", kClasses);
}

// ---- The set ----

AttachmentPointSet::~AttachmentPointSet() {
  // Gives the references back without telling listeners and without moving or detaching the
  // occupants.
  for (AttachmentSlot& slot : m_slots) slot.occupant.Release();
  m_owner.Release();
}

const AttachmentPointTable* AttachmentPointSet::Resolve() {
  // A held table wins over the resource reference, which is then not touched or loaded.
  if (m_heldTable) return m_heldTable;
  return m_table.IsNull() ? nullptr : m_table.Get();
}

// Matches the number of slots to the rows. Without a table the flag stays false, so a later call
// tries again. Slots within the new count keep their occupants and availability.
void AttachmentPointSet::BuildSlots() {
  if (m_slotsBuilt) return;
  const AttachmentPointTable* table = Resolve();
  if (!table) return;
  const uint32_t rows = table->RowCount();
  // Surplus slots go from the end, each giving up its occupant first: with 5 slots and 3 rows,
  // slots 4 and 3 are dropped.
  while (m_slots.Count() > rows) {
    m_slots.Last().occupant.Release();
    m_slots.RemoveAt(m_slots.Count() - 1);
  }
  while (m_slots.Count() < rows) m_slots.AddDefault();
  m_slotsBuilt = true;
}

// Free and occupied points are counted over the whole group before the limit is applied. With
// three points, one of them occupied, a limit of 1 answers false and a limit of 2 answers true.
bool AttachmentPointSet::HasFreePoint(const Name& group, int32_t limit) {
  if (!m_enabled) return false;
  const AttachmentPointTable* table = Resolve();
  const AttachmentIndices* indices = table ? table->FindGroup(group) : nullptr;
  if (!indices) return false;
  bool free = false;
  int32_t occupied = 0;
  for (int32_t i : *indices) {
    // Before the slots are built each listed point counts as free and none as occupied, so a query
    // does not have to build them.
    if (!m_slotsBuilt) {
      free = true;
      continue;
    }
    // The slots may be fewer than the rows of a table that was reloaded since.
    if (i < 0 || uint32_t(i) >= m_slots.Count()) continue;
    AttachmentSlot& slot = m_slots[uint32_t(i)];
    // An occupant reference that no longer resolves counts as empty, so its point is free again
    // without a Release. An occupied point counts towards the limit even when it has been
    // disabled.
    if (slot.occupant.Get()) ++occupied;
    else if (slot.available) free = true;
  }
  return free && (limit == -1 || occupied < limit);
}

uint32_t AttachmentPointSet::CountOccupied(const Name& group) {
  // Answers before Resolve, so counting on a set without slots does not load the table.
  if (!m_slotsBuilt) return 0;
  const AttachmentPointTable* table = Resolve();
  const AttachmentIndices* indices = table ? table->FindGroup(group) : nullptr;
  if (!indices) return 0;
  uint32_t n = 0;
  for (int32_t i : *indices)
    if (i >= 0 && uint32_t(i) < m_slots.Count() && m_slots[uint32_t(i)].occupant.Get()) ++n;
  return n;
}

AttachmentPointHandle AttachmentPointSet::AttachToFreePoint(const Name& group, Entity* occupant,
                                                            AttachmentPointListener* listener,
                                                            float x, float y, float z) {
  AttachmentPointHandle none;
  if (!m_enabled) return none;
  const bool positioned = x != 0.0f || y != 0.0f || z != 0.0f;
  const AttachmentPointTable* table = Resolve();
  const AttachmentIndices* indices = table ? table->FindGroup(group) : nullptr;
  if (!indices) return none;
  // Built after the group is found, so a claim for an unknown group leaves the set unchanged.
  BuildSlots();
  CoSkeleton* component = positioned ? SkeletonOf(m_owner.Get()) : nullptr;
  Skeleton* skeleton = component ? component->GetMasterSkeleton() : nullptr;
  int32_t chosen = -1;
  // Distances are compared squared, so this start value also caps the search at about 31,600
  // units.
  float best = 1e9f;
  for (int32_t i : *indices) {
    // Slots and rows are both checked, as a reload can leave their counts different.
    if (i < 0 || uint32_t(i) >= m_slots.Count() || !table->Row(i)) continue;
    AttachmentSlot& slot = m_slots[uint32_t(i)];
    if (!slot.available || slot.occupant.Get()) continue;
    if (!positioned) {
      chosen = i;
      break;
    }
    // A position cannot be compared without a skeleton, so the claim fails instead of falling back
    // to the first free point.
    if (!skeleton) break;
    const AttachmentPoint& row = *table->Row(i);
    const uint8_t joint = skeleton->GetRig()->FindJoint(row.joint);
    // Joints from the current level's count upwards are not evaluated, so they have no current
    // pose to measure against.
    if (joint == kNoJoint || joint >= skeleton->CurrentLevelJointCount()) continue;
    Transform world;
    skeleton->GetJointWorldTransform(joint, world);
    const vec3 p = world.position + row.position;
    const vec3 d = p - vec3{x, y, z};
    const float distance = d.x * d.x + d.y * d.y + d.z * d.z;
    // The strict comparison keeps the earlier point of the group when two are equally near.
    if (distance < best) {
      best = distance;
      chosen = i;
    }
  }
  if (chosen < 0) return none;
  AttachmentPointHandle handle;
  handle.owner = m_owner;
  handle.index = chosen;
  // The slot holds a reference to the occupant but a plain pointer to the listener, which must
  // stay alive as long as the slot may call it.
  m_slots[uint32_t(chosen)].occupant.Set(occupant);
  m_slots[uint32_t(chosen)].listener = listener;
  return handle;
}

// Works on the subtree's joints one by one and compares names, since rows store joint names rather
// than rig indices. Without a table or a skeleton nothing is disabled.
void AttachmentPointSet::DisablePointsOnJoints(const Name& jointName) {
  const AttachmentPointTable* table = Resolve();
  CoSkeleton* component = SkeletonOf(m_owner.Get());
  Skeleton* skeleton = component ? component->GetMasterSkeleton() : nullptr;
  if (!table || !skeleton) return;
  BuildSlots();
  Array<uint8_t> joints(kMem_Temp1);
  skeleton->GetRig()->GetSubtree(joints, jointName);
  for (uint8_t joint : joints) {
    const Name name(skeleton->GetRig()->JointName(joint));
    for (uint32_t r = 0; r < table->RowCount() && r < m_slots.Count(); ++r) {
      if (table->Row(int32_t(r))->joint != name) continue;
      AttachmentSlot& slot = m_slots[r];
      // The occupant hears of the loss while it still holds the slot, and stays recorded there
      // until its handle is released. The slot is used again after the call, so a listener must
      // not change the number of slots.
      if (slot.occupant.Get() && slot.listener) {
        AttachmentPointHandle lost;
        lost.owner = m_owner;
        lost.index = int32_t(r);
        slot.listener->OnAttachmentPointLost(lost);
      }
      // Nothing in this file sets this back to true, and Release leaves it alone, so a freed point
      // on a lost joint is not offered again.
      slot.available = false;
    }
  }
}

// ---- Handles ----

const AttachmentPoint* AttachmentPointHandle::GetPoint() {
  // Everything is looked up anew on each call, so a handle follows a reloaded table. The slot is
  // not consulted: a disabled point still answers its row.
  if (index < 0) return nullptr;
  CoSkeleton* component = SkeletonOf(owner.Get());
  if (!component) return nullptr;
  AttachmentPointSet& set = component->AttachmentPoints();
  if (!set.m_enabled) return nullptr;
  const AttachmentPointTable* table = set.Resolve();
  return table ? table->Row(index) : nullptr;
}

// The offset is relative to the joint or root, unlike GetPointWorldTransform. Both outputs stay
// untouched on failure.
bool AttachmentPointHandle::GetPointLocal(vec3& position, quat& rotation) {
  const AttachmentPoint* row = GetPoint();
  if (!row) return false;
  position = row->position;
  rotation = RowRotation(*row);
  return true;
}

bool AttachmentPointHandle::GetPointWorldTransform(vec3& position, quat& rotation) {
  Entity* entity = owner.Get();
  const AttachmentPoint* row = entity ? GetPoint() : nullptr;
  if (!row) return false;
  Transform base;
  if (row->joint.IsEmpty()) {
    auto* transform = static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform));
    if (!transform) return false;
    // Brought up to date first, because the stored world transform may lag behind a change to the
    // entity or its parents.
    transform->UpdateWorldTransform();
    base = transform->GetWorldTransform();
  } else {
    CoSkeleton* component = SkeletonOf(entity);
    Skeleton* skeleton = component ? component->GetMasterSkeleton() : nullptr;
    if (!skeleton || !skeleton->GetJointWorldTransformByName(row->joint, base)) return false;
  }
  // The row's rotation lies within the base's frame, so it is the first factor and the base the
  // second. Normalising removes the rounding the product leaves.
  quat::Multiply(rotation, RowRotation(*row), base.rotation);
  quat::SafeNormalize(rotation);
  vec3 offset;
  // The offset turns with the base before it is added: a base at (10, 0, 0) turned 180 degrees
  // about z takes the offset (1, 0, 0) to (9, 0, 0).
  quat::Rotate(offset, row->position, base.rotation);
  position = base.position + offset;
  return true;
}

// Parents the entity so that it follows the point from then on. It does not claim a slot, so the
// handle must come from an earlier claim; releasing that handle later does not detach the entity.
bool AttachmentPointHandle::PlaceEntity(Entity* entity, AttachmentPointHandle& handle,
                                        const quat& extra) {
  auto* transform =
      entity ? static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform)) : nullptr;
  Entity* holder = handle.owner.Get();
  const AttachmentPoint* row = transform && holder ? handle.GetPoint() : nullptr;
  if (!row) return false;
  Transform local;
  local.position = row->position;
  // The extra rotation is applied inside the row's frame, ahead of the row's own rotation.
  quat::Multiply(local.rotation, extra, RowRotation(*row));
  quat::SafeNormalize(local.rotation);
  if (row->joint.IsEmpty()) {
    auto* parent = static_cast<CoTransform*>(holder->GetKnownComponent(kKC_Transform));
    if (!parent) return false;
    transform->SetParent(parent, &local);
    return true;
  }
  CoSkeleton* component = SkeletonOf(holder);
  Skeleton* skeleton = component ? component->GetMasterSkeleton() : nullptr;
  return skeleton && skeleton->AttachTransformToJointByName(row->joint, transform, local);
}

void AttachmentPointHandle::Release() {
  // The index is cleared before the owner is looked up, so the handle is spent even if the owner
  // is gone, and a second Release does nothing.
  const int32_t was = index;
  index = -1;
  CoSkeleton* component = was >= 0 ? SkeletonOf(owner.Get()) : nullptr;
  if (!component) return;
  AttachmentPointSet& set = component->AttachmentPoints();
  // A table reloaded with fewer rows leaves no slot to free.
  if (uint32_t(was) >= set.m_slots.Count()) return;
  set.m_slots[uint32_t(was)].occupant.Release();
  set.m_slots[uint32_t(was)].listener = nullptr;
}
