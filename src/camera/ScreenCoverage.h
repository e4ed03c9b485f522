#pragma once
// How much of the screen a box covers when seen through a view-projection
// matrix (row vectors, clip depth 0 at the near plane). Any thread.
#include "core/math/Box3.h"
#include "core/math/Mat4.h"

// The share, 0 to 1, of the screen covered by the screen-space bounds of the
// part of the box in front of the near plane; 0 for a box wholly behind it and
// for non-finite input.
float ScreenCoverage(const Box3& box, const mat4& viewProjection);
