// The resource functions of the "debug" and "rs" libraries: a loaded resource
// written back to its loose file, instances unloaded and requested in bulk,
// textures by name, and packs mounted while the game runs. Script thread only.
#include <lua.hpp>

#include <cstdlib>
#include <cstring>

#include "core/Log.h"
#include "core/String.h"
#include "platform/Thread.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/RsFile.h"
#include "resources/RsHandle.h"
#include "resources/RsIndieFile.h"
#include "resources/RsManager.h"
#include "resources/RsPackFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_Mount.h"
#include "resources/SequentialWriteFile.h"
#include "script/LuaHostServices.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/ScriptArgs.h"
#include "script/ScriptLibraries.h"

namespace {

// Bulk requests go in behind everything a level or a player is waiting for.
constexpr RsPriority kPreloadPriority = 10;
constexpr RsPriority kTexturePriority = 100;
constexpr uint32_t kDefaultTypeMask = 0xffff;
// Reads that finish may ask for more; a few rounds catch those too.
constexpr int kLanguageDrainRounds = 4;

// The text argument; null (reported) for anything else.
const char* TextAt(const ScriptArgs& a, int index, const char* why) {
  if (lua_type(a.L, index) != LUA_TSTRING) return a.Fail(why), nullptr;
  return lua_tostring(a.L, index);
}

// --- SaveResource ---

// Why an instance cannot be written back, or null when it can; `path` receives
// the loose file's name. The caller holds the table lock.
const char* CheckSaveTarget(Rs_InstanceMgr& manager, uint32_t index, String* path) {
  RsFile* file = manager.GetFile(index);
  const Rs_Descriptor* type = manager.GetDescriptorOf(index);
  if (!file) return "it has no file";
  if (!type || !type->GetManager()) return "it has no resource type";
  if (!manager.GetEntry(index)->Loaded()) return "it is not loaded";
  if (dynamic_cast<RsPackFile*>(file)) return "it lives only in a pack";
  if (!dynamic_cast<RsIndieFile*>(file)) return "it is not a loose file";
  const char* name = file->GetPath();
  if (!name || !*name) return "its file has no name";
  // The name comes from whoever looked it up first; only names inside the data
  // folder may be written.
  if (!IsLoadableScriptName(name)) return "its name is absolute or climbs out with \"..\"";
  path->Assign(name);
  return nullptr;
}

// The stored form of the instance's object, as its manager writes it; false when
// the object went meanwhile. The table lock keeps the object alive while it is
// written.
bool StoredForm(Rs_InstanceMgr& manager, uint32_t index, MemFile* out) {
  platform::thread::LockGuard lock(manager.TableLock());
  void* object = manager.GetEntry(index)->Loaded();
  const Rs_Descriptor* type = manager.GetDescriptorOf(index);
  if (!object || !type || !type->GetManager()) return false;
  uint32_t readInfo[4] = {};
  type->GetManager()->SaveObject(nullptr, type, nullptr, object, readInfo, nullptr, out);
  return true;
}

// Replaces the file under the write root only once every byte is on the disk.
bool WriteReplacing(const char* path, MemFile& bytes) {
  File* file = File::Open(path, File::kRoot_Write,
                          File::kOpen_CreateAlways | File::kOpen_Write |
                              File::kOpen_SequentialWrite | File::kOpen_Replace);
  if (!file) return false;
  file->Write(bytes.Data(), uint32_t(bytes.GetSize()));
  const bool complete = static_cast<SequentialWriteFile*>(file)->Close();
  delete file;
  return complete;
}

bool SaveInstance(const char* text) {
  // Strictly decimal: entry 0 is a resource like any other here, so text that
  // is no number must not turn into it.
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  Rs_InstanceMgr* manager = Rs_InstanceMgr::Get();
  if (end == text || *end || value < 0 || value > long(Rs_InstanceMgr::kMaxEntries) || !manager ||
      !manager->IsValidIndex(uint32_t(value))) {
    LOG_WARN(kLogCh_Lua, "SaveResource: no resource instance %s", text);
    return false;
  }
  const uint32_t index = uint32_t(value);
  String path;
  const char* refusal;
  {
    platform::thread::LockGuard lock(manager->TableLock());
    refusal = CheckSaveTarget(*manager, index, &path);
  }
  if (!refusal && !File::WriteRoot()[0]) refusal = "there is no write folder";
  if (refusal) {
    LOG_WARN(kLogCh_Lua, "SaveResource refuses instance %u: %s", index, refusal);
    return false;
  }
  MemFile* bytes = MemFile::Create("SaveResource");
  bool saved = false;
  if (!StoredForm(*manager, index, bytes)) {
    LOG_WARN(kLogCh_Lua, "SaveResource: instance %u was unloaded meanwhile", index);
  } else if (bytes->GetSize() == 0) {
    // A manager that cannot write its type writes nothing; an empty file would
    // lose what is there.
    LOG_WARN(kLogCh_Lua, "SaveResource: the manager of instance %u wrote nothing; \"%s\" is kept",
             index, path.CStr());
  } else if (!WriteReplacing(path.CStr(), *bytes)) {
    LOG_ERROR(kLogCh_Rsrc, "SaveResource: \"%s\" could not be written; it keeps its contents",
              path.CStr());
  } else {
    saved = true;
  }
  delete bytes;
  return saved;
}

int SaveResource(lua_State* L) {
  ScriptArgs a(L, "debug.SaveResource");
  if (!a.CountIn(1, 1)) return 0;
  const char* text = TextAt(a, 1, "an instance index that is not decimal text");
  if (!text) return 0;
  lua_pushnumber(L, SaveInstance(text) ? 1 : 0);
  return 1;
}

// --- Unloading and preloading in bulk ---

bool HasFlag(const Rs_Descriptor* type, uint32_t flag) { return (type->GetFlags() & flag) != 0; }

void UnloadVisit(const Rs_Descriptor* type, void*, RsFile*, uint32_t index, void* user) {
  Rs_InstanceMgr* manager = Rs_InstanceMgr::Get();
  if (!type || manager->GetEntry(index)->Holders() != 0) return;
  ++*static_cast<uint32_t*>(user);
  // The step itself defers owner-thread types to their owner.
  if (HasFlag(type, kRsFlag_UnloadUnreferenced)) manager->RunUnloadStep(index, type, false, false);
}

int UnloadAssets(lua_State* L) {
  ScriptArgs a(L, "debug.UnloadAssets");
  if (!a.CountIn(1, 1)) return 0;
  const char* typeName = TextAt(a, 1, "a type name that is not a text");
  if (!typeName) return 0;
  uint32_t visited = 0;
  // An unknown type name means every type.
  if (Rs_InstanceMgr* manager = Rs_InstanceMgr::Get())
    manager->ForEachInstance(Rs_DescriptorRegistry::Instance().FindByName(typeName), &UnloadVisit,
                             &visited, false);
  lua_pushnumber(L, lua_Number(visited));
  return 1;
}

struct PreloadFilter {
  const char* pattern;  // null for any type name
  uint32_t mask;
  bool skipUnloadable;
  uint32_t visited;
};

bool TypeSelected(const Rs_Descriptor* type, const PreloadFilter& filter) {
  if (!type) return false;
  if (filter.skipUnloadable && HasFlag(type, kRsFlag_UnloadUnreferenced)) return false;
  if (!(type->GetCategoryMask() & filter.mask)) return false;
  return !filter.pattern || strstr(type->GetName(), filter.pattern);
}

void RequestVisit(const Rs_Descriptor* type, void*, RsFile*, uint32_t index, void* user) {
  auto* filter = static_cast<PreloadFilter*>(user);
  if (!TypeSelected(type, *filter)) return;
  ++filter->visited;
  Rs_InstanceMgr* manager = Rs_InstanceMgr::Get();
  if (!manager->GetEntry(index)->Has(Rs_InstanceEntry::kRequested))
    manager->Load(index, type, kPreloadPriority, false, false, false);
}

// Reads an optional type mask; masks are bit patterns, so -1 means every bit.
bool MaskOr(const ScriptArgs& a, int index, uint32_t* out) {
  int value = 0;
  if (!a.IntOr(index, int(kDefaultTypeMask), &value)) return false;
  *out = uint32_t(value);
  return true;
}

int PreloadAsset(lua_State* L) {
  ScriptArgs a(L, "debug.PreloadAsset");
  if (!a.CountIn(0, 3)) return 0;
  PreloadFilter filter{nullptr, kDefaultTypeMask, false, 0};
  if (a.Given(1) && !(filter.pattern = TextAt(a, 1, "a type-name pattern that is not a text")))
    return 0;
  if (!MaskOr(a, 2, &filter.mask)) return 0;
  filter.skipUnloadable = LuaGetBool(3, L);
  if (Rs_InstanceMgr* manager = Rs_InstanceMgr::Get())
    manager->ForEachInstance(nullptr, &RequestVisit, &filter, false);
  lua_pushnumber(L, lua_Number(filter.visited));
  return 1;
}

int PreloadAllAssets(lua_State* L) {
  ScriptArgs a(L, "debug.PreloadAllAssets");
  if (!a.CountIn(0, 2)) return 0;
  PreloadFilter filter{nullptr, kDefaultTypeMask, true, 0};
  if (!MaskOr(a, 1, &filter.mask)) return 0;
  if (a.Given(2)) filter.skipUnloadable = LuaGetBool(2, L);
  if (Rs_InstanceMgr* manager = Rs_InstanceMgr::Get()) {
    manager->WaitForAllPending(true);
    const Rs_DescriptorRegistry& types = Rs_DescriptorRegistry::Instance();
    for (uint32_t i = 0; i < types.Count(); ++i)
      if (const Rs_Descriptor* type = types.Get(i); TypeSelected(type, filter))
        manager->ForEachInstance(type, &RequestVisit, &filter, false);
    manager->WaitForAllPending(true);
  }
  lua_pushnumber(L, lua_Number(filter.visited));
  return 1;
}

// --- Textures ---

// The texture instance argument 1 names; the null handle (reported) when there is
// no texture type, no resource system or no name.
RsHandle TextureAt(const ScriptArgs& a) {
  const Rs_Descriptor* type = Rs_DescriptorRegistry::Instance().FindByName("Texture");
  if (!type || !Rs_InstanceMgr::Get()) return a.Fail("no texture resources"), kRsNullHandle;
  RsHandle handle = kRsNullHandle;
  rs_ref::FromName(&handle, LuaGetString(a.L, 1), type);
  if (!RsHandleIsValid(handle)) a.Fail("no texture of that name");
  return handle;
}

int LoadTexture(lua_State* L) {
  ScriptArgs a(L, "debug.LoadTexture");
  if (!a.CountIn(1, 1)) return 0;
  const RsHandle handle = TextureAt(a);
  if (!RsHandleIsValid(handle)) return 0;
  Rs_InstanceMgr* manager = Rs_InstanceMgr::Get();
  const uint32_t index = RsHandleIndex(handle);
  const Rs_InstanceEntry* entry = manager->GetEntry(index);
  // Asked again when never asked for, or only asked for in the background.
  if (!entry->Has(Rs_InstanceEntry::kRequested) || entry->Has(Rs_InstanceEntry::kBackground))
    manager->Load(index, rs_ref::GetDescriptor(handle), kTexturePriority, false, false, false);
  return 0;
}

int UnloadTexture(lua_State* L) {
  ScriptArgs a(L, "debug.UnloadTexture");
  if (!a.CountIn(1, 1)) return 0;
  const RsHandle handle = TextureAt(a);
  if (RsHandleIsValid(handle)) rs_ref::Unload(handle, rs_ref::GetDescriptor(handle));
  return 0;
}

int IsTextureLoaded(lua_State* L) {
  ScriptArgs a(L, "debug.IsTextureLoaded");
  if (!a.CountIn(1, 1)) return 0;
  const RsHandle handle = TextureAt(a);
  if (!RsHandleIsValid(handle)) return 0;
  lua_pushboolean(L, rs_ref::IsLoaded(handle));
  return 1;
}

// --- Packs ---

int RegisterPackfile(lua_State* L) {
  ScriptArgs a(L, "rs.RegisterPackfile");
  if (!a.CountIn(1, 1)) return 0;
  const char* path = TextAt(a, 1, "a pack path that is not a text");
  if (!path) return 0;
  bool registered = false;
  if (!*path || !IsLoadableScriptName(path)) {
    LOG_WARN(kLogCh_Lua, "RegisterPackfile refuses \"%s\": packs of the data folder only", path);
  } else if (!Rs_InstanceMgr::Get()) {
    a.Fail("no resource system");
  } else {
    char resolved[4096];
    if (!File::ResolvePath(path, resolved, sizeof resolved, File::kRoot_Read))
      LOG_ERROR(kLogCh_Rsrc, "RegisterPackfile: no pack \"%s\" in the data folder", path);
    else if (!(registered = Rs_RegisterPackFile(path) != nullptr))
      LOG_ERROR(kLogCh_Rsrc, "RegisterPackfile: \"%s\" was not registered (unreadable or mounted)",
                path);
  }
  lua_pushboolean(L, registered);
  return 1;
}

int SetLocalizedPackFile(lua_State* L) {
  ScriptArgs a(L, "rs.SetLocalizedPackFile");
  if (!a.CountIn(1, 1)) return 0;
  const intptr_t language = LuaGetPointer(1, L);
  if (language < INT32_MIN || language > INT32_MAX) return a.Fail("no such language"), 0;
  Rs_InstanceMgr* manager = Rs_InstanceMgr::Get();
  if (!manager) return a.Fail("no resource system"), 0;
  // Reads of the old language finish before its pack changes under them.
  for (int round = 0; round < kLanguageDrainRounds; ++round) manager->WaitForAllPending(true);
  Rs_LoadLocalizedPack(int32_t(language));
  return 0;
}

}  // namespace

void BindResourceScriptFunctions() {
  static const ScriptBinding kBindings[] = {
      {"debug", "SaveResource", &SaveResource},
      {"debug", "UnloadAssets", &UnloadAssets},
      {"debug", "PreloadAsset", &PreloadAsset},
      {"debug", "PreloadAllAssets", &PreloadAllAssets},
      {"debug", "LoadTexture", &LoadTexture},
      {"debug", "UnloadTexture", &UnloadTexture},
      {"debug", "IsTextureLoaded", &IsTextureLoaded},
      {"rs", "RegisterPackfile", &RegisterPackfile},
      {"rs", "SetLocalizedPackFile", &SetLocalizedPackFile},
  };
  BindScriptFunctions("resource functions", kBindings);
}
