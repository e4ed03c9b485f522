// The terrain library's start-up: the services levels make their tile managers
// with. Nothing here may touch another library's globals: their initialisers
// may not have run yet.
#include "terrain/TerrainWorldServices.h"

namespace {
const int g_terrainStartup = (terrain::InitTerrainGlobals(), 0);
}  // namespace
