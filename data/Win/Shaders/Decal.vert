// A decal's square (corners 0 to 1 in x and y) through its matrix onto the surface it
// lies on, drawn a hair nearer than the surface so the two never fight.
out vec2 vUv;
out vec3 vCamWorld;
out vec3 vNormal;
out float vViewDepth;

void main() {
  mat4 toCamWorld = mat4(g_mModelToCamWorld(0), g_mModelToCamWorld(1), g_mModelToCamWorld(2),
                         g_mModelToCamWorld(3));
  mat4 toProject = mat4(g_mCamWorldToProject(0), g_mCamWorldToProject(1),
                        g_mCamWorldToProject(2), g_mCamWorldToProject(3));
  vec4 camWorld = toCamWorld * vec4(aPosition.xy, 0.0, 1.0);
  gl_Position = toProject * camWorld;
  vViewDepth = gl_Position.w;
  gl_Position.z -= 0.0002 * gl_Position.w;
  vUv = aPosition.xy;
  vCamWorld = camWorld.xyz;
  vNormal = mat3(toCamWorld) * vec3(0.0, 0.0, 1.0);
}
