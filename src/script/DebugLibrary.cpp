/*
 * Implements the script functions of the debug and global_debug tables and binds them to their
 * names. A typical binding wraps the Lua state in ScriptArgs, checks the arguments and returns how
 * many results it pushed, so a refused call returns 0 and gives the script no value. Settings,
 * waste blocks and clump references live in one DebugState, which ResetDebugLibraryState brings
 * back to its defaults. ListResourceAttributes writes attribute records as one text and
 * GetAttributeMetadata takes that text apart again, so the two must agree on the separators.
 */
#include "script/DebugLibrary.h"

#include <lua.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "reflect/Attribute.h"
#include "reflect/EnumRegistry.h"
#include "resources/RsHandle.h"
#include "resources/Rs_Clump.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "script/Console.h"
#include "script/GameLibrary.h"
#include "script/LuaHostServices.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "world/CoPhysics.h"
#include "world/DeletionHold.h"
#include "world/Domain.h"
#include "world/DebugEntityRegistry.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/EntityRef.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/level/Level.h"
#include "world/TerrainServices.h"

namespace {

// With the count limit below, one Allocate call asks for at most 1048576 * 1024 bytes, which is 1
// GiB.
constexpr int kWasteBlockBytes = 1024;
// Scripts stress memory with this; a count beyond it is a typo, not a test.
constexpr int kMaxWasteBlocks = 1 << 20;

// The initial values here are repeated in ResetDebugLibraryState; change both together. The blocks
// in waste and the references in clumps are owned by this state until a script or the reset frees
// them.
struct DebugState {
  uint32_t renderGroupMask = 0x2;
  // A tag missing from the table counts as enabled, because lookups insert it with true.
  HashTable<Name, bool> renderTags{kMem_Debug};
  bool terrainDebug = false;
  bool terrainUpdateLock = false;
  int terrainDebugLevel = -1;
  Name profiledClass;
  EntityRef testEntity;
  Array<void*> waste{kMem_Debug};
  // The clump references scripts hold, in the order made: only these are
  // accepted back, whatever address a light userdata carries.
  Array<Rs_ClumpRef*> clumps{kMem_Debug};
};

// Built on the first call and not at program start, so its containers do not depend on the order
// in which the globals of other files are set up.
DebugState& State() {
  static DebugState state;
  return state;
}

SimWorld* WorldAt(int index) { return SimulationManager::Instance().GetWorld(index); }

// --- Level, timing and simulation ---

int GetLevelName(lua_State* L) {
  // Gives the resource name of the loaded level in lower case with forward slashes: "Levels\Arena"
  // becomes "levels/arena". Only the ASCII letters A to Z are changed.
  ScriptArgs a(L, "debug.GetLevelName");
  Level* level = SimulationManager::Instance().GetLevel();
  // The comma reports the failure first and then returns 0 results; the same form is used
  // throughout these bindings.
  if (!level) return a.Fail("no level loaded"), 0;
  const RsHandle handle = level->GetLevelDataHandle();
  Rs_InstanceMgr* manager = Rs_InstanceMgr::Get();
  const char* name = manager && RsHandleIsValid(handle)
                         ? manager->GetInstanceName(RsHandleIndex(handle))
                         : nullptr;
  if (!name) return a.Fail("the level has no resource name"), 0;
  // The loop below rewrites characters in place, so it works on a String and not on the manager's
  // const text.
  String text(name);
  // Tools compare names in one spelling.
  for (int i = 0; i < int(text.Length()); ++i) {
    char& c = text.Data()[i];
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  lua_pushlstring(L, text.CStr(), text.Length());
  return 1;
}

int TestEntityHandles(lua_State*) {
  EntityHandleTable::Instance().CheckLeaks();
  return 0;
}

int DumpEntityHandles(lua_State*) {
  (void)EntityHandleTable::Instance().CountFreeList();
  return 0;
}

// Refuses unless the console's local development flag is on, because the write below is meant to
// end the process. Both the pointer and what it points to are volatile, which keeps the optimizer
// from dropping the store.
int TestSegFault(lua_State* L) {
  ScriptArgs a(L, "debug.TestSegFault");
  if (!Console::Instance().LocalDevelopmentFlag())
    return a.Fail("a provoked crash needs this machine's development flag"), 0;
  // Exercises the crash handler.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 0;
  return 0;
}

// Blocks the calling thread, for one second when no argument is given.
int Sleep(lua_State* L) {
  ScriptArgs a(L, "debug.Sleep");
  float seconds = 1.f;
  if (!a.CountIn(0, 1) || !a.FloatOr(1, 1.f, &seconds)) return 0;
  // Truncation comes before the range test: 0.25 gives 250 ms, 0.0004 gives 0 ms and only yields,
  // and -0.0005 also truncates to zero and so is not refused.
  const double ms = std::trunc(double(seconds) * 1000.0);
  // A debugging pause, not a hang: at most a minute.
  if (ms < 0.0 || ms > 60000.0) return a.Fail("a sleep outside 0-60 seconds"), 0;
  if (ms == 0.0) std::this_thread::yield();
  else std::this_thread::sleep_for(std::chrono::milliseconds(int(ms)));
  return 0;
}

// Clamps the period to the range 0.0005 to 1, so 0 becomes 0.0005 and 5 becomes 1. The optional
// second argument picks the world, 0 by default.
int SetSimulationPeriod(lua_State* L) {
  ScriptArgs a(L, "debug.SetSimulationPeriod");
  int world = 0;
  if (!a.CountIn(1, 2) || !a.IntOr(2, 0, &world)) return 0;
  const float given = LuaGetFloat(L, 1);
  // NaN fails the first test and takes the lower bound.
  float period = given > 0.0005f ? given : 0.0005f;
  if (!(period < 1.f)) period = 1.f;
  if (world < 0 || world > 3) return a.Fail("a world index outside 0-3"), 0;
  // An index in range whose world does not exist is passed over without a report.
  if (SimWorld* w = WorldAt(world)) w->SetStepPeriod(period);
  return 0;
}

// When the flush is refused, the call only reports it; nothing here tries again later.
int GarbageCollect(lua_State*) {
  // Inside a step the caller may be a component of a dying entity: its own
  // frames still run, so deleting waits for the step's end.
  if (!FlushDeletedEntitiesWhenSafe(false))
    ReportScriptMisuse("debug.GarbageCollect", "inside a world step: deleting waits for its end");
  return 0;
}

// Up to two arguments are accepted, but only the first is read.
int Slomo(lua_State* L) {
  ScriptArgs a(L, "global_debug.slomo");
  if (!a.CountIn(0, 2)) return 0;
  // No value: back to full speed. A value not finite or not above 0 is refused.
  const float scale = a.Given(1) ? LuaGetFloat(L, 1) : 1.f;
  SimulationManager::Instance().SetTimeScale(SimWorld::kTimeSpeed, scale);
  return 0;
}

// --- Debug entities ---

int RegisterDebugEntity(lua_State* L) {
  ScriptArgs a(L, "debug.RegisterEntity");
  if (!a.CountIn(1, 1)) return 0;
  if (Entity* entity = a.EntityAt(1)) DebugEntityRegistry::Get().RegisterEntity(entity, true);
  return 0;
}

int DeregisterDebugEntity(lua_State* L) {
  ScriptArgs a(L, "debug.DeregisterEntity");
  if (!a.CountIn(1, 1)) return 0;
  if (Entity* entity = a.EntityAt(1)) DebugEntityRegistry::Get().DeregisterEntity(entity);
  return 0;
}

// LuaGetPointer and LuaGetBool take the index before the state, while LuaGetString, LuaGetFloat
// and LuaGetNameInto take the state first.
int DebugEntitySetGroupEnabled(lua_State* L) {
  ScriptArgs a(L, "debug.DebugEntity_SetGroupEnabled");
  if (!a.CountIn(2, 2)) return 0;
  DebugEntityRegistry::Get().SetGroupEnabled(int(LuaGetPointer(1, L)), LuaGetBool(2, L));
  return 0;
}

int DebugEntityGetGroupEnabled(lua_State* L) {
  ScriptArgs a(L, "debug.DebugEntity_GetGroupEnabled");
  if (!a.CountIn(1, 1)) return 0;
  lua_pushboolean(L, DebugEntityRegistry::Get().IsGroupEnabled(int(LuaGetPointer(1, L))));
  return 1;
}

// --- Debug display ---

int DebugRenderSetGroupEnabled(lua_State* L) {
  ScriptArgs a(L, "debug.DebugRender_SetGroupEnabled");
  if (!a.CountIn(2, 2)) return 0;
  // The modulo keeps the shift count below 32, past which the shift would be undefined. Groups 32
  // apart therefore share a bit: 1 and 33 both use bit 1.
  const uint32_t bit = 1u << (uint32_t(LuaGetPointer(1, L)) % 32u);
  uint32_t& mask = State().renderGroupMask;
  // Clearing first lets one path serve both cases; the bit comes back only when the second
  // argument is true.
  mask &= ~bit;
  if (LuaGetBool(2, L)) mask |= bit;
  return 0;
}

int DebugRenderGetGroupEnabled(lua_State* L) {
  ScriptArgs a(L, "debug.DebugRender_GetGroupEnabled");
  if (!a.CountIn(1, 1)) return 0;
  (void)LuaGetPointer(1, L);
  lua_pushboolean(L, 0);
  return 1;
}

// Reads argument 1 as the tag. The three tag functions all pass through here before they touch the
// table, so an empty name is never stored.
bool TagAt(const ScriptArgs& a, Name* out) {
  LuaGetNameInto(a.L, 1, out);
  if (out->IsEmpty()) return a.Fail("no tag name");
  return true;
}

int DebugRenderGetTagEnabled(lua_State* L) {
  ScriptArgs a(L, "debug.DebugRender_GetTagEnabled");
  Name tag;
  if (!a.CountIn(1, 1) || !TagAt(a, &tag)) return 0;
  // Asking about an unknown tag also adds it, as enabled.
  lua_pushboolean(L, *State().renderTags.FindOrInsert(tag, true));
  return 1;
}

int DebugRenderSetTagEnabled(lua_State* L) {
  ScriptArgs a(L, "debug.DebugRender_SetTagEnabled");
  Name tag;
  if (!a.CountIn(2, 2) || !TagAt(a, &tag)) return 0;
  State().renderTags.Insert(tag, LuaGetBool(2, L));
  return 0;
}

int DebugRenderToggleTagEnabled(lua_State* L) {
  ScriptArgs a(L, "debug.DebugRender_ToggleTagEnabled");
  Name tag;
  if (!a.CountIn(1, 1) || !TagAt(a, &tag)) return 0;
  // A tag first met here is inserted as enabled and then flipped, so its first toggle turns it
  // off.
  bool* enabled = State().renderTags.FindOrInsert(tag, true);
  *enabled = !*enabled;
  return 0;
}

int TestEnt(lua_State*) {
  Entity* entity = Entity::Create(Name("Testing"), WorldAt(0), Domain::GetKnown(kKD_Debug));
  if (!entity) return 0;
  // The reference is taken before Destroy, while the entity is still whole.
  State().testEntity = EntityRef(entity);
  entity->Destroy();
  return 0;
}

int IsPlayerStuck(lua_State* L) {
  ScriptArgs a(L, "debug.IsPlayerStuck");
  if (!a.CountIn(1, 1) || !a.EntityAt(1)) return 0;
  lua_pushboolean(L, 0);
  return 1;
}

int ProfileComponentTick(lua_State* L) {
  ScriptArgs a(L, "debug.ProfileComponentTick");
  if (!a.CountIn(1, 1)) return 0;
  LuaGetNameInto(L, 1, &State().profiledClass);
  return 0;
}

// Gives null both for a null entity and for one without the component. The cast relies on the
// kKC_Physics slot holding a CoPhysics.
CoPhysics* PhysicsOf(Entity* entity) {
  return entity ? static_cast<CoPhysics*>(entity->GetKnownComponent(kKC_Physics)) : nullptr;
}

// Pushes 0 for an entity without physics as well, so a script cannot tell that case from layer 0.
// An argument that names no entity gives no result at all.
int GCL(lua_State* L) {
  ScriptArgs a(L, "debug.GCL");
  if (!a.CountIn(1, 1)) return 0;
  Entity* entity = a.EntityAt(1);
  if (!entity) return 0;
  CoPhysics* physics = PhysicsOf(entity);
  lua_pushnumber(L, physics ? physics->GetCollisionLayer() : 0);
  return 1;
}

// Moves an entity to a collision layer from 0 to 31. An entity without physics is left alone
// without a report.
int SCL(lua_State* L) {
  ScriptArgs a(L, "debug.SCL");
  if (!a.CountIn(2, 2)) return 0;
  Entity* entity = a.EntityAt(1);
  if (!entity) return 0;
  // Kept at pointer width until the range test has passed, so a large value cannot be cut down to
  // a small, valid looking layer.
  const intptr_t layer = LuaGetPointer(2, L);
  // Bits above the layer field belong to the team filter.
  if (layer < 0 || layer > 31) return a.Fail("a collision layer above 31"), 0;
  CoPhysics* physics = PhysicsOf(entity);
  // A layer that is already set is not set again.
  if (physics && physics->GetCollisionLayer() != uint32_t(layer))
    physics->SetCollisionLayer(uint32_t(layer));
  return 0;
}

// --- Terrain and ground ---

// World 0's terrain, or null.
LevelTerrain* DebugTerrainOfWorld0() {
  SimWorld* world = WorldAt(0);
  return world ? world->GetTileManager() : nullptr;
}

// Pushes nil when world 0 has no terrain or the terrain has no height there, so a script can tell
// that from a height of 0.
int ComputeMaxHeightAt(lua_State* L) {
  ScriptArgs a(L, "debug.ComputeMaxHeightAt");
  vec3 p;
  if (!a.CountIn(3, 3) || !a.Vec3At(1, &p)) return 0;
  LevelTerrain* tiles = DebugTerrainOfWorld0();
  float height = 0.f;
  if (tiles && tiles->GetMaxHeightAt(p, &height)) lua_pushnumber(L, height);
  else lua_pushnil(L);
  return 1;
}

// The tile cache of world 0's terrain: each acts on the tile manager when there is one.
template <void (LevelTerrain::*Op)()>
int TileCacheOp(lua_State*) {
  // Op is a template argument, so each instantiation is a plain function with the signature the
  // binding table needs, and no wrapper has to be written for each operation.
  if (LevelTerrain* tiles = DebugTerrainOfWorld0()) (tiles->*Op)();
  return 0;
}

// LoadTile(x, y, z): any other count of arguments does nothing.
int LoadTile(lua_State* L) {
  // Tested before ScriptArgs is made, so a call with another count leaves without passing through
  // its checks.
  if (lua_gettop(L) != 3) return 0;
  ScriptArgs a(L, "debug.LoadTile");
  vec3 p;
  if (!a.Vec3At(1, &p)) return 0;
  if (LevelTerrain* tiles = DebugTerrainOfWorld0()) tiles->LoadTileAt(p);
  return 0;
}

// Asks World0GroundHeight and not the tile manager that ComputeMaxHeightAt uses; nil again means
// that no height was found.
int GetHeightAt(lua_State* L) {
  ScriptArgs a(L, "debug.GetHeightAt");
  vec3 p;
  if (!a.CountIn(3, 3) || !a.Vec3At(1, &p)) return 0;
  float height = 0.f;
  if (World0GroundHeight(p, false, &height)) lua_pushnumber(L, height);
  else lua_pushnil(L);
  return 1;
}

// Gives three results: x, the ground height and z. The optional fourth argument is a flag passed
// on to World0GroundHeight.
int GetGroundPos(lua_State* L) {
  ScriptArgs a(L, "debug.GetGroundPos");
  vec3 p;
  if (!a.CountIn(3, 4) || !a.Vec3At(1, &p)) return 0;
  float height = p.y;
  // With no ground found the given y is returned, so the script still gets a full position. It is
  // assigned again because the failed call may have written to height.
  if (!World0GroundHeight(p, LuaGetBool(4, L), &height)) height = p.y;
  lua_pushnumber(L, p.x);
  lua_pushnumber(L, height);
  lua_pushnumber(L, p.z);
  return 3;
}

int GetMaterial(lua_State* L) {
  ScriptArgs a(L, "debug.GetMaterial");
  vec3 p;
  if (!a.CountIn(3, 3) || !a.Vec3At(1, &p)) return 0;
  LevelTerrain* tiles = DebugTerrainOfWorld0();
  // Without terrain the answer is the fixed value 2, not nil as in the height queries.
  lua_pushnumber(L, tiles ? tiles->GetSurfaceTypeAt(p) : 2);
  return 1;
}

// Shared body of the terrain switches. The member pointer picks the field to write, and the name
// goes to ScriptArgs for its reports.
int SetFlag(lua_State* L, const char* function, bool DebugState::*flag) {
  ScriptArgs a(L, function);
  if (!a.CountIn(1, 1)) return 0;
  State().*flag = LuaGetBool(1, L);
  return 0;
}

int SetTerrainDebugEnabled(lua_State* L) {
  return SetFlag(L, "debug.SetTerrainDebugEnabled", &DebugState::terrainDebug);
}

int SetTerrainUpdateLockEnabled(lua_State* L) {
  return SetFlag(L, "debug.SetTerrainUpdateLockEnabled", &DebugState::terrainUpdateLock);
}

// The field is a template argument because the function is bound directly and can take nothing but
// the Lua state. SetFlag needs a name as well, so it is reached through small wrappers.
template <bool DebugState::*Flag>
int GetFlag(lua_State* L) {
  lua_pushboolean(L, State().*Flag);
  return 1;
}

// Stores the integer as given, with no range check; the cycling function below copes with values
// outside its own range.
int SetTerrainDebugLevel(lua_State* L) {
  ScriptArgs a(L, "debug.SetTerrainDebugLevel");
  int level = 0;
  if (!a.CountIn(1, 1) || !a.IntAt(1, &level)) return 0;
  State().terrainDebugLevel = level;
  return 0;
}

int CycleTerrainDebugLevel(lua_State*) {
  int& level = State().terrainDebugLevel;
  // Steps through -1, 0, 1, 2, 3 and back to -1. A level set beyond that range, such as 7, also
  // goes to -1, because 8 is not below 4.
  level = level + 1 < 4 ? level + 1 : -1;
  return 0;
}

// --- The attribute protocol ---

// The instance the decimal text names, or false for "-1" and anything outside
// the instance table (268435455, the null handle's index, included).
bool InstanceAt(const char* text, uint32_t* index) {
  const int value = atoi(text);
  Rs_InstanceMgr* manager = Rs_InstanceMgr::Get();
  // The sign is tested before the cast, since -1 as an unsigned index would be 4294967295. On
  // failure *index is left as it was.
  if (value < 0 || !manager || !manager->IsValidIndex(uint32_t(value))) return false;
  *index = uint32_t(value);
  return true;
}

// Appends up to three items of the form "key=value", each closed by kAttrMetadataEnd: enumValues,
// extensions and uihint. An attribute with none of them adds nothing, which leaves its metadata
// field empty.
void AppendMetadata(const Attribute& attribute, const char* display, String* out) {
  EnumKey key = nullptr;
  const EnumValueAccess* access = nullptr;
  // Only value types known to the enum registry get this item. Two names Low and High give
  // "enumValues=Low,High".
  if (EnumRegistry::FindByType(attribute.GetValueType(), &key, &access)) {
    Array<String> names{kMem_Debug};
    EnumRegistry::GetNames(key, names);
    out->Append("enumValues=");
    for (uint32_t i = 0; i < names.Count(); ++i) {
      if (i) out->Append(",");
      out->Append(names[i]);
    }
    out->Append(&kAttrMetadataEnd, 1);
  }
  // Compares the 11 characters of "class RsRef" only, so whatever follows the prefix is left for
  // the parsing below to accept or skip.
  if (strncmp(display, "class RsRef", 11) == 0) {
    // "class RsRef<class AnimResource>": the type after the second blank.
    const char* blank = strchr(display, ' ');
    // In the example the first blank is at offset 5 and the second at 17; the '>' at 30 then
    // leaves the 12 characters of AnimResource. If any of these marks is missing, end is null and
    // the item is skipped.
    blank = blank ? strchr(blank + 1, ' ') : nullptr;
    const char* end = blank ? strchr(blank + 1, '>') : nullptr;
    char typeName[128];
    // The strict comparison keeps one byte for the terminator: 127 characters fit, and a longer
    // name is skipped rather than cut.
    if (end && size_t(end - blank - 1) < sizeof typeName) {
      memcpy(typeName, blank + 1, size_t(end - blank - 1));
      typeName[end - blank - 1] = 0;
      // A type name the registry does not know adds no extensions item.
      if (const Rs_Descriptor* type = Rs_DescriptorRegistry::Instance().FindByName(typeName)) {
        String extensions;
        Rs_Descriptor::JoinExtensions(type, &extensions);
        out->Append("extensions=");
        out->Append(extensions);
        out->Append(&kAttrMetadataEnd, 1);
      }
    }
  }
  const char* hint = attribute.GetHint();
  if (hint && *hint) {
    out->Append("uihint=");
    out->Append(hint);
    out->Append(&kAttrMetadataEnd, 1);
  }
}

// The length is passed along, so a zero byte inside the text would not cut it short.
int PushText(lua_State* L, const String& text) {
  lua_pushlstring(L, text.CStr(), text.Length());
  return 1;
}

int ListAttributes(lua_State* L) {
  ScriptArgs a(L, "debug.ListAttributes");
  if (!a.CountIn(1, 1)) return 0;
  String records;
  // ListResourceAttributes also returns false for "-1", but that text counts as "no instance" and
  // is not reported. In both cases the script still receives a string, here an empty one.
  if (!ListResourceAttributes(LuaGetString(L, 1), &records) && strcmp(LuaGetString(L, 1), "-1"))
    a.Fail("an instance index outside the instance table");
  return PushText(L, records);
}

// Builds the full attribute text of the instance and scans it for one name. A record is the name,
// the type spelling and the metadata, parted by two field separators; the third field is the
// result. An unknown name or instance gives an empty string.
int GetAttributeMetadata(lua_State* L) {
  ScriptArgs a(L, "debug.GetAttributeMetadata");
  if (!a.CountIn(2, 2)) return 0;
  String records;
  // The return value is not needed: on failure records is empty and the loop below does not run.
  ListResourceAttributes(LuaGetString(L, 1), &records);
  const char* wanted = LuaGetString(L, 2);
  const size_t wantedLength = strlen(wanted);
  String result;
  const char* at = records.CStr();
  const char* end = at + records.Length();
  while (at < end) {
    const char* recordEnd = static_cast<const char*>(memchr(at, kAttrRecordSeparator, end - at));
    // The last record has no separator after it, so it ends where the text ends.
    if (!recordEnd) recordEnd = end;
    const char* f1 = static_cast<const char*>(memchr(at, kAttrFieldSeparator, recordEnd - at));
    const char* f2 =
        f1 ? static_cast<const char*>(memchr(f1 + 1, kAttrFieldSeparator, recordEnd - f1 - 1))
           : nullptr;
    // A record with fewer or more than three fields is ignored, so a field separator inside the
    // metadata would hide that attribute.
    const bool threeFields = f2 && !memchr(f2 + 1, kAttrFieldSeparator, size_t(recordEnd - f2 - 1));
    // Every match overwrites: with duplicates the last wins.
    if (threeFields && size_t(f1 - at) == wantedLength && memcmp(at, wanted, wantedLength) == 0)
      result.Assign(f2 + 1, int(recordEnd - f2 - 1));
    // After the last record this passes end, which stops the loop.
    at = recordEnd + 1;
  }
  return PushText(L, result);
}

int GetArrayElementMetadata(lua_State* L) {
  ScriptArgs a(L, "debug.GetArrayElementMetadata");
  if (!a.CountIn(3, 3)) return 0;
  lua_pushstring(L, "");
  return 1;
}

// Finds a resource by name, loads it if needed and returns its instance index as decimal text, the
// form ListAttributes takes. The text is "0" when no type or manager is found. A name that is
// empty or not found gives the null handle's index, which ListAttributes refuses.
int LoadResource(lua_State* L) {
  ScriptArgs a(L, "debug.LoadResource");
  if (!a.CountIn(1, 2)) return 0;
  const char* name = LuaGetString(L, 1);
  Rs_DescriptorRegistry& registry = Rs_DescriptorRegistry::Instance();
  // A type name that is given but unknown falls through to the extension search, just like a
  // missing one.
  const Rs_Descriptor* type = a.Given(2) ? registry.FindByName(LuaGetString(L, 2)) : nullptr;
  if (!type) {
    const char* dot = strrchr(name, '.');
    // A slash after the last dot means that the dot belongs to a folder: in "maps.old/arena" it is
    // no extension.
    if (dot && !strpbrk(dot, "/\\")) {
      Array<Rs_Descriptor*> types{kMem_Debug};
      registry.FindTypesByExtension(dot + 1, &types);
      // When several types share the extension, the first in the list is taken.
      if (types.Count()) type = types[0];
    }
  }
  Rs_InstanceMgr* manager = Rs_InstanceMgr::Get();
  if (!type || !manager) {
    lua_pushstring(L, "0");
    return 1;
  }
  RsHandle handle = kRsNullHandle;
  if (*name) {
    // LookupNameLocked expects the registry lock to be held. The scope ends before the load below,
    // so the lock taken here is not held while a resource loads.
    platform::thread::LockGuard lock(manager->RegistryLock());
    manager->LookupNameLocked(type, &handle, name);
  }
  if (RsHandleIsValid(handle)) {
    const uint32_t index = RsHandleIndex(handle);
    // Loads with the sync priority, and only when the entry is not loaded yet.
    if (!manager->GetEntry(index)->Loaded())
      manager->Load(index, type, kRsPriority_Sync, false, false, false);
  }
  char text[16];
  // The longest 32-bit integer, "-2147483648", needs 12 bytes with its terminator, so 16 are
  // enough.
  snprintf(text, sizeof text, "%i", int32_t(RsHandleIndex(handle)));
  lua_pushstring(L, text);
  return 1;
}

// --- Clumps ---

int LoadClump(lua_State* L) {
  // The new reference belongs to the clumps list. Lua does not collect light userdata, so dropping
  // the value in a script frees nothing; DeleteClump or ResetDebugLibraryState must do it.
  ScriptArgs a(L, "debug.LoadClump");
  if (!a.CountIn(1, 1)) return 0;
  Rs_ClumpRef* clump = Rs_ClumpRef::CreateByName(LuaGetString(L, 1));
  if (!clump) return a.Fail("no such clump"), 0;
  State().clumps.Add(clump);
  lua_pushlightuserdata(L, clump);
  return 1;
}

// The clump a light userdata (or a full userdata holding one) names, when it is one
// LoadClump made and DeleteClump has not freed; null (reported) otherwise.
Rs_ClumpRef* ClumpAt(const ScriptArgs& a, int index) {
  void* address = nullptr;
  if (lua_type(a.L, index) == LUA_TLIGHTUSERDATA) address = lua_touserdata(a.L, index);
  else if (lua_type(a.L, index) == LUA_TUSERDATA && lua_objlen(a.L, index) >= sizeof(void*))
    memcpy(&address, lua_touserdata(a.L, index), sizeof address);
  // The address is only compared with the list and not followed, so a stale or foreign value is
  // refused without its memory being read.
  const int at = address ? State().clumps.Find(static_cast<Rs_ClumpRef*>(address)) : -1;
  if (at < 0) return a.Fail("not a clump LoadClump gave"), nullptr;
  return State().clumps[uint32_t(at)];
}

int PreloadClump(lua_State* L) {
  ScriptArgs a(L, "debug.PreloadClump");
  if (!a.CountIn(1, 1)) return 0;
  Rs_ClumpRef* clump = ClumpAt(a, 1);
  Rs_InstanceMgr* manager = Rs_InstanceMgr::Get();
  if (!clump || !manager) return 0;
  clump->Preload(1);
  // Waits for everything pending in the manager, not just for this clump.
  manager->WaitForAllPending(false);
  return 0;
}

int DeleteClump(lua_State* L) {
  ScriptArgs a(L, "debug.DeleteClump");
  if (!a.CountIn(1, 1)) return 0;
  Rs_ClumpRef* clump = ClumpAt(a, 1);
  if (!clump) return 0;
  // Taken off the list before it is freed, so a second DeleteClump with the same value no longer
  // finds it.
  State().clumps.Remove(clump);
  // Destroy comes before delete here and in ResetDebugLibraryState; keep the two alike.
  clump->Destroy();
  delete clump;
  return 0;
}

// One body serves both directions, and the sign of Delta picks the name used in reports. Removing
// from a count of 1 is allowed and leaves 0; the next removal is refused.
template <int32_t Delta>
int ChangeClumpReference(lua_State* L) {
  ScriptArgs a(L, Delta > 0 ? "debug.AddClumpReference" : "debug.RemoveClumpReference");
  if (!a.CountIn(1, 1)) return 0;
  Rs_ClumpRef* clump = ClumpAt(a, 1);
  if (!clump) return 0;
  // Below zero the members would be released once more than they were held.
  if (Delta < 0 && clump->GetRefCount() <= 0) return a.Fail("the clump holds no reference"), 0;
  clump->AddRef(Delta);
  return 0;
}

int WaitForAllPending(lua_State* L) {
  ScriptArgs a(L, "debug.WaitForAllPending");
  if (!a.CountIn(0, 1)) return 0;
  if (Rs_InstanceMgr* manager = Rs_InstanceMgr::Get()) manager->WaitForAllPending(LuaGetBool(1, L));
  return 0;
}

// --- Memory and profiling ---

int Allocate(lua_State* L) {
  // Takes memory and holds it until FreeWastedMemory. Allocate(3) adds three blocks of 1024 bytes;
  // Allocate(3, true) adds a single block of 3072 bytes.
  ScriptArgs a(L, "debug.Allocate");
  int count = 0;
  if (!a.CountIn(1, 2) || !a.IntAt(1, &count)) return 0;
  if (count <= 0 || count > kMaxWasteBlocks) return a.Fail("a block count outside 1-1048576"), 0;
  Array<void*>& waste = State().waste;
  if (LuaGetBool(2, L)) {
    // A single block that cannot be had is not recorded, so the list holds no null.
    if (void* block =
            MemoryManager::Instance().Alloc(size_t(count) * kWasteBlockBytes, 16, kMem_Debug))
      waste.Add(block);
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    void* block = MemoryManager::Instance().Alloc(kWasteBlockBytes, 16, kMem_Debug);
    // Stops at the first failure but keeps the blocks already taken; they are on the list and are
    // freed with the rest.
    if (!block) break;
    waste.Add(block);
  }
  return 0;
}

// Does not use its Lua state, which lets ResetDebugLibraryState call it with null.
int FreeWastedMemory(lua_State*) {
  Array<void*>& waste = State().waste;
  for (uint32_t i = 0; i < waste.Count(); ++i) MemoryManager::Instance().Free(waste[i]);
  // Emptying the list after the blocks are returned means that a second call frees nothing twice.
  waste.Free();
  return 0;
}

// Reads up to `most` arguments and does nothing more.
template <int Most>
int ReadAndIgnore(lua_State* L) {
  // Bound under several names, so scripts may call those functions and simply get no result.
  // lua_tostring can turn a number into a string in place, but only in this call's own stack
  // slots.
  const int n = lua_gettop(L);
  for (int i = 1; i <= n && i <= Most; ++i) (void)lua_tostring(L, i);
  return 0;
}

int StartProfiling(lua_State* L) {
  ScriptArgs a(L, "debug.StartProfiling");
  if (!a.CountIn(0, 2)) return 0;
  lua_pushboolean(L, 0);
  return 1;
}

// --- Trace output ---

// A TT_ or TL_ constant: a light userdata, or the word a full userdata holds; 0
// for anything else.
intptr_t TraceValue(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TLIGHTUSERDATA:
      return reinterpret_cast<intptr_t>(lua_touserdata(L, index));
    case LUA_TUSERDATA:
      // A userdata smaller than one word gives 0, since copying a full word would read past its
      // end.
      if (lua_objlen(L, index) >= sizeof(intptr_t)) {
        intptr_t word = 0;
        memcpy(&word, lua_touserdata(L, index), sizeof word);
        return word;
      }
      return 0;
    default:
      return 0;
  }
}

// Logs the last argument as the message, whatever stands before it, so callers must have made sure
// that there is at least one argument.
void TraceMessage(lua_State* L, const ScriptArgs& a, intptr_t channel, intptr_t level) {
  if (channel < 0 || channel >= kLogChannelCount)
    return (void)a.Fail("a trace channel outside 0-28");
  const int index = lua_gettop(L);
  const int type = lua_type(L, index);
  // Only strings and numbers have a text; a boolean, table or nil is logged as "(no text)".
  const char* text = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, index) : nullptr;
  // The message goes through "%s", so a percent sign in a script's text is not taken for a format.
  Log::Get().Printf(int(channel), int(level), "%s", text ? text : "(no text)");
}

// Accepts Trace(message), Trace(channel, message) and Trace(channel, level, message). What is left
// out defaults to the Lua channel and the info level.
int Trace(lua_State* L) {
  ScriptArgs a(L, "global_debug.Trace");
  if (!a.CountIn(1, 3)) return 0;
  const int n = lua_gettop(L);
  const intptr_t channel = n >= 2 ? TraceValue(L, 1) : intptr_t(kLogCh_Lua);
  const intptr_t level = n == 3 ? TraceValue(L, 2) : intptr_t(kLogLevel_Info);
  TraceMessage(L, a, channel, level);
  return 0;
}

// Like Trace but fixed to the default channel, so with two arguments the first is the level and
// not a channel.
int TestTrace(lua_State* L) {
  ScriptArgs a(L, "global_debug.TestTrace");
  if (!a.CountIn(1, 2)) return 0;
  const intptr_t level = lua_gettop(L) == 2 ? TraceValue(L, 1) : intptr_t(kLogLevel_Info);
  TraceMessage(L, a, kLogCh_Default, level);
  return 0;
}

int SetOutputLevel(lua_State* L) {
  ScriptArgs a(L, "global_debug.SetOutputLevel");
  if (!a.CountIn(2, 2)) return 0;
  const intptr_t channel = LuaGetPointer(1, L);
  const intptr_t level = LuaGetPointer(2, L);
  // The upper bound is inclusive: kLogCh_AllSettable is accepted here, although TraceMessage
  // refuses it as a channel to write to.
  if (channel < 0 || channel > kLogCh_AllSettable) return a.Fail("a channel outside 0-29"), 0;
  Log::Get().SetThreshold(int(channel), int(level));
  return 0;
}

}  // namespace

// Writes one record for each attribute of the instance's type. Returns false only when the text
// names no instance; an instance whose type has no attribute list gives true and an empty text.
bool ListResourceAttributes(const char* instanceText, String* out) {
  // Emptied before anything can fail, so a caller that ignores the result does not read old text.
  out->Free();
  uint32_t index = 0;
  if (!instanceText || !InstanceAt(instanceText, &index)) return false;
  // The manager needs no null check here, because InstanceAt returns true only when there is one.
  const Rs_Descriptor* type = Rs_InstanceMgr::Get()->GetDescriptorOf(index);
  AttributeListGetter getter = type ? type->GetAttributeListGetter() : nullptr;
  if (!getter) return true;
  const AttributeList& attributes = getter();
  for (uint32_t i = 0; i < attributes.Count(); ++i) {
    const Attribute* attribute = attributes[i];
    // The registered spelling: the compiler's typeid names differ between compilers.
    const char* display = attribute->GetValueTypeSpelling();
    // An empty spelling keeps the record at three fields and gives AppendMetadata a string it can
    // compare.
    if (!display) display = "";
    // Separators stand between records and not after the last one, which the scan in
    // GetAttributeMetadata allows for.
    if (i) out->Append(&kAttrRecordSeparator, 1);
    out->Append(attribute->GetName().CStr());
    out->Append(&kAttrFieldSeparator, 1);
    out->Append(display);
    out->Append(&kAttrFieldSeparator, 1);
    AppendMetadata(*attribute, display, out);
  }
  return true;
}

int TerrainDebugLevel() { return State().terrainDebugLevel; }

// With the table empty, each tag reads as enabled again until a script turns it off.
void DebugRenderTags::Release() { State().renderTags.Clear(); }

// Frees the waste blocks and clump references still held and sets every field back to its initial
// value. Light userdata that scripts still keep are refused by ClumpAt afterwards, as the list is
// empty.
void ResetDebugLibraryState() {
  lua_State* none = nullptr;
  FreeWastedMemory(none);
  DebugState& state = State();
  state.renderGroupMask = 0x2;
  state.renderTags.Clear();
  state.terrainDebug = false;
  state.terrainUpdateLock = false;
  state.terrainDebugLevel = -1;
  state.profiledClass = Name();
  state.testEntity = EntityRef();
  // Frees the clumps from newest to oldest. The test compares before it decrements, so the
  // unsigned index ends correctly: a count of 2 visits 1, then 0, and a count of 0 visits nothing.
  for (uint32_t i = state.clumps.Count(); i-- > 0;) {
    state.clumps[i]->Destroy();
    delete state.clumps[i];
  }
  state.clumps.Free();
}

// The strings in this table are the names scripts call. The names handed to ScriptArgs for reports
// are written separately in the functions, so a rename has to change both.
void BindDebugLibraryFunctions() {
  static const ScriptBinding kBindings[] = {
      {"debug", "GetLevelName", &GetLevelName},
      {"debug", "TestEntityHandles", &TestEntityHandles},
      {"debug", "DumpEntityHandles", &DumpEntityHandles},
      {"debug", "TestSegFault", &TestSegFault},
      {"debug", "Sleep", &Sleep},
      {"debug", "SetSimulationPeriod", &SetSimulationPeriod},
      {"debug", "GarbageCollect", &GarbageCollect},
      {"global_debug", "slomo", &Slomo},
      {"debug", "RegisterEntity", &RegisterDebugEntity},
      {"debug", "DeregisterEntity", &DeregisterDebugEntity},
      {"debug", "DebugEntity_SetGroupEnabled", &DebugEntitySetGroupEnabled},
      {"debug", "DebugEntity_GetGroupEnabled", &DebugEntityGetGroupEnabled},
      {"debug", "DebugRender_SetGroupEnabled", &DebugRenderSetGroupEnabled},
      {"debug", "DebugRender_GetGroupEnabled", &DebugRenderGetGroupEnabled},
      {"debug", "DebugRender_GetTagEnabled", &DebugRenderGetTagEnabled},
      {"debug", "DebugRender_SetTagEnabled", &DebugRenderSetTagEnabled},
      {"debug", "DebugRender_ToggleTagEnabled", &DebugRenderToggleTagEnabled},
      {"debug", "TestEnt", &TestEnt},
      {"debug", "IsPlayerStuck", &IsPlayerStuck},
      {"debug", "ProfileComponentTick", &ProfileComponentTick},
      {"debug", "GCL", &GCL},
      {"debug", "SCL", &SCL},
      {"debug", "ComputeMaxHeightAt", &ComputeMaxHeightAt},
      {"debug", "EmptyTileCache", &TileCacheOp<&LevelTerrain::EmptyTileCache>},
      {"debug", "RefillTileCache", &TileCacheOp<&LevelTerrain::RefillTileCache>},
      {"debug", "RemoveDanglingTileResources",
       &TileCacheOp<&LevelTerrain::RemoveDanglingTileResources>},
      {"debug", "LoadTile", &LoadTile},
      {"debug", "FlagTilesForReload", &TileCacheOp<&LevelTerrain::FlagTilesForReload>},
      {"debug", "ReloadFlaggedTiles", &TileCacheOp<&LevelTerrain::ReloadFlaggedTiles>},
      {"debug", "GetHeightAt", &GetHeightAt},
      {"debug", "GetGroundPos", &GetGroundPos},
      {"debug", "GetMaterial", &GetMaterial},
      {"debug", "SetTerrainDebugEnabled", &SetTerrainDebugEnabled},
      {"debug", "GetTerrainDebugEnabled", &GetFlag<&DebugState::terrainDebug>},
      {"debug", "SetTerrainUpdateLockEnabled", &SetTerrainUpdateLockEnabled},
      {"debug", "GetTerrainUpdateLockEnabled", &GetFlag<&DebugState::terrainUpdateLock>},
      {"debug", "SetTerrainDebugLevel", &SetTerrainDebugLevel},
      {"debug", "CycleTerrainDebugLevel", &CycleTerrainDebugLevel},
      {"debug", "ListAttributes", &ListAttributes},
      {"debug", "GetAttributeMetadata", &GetAttributeMetadata},
      {"debug", "GetArrayElementMetadata", &GetArrayElementMetadata},
      {"debug", "LoadResource", &LoadResource},
      {"debug", "SetBreakAlloc", &ReadAndIgnore<3>},
      {"debug", "Allocate", &Allocate},
      {"debug", "FreeWastedMemory", &FreeWastedMemory},
      {"debug", "DumpWatchedAllocs", &ReadAndIgnore<1>},
      {"debug", "DumpAllocCounts", &ReadAndIgnore<2>},
      {"debug", "StartProfiling", &StartProfiling},
      {"debug", "StartProfileCapture", &ReadAndIgnore<2>},
      {"debug", "WatchAsset", &ReadAndIgnore<5>},
      {"debug", "LoadClump", &LoadClump},
      {"debug", "PreloadClump", &PreloadClump},
      {"debug", "DeleteClump", &DeleteClump},
      {"debug", "AddClumpReference", &ChangeClumpReference<1>},
      {"debug", "RemoveClumpReference", &ChangeClumpReference<-1>},
      {"debug", "WaitForAllPending", &WaitForAllPending},
      {"global_debug", "SetOutputLevel", &SetOutputLevel},
      {"global_debug", "Trace", &Trace},
      {"global_debug", "TestTrace", &TestTrace},
  };
  BindScriptFunctions("debug library", kBindings);
}
