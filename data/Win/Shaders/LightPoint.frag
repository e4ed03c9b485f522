// A point light on the surface under this pixel: the screen depth (view distance in
// red) gives the position, the normal target the facing. Full colour inside the inner
// radius, fading to nothing at the outer one.
uniform sampler2D g_samScreenDepth;
uniform sampler2D g_samScreenNormal;

void main() {
  // The depth and normal targets were drawn by the scene's own draws, so this
  // fragment's texel there is the surface under it; no row flip as for post images.
  vec2 uv = gl_FragCoord.xy / vec2(textureSize(g_samScreenNormal, 0));
  vec4 depth = texture(g_samScreenDepth, uv);
  // Where no surface was drawn (the sky) the clear's distance is no place to light.
  if (depth.a < 0.75) discard;
  float dist = depth.r;
  vec2 ndc = uv * 2.0 - 1.0;
  vec4 view = vec4(ndc.x * g_vCameraUnitScreen.x * dist, -ndc.y * g_vCameraUnitScreen.y * dist,
                   -dist, 1.0);
  mat4 toCamWorld = mat4(g_mViewToCamWorld(0), g_mViewToCamWorld(1), g_mViewToCamWorld(2),
                         g_mViewToCamWorld(3));
  vec3 position = (toCamWorld * view).xyz;
  vec3 n = normalize(texture(g_samScreenNormal, uv).xyz * 2.0 - 1.0);
  vec3 toLight = g_vPointLightPosA.xyz - position;
  float d = length(toLight);
  float fade = clamp((g_vPointLightOuterRadius.x - d) * g_vPointLightInvRadiusDelta.x, 0.0, 1.0);
  float facing = max(dot(n, toLight / max(d, 0.0001)), 0.0);
  vec3 colour = g_vPointLightColorA.rgb;
  if (d < g_vPointLightInnerRadius.x) colour += g_vPointLightInnerColorA.rgb;
  // Additive and subtractive blends weigh the colour by its alpha.
  // A quarter of the light: an 8-bit target then holds up to four times white.
  oC0 = vec4(colour * fade * facing * 0.25, 1.0);
}
