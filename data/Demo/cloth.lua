-- tools/run -fixedframetime 0.0333334 -quitafterframes 90 -script Demo/cloth.lua -screenshot FILE
-- A draped walker crosses the view in front of the player: its tail, strap and
-- hair are simulation chains built here, so they trail and swing as it walks.
-- It writes whether the simulation runs, then every 30 ticks where the walker is.
SetOutputLevel(TT_Gameplay, TL_Spam)

local walker = nil
local tick = 0

local function spawn(player)
  local px, py, pz = game.GetAbsPosition(player)
  local e = rtti.CreateEntity(0, "DrapedWalker")
  -- The mesh first: it learns of the transform and skeleton as they arrive.
  local mesh = rtti.CreateComponent("CoRenderMesh")
  rtti.SetAttribute(mesh, "MeshSet", "@Characters/Draped/Draped")
  rtti.SetAttribute(mesh, "ShadowCaster", "true")
  rtti.AddExistingComponent(e, mesh)
  rtti.AddComponent(e, "CoTransform")
  local skeleton = rtti.CreateComponent("CoSkeleton")
  rtti.SetAttribute(skeleton, "Rig", '@"Characters/Draped/Draped"')
  rtti.AddExistingComponent(e, skeleton)
  -- Between the player and the camera, walking across the view.
  game.SetAbsPosition(e, px - 4, py, pz + 2.5)
  game.SetAbsOrientation(e, 0, 90, 0)
  local sim = rtti.AddComponent(e, "CoSimulation")
  sim:AddChain("Tail", 1, 10, 0.25, 0.9, 0.5, 0)
  sim:AddChain("Strap", 0, 0, 0.25, 0.9, 0.5, 0)
  sim:AddHair("HairRoot", {"HairA", "HairB", "HairC"}, 0.1, 1.0, 0.2, 0.8)
  Trace(TT_Default, TL_Info, "draped walker simulation " ..
        (sim:Initialise() and "active" or "inactive"))
  game.PlayAnim(e, "Characters/Draped/Walk", 4, 0.2, true)
  return e
end

function TestSystem_Tick(dt)
  tick = tick + 1
  if not walker then
    local player = game.GetLocalPlayer()
    if player then walker = spawn(player) end
    return
  end
  if tick % 30 == 0 then
    local x, y, z = game.GetAbsPosition(walker)
    Trace(TT_Default, TL_Info, string.format("tick %d draped walker %.3f %.3f %.3f", tick, x, y, z))
  end
end
