#pragma once
// The levels and missions the game knows, process-wide: made at start-up from the
// configured levels and missions, looked up by id and by path by the scripts, the
// session and the rules. Main thread.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"

// One level as menus, loading screens and the rules see it.
struct LevelInfo {
  uint32_t levelId = 0;
  int32_t name = -1;         // line code; -1: the plain name stands in
  int32_t description = -1;  // line code
  String thumbnail;          // texture resource names
  String loadingTexture;
  String plainName;
  String resourcePath;
  String flyThroughPath;
  String luaScript;
  bool devOnly = false;
};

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
