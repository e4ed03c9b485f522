/*
 * Keeps a handle's slot index in step with the reference count in the table, and turns handles
 * into text and back. Copies and Set change m_index first, then pass the new and the old index to
 * ExchangeRef in one call; a move carries the index over without counting it. ReadText begins by
 * releasing the handle, so the paths that find no entity leave it at -1.
 */
#include "world/EntityRef.h"

#include "core/String.h"
#include "reflect/DataStream.h"
#include "reflect/ObjectIO.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/EntityRefText.h"
#include "world/level/Level.h"

EntityRef::EntityRef(Entity* entity) {
  if (!entity) return;
  m_index = entity->GetHandleIndex();
  EntityHandleTable::Instance().ExchangeRef(m_index, -1);
}

EntityRef::EntityRef(const EntityRef& other) : m_index(other.m_index) {
  if (m_index != -1) EntityHandleTable::Instance().ExchangeRef(m_index, -1);
}

EntityRef& EntityRef::operator=(const EntityRef& other) {
  if (this == &other) return *this;
  const int32_t old = m_index;
  m_index = other.m_index;
  // The new slot gains its reference before the old one loses its own, so with both handles on
  // slot 5 the count goes up and back down and cannot touch zero.
  EntityHandleTable::Instance().ExchangeRef(m_index, old);
  return *this;
}

EntityRef& EntityRef::operator=(EntityRef&& other) noexcept {
  if (this == &other) return *this;
  Release();
  m_index = other.m_index;
  // The reference travels with the index; clearing the source keeps its destructor from dropping
  // it a second time.
  other.m_index = -1;
  return *this;
}

void EntityRef::Set(Entity* entity) {
  const int32_t old = m_index;
  m_index = entity ? entity->GetHandleIndex() : -1;
  EntityHandleTable::Instance().ExchangeRef(m_index, old);
}

void EntityRef::Release() {
  if (m_index == -1) return;
  const int32_t old = m_index;
  m_index = -1;
  EntityHandleTable::Instance().ExchangeRef(-1, old);
}

void EntityRef::WriteText(OutputDataStream& stream) const {
  Entity* entity = m_index == -1 ? nullptr : EntityHandleTable::Instance().Resolve(m_index);
  if (entity) WriteObject(stream, entity);
  else stream.WriteNull();
}

void EntityRef::ReadText(InputDataStream& stream) {
  Release();
  if (stream.AtEnd()) return;
  if (stream.ReadNull()) return;
  const uint32_t before = stream.GetPosition();
  Name word;
  stream.ReadTokenName(word);
  if (word.IsEmpty()) {
    // No movement means no word could be read, so the value is reported and skipped. If the
    // position moved, an empty name was consumed and the handle just stays -1.
    if (stream.GetPosition() == before) {
      stream.ReportError(String::Literal("expected an entity, a name or null"));
      stream.SkipValue();
    }
    return;
  }
  if (!stream.PeekOpenBrace()) {
    // A bare name: another placed object of the running level spawn, or an
    // entity of that name; none outside a spawn.
    if (!stream.AtEnd()) stream.ReadNull();  // its terminator
    Entity* named = nullptr;
    if (Level::FindObjectEntity(word, &named)) Set(named);
    return;
  }
  const RTTIType* type = RTTITypeRegistry::FindByName(word);
  const RTTIType* entityType = Entity::CachedType ? Entity::CachedType : Entity::StaticType();
  if (!type || !type->IsA(entityType) || type->IsAbstract()) {
    stream.ReportError(String::Formatted("'%s' is not an entity class", word.CStr()));
    stream.SkipValue();
    return;
  }
  Entity* entity = ReadEntityBody(type, stream);
  if (!stream.AtEnd()) stream.ReadNull();
  // Held by this handle and its world; without a world nothing else would ever
  // delete it, so a read handle is its only way back.
  Set(entity);
}

void ReportEntityRefNotCompiled(InputDataStream& stream) {
  stream.ReportError(String::Literal("entity handles have no compiled form"));
  stream.SkipValue();
}
