-- luahost --run Demo/Combat/damage.lua --steps 60 DATADIR
-- The damage functions of the "game" library: friendly fire follows the
-- script language's truth (0 is true) and a call without its argument changes
-- nothing; the queries answer nothing for an entity without a damageable; raw
-- damage goes through the intake from nobody; the time since the last hit is
-- the world's time for an entity never hurt; a cut by name works on the living.
local function show(text, ...)
  local parts = {}
  for i = 1, select("#", ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  print(text .. " " .. table.concat(parts, " "))
end

game.AllowFriendlyFire(0)
show("AllowFriendlyFire(0)", game.IsFriendlyFireAllowed())
game.AllowFriendlyFire(nil)
show("AllowFriendlyFire(nil)", game.IsFriendlyFireAllowed())
game.AllowFriendlyFire()
show("AllowFriendlyFire()", game.IsFriendlyFireAllowed())

local crate = rtti.CreateEntity(0, "Crate")
rtti.AddComponent(crate, "CoTransform")
print("GetHealth values " .. select("#", game.GetHealth(crate)))

local grunt = rtti.CreateEntity(0, "Grunt")
rtti.AddComponent(grunt, "CoTransform")
rtti.AddComponent(grunt, "CoDamageable")
show("GetHealth", game.GetHealth(grunt), "IsDead", game.IsDead(grunt))
show("TimeSinceLastDamage never hurt equals world time",
     game.TimeSinceLastDamage(grunt) == game.GetGameTime())

local hurtAt = nil
function AfterStep(step)
  if step == 10 then
    game.DamageEntity(grunt, 30)
    hurtAt = game.GetGameTime()
    show("DamageEntity health", game.GetHealth(grunt))
    game.DamageEntity(grunt, 0 / 0)
    game.DamageEntity(grunt)
    show("DamageEntity nan and no amount: health", game.GetHealth(grunt))
  elseif step == 40 then
    local since = game.TimeSinceLastDamage(grunt)
    show("TimeSinceLastDamage after 30 steps", string.format("%.2f", since))
    game.RestoreHealth(grunt)
    show("RestoreHealth", game.GetHealth(grunt))
  elseif step == 50 then
    game.DamageEntity(grunt, 1000)
    show("lethal: IsDead", game.IsDead(grunt), "health", game.GetHealth(grunt))
  end
end
