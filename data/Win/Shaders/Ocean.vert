// The ocean grid: each vertex is a fraction across (x) and along (z) the quad the four
// corner constants span on the sea plane (homogeneous world points, near edge first),
// raised by four directional waves. Our own waves: each direction's length is its
// wave number, its weight its share of the height, its speed the phase a second.
out vec3 vCamWorld;
out vec2 vSlope;  // the surface's rise along world x and z
out float vViewDepth;

void main() {
  vec4 near = mix(g_vOceanCorner0, g_vOceanCorner1, aPosition.x);
  vec4 far = mix(g_vOceanCorner2, g_vOceanCorner3, aPosition.x);
  vec4 h = mix(near, far, aPosition.z);
  vec3 world = h.xyz / (abs(h.w) > 1e-6 ? h.w : 1e-6);
  vec2 p = world.xz - g_vOceanWaveCenter.xz;
  vec2 directions[4] = vec2[4](g_vOceanWaveDir0.xy, g_vOceanWaveDir0.zw, g_vOceanWaveDir1.xy,
                               g_vOceanWaveDir1.zw);
  float height = 0.0;
  vec2 slope = vec2(0.0);
  for (int k = 0; k < 4; ++k) {
    float phase = dot(directions[k], p) + g_vOceanWaveSpeed[k] * g_fWorldTime.x;
    height += g_vOceanWaveWeight[k] * sin(phase);
    slope += g_vOceanWaveWeight[k] * cos(phase) * directions[k];
  }
  world.y += height * g_fOceanWaveScale.x;
  vSlope = slope * g_fOceanWaveScale.x;
  // The grid's model matrix is the identity: model to camera world is world to it.
  mat4 toCamWorld = mat4(g_mModelToCamWorld(0), g_mModelToCamWorld(1), g_mModelToCamWorld(2),
                         g_mModelToCamWorld(3));
  mat4 toProject = mat4(g_mCamWorldToProject(0), g_mCamWorldToProject(1),
                        g_mCamWorldToProject(2), g_mCamWorldToProject(3));
  vec4 camWorld = toCamWorld * vec4(world, 1.0);
  gl_Position = toProject * camWorld;
  vCamWorld = camWorld.xyz;
  vViewDepth = gl_Position.w;
}
