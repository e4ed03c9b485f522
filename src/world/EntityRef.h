#pragma once
// EntityRef: a counted handle to an entity, one 32-bit slot index into the
// process-wide EntityHandleTable (-1 for none). Nothing keeps an Entity* across
// frames; it keeps an EntityRef and resolves it each time. Copying, releasing and
// resolving are safe on any thread while the main thread creates and destroys
// entities; one EntityRef object itself belongs to one thread at a time.
#include <cstdint>

#include "reflect/TypeSpelling.h"
#include "world/EntityHandleTable.h"

class Entity;
class InputDataStream;
class OutputDataStream;

class EntityRef {
 public:
  EntityRef() = default;
  // The entity's slot with one more reference; -1 for null.
  explicit EntityRef(Entity* entity);
  EntityRef(const EntityRef& other);
  EntityRef(EntityRef&& other) noexcept : m_index(other.m_index) { other.m_index = -1; }
  EntityRef& operator=(const EntityRef& other);
  EntityRef& operator=(EntityRef&& other) noexcept;
  ~EntityRef() { Release(); }

  // Moves the handle onto the entity's slot (none for null).
  void Set(Entity* entity);
  // The entity, or null. A handle whose entity is gone drops its reference and
  // becomes -1 here.
  Entity* Get() {
    // -1 resolves to null like a gone entity's slot; Release lets it be.
    Entity* entity = EntityHandleTable::Instance().Resolve(m_index);
    if (!entity) [[unlikely]]
      Release();
    return entity;
  }
  bool IsValid() { return Get() != nullptr; }
  // Drops the reference and becomes -1; -1 does nothing.
  void Release();
  int32_t Index() const { return m_index; }

  bool operator==(const EntityRef& other) const { return m_index == other.m_index; }
  bool operator!=(const EntityRef& other) const { return m_index != other.m_index; }

  // Text form: a live entity is written as its whole object, anything else as
  // null. Reading accepts null, a bare name (resolved through the running level
  // spawn, -1 outside one) or an entity object read in place; errors are counted
  // on the stream and leave -1. Main thread.
  void WriteText(OutputDataStream& stream) const;
  void ReadText(InputDataStream& stream);

 private:
  int32_t m_index = -1;
};

DECLARE_TYPE_SPELLING(EntityRef, "class EntityRef");

// Declared here so that a unit reflecting an EntityRef without world/EntityRefText.h
// fails to compile instead of instantiating the formless codec, which the linker
// may then pick for every unit.
template <class T, class>
struct ValueCodec;
template <>
struct ValueCodec<EntityRef, void>;
