-- The navigation's script functions and the movement actions on Trelen, one line
-- a case, for navdemo script: "Walker" and "Leader" stand at the level's start
-- (140, 0, 120) with their navigations and action queues. The calls run when the
-- file loads; the actions end while world 0 steps, and OnFrame reports them.
-- Run with bDisablePathFinding set, the path-based cases print how they refuse.

local walker, leader = "Walker", "Leader"

local function Text(...)
  local parts = {}
  for i = 1, select("#", ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  return table.concat(parts, " ")
end

local function Whole(v)
  if type(v) ~= "number" then return tostring(v) end
  return string.format("%d", v)
end

-- With path finding disabled every walk is straight and free, even off the ground.
local disabled = game.CheckDirectPath(walker, -500, 0, -500, -490, 0, -500)

if not disabled then
  print("IsOnPath on " .. tostring(game.IsOnPath(150, 0, 120)) .. " off " ..
        tostring(game.IsOnPath(-500, 0, -500)))
  -- No value at all: the variable stays nil.
  local height = game.GetPathHeightAt(-500, 0, -500)
  print("GetPathHeightAt off " .. tostring(height))
  print("GetNearestInvalid off " .. Whole(game.GetNearestInvalid(-500, 0, -500)))
  local clear, cost = game.CheckDirectPath(walker, -500, 0, -500, 150, 0, 120)
  print("CheckDirectPath off-start " .. tostring(clear) .. " " .. Whole(cost))
else
  local clear, cost = game.CheckDirectPath(walker, -500, 0, -500, 150, 0, 120)
  print("CheckDirectPath disabled " .. tostring(clear) .. " " .. Whole(cost))
end

local before = navdemo.Regions()
game.UpdatePathRegion(150, 0, 120)
local count, width, depth = navdemo.Regions()
print(string.format("UpdatePathRegion one point: %d box of size %g", count - before,
                    math.max(width or -1, depth or -1)))

game.MoveToPosition(leader, 150, 0, 130, nil, nil, nil, true)
local state, ignoreGraphs, stop, tolerance = navdemo.Order(leader)
print(string.format("MoveToPosition: %s, %s, stop %s, tolerance %g",
                    state == "CoNavigation::MoveToPointState" and "straight" or state,
                    ignoreGraphs and "ignore graphs" or "use graphs", tostring(stop), tolerance))
game.StopMoving(leader)

local function Following(entity)
  return (navdemo.Order(entity)) == "CoNavigation::FollowInFormationState"
end
game.FollowEntity(leader, walker)
local first = Following(walker) and not Following(leader) and "follower follows" or "wrong one"
game.StopMoving(walker)
game.FollowEntity(walker, leader)
local swapped = Following(leader) and not Following(walker) and "leader follows" or "wrong one"
game.StopMoving(leader)
print("FollowEntity: " .. first .. "; swapped: " .. swapped)

-- One argument short of each function's counts, and one past them.
local wrong = {
  {game.IsOnPath, {1, 2}}, {game.IsOnPath, {150, 0, 120, 1, 2}},
  {game.GetPathHeightAt, {1, 2}}, {game.GetPathHeightAt, {150, 0, 120, 1}},
  {game.IsNavigationMoving, {}}, {game.IsNavigationMoving, {walker, 1}},
  {game.GetNearestInvalid, {1, 2}}, {game.GetNearestInvalid, {150, 0, 120, 1}},
  {game.CheckDirectPath, {walker, 1, 2, 3, 4, 5}},
  {game.CheckDirectPath, {walker, 1, 2, 3, 4, 5, 6, 7}},
  {game.UpdatePathRegion, {1, 2}}, {game.UpdatePathRegion, {1, 2, 3, 4, 5, 6, 7}},
  {game.UpdatePathRegionsUnder, {}}, {game.UpdatePathRegionsUnder, {walker, 1}},
  {game.SetIgnorePathfinding, {walker}}, {game.SetIgnorePathfinding, {walker, true, true, 1}},
  {game.StopMoving, {}}, {game.StopMoving, {walker, 1}},
  {game.MoveToPosition, {walker, 160, 0}},
  {game.MoveToPosition, {walker, 160, 0, 120, 1, 1, true, true, false, 1}},
  {game.PathToPosition, {walker, 160, 0}},
  {game.PathToPosition, {walker, 160, 0, 120, 1, 1, true, 1}},
  {game.MoveToEntity, {walker}},
  {game.MoveToEntity, {walker, leader, 0, 0, 0, false, 1, 1, true, false, 1}},
  {game.PathToEntity, {walker}},
  {game.PathToEntity, {walker, leader, 0, 0, 0, false, 1, 1, true, 1}},
  {game.FollowEntity, {leader}},
  {game.FollowEntity, {leader, walker, 0, 0, 0, false, 1, 1, true, 1}},
}
local regions = navdemo.Regions()
local ignored = 0
for _, call in ipairs(wrong) do
  local answers = select("#", call[1](unpack(call[2])))
  if answers == 0 and navdemo.Order(walker) == "CoNavigation::Idle" and
     navdemo.Order(leader) == "CoNavigation::Idle" and navdemo.Regions() == regions then
    ignored = ignored + 1
  end
end
print("wrong counts: " .. ignored .. " ignored")

local stream = navdemo.Stream()
test.SetInputStreamType(0, 2)
print("SetInputStreamType (0, 2): " .. (navdemo.Stream() == stream and "unchanged" or "changed"))

local running = test.IsZelwinRunning()
test.SetZelwinRunning(true)
print("IsZelwinRunning " .. tostring(running) .. " " .. tostring(test.IsZelwinRunning()))
test.SetZelwinRunning(false)

local x, y, z = navdemo.Position(walker)
local ax, ay = test.GetInputDirection(walker, x, y, z - 10)
local ux, uy = test.GetInputDirection(walker, x, y + 5, z)
print("GetInputDirection ahead " .. Text(ax, ay) .. " above " .. Text(ux, uy))

print(string.format("locators %d waypoints %d", navdemo.Markers()))

-- The actions. Each phase starts at its step and reports once.
local walk, near, replaced, follow, unstarted, moved
local startX = x
local reported = {}
local function Report(key, line)
  if not reported[key] then
    reported[key] = true
    print(line)
  end
end

local lx, ly, lz = navdemo.Position(leader)
near = navdemo.MoveToPoint(leader, lx + 0.2, ly, lz)
if disabled then
  walk = navdemo.PathToPoint(walker, 160, 0, 120)
else
  walk = navdemo.PathToPoint(walker, 160, 0, 121)
end

local queue = rtti.GetComponent(leader, "CoActionQueue")

function OnFrame(step)
  local status, ended = navdemo.Status(near)
  if status ~= "InProgress" and status ~= "Inactive" then
    Report("near", string.format("MoveToPointAction near: %s at update %d", status:lower(), ended))
  end
  if disabled then
    if step == 1 then
      moved = navdemo.MoveToPoint(walker, 150, 0, 130)
    elseif step == 60 then
      local pathStatus = navdemo.Status(walk)
      local nx, _, nz = navdemo.Position(walker)
      local far = math.abs(nx - startX) + math.abs(nz - 120) > 1
      Report("disabled", "disabled: PathToPointAction " .. pathStatus:lower() ..
             ", MoveToPointAction " .. (far and "moved" or "stood"))
    end
    return
  end
  local walkStatus = navdemo.Status(walk)
  if walkStatus ~= "InProgress" and walkStatus ~= "Inactive" then
    Report("walk", "PathToPointAction: " .. walkStatus:lower())
  end
  if step == 5 then
    replaced = navdemo.PathToPoint(leader, 150, 0, 110)
  elseif step == 10 then
    game.MoveToPosition(leader, lx, ly, lz + 2, nil, nil, nil, true)
    Report("replaced", "PathToPointAction replaced: " .. navdemo.Status(replaced):lower())
  elseif step == 40 then
    follow = navdemo.Follow(leader, walker)
  elseif step == 60 then
    local wasFollowing = Following(leader)
    rtti.ClearActions(queue)
    local cleared = wasFollowing and navdemo.Order(leader) == "CoNavigation::Idle"
    -- Behind a long sleep the follow never starts; clearing it leaves the order.
    local sleep = rtti.CreateAction("SleepAction")
    rtti.SetAttribute(sleep, "Frames", 1000)
    rtti.AddAction(queue, sleep)
    unstarted = navdemo.Follow(leader, walker)
    game.MoveToPosition(leader, lx, ly, lz - 2, nil, nil, nil, true)
    rtti.ClearActions(queue)
    local unchanged = navdemo.Order(leader) == "CoNavigation::MoveToPointState" and
                      navdemo.Status(unstarted) == "Inactive"
    Report("follow", "FollowEntityAction cleared: " .. (cleared and "stopped" or "moving") ..
           "; unstarted: " .. (unchanged and "unchanged" or "changed"))
  end
end
