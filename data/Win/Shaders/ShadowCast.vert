// A caster's position through the cascade's projection; its depth goes to the pixel
// stage as well, since the atlas keeps depth as a colour.
out float vDepth;

void main() {
  // Matrices are rows with vectors as rows: mat4 of the rows multiplies on the left.
  mat4 toCamWorld = mat4(g_mModelToCamWorld(0), g_mModelToCamWorld(1), g_mModelToCamWorld(2),
                         g_mModelToCamWorld(3));
  mat4 toProject = mat4(g_mCamWorldToProject(0), g_mCamWorldToProject(1),
                        g_mCamWorldToProject(2), g_mCamWorldToProject(3));
  // Compact positions are stored within the mesh's range: -1 to 1 about its centre.
  vec4 position = vec4(g_vSubsetCenter.xyz + aPosition.xyz * g_vSubsetRange.xyz, 1.0);
#ifdef SKINNED
  // The pose the caster is drawn in: each bone a 3x4 matrix whose rows give x, y and z
  // of the moved point.
  vec3 moved = vec3(0.0);
  for (int k = 0; k < 4; ++k) {
    float w = aBlendWeight[k];
    if (w <= 0.0) continue;
    int b = int(aBlendIndices[k] + 0.5) * 3;
    moved += w * vec3(dot(g_avSkinningMatrices(b), position),
                      dot(g_avSkinningMatrices(b + 1), position),
                      dot(g_avSkinningMatrices(b + 2), position));
  }
  position = vec4(moved, 1.0);
#endif
  gl_Position = toProject * (toCamWorld * position);
  vDepth = gl_Position.z / gl_Position.w;
}
