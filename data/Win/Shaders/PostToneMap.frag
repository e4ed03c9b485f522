// The scene image plus its bloom, through the filmic curve into the displayed range,
// then (COLOR_MATRIX) the colour matrix, the post colour and balance and the noise.
// DEPTH_OF_FIELD (the combine) first blurs the scene out of focus.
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

#ifdef DEPTH_OF_FIELD
uniform sampler2D g_samScreenDepth;

// The sharp image blurred by its circle of confusion: 0 between the focus edges,
// growing towards the near and the far plane (the lens' planes and ratios). Our own
// blur: twelve taps on a disc of up to 4 pixels a unit of the lens' blur circle.
vec3 Focused() {
  vec3 sharp = texture(g_samSourceA, vSource).rgb;
  vec4 screen = texture(g_samScreenDepth, vSource);
  float d = screen.a > 0.75 ? screen.r : g_vFocalPlanes.w;
  float nearBlur = clamp((g_vFocalPlanes.x - d) * g_vFocalPlaneRatios.x, 0.0, 1.0);
  float farBlur = clamp((d - g_vFocalPlanes.y) * g_vFocalPlaneRatios.y, 0.0, 1.0);
  float radius = 4.0 * max(nearBlur * g_vFocalBlurCoC.x, farBlur * g_vFocalBlurCoC.y);
  if (radius < 0.25) return sharp;
  vec3 sum = sharp;
  for (int k = 0; k < 12; ++k) {
    float angle = float(k) * 0.5235988;
    float ring = (k & 1) == 0 ? 1.0 : 0.5;
    vec2 offset = vec2(cos(angle), sin(angle)) * radius * ring * g_vSourceAPixelToTexel.xy;
    sum += texture(g_samSourceA, vSource + offset).rgb;
  }
  return sum / 13.0;
}
#endif

void main() {
#ifdef DEPTH_OF_FIELD
  vec3 hdr = Focused();
#else
  vec3 hdr = texture(g_samSourceA, vSource).rgb;
#endif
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
