-- luahost --run Demo/physics.lua --steps 120 DATADIR
-- Crates dropped onto fixed floors come to rest; one is pushed in step 60 and moves in the next step, when the push
-- reaches its body; two crates that ignore each other drop through each other
-- and both land.
-- Crates are the "Physics/Crate" rigid body (a one-metre box of 20 kg); floors
-- are "Physics/Floor", which has no shape and so takes the default box (half
-- size 1).
local function place(name, class, x, y, z)
  local e = rtti.CreateEntity(0, name)
  local body = rtti.CreateComponent(class)
  if class == "CoPhysicsFixedRigidBody" then
    rtti.SetAttribute(body, "CollisionLayer", "kLAYER_Fixed")
    rtti.SetAttribute(body, "RigidBody", '@"Physics/Floor"')
  else
    rtti.SetAttribute(body, "RigidBody", '@"Physics/Crate"')
  end
  rtti.AddExistingComponent(e, body)
  game.SetAbsPosition(e, x, y, z)
  return e, body
end

-- Three floors, their tops at y 0.
for i, x in ipairs({ 0, 5, 10 }) do place("Floor" .. i, "CoPhysicsFixedRigidBody", x, -1, 0) end
local crates = {
  { name = "Crate1", e = place("Crate1", "CoPhysicsRigidBody", 0, 3, 0) },
  { name = "Crate2", e = place("Crate2", "CoPhysicsRigidBody", 5, 5, 0) },
}
local _, body = place("Crate3", "CoPhysicsRigidBody", -5, 1, 0)
print("resource: " .. rtti.GetAttribute(body, "RigidBody"))
local upper = place("Upper", "CoPhysicsRigidBody", 10, 6, 0)
local lower = place("Lower", "CoPhysicsRigidBody", 10, 2, 0)
game.PhysicsIgnore(upper, lower)

local last = {}
local function resting(e)
  local _, h = game.GetAbsPosition(e)
  local still = last[e] ~= nil and math.abs(h - last[e]) < 0.0005 and h < 1.1
  last[e] = h
  return still
end

local pushed
local landed = false
function AfterStep(step)
  for _, c in ipairs(crates) do
    if not c.rest and resting(c.e) then
      c.rest = step
      print("rest: " .. c.name .. " at step " .. step)
    end
  end
  if step == 60 then
    local x, _, z = game.GetAbsPosition(crates[2].e)
    pushed = { x = x, z = z }
    game.ApplyLinearImpulse(crates[2].e, 0, 0, 40)
  elseif pushed and not pushed.moved then
    local x, _, z = game.GetAbsPosition(crates[2].e)
    if math.abs(z - pushed.z) > 0.001 or math.abs(x - pushed.x) > 0.001 then
      pushed.moved = true
      print("impulse: moved at step " .. step)
    end
  end
  local a, b = resting(upper), resting(lower)
  if a and b and not landed then
    landed = true
    local _, hu = game.GetAbsPosition(upper)
    local _, hl = game.GetAbsPosition(lower)
    if math.abs(hu - hl) < 0.01 then print("ignore: both landed, no contact") end
  end
end
