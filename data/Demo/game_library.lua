-- luahost --run Demo/game_library.lua --steps 0 DATADIR
-- The game, domain, leaderboard and debug libraries at work: entities moved and
-- attached, dice from the script generator, team searches, a domain tree, a
-- leaderboard page and the attribute records a tool would read.
local function f(x) return string.format("%.2f", x) end
local function at(e) local x, y, z = game.GetAbsPosition(e) return f(x) .. " " .. f(y) .. " " .. f(z) end

local function make(name, team)
  local e = rtti.CreateEntity(0, name)
  rtti.AddComponent(e, "CoTransform")
  if team then
    rtti.AddComponent(e, "CoTeam")
    game.SetTeam(e, team)
  end
  return e
end

print("-- moved positions")
local rider = make("Rider", 1)
local horse = make("Horse", 1)
local wolf = make("Wolf", 3)
game.SetAbsPosition(horse, 10, 0, 5)
game.SetAbsPosition(rider, 1, 2, 3)
print("rider " .. at(rider) .. ", horse " .. at(horse))
game.SetAttachParent(rider, horse)
print("attached: rider " .. at(rider))
game.SetAbsPosition(horse, 20, 0, 5)
print("horse moved: rider " .. at(rider))
game.SetAttachParent(rider, nil)
game.SetAbsPosition(horse, 0, 0, 0)
print("detached, horse home: rider " .. at(rider) .. ", horse " .. at(horse))
game.SetAbsPosition(wolf, 0, 0, 10)
game.FaceEntity(horse, wolf)
local _, yaw = game.GetAbsOrientation(horse)
if math.abs(yaw) < 0.005 then yaw = 0 end
print("horse faces the wolf: yaw " .. f(yaw) .. ", distance " .. f(game.GetDistBetween(horse, wolf)))

print("-- Rand(1,6) x 600")
local counts = { 0, 0, 0, 0, 0, 0 }
for i = 1, 600 do
  local r = game.Rand(1, 6)
  counts[r] = counts[r] + 1
end
for face = 1, 6 do print(face .. ": " .. string.rep("#", math.floor(counts[face] / 5)) .. " " .. counts[face]) end

print("-- team searches")
local function names(list)
  local out = {}
  for i, e in ipairs(list) do out[i] = rtti.GetName(e) end
  table.sort(out)
  return table.concat(out, ", ")
end
print("Player0 entities: " .. names(game.GetEntitiesOnTeamOfType("Entity", 1)))
print("Hostile entities: " .. names(game.GetEntitiesOnTeamOfType("Entity", 3)))
game.SetTeam(wolf, 1)
print("after the wolf joins Player0: " .. names(game.GetEntitiesOnTeamOfType("Entity", 1)))
print("Hostile entities: " .. names(game.GetEntitiesOnTeamOfType("Entity", 3)))

print("-- domain tree")
local campaign = domain.Create("Campaign")
local act1 = domain.CreateSubDomain(campaign, "Act1")
domain.CreateSubDomain(campaign, "Act2")
domain.CreateSubDomain(act1, "Act1Boss")
local function tree(d, depth)
  print(string.rep("  ", depth) .. domain.GetName(d))
  local i = 0
  while true do
    local child = domain.GetChild(d, i)
    if child == nil then break end
    tree(child, depth + 1)
    i = i + 1
  end
end
tree(campaign, 0)
domain.Destroy(act1)
print("Act1 destroyed; found again: " .. tostring(debug.FindDomain("Act1") ~= nil))
for _, name in ipairs({ "Act1Boss", "Act2", "Campaign" }) do domain.DestroyByName(name) end
domain.CleanupDeletedDomains()

print("-- leaderboard page")
profile.loadBoard(5, false, false)
print("rows on the page: " .. leaderboard.getNumRows() .. " (nobody is signed on to the online service)")
print("page down: " .. tostring(leaderboard.pageDown(5)) .. ", first player: " .. tostring(leaderboard.getPlayerAt(0)))

print("-- attribute records of the level")
local index = debug.LoadResource("Worlds/Trelen/Trelen.LevelData")
local records = debug.ListAttributes(index)
-- Fields end in \1, metadata items in \2, records are split at \3.
for record in (records .. "\3"):gmatch("([^\3]*)\3") do
  print((record:gsub("\1", " | "):gsub("\2", ";")))
end
print("Tiling metadata: " .. (debug.GetAttributeMetadata(index, "Tiling"):gsub("\2", ";")))
