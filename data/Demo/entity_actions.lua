-- luahost --run Demo/entity_actions.lua --steps 2 DATADIR
-- An entity in world 0 with a component in one state, a vector written and read
-- back, and a script action whose OnTick coroutine runs one step and succeeds in
-- the next.
local hero = rtti.CreateEntity(0, "DemoHero")
print("entity: " .. rtti.GetName(hero))

-- A scope trigger: a component that every step ticks with its state machine.
local brain = rtti.AddComponent(hero, "CoScopeTrigger")
if brain == nil then
  print("no scope trigger component in this build")
  return
end
print("component: " .. rtti.GetClassName(brain))
-- Values cross both ways: a vector as a table of three numbers, or as three results.
rtti.SetAttribute(brain, "Offset", { 0.5, -2, 40 })
print("Offset round trip: " .. table.concat({ rtti.GetAttribute(brain, "Offset", true) }, " "))
local offset = rtti.GetAttribute(brain, "Offset")
print("Offset as a table: {" .. table.concat(offset, ", ") .. "}")
print("states set: " .. tostring(rtti.SetAttribute(brain, "States", "[State]")))
rtti.GotoState(brain, "State")
print("current state: " .. tostring(rtti.GetCurrentState(brain)))

RegisterAction("Wander", function(entity, action)
  return {
    OnActivated = function(self) print("Wander starts for " .. rtti.GetName(entity)) end,
    OnTick = coroutine.create(function(seconds)
      coroutine.yield(nil)
      coroutine.yield(true)
    end),
    OnDeactivated = function(self) print("Wander ends") end,
  }
end)

local wander = rtti.CreateAction("LuaAction")
rtti.SetAttribute(wander, "Name", "Wander")
print("queued: " .. tostring(rtti.AddAction(brain, wander)))

function AfterStep(step)
  local actions = {}
  for name, status in pairs(rtti.GetActions(brain)) do
    actions[#actions + 1] = name .. "=" .. status
  end
  print("step " .. step .. ": {" .. table.concat(actions, ", ") .. "}")
end
