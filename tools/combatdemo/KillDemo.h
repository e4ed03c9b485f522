#pragma once
// combatdemo's kill verb: a lethal hit on a grunt, and what its death leaves:
// the killer told, the gibs cut and refused, the kill statistics, the body's
// derez and the world's hash.
namespace combat_demo {

// The arguments after the verb; false for a bad option.
bool KillArgumentsParse(int argc, char** argv);
int RunKill(int argc, char** argv);

}  // namespace combat_demo
