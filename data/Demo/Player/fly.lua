-- Debug flying in a local game: a fall from any height never becomes a fall to death.
debug.EnableDebugFlying(true)
print("flying", debug.IsDebugFlyingEnabled())
