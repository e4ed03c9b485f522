// The destination rectangle filled with one colour.
void main() { oC0 = g_vImageClearColor; }
