// A projected light on the surface under this pixel: its texture through the light's
// projection, faded with distance, on surfaces facing it.
uniform sampler2D g_samScreenNormal;
// The opaque pass's albedo target: what the surface gives back of the light, and its
// view distance in alpha.
uniform sampler2D g_samSourceAPoint;
uniform sampler2D g_samProjectedLight;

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
  vec3 albedo = surface.rgb;
  // Added to (or taken from) the scene colour; the blends weigh the colour by its alpha.
  oC0 = vec4(albedo * colour * facing * fade, 1.0);
}
