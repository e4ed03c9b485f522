in float vDepth;

void main() { oC0 = vec4(vDepth, 0.0, 0.0, 1.0); }
