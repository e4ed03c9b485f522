/*
 * Keeps the light maker in one file-local pointer; a later install replaces it.
 */
#include "world/LightPlacement.h"

namespace {
LightMaker g_maker = nullptr;
}  // namespace

void SetLightMaker(LightMaker maker) { g_maker = maker; }

Component* MakePlacedLight(const LightRecord& record) {
  return g_maker ? g_maker(record) : nullptr;
}
