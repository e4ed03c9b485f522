// The ambient-mesh pixel stage: albedo times the diffuse and vertex colours, lit by
// the sun and the sky like a mesh, into the scene colour, normal and albedo targets.
// With DEPTH: the view distance into the depth and velocity target.
in vec3 vPosition;
in vec3 vNormal;
in vec2 vUv;
in vec4 vColour;
in float vViewDepth;

uniform sampler2D g_samAlbedo;
uniform sampler2D g_samShadowOverlay;

void main() {
  vec4 albedo = texture(g_samAlbedo, vUv);
#ifdef DEPTH
#ifdef TAG_Bin
  if (albedo.a < 0.5) discard;
#endif
  oC0 = vec4(vViewDepth, 0.5, 0.5, 1.0);
#else
  vec3 colour = albedo.rgb * g_vDiffuseColor.rgb * vColour.rgb;
  // Blades are seen from both sides: the normal faces the eye.
  vec3 n = normalize(vNormal);
  if (!gl_FrontFacing) n = -n;
  float lambert = max(dot(n, normalize(g_vSunLightDir.xyz)), 0.0);
  // The overlay under the pixel (its rows run down from the top, as the window's do
  // here): red the sun's shadow (1 lit), green the ambient occlusion of the sky's light.
  float open = 1.0;
  if (g_bShadowRec) {
    vec2 screen = gl_FragCoord.xy / vec2(textureSize(g_samShadowOverlay, 0));
    vec4 overlay = texture(g_samShadowOverlay, screen);
    lambert *= overlay.r;
    open = overlay.g;
  }
  float skyFactor = (0.5 + 0.5 * n.y) * open;
  vec3 light = g_vSunLightDiffuseColor.rgb * lambert + g_vSkyLightDiffuseColor.rgb * skyFactor;
  float alpha = mix(albedo.a, 1.0, g_vTransparencyFloats.y) * vColour.a;
#ifdef TAG_Fad
  alpha *= g_vTransparencyFloats.x;
#endif
#ifdef TAG_Bin
  alpha = albedo.a;
#endif
  oC0 = vec4(colour * light, alpha);
  oC1 = vec4(n * 0.5 + 0.5, 1.0);
  oC2 = vec4(colour, vViewDepth);
#endif
}
