// A caster's position through the cascade's projection; its depth goes to the pixel
// stage as well, since the atlas keeps depth as a colour.
out float vDepth;

void main() {
  // Matrices are rows with vectors as rows: mat4 of the rows multiplies on the left.
  mat4 toCamWorld = mat4(g_mModelToCamWorld(0), g_mModelToCamWorld(1), g_mModelToCamWorld(2),
                         g_mModelToCamWorld(3));
  mat4 toProject = mat4(g_mCamWorldToProject(0), g_mCamWorldToProject(1),
                        g_mCamWorldToProject(2), g_mCamWorldToProject(3));
  gl_Position = toProject * (toCamWorld * vec4(aPosition.xyz, 1.0));
  vDepth = gl_Position.z / gl_Position.w;
}
