#pragma once
// How large a box appears on screen when seen through a view-projection
// matrix (row vectors, clip depth 0 at the near plane). Any thread.
#include "core/math/Box3.h"
#include "core/math/Mat4.h"

// The diagonal of the screen-space bounds of the part of the box in front of
// the near plane, as a share (0 to 1) of the screen's diagonal; 0 for a box
// wholly behind it and for non-finite input. Level-of-detail choices read it.
float ScreenCoverage(const Box3& box, const mat4& viewProjection);
