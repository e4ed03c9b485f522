#pragma once
// Attachment points: named groups of places on an entity's joints (or its root)
// where other entities attach, one a point. The table is a resource; every
// skeleton component keeps a set of slots over it (who occupies each point,
// whether it is still usable). Simulation thread only. Nothing here logs: an
// operation that cannot be done answers nothing (false, null, 0 or no handle).
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Name.h"
#include "core/math/Euler.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "resources/RsRef.h"
#include "world/EntityRef.h"

class CoTransform;
class Entity;

// One row: the joint (the empty name: the entity's root transform), the offset in
// the joint's frame and its rotation in degrees.
struct AttachmentPoint {
  Name joint;
  vec3 position = {0, 0, 0};
  Euler rotation = {0, 0, 0};
};
DECLARE_TYPE_SPELLING(AttachmentPoint, "class Tuple<class Name,class vec3,class Euler>");

// Text: "<" joint "<" x y z ">" "<" x y z ">" ">".
template <>
struct ValueCodec<AttachmentPoint> {
  static void Write(OutputDataStream& stream, const AttachmentPoint& value);
  static void Read(InputDataStream& stream, AttachmentPoint& value);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(AttachmentPoint& value, const CompiledWord* words, const uint8_t* bytes);
};

// One group's row indices, in order (a table value needs an implicit default).
class AttachmentIndices : public Array<int32_t> {
 public:
  AttachmentIndices() : Array<int32_t>(kMem_AnimData) {}
  AttachmentIndices(const AttachmentIndices&) = default;
  AttachmentIndices& operator=(const AttachmentIndices&) = default;
};

// Group name -> the group's row indices.
class AttachmentIndexTable : public HashTable<Name, AttachmentIndices> {
 public:
  AttachmentIndexTable() : HashTable<Name, AttachmentIndices>(kMem_AnimData, 1) {}
};
DECLARE_TYPE_SPELLING(AttachmentIndexTable, "class HashTable<class Name,class Array<int> >");
template <>
struct AttributeValueKindOf<AttachmentIndexTable> {
  static constexpr AttributeValueKind kKind = kAVK_Table;
};

// Text: an object block of group "=" "[" indices "]" sorted by the group's text.
template <>
struct ValueCodec<AttachmentIndexTable> {
  static void Write(OutputDataStream& stream, const AttachmentIndexTable& table);
  static void Read(InputDataStream& stream, AttachmentIndexTable& table);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(AttachmentIndexTable& table, const CompiledWord* words,
                           const uint8_t* bytes);
};

class AttachmentPointTable : public RTTIObject {
  RTTI_DECLARE_CLASS(AttachmentPointTable)

 public:
  // The group's row indices, or null.
  const AttachmentIndices* FindGroup(const Name& group) const;
  // The row, or null for an index outside the rows.
  const AttachmentPoint* Row(int32_t index) const {
    return index >= 0 && uint32_t(index) < m_points.Count() ? &m_points[uint32_t(index)] : nullptr;
  }
  uint32_t RowCount() const { return m_points.Count(); }
  // The first group index outside the rows: false, with the group and index.
  bool CheckIndices(Name* group, int32_t* index) const;

  AttachmentIndexTable m_groups;
  Array<AttachmentPoint> m_points{kMem_AnimData};
};

struct AttachmentPointHandle;

// Occupants that want to know when their point is cut off.
class AttachmentPointListener {
 public:
  virtual void OnAttachmentPointLost(const AttachmentPointHandle& handle) { (void)handle; }
  virtual ~AttachmentPointListener() = default;
};

// What a claim answers: the entity holding the point and its row; {-1, -1} for
// no point.
struct AttachmentPointHandle {
  EntityRef owner;
  int32_t index = -1;

  // The row, or null (owner gone or without a skeleton, set disabled, no table).
  const AttachmentPoint* GetPoint();
  bool GetPointLocal(vec3& position, quat& rotation);
  bool GetPointWorldTransform(vec3& position, quat& rotation);
  // Places the entity on the point (parented to the owner or its joint).
  static bool PlaceEntity(Entity* entity, AttachmentPointHandle& handle, const quat& extra);
  // Clears the index; frees the slot when the owner still has it. The owner
  // reference stays (the caller releases it).
  void Release();
};

struct AttachmentSlot {
  EntityRef occupant;
  AttachmentPointListener* listener = nullptr;  // not owned
  bool available = true;
};

class AttachmentPointSet {
 public:
  ~AttachmentPointSet();
  void BuildSlots();
  // A group with a free point and, unless the limit is -1, fewer than `limit`
  // points occupied.
  bool HasFreePoint(const Name& group, int32_t limit);
  uint32_t CountOccupied(const Name& group);
  // The first free point of the group, or with a position (any of x, y, z not
  // 0) the nearest free one whose joint is evaluated.
  AttachmentPointHandle AttachToFreePoint(const Name& group, Entity* occupant,
                                          AttachmentPointListener* listener, float x, float y,
                                          float z);
  // The joint and its descendants lose their points for good; occupants that
  // still resolve and have a listener are told.
  void DisablePointsOnJoints(const Name& joint);
  // The table, loaded at once when needed; null without one.
  const AttachmentPointTable* Resolve();

  bool m_slotsBuilt = false;
  bool m_enabled = true;
  Array<AttachmentSlot> m_slots{kMem_AnimRuntime};
  EntityRef m_owner;
  RsRef<AttachmentPointTable> m_table;
  const AttachmentPointTable* m_heldTable = nullptr;  // a table the caller keeps (tools, tests)
};

Rs_Descriptor* RegisterAttachmentPointTableType();
RS_DESCRIPTOR_OF(AttachmentPointTable, RegisterAttachmentPointTableType());
bool RegisterAttachmentPointClasses();
