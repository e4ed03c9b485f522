#pragma once
// What a pass hands a snapshot's draw: the mesh draw's parameters, which the
// snapshot fills, and the pass's own requests.
#include <cstdint>

#include "gfx/RenderContext.h"

class Mesh;

struct SnapshotDraw {
  MeshDrawParams params;
  // Multiplies the projected size the foliage motion is faded by.
  float sizeScale = 1.0f;
  // Depth draws: only snapshots that are opaque and not fading.
  bool opaqueOnly = false;
  // The scene graph's decal square, drawn by decal snapshots.
  const Mesh* decalMesh = nullptr;
  // The context draws depth only (no material colours), so no per-draw fade.
  bool depthOnly = false;

  // Filled by the snapshot for the pass to read back (tests, tools).
  int32_t lightIndex = -1;
  float shaderLODFactor = 1.0f;
  const float* windBlock = nullptr;
  bool inDepthList = false;
  bool cameraFade = false;
  bool fullMaterialList = false;
  const MaterialModifier* constants = nullptr;
  uint32_t fadeMask = 0;  // all ones while the drawn snapshot fades
};
