#pragma once
// The player's "game" and "debug" script functions. Start-up, main thread.
class CoControllerTrelPlayer;

void BindPlayerScriptFunctions();
// Every player of the current game's rules in their order; without a game, the
// player controllers of world 0 in the world's order.
void ForEachTrelPlayer(void (*visit)(CoControllerTrelPlayer* player, void* user), void* user);
