// The debug views. DEPTH_OF_FIELD: the focus zones of the depth of field, red where the
// near blur grows, green in focus, blue where the far blur grows, shaded by the normal
// target so the shapes read. MOTION: the screen velocity, red and green about 0.5 for
// none, and the distance in blue (brighter nearer).
in vec2 vSource;
uniform sampler2D g_samScreenDepth;
#ifdef DEPTH_OF_FIELD
uniform sampler2D g_samScreenNormal;
#else
uniform sampler2D g_samScreenVelocity;
#endif

void main() {
  vec4 screen = texture(g_samScreenDepth, vSource);
  float d = screen.a > 0.75 ? screen.r : g_vFocalPlanes.w;
#ifdef DEPTH_OF_FIELD
  // Planes: near focus edge, far focus edge, near plane, far plane.
  float nearBlur = clamp((g_vFocalPlanes.x - d) * g_vFocalPlaneRatios.x, 0.0, 1.0);
  float farBlur = clamp((d - g_vFocalPlanes.y) * g_vFocalPlaneRatios.y, 0.0, 1.0);
  vec3 normal = texture(g_samScreenNormal, vSource).rgb * 2.0 - 1.0;
  float shade = 0.6 + 0.4 * clamp(normal.z, 0.0, 1.0);
  oC0 = vec4(vec3(nearBlur, 1.0 - max(nearBlur, farBlur), farBlur) * shade, 1.0);
#else
  vec2 velocity = texture(g_samScreenVelocity, vSource).gb - vec2(0.5);
  oC0 = vec4(clamp(vec2(0.5) + velocity * 8.0, 0.0, 1.0), 1.0 / (1.0 + 0.05 * d), 1.0);
#endif
}
