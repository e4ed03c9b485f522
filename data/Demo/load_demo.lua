-- talvek -fixedframetime 0.0333334 -cfg autoStartGame=true -virtualpad Demo/walk.pad
--        -script Demo/load_demo.lua
-- After save_demo.lua: at tick 10 the auto save is read and restored; the new
-- player stands where the saved one stood, on the ground.
local tick = 0
function TestSystem_Tick(dt)
  tick = tick + 1
  if tick == 10 then
    game.LoadAutoSave()
    local x, y, z = game.GetAbsPosition(game.GetLocalPlayer())
    Trace(TT_Default, TL_Info, string.format("restored player at %.3f %.3f %.3f", x, y, z))
  end
  if tick == 40 then app.DoQuitToMenu() end
end
