// Meshes in one debug colour: model to camera world (skinned under TAG_Skn, three rows
// a bone), then to projection.
out vec3 vNormal;

void main() {
  // Compact positions are stored within the mesh's range: -1 to 1 about its centre.
  vec4 position = vec4(g_vSubsetCenter.xyz + aPosition.xyz * g_vSubsetRange.xyz, 1.0);
  vec3 normal = aNormal.xyz;
#ifdef TAG_Skn
  vec3 p = vec3(0.0), n = vec3(0.0);
  for (int k = 0; k < 4; ++k) {
    float w = aBlendWeight[k];
    if (w <= 0.0) continue;
    int b = int(aBlendIndices[k] + 0.5) * 3;
    vec4 r0 = g_avSkinningMatrices(b), r1 = g_avSkinningMatrices(b + 1),
         r2 = g_avSkinningMatrices(b + 2);
    p += w * vec3(dot(r0, position), dot(r1, position), dot(r2, position));
    n += w * vec3(dot(r0.xyz, normal), dot(r1.xyz, normal), dot(r2.xyz, normal));
  }
  position = vec4(p, 1.0);
  normal = n;
#endif
  mat4 toCamWorld = mat4(g_mModelToCamWorld(0), g_mModelToCamWorld(1), g_mModelToCamWorld(2),
                         g_mModelToCamWorld(3));
  mat4 toProject = mat4(g_mCamWorldToProject(0), g_mCamWorldToProject(1),
                        g_mCamWorldToProject(2), g_mCamWorldToProject(3));
  gl_Position = toProject * (toCamWorld * position);
  vNormal = mat3(toCamWorld) * normal;
}
