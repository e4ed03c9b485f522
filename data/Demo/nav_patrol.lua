-- Four walkers patrol four posts round the start of Trelen, for navdemo script:
--   navdemo script data/Worlds/Trelen data/Demo/nav_patrol.lua --steps 1500
-- Each walker starts at its own post and walks the ring by path, two of them one
-- way round and two the other, so they meet on the way; the east side passes the
-- boulder at (150, 110). A walker prints a line at each post it reaches, and one
-- that gives up prints where it stopped and walks on to the next post.

local posts = {{128, 100}, {152, 100}, {152, 118}, {128, 118}}
local walkers = {}

for k = 1, 4 do
  local name = "Patrol" .. k
  local post = posts[k]
  if navdemo.Walker(name, post[1], post[2]) then
    -- Odd walkers go round with the post numbers, even ones against them.
    walkers[#walkers + 1] = {name = name, start = k, at = k, step = k % 2 == 1 and 1 or -1, laps = 0}
  else
    print(name .. " could not be placed")
  end
end

local function Next(w)
  return (w.at - 1 + w.step) % #posts + 1
end

local function Send(w)
  w.to = Next(w)
  local post = posts[w.to]
  game.PathToPosition(w.name, post[1], 0, post[2])
end

for _, w in ipairs(walkers) do Send(w) end
print(string.format("patrol: %d walkers, %d posts", #walkers, #posts))

function OnFrame(step)
  for _, w in ipairs(walkers) do
    -- The order's state is entered at once; it ends when the walker arrives or gives up.
    if not game.IsNavigationMoving(w.name) then
      local x, _, z = navdemo.Position(w.name)
      local post = posts[w.to]
      local dx, dz = x - post[1], z - post[2]
      if dx * dx + dz * dz <= 1 then
        if w.to == w.start then
          w.laps = w.laps + 1
          print(string.format("step %d %s at post %d, lap %d", step, w.name, w.to, w.laps))
        else
          print(string.format("step %d %s at post %d", step, w.name, w.to))
        end
      else
        print(string.format("step %d %s stopped at %.1f %.1f short of post %d", step, w.name,
                            x, z, w.to))
      end
      w.at = w.to
      Send(w)
    end
  end
end
