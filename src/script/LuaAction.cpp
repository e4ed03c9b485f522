/*
 * Runs an action through a script table kept under a Lua registry reference. Activation builds the
 * table with the script's factory and stores the reference in m_scriptTable. Ticks pass through
 * Tick and CallHandler, which turn the answer of a function or coroutine into a status; the other
 * events pass through CallNotification, which ignores the answer. Deactivation notifies the script
 * first and gives the reference back afterwards.
 */
#include "script/LuaAction.h"

#include <lua.hpp>

#include <cstdio>

#include "core/Log.h"
#include "reflect/Attribute.h"
#include "reflect/Message.h"
#include "reflect/ReflectRegistration.h"
#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "script/LuaErrorText.h"
#include "script/LuaScriptLimits.h"

RTTI_DEFINE_CLASS(LuaAction, Action, kMem_Entity)
void LuaAction::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, LuaAction, m_name, "Name");
}

namespace {

// A handler's answer as a status code: nil running, true succeeded, anything
// else failed.
int StatusOf(lua_State* L, int index) {
  // Only the boolean true succeeds: a handler that returns 1 or "done" fails the action, and one
  // that returns nothing keeps it running.
  if (lua_isnil(L, index)) return int(ActionStatus::InProgress);
  if (lua_isboolean(L, index) && lua_toboolean(L, index)) return int(ActionStatus::Succeeded);
  return int(ActionStatus::Failed);
}

// The factory call inside the protected call, so that a globals table whose
// metamethods raise cannot raise outside it.
int CallFactory(lua_State* L) {
  lua_getglobal(L, "CreateAction");
  // Moves the factory below its arguments, the layout lua_call expects: CreateAction, name, owner,
  // action.
  lua_insert(L, 1);
  lua_call(L, 3, 1);
  return 1;
}

// Script tables may carry metamethods that raise; writes to them run protected.
// Arguments: table, key, value.
int SetFieldProtected(lua_State* L) {
  lua_settable(L, 1);
  return 0;
}

// Pushes table[name] for the table at `index` (absolute); nil when the lookup raised.
void PushField(lua_State* L, int index, const char* name) {
  LuaPushFieldProtected(L, index, name, "action handler");
}

// table[name] = nil for the table at `index` (absolute); a raising metamethod is logged.
void ClearField(lua_State* L, int index, const char* name) {
  lua_pushcfunction(L, &SetFieldProtected);
  lua_pushvalue(L, index);
  lua_pushstring(L, name);
  lua_pushnil(L);
  if (LuaLimitedCall(L, 3, 0, "action handler") != 0) {
    LOG_ERROR(kLogCh_Lua, "action handler %s not cleared: %s", name, LuaErrorText(L));
    lua_pop(L, 1);
  }
}

}  // namespace

LuaAction::~LuaAction() {
  lua_State* L = RTTIObjectGlue::State();
  // Covers an action destroyed while still active; after OnDeactivated the reference is already
  // reset. No script handler is called from here.
  if (m_scriptTable != kNoTable && L) luaL_unref(L, LUA_REGISTRYINDEX, m_scriptTable);
  m_scriptTable = kNoTable;
}

int LuaAction::CreateScriptTable() {
  lua_State* L = RTTIObjectGlue::State();
  if (!L) return kNoTable;
  lua_pushcfunction(L, &CallFactory);
  lua_pushlstring(L, m_name.CStr(), m_name.Length());
  RTTIObjectGlue::PushToScript(GetEntity(), L);
  RTTIObjectGlue::PushToScript(this, L);
  if (LuaLimitedCall(L, 3, 1, "CreateAction") != 0) {
    LOG_ERROR(kLogCh_Lua, "CreateAction for action \"%s\" failed: %s", m_name.CStr(),
              LuaErrorText(L));
    lua_pop(L, 1);
    return kNoTable;
  }
  if (!lua_istable(L, -1)) {
    LOG_ERROR(kLogCh_Lua, "CreateAction for action \"%s\" returned a %s, not a table",
              m_name.CStr(), luaL_typename(L, -1));
    lua_pop(L, 1);
    return kNoTable;
  }
  // luaL_ref pops the table, so the stack is back at its entry height.
  return luaL_ref(L, LUA_REGISTRYINDEX);
}

bool LuaAction::PushOwnTable(lua_State* L) const {
  char what[96];
  snprintf(what, sizeof what, "action \"%s\"", m_name.CStr());
  return LuaPushHeldTable(L, m_scriptTable, what);
}

int LuaAction::CallHandler(const char* name, float seconds) {
  lua_State* L = RTTIObjectGlue::State();
  if (!L || m_scriptTable == kNoTable) return int(ActionStatus::Failed);
  // A script can replace what the registry holds: without its table the action fails.
  if (!PushOwnTable(L)) return int(ActionStatus::Failed);
  // Absolute, because ClearField pushes a function before it copies the table, and a relative
  // index would then name the wrong slot.
  const int table = lua_gettop(L);
  PushField(L, table, name);
  if (lua_isfunction(L, -1)) {
    // The table is the first argument, so a handler declared with a colon receives it as self.
    lua_pushvalue(L, -2);
    lua_pushnumber(L, seconds);
    int status = int(ActionStatus::Failed);
    if (LuaLimitedCall(L, 2, 1, name) != 0) {
      LOG_ERROR(kLogCh_Lua, "action \"%s\" handler %s failed: %s", m_name.CStr(), name,
                LuaErrorText(L));
    } else {
      status = StatusOf(L, -1);
    }
    // Success and failure both leave two slots: the table, and either the result or the error
    // value.
    lua_pop(L, 2);
    return status;
  }
  if (lua_isthread(L, -1)) {
    lua_State* co = lua_tothread(L, -1);
    // Only a fresh or suspended coroutine resumes: resetting the stack of one that
    // is running (the caller's own) would wreck it.
    lua_Debug frame;
    // A fresh coroutine has status 0, its function on its stack and no active frame. One that
    // finished and was emptied also has status 0 but holds nothing, and one that is waiting on a
    // coroutine it resumed still has a frame.
    const bool resumable =
        co != L && (lua_status(co) == LUA_YIELD || (lua_status(co) == 0 && lua_gettop(co) > 0 &&
                                                    lua_getstack(co, 0, &frame) == 0));
    if (!resumable) {
      LOG_ERROR(kLogCh_Lua, "action \"%s\" coroutine %s cannot be resumed", m_name.CStr(), name);
      lua_pop(L, 2);
      return int(ActionStatus::Failed);
    }
    lua_pushnumber(co, seconds);
    const int result = LuaLimitedResume(co, 1, name);
    // A yield or return without values becomes nil, so StatusOf finds slot 1 filled and answers
    // running.
    if (lua_gettop(co) == 0) lua_pushnil(co);
    if (result == LUA_YIELD) {
      const int status = StatusOf(co, 1);
      // Clears the yielded values, so that the next resume passes seconds alone.
      lua_settop(co, 0);
      lua_pop(L, 2);
      return status;
    }
    // Finished or failed: the coroutine is used up.
    lua_pop(L, 1);
    // With the field cleared, a later tick finds no handler unless a metatable supplies one, and
    // Tick takes that as running. A coroutine that returns nothing thus leaves the action in
    // progress, while one that returns true completes it.
    ClearField(L, table, name);
    lua_pop(L, 1);
    if (result != 0) {
      LOG_ERROR(kLogCh_Lua, "action \"%s\" coroutine %s failed: %s", m_name.CStr(), name,
                LuaErrorText(co));
      lua_settop(co, 0);
      return int(ActionStatus::Failed);
    }
    const int status = StatusOf(co, 1);
    lua_settop(co, 0);
    return status;
  }
  lua_pop(L, 2);
  return kNoHandler;
}

void LuaAction::CallNotification(const char* name, Message* message, bool withMessage) {
  lua_State* L = RTTIObjectGlue::State();
  if (!L || m_scriptTable == kNoTable || !PushOwnTable(L)) return;
  PushField(L, lua_gettop(L), name);
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 2);
    return;
  }
  lua_pushvalue(L, -2);
  // Counts the table itself; with a message the handler gets three arguments: table, message, type
  // name.
  int arguments = 1;
  if (withMessage) {
    RTTIObjectGlue::PushToScript(message, L);
    const RTTIType* type = message ? message->GetType() : nullptr;
    if (type) lua_pushstring(L, type->GetName().CStr());
    else lua_pushnil(L);
    arguments = 3;
  }
  if (LuaLimitedCall(L, arguments, 0, name) != 0) {
    LOG_ERROR(kLogCh_Lua, "action \"%s\" handler %s failed: %s", m_name.CStr(), name,
              LuaErrorText(L));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

void LuaAction::OnActivated() {
  m_scriptTable = CreateScriptTable();
  CallNotification("OnActivated", nullptr, false);
}

void LuaAction::OnDeactivated() {
  if (m_scriptTable == kNoTable) return;
  // Must come before the unref, since the notification looks the table up through the reference.
  CallNotification("OnDeactivated", nullptr, false);
  if (lua_State* L = RTTIObjectGlue::State()) luaL_unref(L, LUA_REGISTRYINDEX, m_scriptTable);
  m_scriptTable = kNoTable;
}

ActionStatus LuaAction::Tick(const char* name, float seconds) {
  if (m_scriptTable == kNoTable) return ActionStatus::Failed;
  const int code = CallHandler(name, seconds);
  // kNoHandler (5) is no ActionStatus, so it is mapped before the cast: a table without this tick
  // field keeps the action running.
  return code == kNoHandler ? ActionStatus::InProgress : ActionStatus(code);
}

ActionStatus LuaAction::OnTick(float dt) { return Tick("OnTick", dt); }
ActionStatus LuaAction::OnThink(float dt) { return Tick("OnThink", dt); }

void LuaAction::OnMessage(Message* message) {
  CallNotification("OnMessageReceived", message, true);
}

namespace {
const RTTIClassEntry kScriptClasses[] = {
    RTTI_CLASS_ENTRY(LuaAction),
};
}  // namespace

bool RegisterScriptClasses() { return RegisterClasses("script", kScriptClasses); }
