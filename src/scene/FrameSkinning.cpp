#include "scene/FrameSkinning.h"

#include "anim/Skeleton.h"
#include "scene/SceneFrame.h"

SkinningResult* RequestFrameSkinning(SceneFrame& frame, Skeleton& skeleton, uint32_t drawKey,
                                     uint32_t boneCount, const Array<SimulationChain>* chains) {
  if (!frame.arena) return nullptr;
  // The frame number keys the skeleton's reuse: results of an earlier frame
  // point into an arena that has been reset since.
  return skeleton.RequestSkinningMatrices(uint32_t(frame.frameNumber), drawKey, boneCount,
                                          *frame.arena, frame.prepareDispatcher, chains);
}
