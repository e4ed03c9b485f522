/*
 * Declares which members of two reflected classes are saved and under what names, copies one save
 * record into another, and takes a checkpoint's text out of a stream. The read goes through a
 * temporary Checkpoint whose single declared attribute receives the text. Only that string reaches
 * the caller.
 */
#include "rules/SaveGameData.h"

#include "reflect/Attribute.h"
#include "reflect/ObjectIO.h"

RTTI_DEFINE_CLASS(SaveGameData, RTTIObject, kMem_Gameplay)

void SaveGameData::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, SaveGameData, m_gameState, "GameState");
  REFLECT_MEMBER(list, SaveGameData, m_playerPosition, "PlayerPosition");
  REFLECT_MEMBER(list, SaveGameData, m_playerOrientation, "PlayerOrientation");
  REFLECT_MEMBER(list, SaveGameData, m_cameraPosition, "CameraPosition");
  REFLECT_MEMBER(list, SaveGameData, m_cameraOrientation, "CameraOrientation");
  REFLECT_MEMBER(list, SaveGameData, m_completedPrimary, "CompletedPrimaryMissions");
  REFLECT_MEMBER(list, SaveGameData, m_completedSecondary, "CompletedSecondaryMissions");
}

// Copying is deleted on the class, so this is the one way to duplicate a record; a new member has
// to be added here as well as to DeclareAttributes.
void SaveGameData::CopyFrom(const SaveGameData& other) {
  m_gameState = other.m_gameState;
  m_playerPosition = other.m_playerPosition;
  m_playerOrientation = other.m_playerOrientation;
  m_cameraPosition = other.m_cameraPosition;
  m_cameraOrientation = other.m_cameraOrientation;
  m_completedPrimary = other.m_completedPrimary;
  m_completedSecondary = other.m_completedSecondary;
}

RTTI_DEFINE_CLASS(Checkpoint, RTTIObject, kMem_Gameplay)

void Checkpoint::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, Checkpoint, m_serialized, "SerializedCheckpoint");
}

bool ReadCheckpointObject(String*& text, InputDataStream& stream) {
  Checkpoint checkpoint;
  RTTIObject* object = &checkpoint;
  if (!ReadObject(stream, object) || object != &checkpoint) {
    // ReadObject may point `object` at another object, which is deleted here; the local checkpoint
    // lives on the stack and must not be.
    if (object && object != &checkpoint) delete object;
    return false;
  }
  if (!text) text = new (kMem_Gameplay) String;
  *text = checkpoint.m_serialized;
  return true;
}
