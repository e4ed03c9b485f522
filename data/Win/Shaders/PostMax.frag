// The bloom's way up: the larger of a smaller level (A, filtered up) and the next
// larger one (B), so each level's spread shows where it reaches furthest. TO_LINEAR
// squares the result back from the reductions' square roots.
in vec2 vSource;
in vec2 vSourceB;
uniform sampler2D g_samSourceA;
uniform sampler2D g_samSourceB;

void main() {
  vec4 m = max(texture(g_samSourceA, vSource), texture(g_samSourceB, vSourceB));
#ifdef TO_LINEAR
  m *= m;
#endif
  oC0 = m;
}
