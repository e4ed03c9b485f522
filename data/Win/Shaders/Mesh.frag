// The mesh pixel stage: albedo times diffuse colour, lit by the sun and the sky, with the
// optional terms each tag brings. g_vSunLightDir points towards the sun.
in vec3 vPosition;
in vec3 vNormal;
in vec3 vTangent;
in vec4 vUv;
in float vViewDepth;
#ifdef TAG_Dep
in vec4 vProject;
in vec4 vPreviousProject;
#endif

uniform sampler2D g_samAlbedo;
uniform sampler2D g_samGloss;
uniform sampler2D g_samNormal1;
uniform sampler2D g_samNormal2;
uniform sampler2D g_samDetail;
uniform sampler2D g_samLayer1;
uniform sampler2D g_samLayer2;
uniform sampler2D g_samGlow;
uniform samplerCube g_samEnvironmentCubemap;
uniform sampler2D g_samShadowOverlay;

vec3 TangentNormal(sampler2D map, vec2 uv, float scale) {
  vec3 t = texture(map, uv).xyz * 2.0 - 1.0;
  return vec3(t.xy * scale, t.z);
}

void main() {
  vec2 uv = vUv.xy;
  vec4 albedo = texture(g_samAlbedo, uv);
#ifdef TAG_Dep
  // The depth and velocity target: view distance in red, the screen velocity in green
  // and blue (texture units a frame about 0.5, rows downwards), alpha 1 where a surface
  // is (the clear leaves 0.5). Binary alpha still cuts its holes.
#ifdef TAG_Bin
  if (albedo.a < 0.5) discard;
#endif
  vec2 velocity = vec2(0.0);
  if (vPreviousProject.w > 1e-4 && vProject.w > 1e-4)
    velocity = (vProject.xy / vProject.w - vPreviousProject.xy / vPreviousProject.w) *
               vec2(0.5, -0.5);
  oC0 = vec4(vViewDepth, clamp(velocity, -0.25, 0.25) + 0.5, 1.0);
  return;
#endif
  vec3 colour = albedo.rgb * g_vDiffuseColor.rgb;
#ifdef TAG_Det
  vec3 detail = texture(g_samDetail, uv * g_vMapTilingPixel.z).rgb * 2.0;
  colour *= mix(vec3(1.0), detail, g_vMapScaleFloats.z);
#endif
#ifdef TAG_La1
  vec4 layer1 = texture(g_samLayer1, uv * g_vMapTilingPixel.x);
  colour = mix(colour, layer1.rgb, clamp(g_vLayerFloats.x * layer1.a, 0.0, 1.0));
#endif
#ifdef TAG_La2
  vec4 layer2 = texture(g_samLayer2, uv * g_vMapTilingPixel.y);
  colour = mix(colour, layer2.rgb, clamp(g_vLayerFloats.y * layer2.a, 0.0, 1.0));
#endif

  vec3 n = normalize(vNormal);
#ifdef TAG_Nm1
  vec3 t = vTangent - n * dot(n, vTangent);
  t = dot(t, t) > 1e-8 ? normalize(t) : vec3(1.0, 0.0, 0.0);
  vec3 b = cross(n, t);
  vec3 bump = TangentNormal(g_samNormal1, vUv.zw * g_vMapTilingVertex.z, g_vMapScaleFloats.x);
#ifdef TAG_Nm2
  vec3 bump2 = TangentNormal(g_samNormal2, vUv.zw * g_vMapTilingVertex.w, g_vMapScaleFloats.y);
  bump = vec3(bump.xy + bump2.xy, bump.z);
#endif
  n = normalize(t * bump.x + b * bump.y + n * max(bump.z, 0.001));
#endif

  vec3 toEye = normalize(-vPosition);
  vec3 toSun = normalize(g_vSunLightDir.xyz);
  float lambert = max(dot(n, toSun), 0.0);
  // The overlay under the pixel (its rows run down from the top, as the window's do
  // here): red the sun's shadow (1 lit), green the ambient occlusion of the sky's light.
  float open = 1.0;
  if (g_bShadowRec) {
    vec2 screen = gl_FragCoord.xy / vec2(textureSize(g_samShadowOverlay, 0));
    vec4 overlay = texture(g_samShadowOverlay, screen);
    lambert *= overlay.r;
    open = overlay.g;
  }
  // The sky lights from above, half as much from the horizon, nothing from below.
  float skyFactor = (0.5 + 0.5 * n.y) * open;
  vec3 light = g_vSunLightDiffuseColor.rgb * lambert + g_vSkyLightDiffuseColor.rgb * skyFactor;
  vec3 result = colour * light;

#ifdef TAG_Spc
  float gloss = texture(g_samGloss, uv).r;
  vec3 halfway = normalize(toSun + toEye);
  float power = max(g_vSpecularConstants.x, 1.0);
  float highlight = lambert > 0.0 ? pow(max(dot(n, halfway), 0.0), power) : 0.0;
  result += g_vSpecularColor.rgb * g_vSunLightSpecularColor.rgb * gloss * highlight;
#endif
#ifdef TAG_Env
  vec3 reflected = reflect(-toEye, n);
  // Cube maps hold the world mirrored in x (their faces are drawn with right-handed views).
  reflected.x = -reflected.x;
  result += texture(g_samEnvironmentCubemap, reflected).rgb * g_vEnvironmentMapColor.rgb;
#endif
#ifdef TAG_Glw
  result += texture(g_samGlow, uv).rgb * g_vGlowColor.rgb + colour * g_vGlowColor.w;
#endif
  float facing = 1.0 - max(dot(n, toEye), 0.0);
  result += g_vRimLightColor.rgb *
            clamp(g_vRimLightConstants.x + g_vRimLightConstants.y * facing, 0.0, 1.0);

  // Texture alpha counts only where the material asks for it (y is 1 otherwise).
  float alpha = mix(albedo.a, 1.0, g_vTransparencyFloats.y);
#ifdef TAG_Trn
  alpha *= g_vTransparencyFloats.x;
#endif
#ifdef TAG_Bin
  alpha = albedo.a;
#endif
  oC0 = vec4(result, alpha);
  // The normal and albedo targets of the opaque pass, read by the deferred lights; the
  // albedo target keeps the view distance beside the colour (0, its clear, where no
  // surface is).
  oC1 = vec4(n * 0.5 + 0.5, 1.0);
  oC2 = vec4(colour, vViewDepth);
}
