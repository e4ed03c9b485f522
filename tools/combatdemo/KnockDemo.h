#pragma once
// combatdemo's knock-down verbs: a grunt thrown by a hit (ragdoll) and a grunt
// carried on a spear and let go (impale), alive or dead, printing each change of
// its response state, collision layer, physics state and clips with its tick.
namespace combat_demo {

// The arguments after the verb; false for a bad option.
bool RagdollArgumentsParse(int argc, char** argv);
bool ImpaleArgumentsParse(int argc, char** argv);
int RunRagdoll(int argc, char** argv);
int RunImpale(int argc, char** argv);

}  // namespace combat_demo
