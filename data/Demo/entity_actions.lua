-- luahost --run Demo/entity_actions.lua --steps 2 DATADIR
-- An entity in world 0 with a component in one state, a colour written and read
-- back, and a script action whose OnTick coroutine runs one step and succeeds in
-- the next.
local hero = rtti.CreateEntity(0, "DemoHero")
print("entity: " .. rtti.GetName(hero))

-- An annotation: a component that every step ticks with its state machine.
local brain = rtti.AddComponent(hero, "CoAnnotation")
if brain == nil then
  print("no annotation component in this build")
  return
end
print("component: " .. rtti.GetClassName(brain))
-- Values cross both ways: a colour as a table of four numbers, or as four results.
rtti.SetAttribute(brain, "TextColor", { 0.5, 0.25, 1, 1 })
print("TextColor round trip: " .. table.concat({ rtti.GetAttribute(brain, "TextColor", true) }, " "))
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
