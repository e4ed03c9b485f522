#pragma once
// The combat library's start-up: the libraries below, the damage component with
// its states, the response table type, the messages and the enumerations. Runs
// once; later calls return at once.
void InitCombatGlobals();

// The eight combat tables in the order the game's registrar runs them: the
// directions first, then the orders, damage and armour types, buff and inventory
// slots, the player and the order abilities.
void RegisterCombatEnumerations();
