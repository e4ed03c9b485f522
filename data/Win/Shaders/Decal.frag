// Decals over the opaque scene. The plain one is its texture lit by the sun and the
// sky, its alpha the texture's times the draw's fade (the diffuse colour's w).
//   SOFT   fades out towards the square's edges and wherever the scene behind lies off
//          the decal's plane (the screen depth), so it melts into what it covers
//   WET    darkens what lies under it by multiplying, to 55 % where fully wet, with the
//          soft decal's fades; our own constants
in vec2 vUv;
in vec3 vCamWorld;
in vec3 vNormal;
in float vViewDepth;
uniform sampler2D g_samAlbedo;
#if defined(SOFT) || defined(WET)
uniform sampler2D g_samScreenDepth;
#endif

void main() {
  vec4 albedo = texture(g_samAlbedo, vUv * g_vMapTilingVertex.x);
  float alpha = albedo.a * g_vTransparencyFloats.x * g_vDiffuseColor.w;
#if defined(SOFT) || defined(WET)
  vec2 edge = min(vUv, vec2(1.0) - vUv);
  alpha *= smoothstep(0.0, 0.2, min(edge.x, edge.y));
  vec2 screen = gl_FragCoord.xy / vec2(textureSize(g_samScreenDepth, 0));
  vec4 behind = texture(g_samScreenDepth, screen);
  float sceneDepth = behind.a > 0.75 ? behind.r : 1e6;
  alpha *= clamp(1.0 - abs(sceneDepth - vViewDepth) / (0.02 * vViewDepth + 0.05), 0.0, 1.0);
#endif
#ifdef WET
  oC0 = vec4(vec3(mix(1.0, 0.55, clamp(alpha, 0.0, 1.0))), 1.0);
#else
  vec3 n = normalize(vNormal);
  if (dot(n, vCamWorld) > 0.0) n = -n;  // the side that faces the eye
  float lambert = max(dot(n, normalize(g_vSunLightDir.xyz)), 0.0);
  vec3 light = g_vSunLightDiffuseColor.rgb * lambert +
               g_vSkyLightDiffuseColor.rgb * (0.5 + 0.5 * n.y);
  oC0 = vec4(albedo.rgb * g_vDiffuseColor.rgb * light, clamp(alpha, 0.0, 1.0));
#endif
}
