/*
 * Backs the script tests with two reflected classes, a replaceable source for the glue scripts and
 * a fixture that owns one Lua state per test. The fixture installs ServeOrRefuse as the resource
 * reader before it starts the object glue, so the Serve functions, which just set file-level flags
 * and text, decide what later loads receive. Those flags outlive a test, which is why SetUp and
 * TearDown both put the real glue back.
 */
#include "ScriptTestObjects.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/MemoryManager.h"
#include "reflect/EnumRegistry.h"
#include "reflect/ReflectRegistration.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptState.h"
#include "script/EntityGlue.h"
#include "script/RTTIObjectGlue.h"

namespace {

// The count lives on the object, so C++ reads the same number the script got: a new speaker
// answers 1, then 2. When the lookup gives null the script receives no value at all, not nil.
int Speak(lua_State* L) {
  auto* speaker =
      static_cast<ScriptedSpeaker*>(LuaGetRTTIObject(L, 1, ScriptedSpeaker::StaticType()));
  if (!speaker) return 0;
  lua_pushnumber(L, ++speaker->m_spoken);
  return 1;
}

int Hush(lua_State* L) {
  auto* speaker =
      static_cast<ScriptedSpeaker*>(LuaGetRTTIObject(L, 1, ScriptedSpeaker::StaticType()));
  if (speaker) speaker->m_spoken = 0;
  return 0;
}

void SpeakerMethods(Array<ScriptMethod>& methods) {
  methods.Add(ScriptMethod{"Speak", &Speak});
  methods.Add(ScriptMethod{"Hush", &Hush});
}

std::string g_glueText;
bool g_serveReal = true;

std::string g_entityGlueText;
bool g_serveRealEntityGlue = true;

// A path that is neither glue script is refused. The buffer comes from kMem_Lua and passes to the
// caller, since nothing here frees it. It holds one byte more than the reported size, for the
// closing zero: a text of 3 characters allocates 4 bytes and reports 3.
bool ServeGlue(const char* path, char** bytes, size_t* size) {
  const bool objectGlue = strcmp(path, RTTIObjectGlue::kScriptPath) == 0;
  const bool entityGlue = strcmp(path, EntityGlue::kScriptPath) == 0;
  if (!objectGlue && !entityGlue) return false;
  std::string text = objectGlue ? g_glueText : g_entityGlueText;
  // The real file wins over the stored text. If the environment variable is unset or the file
  // cannot be opened, the load fails rather than falling back to that text.
  if (objectGlue ? g_serveReal : g_serveRealEntityGlue) {
    const char* source = getenv("TALVEK_SOURCE_DIR");
    if (!source) return false;
    std::ifstream file(std::string(source) + "/data/" + path, std::ios::binary);
    if (!file) return false;
    std::ostringstream all;
    all << file.rdbuf();
    text = all.str();
  }
  *bytes = static_cast<char*>(MemoryManager::Instance().Alloc(text.size() + 1, 16, kMem_Lua));
  memcpy(*bytes, text.c_str(), text.size() + 1);
  *size = text.size();
  return true;
}

bool g_serveNothing = false;

// The refusal is tested first, so it covers both scripts and leaves the other flags and texts as
// they were.
bool ServeOrRefuse(const char* path, char** bytes, size_t* size) {
  return !g_serveNothing && ServeGlue(path, bytes, size);
}

const RTTIClassEntry kScriptTestClasses[] = {
    RTTI_CLASS_ENTRY(ScriptedThing),
    RTTI_CLASS_ENTRY(ScriptedSpeaker),
};

}  // namespace

RTTI_DEFINE_CLASS(ScriptedThing, RTTIObject, kMem_Object)
void ScriptedThing::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, ScriptedThing, m_alive, "Alive");
  REFLECT_MEMBER(list, ScriptedThing, m_count, "Count");
  REFLECT_MEMBER(list, ScriptedThing, m_mask, "Mask");
  REFLECT_MEMBER(list, ScriptedThing, m_small, "Small");
  REFLECT_MEMBER(list, ScriptedThing, m_byte, "Byte");
  REFLECT_MEMBER(list, ScriptedThing, m_speed, "Speed");
  REFLECT_MEMBER(list, ScriptedThing, m_precise, "Precise");
  REFLECT_MEMBER(list, ScriptedThing, m_title, "Title");
  REFLECT_MEMBER(list, ScriptedThing, m_label, "Label");
  REFLECT_MEMBER(list, ScriptedThing, m_tag, "Tag");
  REFLECT_MEMBER(list, ScriptedThing, m_size, "Size");
  REFLECT_MEMBER(list, ScriptedThing, m_position, "Position");
  REFLECT_MEMBER(list, ScriptedThing, m_tint, "Tint");
  REFLECT_MEMBER(list, ScriptedThing, m_rotation, "Rotation");
  REFLECT_MEMBER(list, ScriptedThing, m_angles, "Angles");
  REFLECT_MEMBER(list, ScriptedThing, m_bounds, "Bounds");
  REFLECT_MEMBER(list, ScriptedThing, m_box, "Box");
  REFLECT_MEMBER(list, ScriptedThing, m_mood, "Mood");
  REFLECT_MEMBER(list, ScriptedThing, m_target, "Target");
  REFLECT_MEMBER(list, ScriptedThing, m_weights, "Weights");
  REFLECT_MEMBER(list, ScriptedThing, m_ids, "Ids");
  REFLECT_MEMBER(list, ScriptedThing, m_flags, "Flags");
  REFLECT_MEMBER(list, ScriptedThing, m_points, "Points");
  REFLECT_MEMBER(list, ScriptedThing, m_tags, "Tags");
  // m_weight is private, so this attribute goes through the getter and setter instead of the
  // member's address.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, ScriptedThing>(
                         "Weight", &ScriptedThing::Weight, &ScriptedThing::SetWeight));
}

RTTI_DEFINE_CLASS_WITH_METHODS(ScriptedSpeaker, ScriptedThing, kMem_Object, &SpeakerMethods)
void ScriptedSpeaker::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, ScriptedSpeaker, m_spoken, "Spoken");
}

bool RegisterScriptTestClasses() {
  // The static keeps the first outcome, a failure included: later calls return the same answer
  // without registering anything again.
  static const bool ok = [] {
    InitReflectGlobals();
    EnumRegistry::Register("Calm", kMood_Calm);
    EnumRegistry::Register("Angry", kMood_Angry);
    EnumRegistry::Register("Sleepy", kMood_Sleepy);
    return RegisterClasses("script tests", kScriptTestClasses);
  }();
  return ok;
}

void ServeRealGlue() {
  g_serveRealEntityGlue = true;
  g_serveNothing = false;
  g_serveReal = true;
}
// Also ends a ServeNoGlue, but leaves the choice of entity glue alone.
void ServeGlueText(const std::string& text) {
  g_serveNothing = false;
  g_serveReal = false;
  g_glueText = text;
}
void ServeNoGlue() { g_serveNothing = true; }

// Does not lift a ServeNoGlue: while g_serveNothing is set, this text is held but not served.
void ServeEntityGlueText(const std::string& text) {
  g_serveRealEntityGlue = false;
  g_entityGlueText = text;
}

void ScriptObjectTest::SetUp() {
  ASSERT_TRUE(RegisterScriptTestClasses());
  L = LuaNewEngineState();
  LuaOpenMainStateLibraries(L);
  // The source and the reader must be in place before Init, which loads the glue through them.
  ServeRealGlue();
  SetScriptResourceReader(&ServeOrRefuse);
  ASSERT_TRUE(RTTIObjectGlue::Init(L));
  // Expose, Run and Results count on a balanced stack, so anything Init left behind is caught
  // here.
  ASSERT_EQ(lua_gettop(L), 0);
}

void ScriptObjectTest::TearDown() {
  // The glue goes first, while the state it was set up with is still open.
  RTTIObjectGlue::Shutdown();
  lua_close(L);
  SetScriptResourceReader(nullptr);
  ServeRealGlue();
}

void ScriptObjectTest::Expose(const char* name, RTTIObject* object) {
  RTTIObjectGlue::PushToScript(object, L);
  lua_setglobal(L, name);
}

void ScriptObjectTest::Run(const std::string& code) {
  if (luaL_dostring(L, code.c_str()) != 0) {
    ADD_FAILURE() << lua_tostring(L, -1) << "\n in: " << code;
  }
  // Drops the chunk's return values or the error message, so calls to Run do not pile up on the
  // stack.
  lua_settop(L, 0);
}

// Clears the stack first, so its height afterwards is the number of results: "return 1, nil" gives
// 2. The values stay at index 1 and up for the test to read until the next Run or Results. An
// error gives -1, which keeps it apart from a chunk that returned nothing.
int ScriptObjectTest::Results(const std::string& code) {
  lua_settop(L, 0);
  if (luaL_dostring(L, code.c_str()) != 0) {
    ADD_FAILURE() << lua_tostring(L, -1) << "\n in: " << code;
    lua_settop(L, 0);
    return -1;
  }
  return lua_gettop(L);
}
