-- An automatic run's script: runs once after the boot script, then sees every pass.
Trace(TT_Default, TL_Info, "script: ran after the boot script")
local passes = 0
function OnFrame(frame)
  passes = passes + 1
  if frame ~= passes then error("OnFrame " .. frame .. " after " .. passes - 1 .. " calls") end
  Trace(TT_Default, TL_Info, "script: OnFrame " .. frame)
end
