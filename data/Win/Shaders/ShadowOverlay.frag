// The screen depth (view distance in red) back to a view position, into the cascade
// that covers that distance, compared with the atlas. The last cascade fades out over
// its second half; beyond it everything is lit.
in vec2 vSource;
uniform sampler2D g_samSourceA;
uniform sampler2D g_samShadowMapAtlas;

const vec2 kAtlasTexel = vec2(1.0 / 1024.0, 1.0 / 3072.0);
const float kBias = 0.002;

float Lit(vec3 coord, float expScale) {
  float stored = texture(g_samShadowMapAtlas, coord.xy).r;
#ifdef EXPONENTIAL
  return clamp(exp(expScale * (stored - coord.z)), 0.0, 1.0);
#else
  return coord.z <= stored + kBias ? 1.0 : 0.0;
#endif
}

void main() {
  float dist = texture(g_samSourceA, vSource).r;
  if (dist <= 0.0 || dist >= g_vShadowFarDist.z) {
    oC0 = vec4(1.0);
    return;
  }
  vec2 ndc = vec2(vSource.x * 2.0 - 1.0, 1.0 - vSource.y * 2.0);
  vec4 view = vec4(ndc.x * g_vCameraUnitScreen.x * dist, -ndc.y * g_vCameraUnitScreen.y * dist,
                   -dist, 1.0);
  mat4 toAtlas;
  float expScale;
  if (dist < g_vShadowFarDist.x) {
    toAtlas = mat4(g_mViewToShadowTexture0(0), g_mViewToShadowTexture0(1),
                   g_mViewToShadowTexture0(2), g_mViewToShadowTexture0(3));
    expScale = g_vExpDepthScale.x;
  } else if (dist < g_vShadowFarDist.y) {
    toAtlas = mat4(g_mViewToShadowTexture1(0), g_mViewToShadowTexture1(1),
                   g_mViewToShadowTexture1(2), g_mViewToShadowTexture1(3));
    expScale = g_vExpDepthScale.y;
  } else {
    toAtlas = mat4(g_mViewToShadowTexture2(0), g_mViewToShadowTexture2(1),
                   g_mViewToShadowTexture2(2), g_mViewToShadowTexture2(3));
    expScale = g_vExpDepthScale.z;
  }
  vec3 coord = (toAtlas * view).xyz;
#ifdef WIDE
  float lit = 0.25 * (Lit(coord + vec3(-kAtlasTexel, 0.0), expScale) +
                      Lit(coord + vec3(kAtlasTexel.x, -kAtlasTexel.y, 0.0), expScale) +
                      Lit(coord + vec3(-kAtlasTexel.x, kAtlasTexel.y, 0.0), expScale) +
                      Lit(coord + vec3(kAtlasTexel, 0.0), expScale));
#else
  float lit = Lit(coord, expScale);
#endif
  float fade = clamp(dist * g_vShadowFade.x - g_vShadowFade.y, 0.0, 1.0);
  oC0 = vec4(mix(lit, 1.0, fade));
}
