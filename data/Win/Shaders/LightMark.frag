// Colour writes are off: only the covered pixels matter.
void main() { oC0 = vec4(0.0); }
