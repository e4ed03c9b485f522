-- luahost --run Demo/anim.lua --steps 60 DATADIR
-- Three walkers on the Walker rig. A plays Walk on its stack; B follows A's
-- layers as its master; C walks by a play-animation action queued on its
-- brain. A crate hangs on A's right arm. Half-way A's pose is copied onto C, A's
-- movement layer is cleared and B lets go of its master. A bad animation name
-- and a bad priority leave one "Lua" line each and change nothing.
local function walker(name, x, transform)
  local e = rtti.CreateEntity(0, name)
  rtti.AddExistingComponent(e, transform or rtti.CreateComponent("CoTransform"))
  local skeleton = rtti.CreateComponent("CoSkeleton")
  rtti.SetAttribute(skeleton, "Rig", '@"Characters/Walker/Walker"')
  rtti.AddExistingComponent(e, skeleton)
  game.SetAbsPosition(e, x, 0, 0)
  return e
end

local function fmt(v) return string.format("%.3f", v) end
local function where(e)
  local x, y, z = game.GetAbsPosition(e)
  return fmt(x) .. " " .. fmt(y) .. " " .. fmt(z)
end

local a = walker("WalkerA", 0)
local b = walker("WalkerB", 3)
-- C's transform is a scope trigger, whose state machine every step ticks.
local brain = rtti.CreateComponent("CoScopeTrigger")
rtti.SetAttribute(brain, "States", "[State]")
local c = walker("WalkerC", 6, brain)

-- A: Walk on a loop at the movement priority, blending in over 0.2 s.
game.PlayAnim(a, "Characters/Walker/Walk", 4, 0.2, true)
-- Refused: no such animation, a priority past 25.
game.PlayAnim(a, "Characters/Walker/Nope", 4)
game.PlayAnim(a, "Characters/Walker/Walk", 26)

-- B copies A's layers.
anim.SetMaster(b, a)

-- C: an action on its brain.
rtti.GotoState(brain, "State")
local action = game.CreatePlayAnimAction("Characters/Walker/Walk")
print("action queued: " .. tostring(rtti.AddAction(brain, action)))

-- A crate on A's right arm, where the arm is now.
local crate = rtti.CreateEntity(0, "Crate")
rtti.AddExistingComponent(crate, rtti.CreateComponent("CoTransform"))
game.SetAbsPosition(crate, 0, 1.5, 0)
print("attached: " .. tostring(game.SetAttachParent(crate, a, "RArm", true)))

function AfterStep(step)
  if step == 30 then
    debug.CopyPose(a, c)
    debug.DumpJoints(a)
    game.ClearBlendStack(a, 4)
    anim.SetMaster(b, nil)
    print("step 30: pose copied, A's movement cleared, B on its own")
  end
  if step % 15 == 0 then
    print("step " .. step .. ": A " .. where(a) .. ", B " .. where(b) .. ", C " .. where(c) ..
          ", crate " .. where(crate))
  end
end
