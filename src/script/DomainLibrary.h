#pragma once
// The "domain" library, its "debug" companions, the "leaderboard" library over the
// profile's leaderboard, "profile" loadBoard and the functions answering 0 that
// share a body ("leaderboard" getState, "setup" addTeam, "profile" GetPartySize).

// Binds the functions. Run once, by the script start-up.
void BindDomainLibraryFunctions();
