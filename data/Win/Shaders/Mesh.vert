// The mesh vertex stage: model to camera world (optionally skinned, three rows a bone),
// then to projection. Lighting is done in camera-world space, where the camera sits at
// the origin.
out vec3 vPosition;
out vec3 vNormal;
out vec3 vTangent;
out vec4 vUv;  // diffuse tiling in xy, untiled in zw
out float vViewDepth;  // the distance along the view, for the depth pass and the lights
#ifdef TAG_Dep
out vec4 vProject;
out vec4 vPreviousProject;  // where the point was last frame, for the velocity
#endif

void main() {
  // Compact positions are stored within the mesh's range: -1 to 1 about its centre.
  vec4 position = vec4(g_vSubsetCenter.xyz + aPosition.xyz * g_vSubsetRange.xyz, 1.0);
  vec3 normal = aNormal.xyz;
  vec3 tangent = aTangent.xyz;
#ifdef TAG_Skn
  // Each bone is a 3x4 matrix whose rows give x, y and z of the moved point.
  vec3 p = vec3(0.0), n = vec3(0.0), t = vec3(0.0);
  for (int k = 0; k < 4; ++k) {
    float w = aBlendWeight[k];
    if (w <= 0.0) continue;
    int b = int(aBlendIndices[k] + 0.5) * 3;
    vec4 r0 = g_avSkinningMatrices(b), r1 = g_avSkinningMatrices(b + 1),
         r2 = g_avSkinningMatrices(b + 2);
    p += w * vec3(dot(r0, position), dot(r1, position), dot(r2, position));
    n += w * vec3(dot(r0.xyz, normal), dot(r1.xyz, normal), dot(r2.xyz, normal));
    t += w * vec3(dot(r0.xyz, tangent), dot(r1.xyz, tangent), dot(r2.xyz, tangent));
  }
  position = vec4(p, 1.0);
  normal = n;
  tangent = t;
#endif
  // Matrices are rows with vectors as rows: mat4 of the rows multiplies on the left.
  mat4 toCamWorld = mat4(g_mModelToCamWorld(0), g_mModelToCamWorld(1), g_mModelToCamWorld(2),
                         g_mModelToCamWorld(3));
  mat4 toProject = mat4(g_mCamWorldToProject(0), g_mCamWorldToProject(1),
                        g_mCamWorldToProject(2), g_mCamWorldToProject(3));
#ifdef INSTANCED
  // Each instance brings its model matrix's rows in the generic inputs.
  mat4 instance = mat4(aGeneric0, aGeneric1, aGeneric2, aGeneric4);
  position = instance * position;
  normal = mat3(instance) * normal;
  tangent = mat3(instance) * tangent;
#endif
  vec4 camWorld = toCamWorld * position;
  gl_Position = toProject * camWorld;
#ifdef TAG_Dep
  // The last frame's model matrix and projection, both in this frame's camera-world
  // space; a skinned point moves with its object, not with its bones' last pose.
  mat4 previousToCamWorld = mat4(g_mPrevModelToCamWorld(0), g_mPrevModelToCamWorld(1),
                                 g_mPrevModelToCamWorld(2), g_mPrevModelToCamWorld(3));
  mat4 previousToProject = mat4(g_mPrevCamWorldToProject(0), g_mPrevCamWorldToProject(1),
                                g_mPrevCamWorldToProject(2), g_mPrevCamWorldToProject(3));
#ifdef INSTANCED
  vec4 previousPosition = position;
#else
  vec4 previousPosition = previousToCamWorld * position;
#endif
  vProject = gl_Position;
  vPreviousProject = previousToProject * previousPosition;
#endif
  vViewDepth = gl_Position.w;
  vPosition = camWorld.xyz;
  vNormal = mat3(toCamWorld) * normal;
  vTangent = mat3(toCamWorld) * tangent;
  vUv = vec4(aTexCoord0.xy * g_vMapTilingVertex.x, aTexCoord0.xy);
}
