// The screen depth reduced to half size: the nearest of the four view distances each
// half-size pixel covers, back to the projection's depth (0 near to 1 far, from the
// camera's planes), so the glow list is hidden where the scene stands in front. No
// surface is the far value. No colour.
in vec2 vSource;
uniform sampler2D g_samSourceA;

void main() {
  vec2 h = g_vSourceAPixelToTexel.xy * 0.5;
  float nearest = 1e30;
  for (int k = 0; k < 4; ++k) {
    vec2 corner = vec2(k & 1, k >> 1) * 2.0 - 1.0;
    vec4 screen = texture(g_samSourceA, vSource + corner * h);
    if (screen.a > 0.75 && screen.r > 0.0) nearest = min(nearest, screen.r);
  }
  gl_FragDepth = nearest < 1e29
                     ? clamp(g_vCameraZPlanes.z - g_vCameraZPlanes.w / max(nearest, 1e-4), 0.0, 1.0)
                     : 1.0;
  oC0 = vec4(0.0);
}
