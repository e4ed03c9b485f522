/*
 * Stores tutorial cards by name and moves them between text, compiled bytes and memory. The table
 * owns its cards through raw pointers, so copying, replacing and clearing all go through code that
 * clones or deletes them. A name may map to null, and each form keeps that apart from a missing
 * name. Compile and Apply must agree on the byte layout, since one writes what the other walks
 * through.
 */
#include "cutscene/TutorialCardSet.h"

#include "core/MemoryManager.h"
#include "reflect/ObjectIO.h"
#include "resources/Rs_Descriptor.h"
#include "world/level/LevelTables.h"

REFLECT_DEFINE_STRUCT(TutorialCard, "struct TutorialCard")

TutorialCard::TutorialCard() { soundCue.name = Name(kDefaultSoundCue); }

void TutorialCard::DeclareAttributes(AttributeList& list) {
  static const char kNameHelp[] = "Unique name of the TutorialCard";
  REFLECT_MEMBER(list, TutorialCard, cardName, "CardName")->SetDescription(kNameHelp);
  REFLECT_MEMBER(list, TutorialCard, templateName, "TutorialCardTemplate")
      ->SetDescription(kNameHelp);
  REFLECT_MEMBER(list, TutorialCard, nameLineCode, "NameLineCode");
  REFLECT_MEMBER(list, TutorialCard, infoLineCodes, "InfoLineCodes");
  REFLECT_MEMBER(list, TutorialCard, soundCue, "CardSoundCue");
}

// ---- The table ----

TutorialCardTable::TutorialCardTable(const TutorialCardTable& other)
    : HashTable<Name, TutorialCard*>(kMem_Gameplay) {
  *this = other;
}

TutorialCardTable& TutorialCardTable::operator=(const TutorialCardTable& other) {
  // Self-assignment must leave early, since DeleteAll would destroy the cards about to be copied.
  if (&other == this) return *this;
  DeleteAll();
  for (int32_t i = other.NextIndex(-1); i >= 0; i = other.NextIndex(i)) {
    const Entry& entry = other.EntryAt(uint32_t(i));
    // Clones the card so that the two tables never delete the same object; a null entry stays
    // null.
    Insert(entry.key, entry.value ? new (kMem_Object) TutorialCard(*entry.value) : nullptr);
  }
  return *this;
}

TutorialCardTable::~TutorialCardTable() { DeleteAll(); }

// Takes ownership of card. A new name gets a null slot first, so the delete does nothing; a
// repeated name frees the card it replaces, and putting the same pointer again keeps it alive.
void TutorialCardTable::Put(const Name& name, TutorialCard* card) {
  TutorialCard** slot = FindOrInsert(name, nullptr);
  if (*slot != card) delete *slot;
  *slot = card;
}

void TutorialCardTable::DeleteAll() {
  // Deleting a value leaves the slots intact, so the walk can go on; Clear then drops the dangling
  // pointers.
  for (int32_t i = NextIndex(-1); i >= 0; i = NextIndex(i)) delete EntryAt(uint32_t(i)).value;
  Clear();
}

void ValueCodec<TutorialCardTable>::Write(OutputDataStream& stream,
                                          const TutorialCardTable& table) {
  Array<uint32_t> order(kMem_Temp1);
  // Entries go out in the order of this index list rather than in hash slot order.
  level_tables::SortedEntries(table, order);
  stream.BeginObject(nullptr);
  for (uint32_t index : order) {
    const auto& entry = table.EntryAt(index);
    level_tables::KeyForm<Name>::Write(stream, entry.key);
    stream.WriteToken(kToken_Equals);
    if (entry.value) ValueCodec<TutorialCard>::Write(stream, *entry.value);
    else stream.WriteNull();
  }
  stream.EndObject();
}

// Replaces the old contents instead of merging. When a name occurs twice in the text, the later
// entry wins through Put.
void ValueCodec<TutorialCardTable>::Read(InputDataStream& stream, TutorialCardTable& table) {
  table.DeleteAll();
  codec_detail::ReadEntryBlock(stream, [&] {
    Name name;
    level_tables::KeyForm<Name>::Read(stream, name);
    stream.ExpectToken(kToken_Equals);
    if (stream.ReadNull()) {
      table.Put(name, nullptr);
      return;
    }
    auto* card = new (kMem_Object) TutorialCard();
    ValueCodec<TutorialCard>::Read(stream, *card);
    table.Put(name, card);
  });
}

// Each entry compiles as its key, one byte (1: a record follows) and the record.
bool ValueCodec<TutorialCardTable>::Compile(CompiledWords& words, Array<uint8_t>& bytes,
                                            InputDataStream& stream) {
  if (stream.ReadNull()) {
    // A null table compiles to a count of zero, which Apply turns into an empty table.
    codec_detail::AppendBytes(bytes, uint32_t(0));
    return true;
  }
  // The callback returns 1 for an entry written and -1 when the equals sign is missing or the
  // record fails to compile.
  return codec_detail::CompileEntryBlock(bytes, stream, [&] {
    Name name;
    level_tables::KeyForm<Name>::Read(stream, name);
    if (!stream.ExpectToken(kToken_Equals)) return -1;
    level_tables::KeyForm<Name>::Compile(words, bytes, name);
    if (stream.ReadNull()) {
      bytes.Add(uint8_t(0));
      return 1;
    }
    bytes.Add(uint8_t(1));
    return ValueCodec<TutorialCard>::Compile(words, bytes, stream) ? 1 : -1;
  });
}

CompiledUse ValueCodec<TutorialCardTable>::Apply(TutorialCardTable& table,
                                                 const CompiledWord* words, const uint8_t* bytes) {
  const uint32_t count = codec_detail::LoadBytes<uint32_t>(bytes);
  // Running offset into both streams, starting at byte 4 because the count has been read. Were
  // each key to take one word and no bytes, two null entries would end at 2 words and 6 bytes.
  CompiledUse use{0, 4};
  table.DeleteAll();
  for (uint32_t i = 0; i < count; ++i) {
    Name name;
    use += level_tables::KeyForm<Name>::Apply(name, words + use.words, bytes + use.bytes);
    // This flag must be read between key and record, the order in which Compile appends them.
    const bool hasRecord = bytes[use.bytes] != 0;
    use += CompiledUse{0, 1};
    TutorialCard* card = nullptr;
    if (hasRecord) {
      // The constructor sets the default sound cue before the record is applied.
      card = new (kMem_Object) TutorialCard();
      use += ValueCodec<TutorialCard>::Apply(*card, words + use.words, bytes + use.bytes);
    }
    table.Put(name, card);
  }
  // Tells the caller how far to advance to reach whatever follows the table.
  return use;
}

// ---- The set ----

REFLECT_DEFINE_STRUCT(TutorialCardSet, "class TutorialCardSet")

void TutorialCardSet::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TutorialCardSet, cards, "TutorialCards");
}

// Null means either an unknown name or a name stored without a card. The table keeps ownership, so
// the pointer lasts only until that entry is replaced or the table is cleared.
const TutorialCard* TutorialCardSet::FindCard(const Name& name) const {
  const auto* entry = cards.Find(name);
  return entry ? entry->value : nullptr;
}

namespace {

// Defined ahead of the descriptor, which is constructed with its address.
RsObjectManager<TutorialCardSet> g_setManager(kMem_Gameplay);
// Sets are authored as loose text files beside the levels' other records, so
// their names keep the extension.
Rs_Descriptor g_setDescriptor("TutorialCardSet", "Tcrd", "Describes a set of Tutorial Cards.",
                              uint32_t(sizeof(TutorialCardSet)), kRsCat_Game, kRsFlag_KeepExtension,
                              1, 0, &g_setManager);

}  // namespace

Rs_Descriptor* TutorialCardSetDescriptor() { return &g_setDescriptor; }

void RegisterTutorialCardSetType() {
  // A type index already assigned marks the type as registered, so a repeated call does nothing.
  if (g_setDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor::Register(&g_setDescriptor, &TutorialCardSet::GetAttributes,
                          &RsClassTextFunctions<TutorialCardSet>::Write,
                          &RsClassTextFunctions<TutorialCardSet>::Read);
}
