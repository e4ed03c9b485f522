// The source, unchanged, tinted by the blend colour (white by default).
in vec2 vSource;
uniform sampler2D g_samSourceA;

void main() { oC0 = texture(g_samSourceA, vSource) * g_vImageBlendColor; }
