// FXAA, console form: where the luma of the four diagonal neighbours spans more than
// the threshold, two and four taps along the edge replace the pixel.
in vec2 vSource;
uniform sampler2D g_samSourceA;

float Luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

vec3 Tap(vec2 uv) { return texture(g_samSourceA, uv).rgb; }

void main() {
  vec2 texel = g_vSourceAPixelToTexel.xy;
  vec3 rgbM = Tap(vSource);
  float lumaNW = Luma(Tap(vSource + vec2(-0.5, -0.5) * texel));
  float lumaNE = Luma(Tap(vSource + vec2(0.5, -0.5) * texel));
  float lumaSW = Luma(Tap(vSource + vec2(-0.5, 0.5) * texel));
  float lumaSE = Luma(Tap(vSource + vec2(0.5, 0.5) * texel));
  float lumaM = Luma(rgbM);
  float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));
  float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));
  float threshold = max(g_fFXAAConsoleEdgeThresholdMin.x, lumaMax * g_fFXAAConsoleEdgeThreshold.x);
  if (lumaMax - lumaMin < threshold) {
    oC0 = vec4(rgbM, 1.0);
    return;
  }
  vec2 dir = vec2((lumaSW + lumaSE) - (lumaNW + lumaNE), (lumaNW + lumaSW) - (lumaNE + lumaSE));
  float reduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * 0.03125, 1.0 / 128.0);
  float scale = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
  float sharpness = g_fFXAAConsoleEdgeSharpness.x;
  dir = clamp(dir * scale, vec2(-sharpness), vec2(sharpness)) * texel;
  vec3 rgbA = 0.5 * (Tap(vSource - dir * (1.0 / 6.0)) + Tap(vSource + dir * (1.0 / 6.0)));
  vec3 rgbB = rgbA * 0.5 + 0.25 * (Tap(vSource - dir * 0.5) + Tap(vSource + dir * 0.5));
  float lumaB = Luma(rgbB);
  oC0 = vec4((lumaB < lumaMin || lumaB > lumaMax) ? rgbA : rgbB, 1.0);
}
