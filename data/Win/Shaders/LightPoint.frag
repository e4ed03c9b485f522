// A point light on the surface under this pixel: the albedo target (view distance in
// alpha) gives the position, the normal target the facing. Full colour inside the inner
// radius, fading to nothing at the outer one.
uniform sampler2D g_samScreenNormal;
// The opaque pass's albedo target: what the surface gives back of the light, and its
// view distance in alpha.
uniform sampler2D g_samSourceAPoint;

void main() {
  // The albedo and normal targets were drawn by the scene's own draws, so this
  // fragment's texel there is the surface under it; no row flip as for post images.
  vec2 uv = gl_FragCoord.xy / vec2(textureSize(g_samScreenNormal, 0));
  vec4 surface = texture(g_samSourceAPoint, uv);
  // Where no surface was drawn (the sky) there is nothing to light.
  if (surface.a <= 0.0) discard;
  float dist = surface.a;
  // Rows run down from the top; the unit screen's y is minus its half height, so the
  // top row (ndc -1) looks up.
  vec2 ndc = uv * 2.0 - 1.0;
  vec4 view = vec4(ndc.x * g_vCameraUnitScreen.x * dist, ndc.y * g_vCameraUnitScreen.y * dist,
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
  vec3 albedo = surface.rgb;
  // Added to (or taken from) the scene colour; the blends weigh the colour by its alpha.
  oC0 = vec4(albedo * colour * fade * facing, 1.0);
}
