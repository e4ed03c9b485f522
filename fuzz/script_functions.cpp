// Every bound script function (and the host's print and loadfile) called with
// argument lists decoded from the input: nil, booleans, NaN, huge numbers, texts,
// tables and light userdata of any address. Must not crash, raise outside the
// protected call, leak, or leave the stack grown.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <lua.hpp>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "resources/File.h"
#include "script/LuaHostServices.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptState.h"
#include "script/EntityGlue.h"
#include "script/RTTIObjectGlue.h"
#include "script/RttiLibrary.h"
#include "script/ScriptCatalogue.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/SimulationManager.h"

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

struct Host {
  lua_State* L = nullptr;
  std::vector<lua_CFunction> functions;

  Host() {
    Log::Init();
    SetScriptResourceReader(&ServeGlue);
    // Files scripts ask for (the resource log) go nowhere real.
    File::SetWriteRoot("/nonexistent/talvek-fuzz");
    L = LuaNewEngineState();
    LuaOpenMainStateLibraries(L);
    for (const char* library : {"frontend", "flash", "seed", "video"})
      OpenScriptLibrary(L, library);
    RTTIObjectGlue::Init(L);
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    EntityGlue::StaticInit(L);
    for (int i = 0; i < ScriptLibraryCount(); ++i) {
      const LuaMethodTable& table = ScriptLibraryAt(i);
      for (int e = 0; e < table.Stored(); ++e)
        if (!IsScriptPlaceholder(table.Library(), table.Entry(e).name))
          functions.push_back(table.Entry(e).func);
    }
    functions.push_back(&LuaHostPrint);
    functions.push_back(&LuaHostLoadFile);
  }
  // The worlds go before the manager holding them does, or the leak check at exit
  // finds them unreachable.
  ~Host() { SimulationManager::Instance().Shutdown(); }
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
      // a live entity's table or a live component's class name among them.
      static const uintptr_t kTags[] = {0xDEAF0001u, 0xDEAF0002u, 0xDEAF0004u, 0xDEAF0003u};
      lua_newtable(L);
      lua_pushlightuserdata(L, reinterpret_cast<void*>(kTags[in.Byte() % 4]));
      lua_rawseti(L, -2, 1);
      for (int slot = 2, n = in.Byte() % 3; slot < 2 + n && depth < 3; ++slot) {
        switch (in.Byte() % 3) {
          case 0:
            lua_getglobal(L, "hero");
            break;
          case 1:
            lua_pushstring(L, "Component");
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
      lua_pushvalue(L, LUA_GLOBALSINDEX);
      break;
  }
}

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
  RTTIObjectGlue::PushToScript(hero, L);
  lua_setglobal(L, "hero");
  for (int calls = 0; in.More() && calls < 16; ++calls) {
    const lua_CFunction f = host.functions[in.Byte() % host.functions.size()];
    lua_pushcfunction(L, f);
    const int arguments = in.Byte() % 8;
    for (int i = 0; i < arguments; ++i) PushArgument(L, in, 0);
    lua_pcall(L, arguments, 0, 0);
    lua_settop(L, 0);
  }
  // What the run made is garbage now; collecting it keeps allocations and frees
  // even, so libFuzzer's leak check stays meaningful and rare.
  lua_pushnil(L);
  lua_setglobal(L, "hero");
  DeleteUnclaimedScriptObjects();
  EntityHandleTable::Instance().DestroyAllEntities();
  SimulationManager::Instance().FlushDeletedEntities();
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}
