-- The players' cameras through the "game" and "debug" functions (luahost
-- --players 2): each call printed as "CALL: RESULT", a camera by its kind.

local kinds = { [0] = "chase", [1] = "killshot", [2] = "scripted" }

local function describe(...)
  if select("#", ...) == 0 then return "nothing" end
  local value = ...
  if value == nil then return "nil" end
  if type(value) == "table" then
    for player = 0, 1 do
      for kind = 0, 2 do
        if value == game.GetCameraOfType(player, kind) then return kinds[kind] end
      end
    end
    return "script"
  end
  return tostring(value)
end

local function show(text)
  local call = assert(loadstring("return " .. text))
  print(text .. ": " .. describe(call()))
end

show("game.GetCamera()")
show("game.GetCamera(-1)")
show("game.GetCamera(1)")
show("game.GetCamera(9)")
show("game.GetCamera(0, 1)")
show("game.GetCameraOfType(0, 1)")
show("game.GetCameraOfType(0, 2)")
show("game.GetCameraOfType(0, 5)")
show("game.GetCameraOfType(9, 0)")
show("game.GetChaseCamera(1)")
show("game.GetScriptCamera()")
show("game.GetDebugCamera()")
show("game.CameraHintClear(game.GetPlayer(0), 1)")
show("game.CameraSnapToIdeal(game.GetPlayer(0))")
show("game.CameraHintToPosition(1, 2, 3, game.GetPlayer(0), true, 50)")
show("game.IsEntityVisible(game.GetPlayer(1), game.GetPlayer(0))")
show("debug.GetCameraDOFParams()")
show("debug.SetCameraDOFParams(3, 0, 12, 0, 20)")
show("debug.GetCameraDOFParams()")

function AfterLevelEnd()
  show("game.GetChaseCamera()")
  show("game.GetCamera()")
end
