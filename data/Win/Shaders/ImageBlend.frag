// Source A where the weight is 0, source B where it is 1, each channel on its own.
in vec2 vSource;
in vec2 vSourceB;
uniform sampler2D g_samSourceA;
uniform sampler2D g_samSourceB;

void main() {
  oC0 = mix(texture(g_samSourceA, vSource), texture(g_samSourceB, vSourceB), g_vImageBlendWeight);
}
