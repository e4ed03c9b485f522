-- talvek -fixedframetime 0.0333334 -cfg autoStartGame=true -virtualpad Demo/walk.pad
--        -script Demo/save_demo.lua
-- The player walks; at tick 120 the game records where it stands and writes the
-- auto save ("Saves/auto.sav.sav"), then goes back to the menu, which writes
-- whatever still waits in the save queue.
local tick = 0
function TestSystem_Tick(dt)
  tick = tick + 1
  if tick == 120 then
    game.RecordCheckpoint()
    game.WriteAutoSave()
    local x, y, z = game.GetAbsPosition(game.GetLocalPlayer())
    Trace(TT_Default, TL_Info, string.format("saved player at %.3f %.3f %.3f", x, y, z))
  end
  if tick == 150 then app.DoQuitToMenu() end
end
