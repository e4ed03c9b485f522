#pragma once
// The netdemo verbs over session descriptions and lobbies.
int LobbyDemoInfo(int argc, char** argv);
int LobbyDemoParams(int argc, char** argv);
int LobbyDemoLan(int argc, char** argv);
int LobbyDemoOnline(int argc, char** argv);
