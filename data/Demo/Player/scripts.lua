-- The player's script functions on the demo hero: a teleport beside the start,
-- the boost ability withdrawn and given back, a lever the use button may pick
-- (its first range kept), and the control query.
game.TeleportPlayer("Hero1", nil, 150, 0, 125, 0, 90, 0, 0)
game.DisableAbility(0x20000)
print("boost allowed", game.IsAbilityAllowed(0x20000, "Hero1"))
game.EnableAbility(0x20000)
game.DisableAbility(5)
print("boost allowed", game.IsAbilityAllowed(0x20000, "Hero1"))
print("under control", game.IsPlayerUnderControl("Hero1"))
print("z target", game.GetZTarget("Hero1"))
game.TeleportPlayer("Hero1", nil, 0/0, 0, 0)
