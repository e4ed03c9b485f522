-- An automatic run's game script: world 0 calls TestSystem_Tick once a tick.
-- Every 30 ticks it writes where the player stands; at tick 300 the game goes
-- back to the menu. Ticks are counted here: a script in a tick reads no clock.
-- The game channel's spam level shows "!201 Level loaded.".
SetOutputLevel(TT_Gameplay, TL_Spam)

local tick = 0
function TestSystem_Tick(dt)
  tick = tick + 1
  if tick % 30 == 0 then
    local player = game.GetLocalPlayer()
    if player then
      local x, y, z = game.GetAbsPosition(player)
      Trace(TT_Default, TL_Info, string.format("tick %d player %.3f %.3f %.3f", tick, x, y, z))
    else
      Trace(TT_Default, TL_Info, string.format("tick %d no player", tick))
    end
  end
  if tick == 300 then app.DoQuitToMenu() end
end
