-- tools/run -fixedframetime 0.0333334 -quitafterframes 150 -script Demo/Effects/trail.lua -screenshot FILE
-- An entity carrying the Trail effect circles in front of the player, a metre up
-- and close enough to be seen beside it, once every four seconds: the ribbon
-- follows it round. Every 30 ticks it
-- writes where the entity is.
SetOutputLevel(TT_Gameplay, TL_Spam)

local carrier = nil
local centre = nil
local tick = 0
local radius = 1.5
local period = 120  -- ticks a turn

local function place(t)
  local a = 2 * math.pi * t / period
  game.SetAbsPosition(carrier, centre.x + radius * math.cos(a), centre.y,
                      centre.z + radius * math.sin(a))
end

local function spawn(player)
  local px, py, pz = game.GetAbsPosition(player)
  centre = { x = px + 4, y = py + 1, z = pz }
  carrier = rtti.CreateEntity(0, "TrailCarrier")
  -- Placed first: the effect starts where the component finds the transform.
  rtti.AddComponent(carrier, "CoTransform")
  place(0)
  local fx = rtti.CreateComponent("CoEffect")
  rtti.SetAttribute(fx, "Effect", "@Effects/Trail.Effect")
  rtti.SetAttribute(fx, "Behavior", "kEB_DoNothingOnComplete")
  rtti.AddExistingComponent(carrier, fx)
  Trace(TT_Default, TL_Info, "trail carrier spawned")
end

function TestSystem_Tick(dt)
  tick = tick + 1
  if not carrier then
    local player = game.GetLocalPlayer()
    if player then spawn(player) end
    return
  end
  place(tick)
  if tick % 30 == 0 then
    local x, y, z = game.GetAbsPosition(carrier)
    Trace(TT_Default, TL_Info, string.format("tick %d trail at %.3f %.3f %.3f", tick, x, y, z))
  end
end
