#pragma once
// The first object of a save text: the level's world state, where the player
// and the camera stood, and the completed missions. The checkpoint text travels
// after it as the one attribute of a "Checkpoint" object. Main thread.
#include "core/Array.h"
#include "core/Name.h"
#include "core/String.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "reflect/RTTIType.h"

class SaveGameData : public RTTIObject {
  RTTI_DECLARE_CLASS(SaveGameData)

 public:
  SaveGameData() = default;
  SaveGameData(const SaveGameData&) = delete;
  SaveGameData& operator=(const SaveGameData&) = delete;
  void CopyFrom(const SaveGameData& other);

  Name m_gameState;
  vec3 m_playerPosition{0.f, 0.f, 0.f};
  quat m_playerOrientation{0.f, 0.f, 0.f, 1.f};
  vec3 m_cameraPosition{0.f, 0.f, 0.f};
  quat m_cameraOrientation{0.f, 0.f, 0.f, 1.f};
  Array<Name> m_completedPrimary{kMem_Container};
  Array<Name> m_completedSecondary{kMem_Container};
};

// The checkpoint text as an object of its own.
class Checkpoint : public RTTIObject {
  RTTI_DECLARE_CLASS(Checkpoint)

 public:
  String m_serialized;
};

class InputDataStream;
// Reads one "Checkpoint" object into `text`, creating the holder when there is
// none; false (text untouched) when the stream holds none.
bool ReadCheckpointObject(String*& text, InputDataStream& stream);
