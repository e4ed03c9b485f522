// The scene image plus its bloom, through the filmic curve into the displayed range,
// then (COLOR_MATRIX) the colour matrix, the post colour and balance and the noise.
// Filmic parameters: p1 = (A, C*B, D*Ne), p2 = (A, B, D*Nd), p3 = (1 / F(W), -(Ne / Nd) / F(W)).
in vec2 vSource;
in vec2 vSourceB;
uniform sampler2D g_samSourceA;
uniform sampler2D g_samSourceB;
uniform sampler2D g_samPostNoise;

vec3 Filmic(vec3 x) {
  vec3 numerator = x * (g_vFilmicParams1.x * x + g_vFilmicParams1.y) + g_vFilmicParams1.z;
  vec3 denominator = x * (g_vFilmicParams2.x * x + g_vFilmicParams2.y) + g_vFilmicParams2.z;
  return numerator / max(denominator, vec3(1e-6)) * g_vFilmicParams3.x + g_vFilmicParams3.y;
}

void main() {
  vec3 hdr = texture(g_samSourceA, vSource).rgb;
  vec3 bloom = texture(g_samSourceB, vSourceB).rgb;
  hdr += bloom * g_vBloomColor.rgb * g_fBloomStrength.x;
  vec3 ldr = clamp(Filmic(max(hdr * g_fExpOverWhitePoint.x, vec3(0.0))), 0.0, 1.0);
#ifdef COLOR_MATRIX
  mat4 controls = mat4(g_mColorControls(0), g_mColorControls(1), g_mColorControls(2),
                       g_mColorControls(3));
  ldr = clamp((controls * vec4(ldr, 1.0)).rgb, g_vColorControlsRange.x, g_vColorControlsRange.y);
#endif
  ldr = ldr * g_vColorScale.rgb + g_vColorBalance.rgb;
  float noise = texture(g_samPostNoise, vSource * g_vPostNoiseTiling.xy + g_vPostNoiseTiling.zw).r;
  ldr += (noise - 0.5) * g_vColorControls.x;
  oC0 = vec4(clamp(ldr, 0.0, 1.0), 1.0);
}
