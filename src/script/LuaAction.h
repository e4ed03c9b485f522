#pragma once
// LuaAction: a component action whose behaviour is a script table. When the action
// starts, the global "CreateAction"(name, owner entity, action) builds the table;
// its "OnActivated", "OnTick", "OnThink", "OnDeactivated" and "OnMessageReceived"
// fields (functions, or coroutines for the two tick handlers) are called from then
// on. Script errors end up on the Lua log channel; a failing tick handler fails the
// action, any other failing call is ignored. Main script state only.
#include "core/String.h"
#include "world/Action.h"

struct lua_State;

class LuaAction : public ComponentAction {
  RTTI_DECLARE_CLASS(LuaAction)

 public:
  // Codes CallHandler answers besides the action statuses 1 to 3.
  static constexpr int kNoHandler = 5;
  static constexpr int kNoTable = -2;

  LuaAction() = default;
  ~LuaAction() override;

  // Asks "CreateAction" for the action's table: its registry reference, or -2.
  int CreateScriptTable();
  // Calls the table's handler `name` with `seconds`: 1 running, 2 succeeded,
  // 3 failed, 5 when the field holds no function or coroutine.
  int CallHandler(const char* name, float seconds);

  void OnActivated() override;
  void OnDeactivated() override;
  ActionStatus OnTick(float dt) override;
  ActionStatus OnThink(float dt) override;
  void OnMessage(Message* message) override;

  const String& GetName() const { return m_name; }
  int ScriptTable() const { return m_scriptTable; }

  String m_name;

 private:
  // Calls the table's function field `name` with (table, extra...) already
  // pushed by `push`; errors are logged and dropped.
  void CallNotification(const char* name, Message* message, bool withMessage);
  ActionStatus Tick(const char* name, float seconds);
  // Pushes the handler table; false (logged, nothing pushed) once a script has
  // put anything else under its reference.
  bool PushOwnTable(lua_State* L) const;

  int m_scriptTable = kNoTable;
};

// Registers the script layer's reflected classes; from its start-up list.
bool RegisterScriptClasses();
