/*
 * Gives a saved game's record its text form and enters it as a resource type. Loading runs from
 * the TextRecordRsManager instance through ReadSaveDataText to the shared ReadNamedStructText,
 * which fills the attributes by name; saving goes through WriteSaveDataText. Each fix-up in the
 * list owns one reference to its prototype, and its copy and destroy functions keep that count
 * balanced.
 */
#include "world/level/SaveData.h"

#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "world/level/TextRecordRsManager.h"
#include "world/level/TileData.h"

REFLECT_DEFINE_STRUCT(SaveData, "struct SaveData")
REFLECT_DEFINE_STRUCT(SaveData::Fixup, "struct SaveData::Fixup")

void SaveData::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, SaveData, m_gameState, "GameState");
  REFLECT_MEMBER(list, SaveData, m_fixups, "Fixups");
}

void SaveData::Fixup::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, SaveData::Fixup, m_entity, "Entity");
  REFLECT_MEMBER(list, SaveData::Fixup, m_prototype, "Prototype");
}

SaveData::~SaveData() = default;

// The pointer is copied first and then counted, so both fix-ups can release it later; a null
// prototype is not counted.
SaveData::Fixup::Fixup(const Fixup& other)
    : Object(other), m_entity(other.m_entity), m_prototype(other.m_prototype) {
  if (m_prototype) m_prototype->AddRef();
}

SaveData::Fixup& SaveData::Fixup::operator=(const Fixup& other) {
  if (this == &other) return *this;
  // The new prototype gains its reference before the old one is released. Two different fix-ups
  // may hold the same prototype, and releasing first could destroy it while it is still being
  // assigned.
  if (other.m_prototype) other.m_prototype->AddRef();
  if (m_prototype) m_prototype->Release();
  m_entity = other.m_entity;
  m_prototype = other.m_prototype;
  return *this;
}

SaveData::Fixup::~Fixup() {
  if (m_prototype) m_prototype->Release();
}

void ValueCodec<SaveData::Fixup>::Write(OutputDataStream& stream, const SaveData::Fixup& value) {
  WriteValueObject(stream, codec_detail::AsObject(const_cast<SaveData::Fixup&>(value)),
                   TypeIdOf<SaveData::Fixup>(), SaveData::Fixup::GetAttributes());
}

// A null in the text leaves the fix-up unchanged, its prototype included.
void ValueCodec<SaveData::Fixup>::Read(InputDataStream& stream, SaveData::Fixup& value) {
  ReadNamedStructText(stream, codec_detail::AsObject(value), SaveData::Fixup::GetAttributes(),
                      "SaveData::Fixup");
}

void ReadSaveDataText(InputDataStream& stream, SaveData& out) {
  ReadNamedStructText(stream, codec_detail::AsObject(out), SaveData::GetAttributes(), "SaveData");
}

void WriteSaveDataText(OutputDataStream& stream, const SaveData& value) {
  WriteValueObject(stream, codec_detail::AsObject(const_cast<SaveData&>(value)),
                   TypeIdOf<SaveData>(), SaveData::GetAttributes());
}

namespace {

using SaveDataRsManager = TextRecordRsManager<SaveData, &ReadSaveDataText, &WriteSaveDataText>;

// Defined ahead of the descriptor that takes its address, so it is constructed first.
SaveDataRsManager g_saveDataManager;
Rs_Descriptor g_saveDataDescriptor("SaveData", "SavDt", "Savegame", uint32_t(sizeof(SaveData)),
                                   kRsCat_World, kRsFlag_KeepExtension, 1, 0, &g_saveDataManager);

}  // namespace

Rs_Descriptor* SaveDataDescriptor() { return &g_saveDataDescriptor; }

void RegisterSaveDataType() {
  // A type index shows that the descriptor is already registered, so a repeated call does nothing.
  if (g_saveDataDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor::Register(&g_saveDataDescriptor, &SaveData::GetAttributes,
                          &SaveDataRsManager::WriteResource, &SaveDataRsManager::ReadResource);
}
