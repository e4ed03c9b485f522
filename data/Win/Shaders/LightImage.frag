// The sky as it was drawn.
in vec2 vSource;
uniform sampler2D g_samSourceA;

void main() { oC0 = vec4(texture(g_samSourceA, vSource).rgb, 1.0); }
