// The bloom's reductions, our own kernels. BOX: four bilinear taps on the corners of
// a square g_fBoxFilterWidth source texels from the centre (each averages four
// texels); DIAMOND: the same on its edges' middles. TO_GAMMA stores the square root,
// so the dim tails of a spread keep their steps in 8-bit targets.
in vec2 vSource;
uniform sampler2D g_samSourceA;

void main() {
  vec2 w = g_vSourceAPixelToTexel.xy * g_fBoxFilterWidth.x;
#ifdef DIAMOND
  vec4 sum = texture(g_samSourceA, vSource + vec2(w.x, 0.0)) +
             texture(g_samSourceA, vSource - vec2(w.x, 0.0)) +
             texture(g_samSourceA, vSource + vec2(0.0, w.y)) +
             texture(g_samSourceA, vSource - vec2(0.0, w.y));
#else
  w *= 0.5;
  vec4 sum = texture(g_samSourceA, vSource + w) + texture(g_samSourceA, vSource - w) +
             texture(g_samSourceA, vSource + vec2(w.x, -w.y)) +
             texture(g_samSourceA, vSource + vec2(-w.x, w.y));
#endif
  vec4 average = sum * 0.25;
#ifdef TO_GAMMA
  average = sqrt(max(average, vec4(0.0)));
#endif
  oC0 = average;
}
