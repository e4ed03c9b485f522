// A light volume's corner through its model (already in camera-world space) to the
// screen.
void main() {
  // Matrices are rows with vectors as rows: mat4 of the rows multiplies on the left.
  mat4 toCamWorld = mat4(g_mModelToCamWorld(0), g_mModelToCamWorld(1), g_mModelToCamWorld(2),
                         g_mModelToCamWorld(3));
  mat4 toProject = mat4(g_mCamWorldToProject(0), g_mCamWorldToProject(1),
                        g_mCamWorldToProject(2), g_mCamWorldToProject(3));
  gl_Position = toProject * (toCamWorld * vec4(aPosition.xyz, 1.0));
}
