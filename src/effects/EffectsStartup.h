#pragma once
// The effects library's globals: the effect resource type and event classes, the
// effect component, its script functions and the manager's services.
void InitEffectsGlobals();
