-- luahost --run Demo/Effects/coeffect.lua --steps 120 DATADIR
-- The effect component on world 0, where an effect ends by its timeline: what
-- each behaviour does when it ends, what "StopEffect", "StartEffect" and hiding
-- do, how the render mesh's scale reaches the effect, and the culling range a
-- landmark passes on. "fxprobe" (luahost's) tells whether an entity's effect
-- plays, which instance, at what scale and range.
local function spawn(name, effect, behavior, before)
  local e = rtti.CreateEntity(0, name)
  local fx = rtti.CreateComponent("CoEffect")
  rtti.SetAttribute(fx, "Effect", effect)
  rtti.SetAttribute(fx, "Behavior", behavior)
  if before then before(e, fx) end
  rtti.AddExistingComponent(e, fx)
  -- The transform last: its arrival starts the effect.
  if not rtti.HasComponent(e, "CoTransform") then rtti.AddComponent(e, "CoTransform") end
  return e
end

local shake = "@Effects/Test/Shake.Effect"
-- Events at 0 and 0.5 s: it plays for 15 ticks.
local timeline = "@Effects/Test/Timeline.Effect"

local remover = spawn("Remover", shake, "kEB_RemoveOnComplete")
local looper = spawn("Looper", timeline, "kEB_LoopOnComplete")
local firstLoop = fxprobe.Instance(looper)
local stopper = spawn("Stopper", timeline, "kEB_DoNothingOnComplete")
local ender = spawn("Ender", timeline, "kEB_DoNothingOnComplete")

-- Hidden: ended at once; shown: played from its beginning.
local hider = spawn("Hider", timeline, "kEB_DoNothingOnComplete")
local shown = fxprobe.Instance(hider)
game.SetHidden(hider, false)
local hidden = fxprobe.Instance(hider)
game.SetHidden(hider, true)
local again = fxprobe.Instance(hider)
if shown and not hidden and again and again ~= shown then
  print("hide: ended; unhide: restarted")
end

-- The mesh's scale is the effect's; a new scale restarts it, unless uniform
-- scaling is off.
local function meshed(uniform)
  return function(e, fx)
    rtti.AddComponent(e, "CoTransform")
    rtti.AddComponent(e, "CoRenderMesh")
    fxprobe.SetMeshScale(e, 2)
    rtti.SetAttribute(fx, "EnableUniformScaling", uniform)
  end
end
for _, uniform in ipairs({ true, false }) do
  local e = spawn("Scaled", timeline, "kEB_DoNothingOnComplete", meshed(uniform))
  local before = fxprobe.Scale(e)
  fxprobe.SetMeshScale(e, 3)
  print(string.format("scale %g -> 3: %s at %g%s", before,
                      uniform and "restarted" or "kept", fxprobe.Scale(e),
                      uniform and "" or " without EnableUniformScaling"))
end

local landmark = spawn("Landmark", timeline, "kEB_DoNothingOnComplete", function(_, fx)
  rtti.SetAttribute(fx, "VisualType", "kVT_Landmark")
end)
print(string.format("landmark cull %g %g", fxprobe.Cull(landmark)))
print(string.format("default cull %g %g", fxprobe.Cull(stopper)))

local removed, looped = false, false
function AfterStep(step)
  if not removed and not rtti.HasComponent(remover, "CoEffect") then
    removed = true
    print("remove: component gone tick " .. step)
  end
  local now = fxprobe.Instance(looper)
  if not looped and now and now ~= firstLoop then
    looped = true
    print("loop: restarted")
  end
  if step == 5 then
    -- Let finish: the handle goes, the instance plays out.
    local live = fxprobe.Live()
    game.StopEffect(stopper)
    if fxprobe.Live() == live then print("StopEffect: playing out") end
    -- Not let finish: the instance ends at once.
    live = fxprobe.Live()
    game.StopEffect(ender, false)
    if fxprobe.Live() == live - 1 then print("StopEffect false: ended at once") end
  elseif step == 30 then
    -- Stopped, it stays stopped and keeps its component.
    print("StopEffect: running " .. tostring(fxprobe.Instance(stopper) ~= nil) .. " component " ..
          (rtti.HasComponent(stopper, "CoEffect") and "kept" or "gone"))
  elseif step == 31 then
    game.StartEffect(stopper)
    print("StartEffect: running " .. tostring(fxprobe.Instance(stopper) ~= nil))
  end
end
