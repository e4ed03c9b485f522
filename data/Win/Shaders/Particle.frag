// A particle's texel times its colour and the system's tint; the blend states of the
// pass (or the system's blend mode) put it over the scene.
in vec2 vUv;
in vec4 vColour;

#ifdef RIBBON
uniform sampler2D g_samRibbonAlbedo;
#else
uniform sampler2D g_samParticleAlbedo;
#endif

void main() {
#ifdef RIBBON
  vec4 texel = texture(g_samRibbonAlbedo, vUv);
#else
  vec4 texel = texture(g_samParticleAlbedo, vUv);
#endif
  vec4 colour = texel * vColour * g_vParticleTintColor;
  colour.rgb *= g_vDiffuseColor.rgb;
  oC0 = colour;
}
