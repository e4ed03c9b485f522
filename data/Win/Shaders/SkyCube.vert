// The cube around the camera: a corner's direction is its position. The cube sits on
// the far plane (z = w), so anything drawn before it stays in front. Under a face's
// look-at alone (cube-map faces) the faces ahead and behind both cover the target;
// the one behind projects mirrored, so culling leaves the one ahead, seen from inside
// as every face is under a projection.
out vec3 vDirection;

void main() {
  // Matrices are rows with vectors as rows: mat4 of the rows multiplies on the left.
  mat4 toProject = mat4(g_mCamWorldToProject(0), g_mCamWorldToProject(1),
                        g_mCamWorldToProject(2), g_mCamWorldToProject(3));
  vec4 p = toProject * vec4(aPosition.xyz, 1.0);
  gl_Position = p.xyww;
  vDirection = aPosition.xyz;
}
