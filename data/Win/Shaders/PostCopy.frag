// The source unchanged: the stand-in body of the filters not written yet.
in vec2 vSource;
uniform sampler2D g_samSourceA;

void main() { oC0 = texture(g_samSourceA, vSource); }
