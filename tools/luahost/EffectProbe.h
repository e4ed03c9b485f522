#pragma once
// The "fxprobe" table of luahost: what a demo script cannot ask the game about an
// entity's CoEffect (whether its effect plays, which instance, at what scale and
// culling range) and how many effect instances live; and the render mesh scale
// gameplay code sets.
struct lua_State;

void OpenEffectProbe(lua_State* L);

// World 0's steps advance the effects, as the game rules' tick does in the game.
void InstallEffectTick();
