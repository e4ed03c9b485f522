// A projected light on the surface under this pixel: its texture through the light's
// projection, faded with distance, on surfaces facing it.
uniform sampler2D g_samScreenDepth;
uniform sampler2D g_samScreenNormal;
uniform sampler2D g_samProjectedLight;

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
  vec4 position = toCamWorld * view;
  mat4 toLight = mat4(g_mCamWorldToProjectedLight(0), g_mCamWorldToProjectedLight(1),
                      g_mCamWorldToProjectedLight(2), g_mCamWorldToProjectedLight(3));
  vec4 p = toLight * position;
  if (p.w <= 0.0) discard;
  vec2 coord = p.xy / p.w * vec2(0.5, -0.5) + 0.5;
  if (any(lessThan(coord, vec2(0.0))) || any(greaterThan(coord, vec2(1.0)))) discard;
  vec3 n = normalize(texture(g_samScreenNormal, uv).xyz * 2.0 - 1.0);
  vec3 toSource = g_vProjectedLightPos.xyz - position.xyz;
  float d = length(toSource);
  float facing = max(dot(n, toSource / max(d, 0.0001)), 0.0);
  float fade = clamp(1.0 - d * g_vProjectedLightAttenuation.x, 0.0, 1.0);
  vec3 colour = texture(g_samProjectedLight, coord).rgb * g_vProjectedLightColor.rgb;
  // Additive and subtractive blends weigh the colour by its alpha.
  // A quarter of the light: an 8-bit target then holds up to four times white.
  oC0 = vec4(colour * facing * fade * 0.25, 1.0);
}
