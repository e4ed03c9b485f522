// The debug colour, shaded by a fixed light from above so shapes read.
in vec3 vNormal;

void main() {
  vec3 n = normalize(vNormal);
  float shade = 0.6 + 0.4 * clamp(dot(n, normalize(vec3(0.3, 1.0, 0.5))), -1.0, 1.0);
#ifdef TAG_Trn
  oC0 = vec4(g_vDebugColor.rgb * shade, g_vDebugColor.a);
#else
  oC0 = vec4(g_vDebugColor.rgb * shade, 1.0);
#endif
}
