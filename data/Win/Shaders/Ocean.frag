// The sea's colour: deep to shallow by how much water lies over the scene behind it
// (the screen depth), the sky cube reflected by a Fresnel term, the sun's highlight,
// and the shore fade: where the water over the ground thins out it turns clear.
// SIMPLE (the far rows) leaves out the highlight.
in vec3 vCamWorld;
in vec2 vSlope;
in float vViewDepth;
uniform sampler2D g_samScreenDepth;
uniform samplerCube g_samEnvironmentCubemap;

void main() {
  // 1 / WaveNormalIntensity: the smaller, the steeper the normals.
  vec3 n = normalize(vec3(-vSlope.x, max(g_vOceanConstants.y, 0.05), -vSlope.y));
  vec3 toEye = normalize(-vCamWorld);
  vec2 screen = gl_FragCoord.xy / vec2(textureSize(g_samScreenDepth, 0));
  vec4 behind = texture(g_samScreenDepth, screen);
  float sceneDepth = behind.a > 0.75 ? behind.r : 1e6;
  float thickness = max(sceneDepth - vViewDepth, 0.0);
  float deep = clamp(thickness / max(g_vOceanAttenuationConstants.x, 0.01), 0.0, 1.0);
  vec3 water = mix(g_vOceanShallowColor.rgb, g_vOceanDeepColor.rgb, deep);
  float facing = clamp(dot(n, toEye), 0.0, 1.0);
  float fresnel = g_vOceanLightingConstants.z + (1.0 - g_vOceanLightingConstants.z) *
                  pow(1.0 - facing, 5.0);
  vec3 reflected = reflect(-toEye, n);
  reflected.x = -reflected.x;  // cube maps hold the world mirrored in x
  vec3 sky = texture(g_samEnvironmentCubemap, reflected).rgb * g_vEnvironmentMapColor.rgb;
  // The water's own colour stays under the reflection: a dark cube leaves the sea its
  // colour rather than black.
  vec3 colour = water * g_vSkyLightDiffuseColor.rgb * (1.0 - 0.5 * fresnel) + sky * fresnel;
#ifndef SIMPLE
  vec3 toSun = normalize(g_vSunLightDir.xyz);
  float highlight = pow(max(dot(reflect(-toSun, n), toEye), 0.0), 120.0);
  colour += g_vSunLightSpecularColor.rgb * g_vOceanLightingConstants.y * highlight;
#endif
  float alpha = clamp(thickness * g_vOceanLightingConstants.w, 0.0, 1.0);
  oC0 = vec4(colour, alpha);
}
