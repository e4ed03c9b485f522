#pragma once
// SaveData: a saved game state's name and a list of entity fix-ups (an entity's
// name with a prototype). A reflected record and the "SaveData" resource type,
// stored as its text: "SaveData" and a body holding "GameState" and "Fixups",
// whose elements are "SaveData::Fixup" objects. Nothing reads the fields of a
// loaded one yet. Read on the resource side, then used on the main thread.
#include "core/Array.h"
#include "core/Name.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIPrototype.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"

struct SaveData : Object {
  REFLECT_DECLARE_STRUCT(SaveData)

 public:
  // An entity's name and a prototype (one reference held).
  struct Fixup : Object {
    REFLECT_DECLARE_STRUCT(Fixup)

   public:
    Fixup() = default;
    Fixup(const Fixup& other);
    Fixup& operator=(const Fixup& other);
    ~Fixup();

    Name m_entity;
    RTTIPrototype* m_prototype = nullptr;
  };

  SaveData() = default;
  virtual ~SaveData();
  SaveData(const SaveData&) = delete;
  SaveData& operator=(const SaveData&) = delete;

  Name m_gameState;
  Array<Fixup> m_fixups{kMem_Level};
};
DECLARE_CLASS_SPELLING(SaveData, "struct SaveData");
DECLARE_CLASS_SPELLING(SaveData::Fixup, "struct SaveData::Fixup");

// Reads "SaveData { ... }" into `out`; a null value changes nothing. Another
// class name and unknown attributes are reported; reading goes on.
void ReadSaveDataText(InputDataStream& stream, SaveData& out);
void WriteSaveDataText(OutputDataStream& stream, const SaveData& value);

template <>
struct ValueCodec<SaveData::Fixup> {
  static void Write(OutputDataStream& stream, const SaveData::Fixup& value);
  static void Read(InputDataStream& stream, SaveData::Fixup& value);
  static bool Compile(CompiledWords& words, Array<uint8_t>&, InputDataStream& stream) {
    (void)SaveData::Fixup::GetAttributes();  // spells the type's name on first use
    return codec_detail::CompileNested(words, stream, TypeIdOf<SaveData::Fixup>(), nullptr);
  }
  static CompiledUse Apply(SaveData::Fixup& value, const CompiledWord* words, const uint8_t*) {
    codec_detail::NestedOf(words[0]).Apply(codec_detail::AsObject(value), nullptr);
    return {1, 0};
  }
};

Rs_Descriptor* SaveDataDescriptor();
RS_DESCRIPTOR_OF(SaveData, SaveDataDescriptor());
// Enters "SaveData" in the resource type registry (once).
void RegisterSaveDataType();
