#pragma once
// combatdemo's weapon verbs: an explosion among units and a sword swing at one
// target, each on units spawned from the data folder's prototypes in world 0.
namespace combat_demo {

// Both take the arguments after the verb and answer the exit status (2 with the
// usage for a bad option). The world and the prototypes are up already.
int RunExplode(int argc, char** argv);
int RunSwing(int argc, char** argv);
// Whether the arguments after the verb parse (before anything starts).
bool ExplodeArgumentsParse(int argc, char** argv);
bool SwingArgumentsParse(int argc, char** argv);

}  // namespace combat_demo
