-- talvek -fixedframetime 0.0333334 -cfg autoStartGame=false -script Demo/frontend_demo.lua
-- The front end hosts a local game, shows its lobby, launches it; the game goes
-- back to the menu after 30 ticks and the front end comes back. The movie's
-- variables show on the log as the front end writes them.
local launched = false
function OnFrame(frame)
  if frame == 5 then
    Trace(TT_Default, TL_Info, "frontend: FindGames in state 0 answers " ..
          tostring(frontend.FindGames()) .. ", StopFindingGames " ..
          tostring(frontend.StopFindingGames()))
    Trace(TT_Default, TL_Info, "frontend: HostGame(kHT_None) answers " ..
          tostring(frontend.HostGame(0)))
    Trace(TT_Default, TL_Info, "frontend: FindGames while hosting answers " ..
          tostring(frontend.FindGames()))
  elseif frame == 10 then
    frontend.ChangeClass()
    frontend.ChangeDifficulty()
    Trace(TT_Default, TL_Info, "frontend: my player " .. frontend.GetMyPlayerID())
  elseif frame == 15 then
    launched = frontend.LaunchGame()
    Trace(TT_Default, TL_Info, "frontend: LaunchGame answers " .. tostring(launched))
  end
end
local tick = 0
function TestSystem_Tick(dt)
  tick = tick + 1
  if tick == 30 then app.DoQuitToMenu() end
end
