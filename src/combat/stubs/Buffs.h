#pragma once
// Replaced by: the buffs, inventory, bosses and ambient actors subsystem.
// Buffs as a stand-in until buffs exist: "Buff" resources load as empty
// objects, and applying one records its target, source and scale on the stand-in
// log and answers the null handle (no buff applies). Simulation thread only.
#include <cstdint>

#include "core/Array.h"
#include "resources/RsRef.h"
#include "resources/Rs_Descriptor.h"
#include "reflect/TypeSpelling.h"

class Entity;
class EntityRef;

class Buff {
 public:
  uint32_t placeholder = 0;
};
DECLARE_TYPE_SPELLING(Buff, "class Buff");
Rs_Descriptor* BuffDescriptor();
RS_DESCRIPTOR_OF(Buff, BuffDescriptor());

// An applied buff instance; the null handle (-1) when none applied.
struct BuffHandle {
  int32_t index = -1;
  bool IsNull() const { return index < 0; }
};

// Enters the "Buff" type in the resource type registry once.
void RegisterBuffStandInType();

BuffHandle ApplyBuff(const RsRef<Buff>& buff, BuffHandle* out, Entity* target, Entity* source,
                     bool force, float scale, float secondFactor);
// ApplyBuff, not forced, to every entity of the list but the excluded one.
void ApplyBuffToEntities(const RsRef<Buff>& buff, Array<EntityRef>& entities, Entity* excluded,
                         Entity* source, float scale, float secondFactor);
