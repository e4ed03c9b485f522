#pragma once
// Skinning matrices for a frame's draws: asked of the skeleton into the frame's
// arena, so they live exactly as long as the frame's other records. Main thread
// (or the frame's build workers, one skeleton at a time), while the simulation
// is not stepping.
#include <cstdint>

#include "anim/Skinning.h"

class SceneFrame;
class Skeleton;

// The skeleton's matrices for `boneCount` bones this frame: computed on the
// frame's prepare workers when it has them (wait on its dispatcher before
// reading), else at once. A second request of the same frame and `drawKey` for
// no more bones shares the first result. Null without an arena or room in it.
SkinningResult* RequestFrameSkinning(SceneFrame& frame, Skeleton& skeleton, uint32_t drawKey,
                                     uint32_t boneCount,
                                     const Array<SimulationChain>* chains = nullptr);
