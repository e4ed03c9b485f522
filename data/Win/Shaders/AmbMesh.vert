// The ambient-mesh vertex stage. Positions are in the world already (the model matrix
// only moves them to camera world); the first input holds the normal in rgb and how
// far the wind sways the vertex in alpha, the third the texture coordinates, the
// fourth the vertex colour.
out vec3 vPosition;
out vec3 vNormal;
out vec2 vUv;
out vec4 vColour;
out float vViewDepth;

void main() {
  vec3 position = aGeneric1.xyz;
  vec3 normal = aGeneric0.xyz * 2.0 - 1.0;
#ifdef TAG_Wnd
  // The tips lean with a slow wave that runs across the ground; the roots stay put.
  float sway = aGeneric0.w * aGeneric0.w;
  float phase = g_fWindMotion.x * 200.0 + dot(position.xz, vec2(0.37, 0.23));
  position.xz += sway * 0.15 * vec2(sin(phase), cos(phase * 0.7));
#endif
  mat4 toCamWorld = mat4(g_mModelToCamWorld(0), g_mModelToCamWorld(1), g_mModelToCamWorld(2),
                         g_mModelToCamWorld(3));
  mat4 toProject = mat4(g_mCamWorldToProject(0), g_mCamWorldToProject(1),
                        g_mCamWorldToProject(2), g_mCamWorldToProject(3));
  vec4 camWorld = toCamWorld * vec4(position, 1.0);
  gl_Position = toProject * camWorld;
  vViewDepth = gl_Position.w;
  vPosition = camWorld.xyz;
  vNormal = mat3(toCamWorld) * normal;
  vUv = aGeneric2.xy;
  vColour = aGeneric4;
}
