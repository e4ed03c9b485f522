#pragma once
// The damage functions of the script library "game" and the attack line the
// player character speaks when an attack connects. Simulation thread only.
#include "core/Name.h"

class Component;
class Entity;

// The attacker's CoVoice comments on the target: a vehicle, a low-health
// avatar, an extractor or other units, by the target team's faction.
void PlayAttackLine(Component* attacker, Entity* target);
// The line PlayAttackLine would trigger for the target; null for none.
const Name* ChooseAttackLine(Entity* target);

// Start-up.
void BindDamageScriptFunctions();
