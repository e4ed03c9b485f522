#include "game/GameLevelList.h"

#include <strings.h>

#include "core/MemoryManager.h"

namespace {

GameLevelList* g_list = nullptr;

}  // namespace

GameLevelList* GameLevelList::Get() { return g_list; }

GameLevelList* GameLevelList::Create() {
  if (!g_list) g_list = new (kMem_TitleMisc) GameLevelList();
  return g_list;
}

void GameLevelList::Destroy() {
  delete g_list;
  g_list = nullptr;
}

void GameLevelList::AddLevel(uint32_t id, const char* plainName, const char* resourcePath,
                             const char* script) {
  if (FindLevel(id)) return;
  LevelInfo level;
  level.levelId = id;
  level.plainName = plainName;
  level.resourcePath = resourcePath;
  level.luaScript = script;
  level.devOnly = true;
  m_added.Add(std::move(level));
}

uint32_t GameLevelList::GetOrAddLevelByPath(const char* path) {
  for (const LevelInfo& level : m_published)
    if (strcasecmp(level.resourcePath.CStr(), path) == 0) return level.levelId;
  const uint32_t id = kFirstRuntimeId + m_added.Count();
  AddLevel(id, path, path, "");
  // Emptying the published levels would lose every level for every later
  // lookup: the added ones, the new one among them, are published instead.
  Publish();
  return id;
}

void GameLevelList::AddMission(uint32_t id, const char* name, const char* path) {
  for (const MissionEntry& m : m_missions)
    if (m.id == id) return;
  MissionEntry entry;
  entry.id = id;
  entry.name = name;
  entry.path = path;
  m_missions.Add(std::move(entry));
}

uint32_t GameLevelList::GetOrAddMissionByName(const char* name) {
  for (const MissionEntry& m : m_missions)
    if (strcasecmp(m.path.CStr(), name) == 0) return m.id;
  const uint32_t id = kFirstRuntimeId + m_missions.Count();
  AddMission(id, name, name);
  return id;
}

void GameLevelList::GetLevelIds(Array<uint32_t>* out) const {
  out->Clear();
  for (const LevelInfo& level : m_published) out->Add(level.levelId);
}

void GameLevelList::Publish() { m_published = m_added; }

const LevelInfo* GameLevelList::FindLevel(uint32_t id) const {
  for (const LevelInfo& level : m_published)
    if (level.levelId == id) return &level;
  return nullptr;
}
