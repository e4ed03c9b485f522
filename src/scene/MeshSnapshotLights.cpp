// A mesh snapshot's binding of its local lights, apart from its drawing.
#include "scene/FrameLights.h"
#include "scene/MeshSnapshot.h"

// Packs one byte per field, lowest first. Visible and near with lod 2 of 4 gives 0x04020101, so a
// change in one field changes the word.
uint32_t MeshSnapshot::LightStateWord() const {
  return uint32_t(visible) | uint32_t(near) << 8 | uint32_t(lod) << 16 | uint32_t(lodCount) << 24;
}

bool MeshSnapshot::BindLocalLights(RenderContext& context, SceneFrame& frame) {
  // This path returns false even though it resets the constants.
  if (!(flags & kRSF_HasLights)) {
    frame.ResetLocalLightConstants(context);
    return false;
  }
  bool bound = false;
  bool samePoints = true;
  // Slots are compared by address and position, so the same four lights in another order are bound
  // again.
  for (int i = 0; i < 4; ++i)
    samePoints = samePoints && frame.boundLights[i] == reinterpret_cast<intptr_t>(localLights[i]);
  if (!samePoints) {
    for (int i = 0; i < 4; ++i) frame.boundLights[i] = reinterpret_cast<intptr_t>(localLights[i]);
    const FramePointLight* list[5] = {localLights[0], localLights[1], localLights[2],
                                      localLights[3], nullptr};
    SetPointLightConstants(context, list);
    bound = true;
  }
  const uint32_t state = LightStateWord();
  // The state word counts as well as the light: an unchanged projected light is bound again when
  // the mesh's level or near flag differs.
  if (frame.boundLights[4] != reinterpret_cast<intptr_t>(projectedLight) ||
      frame.boundLightState != state) {
    frame.boundLights[4] = reinterpret_cast<intptr_t>(projectedLight);
    frame.boundLightState = state;
    const FrameProjectedLight* list[2] = {projectedLight, nullptr};
    SetProjectedLightConstants(context, list);
    bound = true;
  }
  return bound;
}
