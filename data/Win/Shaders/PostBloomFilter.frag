// The bloom's bright pass: only what the scene holds above the cutoff glows. A plain
// copy here would add the whole picture back onto itself and wash it out.
in vec2 vSource;
uniform sampler2D g_samSourceA;

void main() {
  vec3 hdr = texture(g_samSourceA, vSource).rgb;
  oC0 = vec4(max(hdr - vec3(g_fBloomCutoff.x), vec3(0.0)), 1.0);
}
