-- Runs once in the main script state, before the object glue and the front end.
-- Settings every later script may read.
BootTime = BootTime or 0
print("boot: code build " .. tostring(app.GetCodeBuildVersion()))

-- Script actions. A script registers a builder under an action's name; when a
-- LuaAction of that name starts, the engine calls CreateAction(name, entity,
-- action) and runs the handlers (OnActivated, OnTick, OnThink, OnDeactivated,
-- OnMessageReceived) of the table the builder returns. An unknown name gives no
-- table, and the action fails on its first tick.
ActionBuilders = ActionBuilders or {}

function RegisterAction(name, builder)
  ActionBuilders[name] = builder
end

function CreateAction(name, entity, action)
  local builder = ActionBuilders[name]
  if builder == nil then
    return nil
  end
  return builder(entity, action)
end
