#pragma once
// combatdemo's shoot verb: a holder at the origin fires a ranged weapon of the
// data's prototypes down +z at a scene of units, printing each shot, hit, ray
// end, lead and projectile event.
namespace combat_demo {

// The arguments after the verb; the exit status (2 with the usage for a bad
// option). The world and the prototypes are up already.
int RunShoot(int argc, char** argv);
bool ShootArgumentsParse(int argc, char** argv);

}  // namespace combat_demo
