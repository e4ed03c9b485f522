-- talvek -fixedframetime 0.0333334 -cfg autoStartGame=true -virtualpad Demo/walk.pad
--        -script Demo/respawn_demo.lua
-- The player is registered to come back 2 s after death at (150, 2, 110), killed
-- at tick 60 and spawned again there. Then the game records its auto-save state,
-- the player is set to reload on death with a delay of 4 s and killed again: the
-- screen fades after 2 s and the auto-save state is restored on the step after
-- the countdown.
local tick = 0
local watched, killedAt, reloadAt
local function fmt(e)
  local x, y, z = game.GetAbsPosition(e)
  return string.format("%.3f %.3f %.3f", x, y, z)
end
local function kill(e)
  rtti.SendMessage(rtti.CreateMessage("KilledMessage"), e)
end
function TestSystem_Tick(dt)
  tick = tick + 1
  local player = game.GetLocalPlayer()
  if tick == 50 then
    game.RegisterEntityForRespawn(player, 2, 150, 2, 110)
    game.RegisterEntityForRespawn(player)  -- one argument: nothing
  elseif tick == 60 then
    watched, killedAt = player, tick
    kill(player)
    Trace(TT_Default, TL_Info, "killed at tick " .. tick)
  elseif killedAt and player ~= watched then
    Trace(TT_Default, TL_Info, "respawned at tick " .. tick .. " at " .. fmt(player))
    killedAt = nil
    game.RecordCheckpoint()
    game.RegisterEntityForRespawn(player, 4, 150, 2, 110)
    game.SetLoadCheckpointOnDeath(player, true)
    watched, reloadAt = player, tick + 10
  elseif reloadAt and tick == reloadAt then
    kill(player)
    Trace(TT_Default, TL_Info, "killed for a reload at tick " .. tick)
  elseif reloadAt and tick > reloadAt and player ~= watched then
    Trace(TT_Default, TL_Info, "reloaded at tick " .. tick .. " at " .. fmt(player))
    reloadAt = nil
    app.DoQuitToMenu()
  end
end
