#pragma once
// The "rtti" library's functions on entities, components, messages, states and
// actions, and the entity iterator. Every function checks its argument count and
// does nothing (no results) on a mismatch or an argument that does not resolve;
// none raises a script error. Thread of the main script state.
struct lua_State;
class RTTIObject;

// Binds the library's names into the catalogue; once, from the start-up list.
void BindRttiLibraryFunctions();

// The entity iterator IterEntities hands out: (class name, last slot) -> slot,
// entity table; nothing at the end.
int IterEntitiesStep(lua_State* L);
// Replaces the opened "rtti" table's IterEntities by the closure over the iterator.
void BindEntityIterator(lua_State* L);

// Objects scripts created and have not handed to an owner yet (components,
// actions, messages). Handing one over removes it; the rest are deleted here,
// before the main state closes.
void DeleteUnclaimedScriptObjects();
bool IsUnclaimedScriptObject(const RTTIObject* object);
// Hands a new object made for a script (by another library) to the same care:
// queueing or adding it claims it, else it is deleted with the rest.
void AddUnclaimedScriptObject(RTTIObject* object);
