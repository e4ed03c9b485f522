#pragma once
// gfxdemo post STEP: one step of the screen passes over fixed input pictures, with
// the figures that show what the step did.
class GraphicsManager;

namespace postdemo {

// The steps by name, for the usage text.
extern const char kStepNames[];

// Draws `step` on the manager's GL device (its back buffer the picture's size), prints
// its figures and, with `out`, writes the result as a PNG. 0, or 1 after a message.
int DrawStep(GraphicsManager* manager, const char* step, const char* out);

}  // namespace postdemo
