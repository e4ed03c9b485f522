// A sprite texel tinted by the vertex colour; a glyph takes only its coverage (alpha)
// from the atlas.
in vec2 vUv;
in vec4 vColor;
uniform sampler2D g_samSourceA;

void main() {
  vec4 texel = texture(g_samSourceA, vUv);
#ifdef FONT
  oC0 = vec4(vColor.rgb, vColor.a * texel.a);
#else
  oC0 = texel * vColor;
#endif
}
