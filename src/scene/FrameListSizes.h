#pragma once
#include <cstdint>

// How long a built frame's lists grew: the next frame starts with that room, so
// its lists are not copied over and over as they fill.
struct FrameListSizes {
  uint32_t dynamicMeshes = 0;
  uint32_t visible = 0;
  uint32_t depth = 0;
  uint32_t resourceUses = 0;
};
