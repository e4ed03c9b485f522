#pragma once
// Tutorial cards as authored data: one card's record (its names, the lines it
// shows and its sound) and the "TutorialCardSet" resource, a table of records by
// card name that owns them. The rules look cards up in a set by name. Main
// thread, except that a set may be read on the resource thread.
#include <cstdint>

#include "audio/SoundManager.h"
#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Name.h"
#include "reflect/Attribute.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"
#include "world/SoundHandle.h"

// One card: the movie template that draws it, its title line, its body lines and
// the sound played as it comes up.
struct TutorialCard : Object {
  REFLECT_DECLARE_STRUCT(TutorialCard)

 public:
  static constexpr const char* kDefaultSoundCue = "GUI/SinglePlayer/TuteCard";

  TutorialCard();

  Name cardName;
  Name templateName;
  LineCodeValue nameLineCode;
  Array<LineCodeValue> infoLineCodes{kMem_Gameplay};
  SoundCue soundCue;
};
DECLARE_CLASS_SPELLING(TutorialCard, "struct TutorialCard");

// Card name -> its record (null entries are kept as read). The table owns its
// records: copying copies them, replacing or clearing deletes them.
class TutorialCardTable : public HashTable<Name, TutorialCard*> {
 public:
  TutorialCardTable() : HashTable<Name, TutorialCard*>(kMem_Gameplay) {}
  TutorialCardTable(const TutorialCardTable& other);
  TutorialCardTable& operator=(const TutorialCardTable& other);
  ~TutorialCardTable();

  // Keeps the record (owned; null allowed) under the name, deleting the one it
  // replaces.
  void Put(const Name& name, TutorialCard* card);
  // Deletes every record and empties the table.
  void DeleteAll();
};
DECLARE_TYPE_SPELLING(TutorialCardTable, "class HashTable<class Name,struct TutorialCard *>");
template <>
struct AttributeValueKindOf<TutorialCardTable> {
  static constexpr AttributeValueKind kKind = kAVK_Table;
};

// Text: an object block of name "=" a record ("TutorialCard" and its body) or
// null, in case-blind order of the names. Reading empties the table first.
template <>
struct ValueCodec<TutorialCardTable> {
  static void Write(OutputDataStream& stream, const TutorialCardTable& table);
  static void Read(InputDataStream& stream, TutorialCardTable& table);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(TutorialCardTable& table, const CompiledWord* words,
                           const uint8_t* bytes);
};

// The resource "TutorialCardSet" ("Tcrd").
struct TutorialCardSet : Object {
  REFLECT_DECLARE_STRUCT(TutorialCardSet)

 public:
  // The record under the name; null when the name is absent or holds no record.
  const TutorialCard* FindCard(const Name& name) const;

  TutorialCardTable cards;
};
DECLARE_CLASS_SPELLING(TutorialCardSet, "class TutorialCardSet");

Rs_Descriptor* TutorialCardSetDescriptor();
RS_DESCRIPTOR_OF(TutorialCardSet, TutorialCardSetDescriptor());
// Registers the type (nothing when it is registered). Before the schemas are
// finalised.
void RegisterTutorialCardSetType();
