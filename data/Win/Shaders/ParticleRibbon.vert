// One side of a ribbon point: the pair shares everything but the width's sign. The
// width lies across the strip, along the emitter's up axis or facing the camera.
out vec2 vUv;
out vec4 vColour;

void main() {
  mat4 toProject = mat4(g_mCamWorldToProject(0), g_mCamWorldToProject(1),
                        g_mCamWorldToProject(2), g_mCamWorldToProject(3));
  vec3 centre = aPosition.xyz + g_vParticleToCamWorld.xyz;
  vec3 along = aTexCoord0.xyz;
  vec3 side = aTexCoord2.xyz;
  if (float(g_eRibbonOrientation.x) > 0.5) side = cross(along, -centre);
  if (dot(side, side) < 1e-12) side = vec3(0.0, 1.0, 0.0);
  vec3 p = centre + normalize(side) * (aTexCoord1.x * 0.5);
  gl_Position = toProject * vec4(p, 1.0);
  vUv = vec2(aTexCoord0.w * g_fInvRibbonLength.x, aTexCoord1.x >= 0.0 ? 0.0 : 1.0);
  vColour = vec4(aColor0.rgb * (1.0 + aTexCoord1.y), aColor0.a);
}
