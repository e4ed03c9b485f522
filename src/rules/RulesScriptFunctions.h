#pragma once
// The rules' script functions; each runs once, from the rules library's start-up.

// Binds the "game" hint functions EnableHint, DisableHint, DisableAllHints and
// ActivateHintOnce.
void BindGameHintFunctions();
// Binds the "hud" library over the local player's display.
void BindHudScriptFunctions();
// Binds the "leaderboard" library over the profile's leaderboard and "profile"
// loadBoard.
void BindLeaderboardScriptFunctions();
