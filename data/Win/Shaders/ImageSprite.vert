// Sprite quads: positions in pixels of the target (g_vDestPixelToTexel is one over its
// size), the atlas coordinate in texture set 0, the colour in colour 0.
out vec2 vUv;
out vec4 vColor;

void main() {
  vec2 p = aPosition.xy;
#ifdef ROTATED
  // Texture set 1: the centre turned about (xy) and the angle in radians (z).
  vec2 centre = aTexCoord1.xy;
  float s = sin(aTexCoord1.z), c = cos(aTexCoord1.z);
  p = centre + mat2(c, s, -s, c) * (p - centre);
#endif
  vec2 t = p * g_vDestPixelToTexel.xy;
  gl_Position = vec4(t.x * 2.0 - 1.0, 1.0 - t.y * 2.0, 0.0, 1.0);
  vUv = aTexCoord0.xy;
  vColor = aColor0;
}
