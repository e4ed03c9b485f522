-- luahost --run Demo/entity_actions.lua --steps 2 DATADIR
-- An entity in world 0 with a component in one state, and a script action whose
-- OnTick coroutine runs one step and succeeds in the next.
local hero = rtti.CreateEntity(0, "DemoHero")
print("entity: " .. rtti.GetName(hero))

-- The first concrete component class of this list the build has.
local brain = nil
for _, className in ipairs({ "CoTransform", "CoController" }) do
  brain = brain or rtti.AddComponent(hero, className)
end
if brain == nil then
  print("no concrete component class to add")
  return
end
print("component: " .. rtti.GetClassName(brain))
for name, kind in pairs(rtti.GetAttributeNames(brain)) do
  local x, y, z = rtti.GetAttribute(brain, name, true)
  if z ~= nil and select("#", rtti.GetAttribute(brain, name, true)) == 3 then
    rtti.SetAttribute(brain, name, { 1, 2, 3 })
    local v = rtti.GetAttribute(brain, name)
    print(name .. " round trip: " .. v[1] .. " " .. v[2] .. " " .. v[3])
    break
  end
end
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
