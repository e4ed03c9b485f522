/*
 * Keeps the process's tables of levels and missions, and registers the resource type through which
 * a data set can supply more levels. Added levels gather in one array, and Publish copies that
 * array over a second one, which the level lookups and duplicate checks read. A level therefore
 * stays invisible to FindLevel until the next Publish. Missions have a single array and are found
 * as soon as they are added.
 */
#include "game/GameLevelList.h"

#include <strings.h>

#include "core/MemoryManager.h"
#include "resources/Rs_Descriptor.h"

REFLECT_DEFINE_STRUCT(LevelInfo, "class LevelInfo")

void LevelInfo::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, LevelInfo, levelId, "LevelID");
  REFLECT_MEMBER(list, LevelInfo, name, "Name");
  REFLECT_MEMBER(list, LevelInfo, description, "Description");
  REFLECT_MEMBER(list, LevelInfo, thumbnail, "Thumbnail");
  REFLECT_MEMBER(list, LevelInfo, loadingTexture, "LoadingTexture");
  REFLECT_MEMBER(list, LevelInfo, resourcePath, "ResourcePath");
  REFLECT_MEMBER(list, LevelInfo, flyThroughPath, "FlyThroughPath");
  REFLECT_MEMBER(list, LevelInfo, luaScript, "LuaScript");
  REFLECT_MEMBER(list, LevelInfo, devOnly, "DevOnly");
}

REFLECT_DEFINE_STRUCT(LevelList, "class LevelList")

void LevelList::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, LevelList, levels, "Levels");
}

namespace {

GameLevelList* g_list = nullptr;

RsObjectManager<LevelList> g_levelListManager(kMem_Gameplay);
Rs_Descriptor g_levelListDescriptor("LevelList", "Lvls", "Information about available game levels",
                                    uint32_t(sizeof(LevelList)), kRsCat_Game, 0x0, 1, 0,
                                    &g_levelListManager);

}  // namespace

Rs_Descriptor* LevelListDescriptor() { return &g_levelListDescriptor; }

void RegisterLevelListType() {
  if (g_levelListDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor::Register(&g_levelListDescriptor, &LevelList::GetAttributes,
                          &RsClassTextFunctions<LevelList>::Write,
                          &RsClassTextFunctions<LevelList>::Read);
}

GameLevelList* GameLevelList::Get() { return g_list; }

GameLevelList* GameLevelList::Create() {
  if (!g_list) g_list = new (kMem_TitleMisc) GameLevelList();
  return g_list;
}

// Safe to repeat, since deleting null does nothing. Clearing the pointer lets a later Create build
// a fresh, empty list.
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
  // Counts every added level, configured ones included: with 3 in m_added the new id is 4096 + 3 =
  // 4099. The count is taken before AddLevel makes it grow.
  const uint32_t id = kFirstRuntimeId + m_added.Count();
  AddLevel(id, path, path, "");
  // Emptying the published levels would lose every level for every later
  // lookup: the added ones, the new one among them, are published instead.
  Publish();
  return id;
}

// Does not publish; the new levels can be looked up only after a call to Publish.
void GameLevelList::AddLevels(const LevelList& list) {
  for (const LevelInfo& level : list.levels)
    if (!FindLevel(level.levelId)) m_added.Add(level);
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
  // With 2 missions present the new id is 4098. Storing the name as the path too is what lets a
  // repeated call match in the loop above.
  AddMission(id, name, name);
  return id;
}

void GameLevelList::GetLevelIds(Array<uint32_t>* out) const {
  out->Clear();
  for (const LevelInfo& level : m_published) out->Add(level.levelId);
}

// m_added keeps its entries, so publishing after ClearPublished brings every level back.
void GameLevelList::Publish() { m_published = m_added; }

// The first match wins. The pointer leads into m_published, so don't keep it across Publish or
// ClearPublished.
const LevelInfo* GameLevelList::FindLevel(uint32_t id) const {
  for (const LevelInfo& level : m_published)
    if (level.levelId == id) return &level;
  return nullptr;
}
