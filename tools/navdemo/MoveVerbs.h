#pragma once
// navdemo's verbs that order walkers through their navigation over a baked
// level: move (one walker, one order) and ordercases (one line a case).
#include "core/math/Vec.h"

class Entity;

// The walker of the demos: a capsule of radius 0.5 braking at -4, top speed 4
// and a navigation, in world 0.
Entity* SpawnWalker(vec3 at);
// The height of the graph under the point; the point's own where none holds it.
float GroundHeightAt(vec3 p);
// Sets the walker's height to the ground under it.
void KeepToGround(Entity* walker);

int MoveVerb(int argc, char** argv);
int OrderCasesVerb(int argc, char** argv);
// avoidcases: one line a case of the obstacle avoidance.
int AvoidCasesVerb(int argc, char** argv);
// formation: a leader on a path with followers walking sub-paths beside it.
int FormationVerb(int argc, char** argv);
// crowd: two groups of walkers with obstacle avoidance crossing each other.
int CrowdVerb(int argc, char** argv);
// script LEVEL FILE: a script run on the level with navdemo's walkers (ScriptVerb.cpp).
int ScriptVerb(int argc, char** argv);
// fur and furcases: the fur simulation's velocity grid (FurVerbs.cpp).
int FurVerb(int argc, char** argv);
int FurCasesVerb(int argc, char** argv);
