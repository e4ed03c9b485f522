// Positions go through the camera's projection (rows are the matrix's rows).
out vec4 vColor;

void main() {
  mat4 toProject = mat4(g_mCamWorldToProject(0), g_mCamWorldToProject(1),
                        g_mCamWorldToProject(2), g_mCamWorldToProject(3));
  gl_Position = toProject * vec4(aPosition.xyz, 1.0);
  vColor = aColor0 * g_vDebugColor;
}
