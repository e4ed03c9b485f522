// No occlusion anywhere: the stand-in until the occlusion is worked out.
in vec2 vSource;

void main() { oC0 = vec4(1.0); }
