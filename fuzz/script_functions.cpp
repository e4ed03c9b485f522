// Every bound script function, the scene graph's "sg" ones among them, (and the host's print and
// loadfile) called with argument lists decoded from the input: nil, booleans, NaN, huge numbers,
// texts, tables and light userdata of any address. An input whose first byte has its top bit set
// makes its calls from inside a world step, from an action's tick on the entity the calls may
// destroy, as a script action's handler would; with the next bit set each call runs under an
// instruction budget that runs out before it or inside the scripts it calls. An actor like
// navdemo's (a body, a turning locomotion, an action queue and an agent) stands among the
// entities; it and a "Leader" on the road carry navigations over Trelen's baked path
// tiles, for the path queries and the movement orders. After the calls world 0 steps 60
// times, so queued actions, orders and taken focus slots run. Must not crash, raise
// outside the protected call, leak, or leave the stack grown. The
// resource functions work on a temporary data folder with loose files and packs, which is also
// where every write goes; it is removed at exit.
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <lua.hpp>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/Thread.h"
#include "platform/File.h"
#include "resources/Blob.h"
#include "resources/File.h"
#include "resources/RsIndieFile.h"
#include "resources/RsPackWriter.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "scene/SceneGraph.h"
#include "script/LuaHostServices.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptLimits.h"
#include "script/LuaScriptState.h"
#include "script/EntityGlue.h"
#include "script/RTTIObjectGlue.h"
#include "script/RttiLibrary.h"
#include "script/ScriptCatalogue.h"
#include "support/CoLocomotionTest.h"
#include "world/CoActionQueue.h"
#include "world/CoAnnotation.h"
#include "world/CoControllerAgent.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTeam.h"
#include "world/Component.h"
#include "world/Domain.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/Entity.h"
#include "rules/GameLeaderboard.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/EntityHandleTable.h"
#include "world/SimulationManager.h"
#include "world/StateMachine.h"
#include "world/components/CoPlayerTrigger.h"
#include "world/level/LevelData.h"
#include "world/stubs/StubLog.h"
#include "support/FlatGroundTiles.h"
#include "NavBake.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "world/nav/CoNavigation.h"

namespace {

// A glue that makes the plain tables the engine expects, without the data folder.
constexpr char kGlue[] = R"(
  local glue = {}
  function glue.static_init(tag) glue.tag = tag end
  function glue.new(object, text) return { glue.tag, object } end
  return glue
)";

// Entity tables the same way; component references are built by the decoder.
constexpr char kEntityGlue[] = R"(
  local glue = {}
  function glue.static_init(entity, component) glue.tag = entity end
  function glue.new(entity) return { glue.tag, entity } end
  return glue
)";

// Functions whose purpose is to take time, memory or arbitrary code: each has
// tests of its own and would only slow the search down.
bool Excluded(const char* library, const char* name) {
  static const char* const kExcluded[][2] = {
      {"debug", "Sleep"}, {"debug", "Allocate"}, {"game", "QueueCommand"}};
  for (const auto& e : kExcluded)
    if (strcmp(e[0], library) == 0 && strcmp(e[1], name) == 0) return true;
  return false;
}

bool ServeGlue(const char* path, char** bytes, size_t* size) {
  const char* text = strcmp(path, RTTIObjectGlue::kScriptPath) == 0 ? kGlue
                     : strcmp(path, EntityGlue::kScriptPath) == 0   ? kEntityGlue
                                                                    : nullptr;
  if (!text) return false;
  *size = strlen(text);
  *bytes = static_cast<char*>(MemoryManager::Instance().Alloc(*size + 1, 16, kMem_Lua));
  memcpy(*bytes, text, *size + 1);
  return true;
}

// Names the decoder offers: loose files and packs of the data folder, a type,
// instance indices and paths that try to leave the folder.
const char* const kResourceTexts[] = {"Data/Fuzz.bin",
                                      "Blob",
                                      "Win/Packs/Fuzz.~p",
                                      "Win/Packs/Broken.~p",
                                      "fuzz/one",
                                      "0",
                                      "1",
                                      "2",
                                      "../Escape.bin",
                                      "/tmp/x.bin",
                                      "Texture",
                                      "Data/Missing.bin"};

bool WriteBytes(const std::string& path, const void* bytes, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// A pack of two blobs at `path` under `folder` (and its header file beside it).
void WritePack(const std::string& folder, const char* path, const char* prefix) {
  RsPackWriter writer(false);
  static const char kBytes[] = "fuzz";
  for (const char* suffix : {"one", "two"}) {
    const std::string name = std::string(prefix) + "/" + suffix;
    RsPackWriter::Entry e;
    e.name = name.c_str();
    e.type = BlobDescriptor();
    e.stored = reinterpret_cast<const uint8_t*>(kBytes);
    e.storedSize = e.mainSize = sizeof kBytes;
    writer.Add(e);
  }
  Array<uint8_t> header, data;
  if (!writer.Build(&header, &data, path)) return;
  std::string full = folder + "/" + path;
  WriteBytes(full, data.Data(), data.Count());
  full.back() = 'h';
  WriteBytes(full, header.Data(), header.Count());
}

// The data folder: read and written, made fresh for the run.
std::string MakeDataFolder() {
  char pattern[] = "/tmp/talvek-fuzz-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return std::string();
  const std::string folder = made;
  for (const char* sub : {"/Data", "/Win", "/Win/Packs"})
    platform::file::MakeDirectory((folder + sub).c_str());
  WriteBytes(folder + "/Data/Fuzz.bin", "loose", 5);
  WritePack(folder, "Win/Packs/Fuzz.~p", "fuzz");
  WritePack(folder, "Win/Packs/Loc_enUS.~p", "loc");
  WritePack(folder, "Win/Packs/Loc_frFR.~p", "loc");
  WriteBytes(folder + "/Win/Packs/Broken.~p", "no pack", 7);
  WriteBytes(folder + "/Win/Packs/Broken.~h", "no header", 9);
  return folder;
}

struct Host {
  lua_State* L = nullptr;
  std::vector<lua_CFunction> functions;
  GameRules rules;
  GameSession session{&rules};
  std::string dataFolder;
  Rs_InstanceMgr* resources = nullptr;

  Host() {
    Log::Init();
    // Finished reads are built by the pump, on this thread.
    InitMainThread();
    SetScriptResourceReader(&ServeGlue);
    // Whatever scripts write (saved resources, the resource log) stays in the
    // temporary folder; without one, nothing can be written at all.
    dataFolder = MakeDataFolder();
    File::SetReadRoot(dataFolder.empty() ? "/nonexistent/talvek-fuzz" : dataFolder.c_str());
    File::SetWriteRoot(dataFolder.c_str());
    RegisterBlobType();
    RegisterLocomotionTestClasses();
    resources = new Rs_InstanceMgr;
    resources->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
    resources->GetIoMgr()->Start();
    resources->StartResourceThread();
    L = LuaNewEngineState();
    LuaOpenMainStateLibraries(L);
    for (const char* library : {"frontend", "flash", "seed", "video"})
      OpenScriptLibrary(L, library);
    RTTIObjectGlue::Init(L);
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    // The "sg" functions change the scene graph's options and fade.
    SceneGraph::Create();
    EntityGlue::StaticInit(L);
    for (int i = 0; i < ScriptLibraryCount(); ++i) {
      const LuaMethodTable& table = ScriptLibraryAt(i);
      for (int e = 0; e < table.Stored(); ++e)
        if (!IsScriptPlaceholder(table.Library(), table.Entry(e).name) &&
            !Excluded(table.Library(), table.Entry(e).name))
          functions.push_back(table.Entry(e).func);
    }
    functions.push_back(&LuaHostPrint);
    functions.push_back(&LuaHostLoadFile);
    // Searches, players and teams work on a session; domains scripts can name.
    // Searches and pushes ask the physics world, as in the game.
    SessionManager::Instance().AddSession(&session);
    Domain* quest = new (kMem_Entity) Domain(Name("Quest"));
    quest->HandToDomainSystem();
    Domain* stage = new (kMem_Entity) Domain(Name("Stage"));
    stage->HandToDomainSystem();
    stage->SetParent(quest);
    // A current level (one that found no data: it has a game state and no name)
    // with a tile manager for the game state and the simulation bubble.
    SimulationManager& sim = SimulationManager::Instance();
    sim.LoadLevel(RsRef<LevelData>(), nullptr);
    sim.CreateWorlds();
    auto* tiles = new (kMem_Level) FlatGroundTiles({64.f, 64.f, 64.f});
    // Ground everywhere, so height queries cast their rays through world 0's physics.
    tiles->SetFlatGround(0.f);
    sim.GetWorld(0)->SetTileManager(tiles);
    // Trelen's baked path tiles under the path queries and the orders; graph
    // requests run at dispatch. Reachable through the static for the leak check.
    PathSystem::Get().Shutdown();
    NavTileTable::Get().Clear();
    PathSystem::SetWorkerCount(0);
    static NavWorld* trelen = new NavWorld;
    std::string error;
    if (!trelen->Load(TRELEN_DIR, &error)) __builtin_trap();
    PathSystem::Get().Init();
  }
  // The worlds go before the manager holding them does, or the leak check at exit
  // finds them unreachable.
  ~Host() {
    SimulationManager::Instance().Shutdown();
    SessionManager::Instance().RemoveSession(&session);
    SaveQueue::Get().DeleteLeaderboard();
    resources->Shutdown();
    delete resources;
    if (!dataFolder.empty()) {
      File::DeleteTree(dataFolder.c_str());
      platform::file::RemoveDirectory(dataFolder.c_str());
    }
  }
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool More() const { return m_at < m_size; }
  uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  template <class T>
  T Value() {
    T value{};
    const size_t n = m_size - m_at < sizeof(T) ? m_size - m_at : sizeof(T);
    memcpy(&value, m_data + m_at, n);
    m_at += n;
    return value;
  }
  void Text(lua_State* L) {
    const size_t wanted = Byte() % 48;
    const size_t n = m_size - m_at < wanted ? m_size - m_at : wanted;
    lua_pushlstring(L, reinterpret_cast<const char*>(m_data + m_at), n);
    m_at += n;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

void PushArgument(lua_State* L, Reader& in, int depth) {
  switch (in.Byte() % 15) {
    case 0:
      lua_pushnil(L);
      break;
    case 1:
      lua_pushboolean(L, 1);
      break;
    case 2:
      lua_pushboolean(L, 0);
      break;
    case 3:
      lua_pushnumber(L, lua_Number(NAN));
      break;
    case 4:
      lua_pushnumber(L, 1e300);
      break;
    case 5:
      lua_pushnumber(L, -1e300);
      break;
    case 6:
      lua_pushnumber(L, lua_Number(in.Value<float>()));
      break;
    case 7:
      lua_pushnumber(L, lua_Number(int8_t(in.Byte())));
      break;
    case 8:
      in.Text(L);
      break;
    case 9:
      lua_newtable(L);
      break;
    case 10:
      // A table of a few fields, or an object table with a forged address.
      lua_newtable(L);
      for (int i = 0, n = in.Byte() % 4; i < n && depth < 3; ++i) {
        PushArgument(L, in, depth + 1);
        lua_rawseti(L, -2, i + 1);
      }
      break;
    case 11:
      lua_pushlightuserdata(L, reinterpret_cast<void*>(in.Value<uintptr_t>()));
      break;
    case 12:
      LuaPushEnum(L, int8_t(in.Byte()));
      break;
    case 13: {
      // A glue-shaped table: a real or made-up tag, then slots from the input,
      // a live entity's table, its address, its slot note or a live component's
      // class name among them.
      static const uintptr_t kTags[] = {0xDEAF0001u, 0xDEAF0002u, 0xDEAF0004u, 0xDEAF0003u};
      lua_newtable(L);
      lua_pushlightuserdata(L, reinterpret_cast<void*>(kTags[in.Byte() % 4]));
      lua_rawseti(L, -2, 1);
      for (int slot = 2, n = in.Byte() % 3; slot < 2 + n && depth < 3; ++slot) {
        switch (in.Byte() % 5) {
          case 0:
            lua_getglobal(L, "hero");
            break;
          case 1:
            lua_pushstring(L, "Component");
            break;
          case 2:
          case 3:
            lua_getglobal(L, "hero");
            if (lua_istable(L, -1)) {
              lua_rawgeti(L, -1, in.Byte() % 2 ? 2 : 3);
              lua_remove(L, -2);
            }
            break;
          default:
            PushArgument(L, in, depth + 1);
            break;
        }
        lua_rawseti(L, -2, slot);
      }
      break;
    }
    default:
      // Values that name live things: a domain's table, entity and domain names,
      // resources and instances, a character's own table.
      switch (in.Byte() % 6) {
        case 0:
          lua_pushvalue(L, LUA_GLOBALSINDEX);
          break;
        case 1:
          lua_getglobal(L, "quest");
          break;
        case 2: {
          static const char* const kNames[] = {"Wolf", "Gate", "Dummy", "Leader"};
          lua_pushstring(L, kNames[in.Byte() % 4]);
        } break;
        case 3:
          lua_pushstring(
              L, kResourceTexts[in.Byte() % (sizeof kResourceTexts / sizeof *kResourceTexts)]);
          break;
        case 4:
          lua_pushstring(L, "Quest");
          break;
        default:
          lua_getglobal(L, "walker");
          break;
      }
      break;
  }
}

// Spends about three instructions a round, then calls the function with the rest.
constexpr char kBurner[] =
    "local rounds, f = ... for i = 1, rounds do end return f(select(3, ...))";

// budgeted: each call runs under a small instruction budget, after a loop of a
// length the input picks, so the budget runs out at any point: before the call,
// or inside the scripts the function itself calls (glue, handlers, tostring).
void RunCalls(Host& host, lua_State* L, Reader& in, bool budgeted) {
  for (int calls = 0; in.More() && calls < 16; ++calls) {
    const lua_CFunction f = host.functions[in.Byte() % host.functions.size()];
    if (budgeted) {
      LuaSetStateLimits(L, {kDefaultScriptLimits.memoryCap, 1000 + 100 * long(in.Byte() % 32)});
      luaL_loadstring(L, kBurner);
      lua_pushnumber(L, in.Byte() * 4);
    }
    lua_pushcfunction(L, f);
    const int arguments = in.Byte() % 8;
    for (int i = 0; i < arguments; ++i) PushArgument(L, in, 0);
    LuaLimitedCall(L, arguments + (budgeted ? 2 : 0), 0, "fuzz call");
    lua_settop(L, 0);
  }
  LuaSetStateLimits(L, kDefaultScriptLimits);
}

// Makes the calls from its first tick, then succeeds.
class CallingAction : public Action {
 public:
  CallingAction(Host& host, lua_State* L, Reader& in, bool budgeted)
      : m_host(host), m_state(L), m_in(in), m_budgeted(budgeted) {}
  ActionStatus OnTick(float) override {
    // The stack of the world step's caller is left as found.
    const int top = lua_gettop(m_state);
    RunCalls(m_host, m_state, m_in, m_budgeted);
    lua_settop(m_state, top);
    return ActionStatus::Succeeded;
  }

 private:
  Host& m_host;
  lua_State* m_state;
  Reader& m_in;
  bool m_budgeted;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Host host;
  lua_State* L = host.L;
  Reader in(data, size);
  // A live entity with a component for the glue-shaped tables to name.
  // Named outright: an automatic name a run would fill the name table.
  Entity* hero = static_cast<Entity*>(Entity::StaticType()->Create());
  hero->SetAutomaticName(false);
  hero->SetWorld(SimulationManager::Instance().GetWorld(0));
  hero->SetName(Name("Hero"));
  if (Component* component = CreateComponentByType(Name("Component")))
    hero->AddComponent(component);
  hero->AddComponent(new (kMem_Entity) CoTransform());
  // The acting component is ungrouped, so every step ticks it and its machine.
  const bool inStep = size > 0 && (data[0] & 0x80) != 0;
  const bool budgeted = size > 0 && (data[0] & 0x40) != 0;
  CoAnnotation* actor = nullptr;
  if (inStep) {
    actor = new (kMem_Entity) CoAnnotation();
    actor->AddState(new (kMem_Entity) KQ::State);
    actor->GotoState(Name("State"));
    hero->AddComponent(actor);
  }
  hero->AddComponent(new (kMem_Entity) CoTeam(kTEAM_Player0));
  host.rules.GetPlayers().Add(EntityRef(hero));
  // A body on another team, in a domain, near the first.
  // A run may have destroyed the domain; each input finds it again.
  Domain* quest = Domain::Find(Name("Quest"));
  if (!quest) {
    quest = new (kMem_Entity) Domain(Name("Quest"));
    quest->HandToDomainSystem();
  }
  Entity* wolf = static_cast<Entity*>(Entity::StaticType()->Create());
  if (wolf) {
    wolf->SetAutomaticName(false);
    wolf->SetWorld(SimulationManager::Instance().GetWorld(0));
    wolf->SetName(Name("Wolf"));
    quest->AddEntity(wolf);
    // The default box of mass 100.
    auto* body = new (kMem_Entity) CoPhysicsRigidBody();
    body->SetLocalPosition(vec3{1.f, 0.f, 1.f});
    wolf->AddComponent(body);
    wolf->AddComponent(new (kMem_Entity) CoTeam(kTEAM_Hostile));
  }
  // A trigger volume around both, for the containment questions.
  Entity* gate = static_cast<Entity*>(Entity::StaticType()->Create());
  if (gate) {
    gate->SetAutomaticName(false);
    gate->SetWorld(SimulationManager::Instance().GetWorld(0));
    gate->SetName(Name("Gate"));
    auto* volume = new (kMem_Entity) CoPlayerTrigger();
    volume->SetBox(Box3{{-2.f, -2.f, -2.f}, {2.f, 2.f, 2.f}});
    gate->AddComponent(volume);
  }
  // A character for the character physics switches, standing by the others.
  Entity* walker = static_cast<Entity*>(Entity::StaticType()->Create());
  if (walker) {
    walker->SetAutomaticName(false);
    walker->SetWorld(SimulationManager::Instance().GetWorld(0));
    walker->SetName(Name("Walker"));
    auto* character = new (kMem_Entity) CoPhysicsCharacter();
    character->SetLocalPosition(vec3{-1.f, 0.f, 1.f});
    walker->AddComponent(character);
    walker->AddComponent(new (kMem_Entity) CoTeam(kTEAM_Player0));
    RTTIObjectGlue::PushToScript(walker, L);
    lua_setglobal(L, "walker");
  }
  // The actor the locomotion and action functions work on, facing a spot by the others.
  Entity* dummy = static_cast<Entity*>(Entity::StaticType()->Create());
  if (dummy) {
    dummy->SetAutomaticName(false);
    dummy->SetWorld(SimulationManager::Instance().GetWorld(0));
    dummy->SetName(Name("Dummy"));
    auto* body = new (kMem_Entity) CoKinematicCapsuleTest();
    body->m_braking = -4.f;
    body->SetLocalPosition(vec3{0.f, 0.f, -2.f});
    dummy->AddComponent(body);
    dummy->AddComponent(new (kMem_Entity) CoLocomotionTest());
    dummy->AddComponent(new (kMem_Entity) CoActionQueue());
    dummy->AddComponent(new (kMem_Entity) CoControllerPlayer());
    dummy->AddComponent(new (kMem_Entity) CoNavigation());
  }
  // A second walker on Trelen's road, to follow and be followed.
  Entity* leader = static_cast<Entity*>(Entity::StaticType()->Create());
  if (leader) {
    leader->SetAutomaticName(false);
    leader->SetWorld(SimulationManager::Instance().GetWorld(0));
    leader->SetName(Name("Leader"));
    auto* body = new (kMem_Entity) CoKinematicCapsuleTest();
    body->m_braking = -4.f;
    body->SetLocalPosition(vec3{142.f, 0.f, 120.f});
    leader->AddComponent(body);
    leader->AddComponent(new (kMem_Entity) CoLocomotionTest());
    leader->AddComponent(new (kMem_Entity) CoActionQueue());
    leader->AddComponent(new (kMem_Entity) CoNavigation());
  }
  RTTIObjectGlue::PushToScript(hero, L);
  lua_setglobal(L, "hero");
  RTTIObjectGlue::PushToScript(quest, L);
  lua_setglobal(L, "quest");
  if (inStep) {
    in.Byte();
    if (StateMachine* machine = actor->GetStateMachine())
      machine->GetRootAction().AddChild(new (kMem_Entity) CallingAction(host, L, in, budgeted));
    SimulationManager::Instance().GetWorld(0)->Step();
  } else {
    RunCalls(host, L, in, budgeted);
  }
  for (int step = 0; step < 60; ++step) SimulationManager::Instance().GetWorld(0)->Step();
  // What the run made is garbage now; collecting it keeps allocations and frees
  // even, so libFuzzer's leak check stays meaningful and rare.
  lua_pushnil(L);
  lua_setglobal(L, "hero");
  lua_pushnil(L);
  lua_setglobal(L, "quest");
  lua_pushnil(L);
  lua_setglobal(L, "walker");
  host.rules.GetPlayers().Free();
  DeleteUnclaimedScriptObjects();
  // Loaded resources are known only to the instance table, whose pages the leak
  // check does not search: every read is finished and every object let go.
  host.resources->WaitForAllPending(true);
  host.resources->UnloadTypes(kRsCat_All, false);
  EntityHandleTable::Instance().DestroyAllEntities();
  SimulationManager::Instance().FlushDeletedEntities();
  lua_gc(L, LUA_GCCOLLECT, 0);
  // The stand-ins' call records (the tile manager's, each step) grow with every input.
  StubLog::Clear();
  return 0;
}
