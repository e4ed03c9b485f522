#pragma once
// The levels and missions the game knows, process-wide: made at start-up from the
// configured levels and missions, looked up by id and by path by the scripts, the
// session and the rules; and the "LevelList" resource that lists levels in the
// text form of reflected data. Main thread.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"
#include "reflect/Attribute.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"
#include "resources/TextureType.h"
#include "world/SoundHandle.h"

// One level as menus, loading screens and the rules see it. Copying copies every
// member.
struct LevelInfo : Object {
  REFLECT_DECLARE_STRUCT(LevelInfo)

 public:
  uint32_t levelId = 0;
  LineCodeValue name;  // none: the plain name stands in
  LineCodeValue description;
  RsRef<Texture> thumbnail;
  RsRef<Texture> loadingTexture;
  String plainName;  // not in the text form
  String resourcePath;
  String flyThroughPath;
  String luaScript;
  bool devOnly = false;
};
DECLARE_CLASS_SPELLING(LevelInfo, "class LevelInfo");

// The resource "LevelList": the levels a data set offers.
struct LevelList : Object {
  REFLECT_DECLARE_STRUCT(LevelList)

 public:
  Array<LevelInfo> levels{kMem_Gameplay};
};
DECLARE_CLASS_SPELLING(LevelList, "class LevelList");

// The type "LevelList" ("Lvls"); registered once by RegisterLevelListType.
Rs_Descriptor* LevelListDescriptor();
RS_DESCRIPTOR_OF(LevelList, LevelListDescriptor());
// Registers the type (nothing when it is registered). Before the schemas are
// finalised.
void RegisterLevelListType();

struct MissionEntry {
  uint32_t id = 0;
  String name;
  String path;
};

class GameLevelList {
 public:
  // Ids of levels and missions added at run time: this plus the count of what
  // they join. Configured ones take their index in the configuration.
  static constexpr uint32_t kFirstRuntimeId = 4096;

  // The process-wide list; null outside CreateLevelList .. DestroyLevelList.
  static GameLevelList* Get();
  // Makes the list when there is none; answers it.
  static GameLevelList* Create();
  static void Destroy();

  // Appends a developer-only level with no line codes or textures, unless a
  // published level has the id.
  void AddLevel(uint32_t id, const char* plainName, const char* resourcePath, const char* script);
  // The first published level whose path matches in any case; otherwise a new
  // level with the next run-time id, the path as its plain name, then republished.
  uint32_t GetOrAddLevelByPath(const char* path);
  // Appends a copy of each level of a loaded list, unless a published level has
  // its id.
  void AddLevels(const LevelList& list);
  // Appends the mission unless an entry has the id.
  void AddMission(uint32_t id, const char* name, const char* path);
  // The first mission whose path matches in any case; otherwise a new one with
  // the next run-time id and the name as both texts.
  uint32_t GetOrAddMissionByName(const char* name);
  // The published levels' ids, in order.
  void GetLevelIds(Array<uint32_t>* out) const;

  // The published levels are the added ones: every lookup then finds what was
  // configured, added by path or loaded from a level list resource.
  void Publish();
  void ClearPublished() { m_published.Clear(); }
  // The published level of that id; null when none.
  const LevelInfo* FindLevel(uint32_t id) const;

  const Array<LevelInfo>& Added() const { return m_added; }
  const Array<LevelInfo>& Published() const { return m_published; }
  const Array<MissionEntry>& Missions() const { return m_missions; }

 private:
  Array<LevelInfo> m_added{kMem_Gameplay};
  Array<LevelInfo> m_published{kMem_Gameplay};
  Array<MissionEntry> m_missions{kMem_Gameplay};
};
