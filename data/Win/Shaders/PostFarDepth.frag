// Writes the far depth; no colour.
in vec2 vSource;

void main() {
  gl_FragDepth = 1.0;
  oC0 = vec4(0.0);
}
