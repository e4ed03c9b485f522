// Post passes: the quad's 0..1 position spans the destination rectangle; each source
// coordinate spans its source rectangle. Pixel rectangles are x, y, width, height.
out vec2 vSource;
out vec2 vSourceB;

void main() {
  vec2 dest = (g_vDestPixelRect.xy + aPosition.xy * g_vDestPixelRect.zw) * g_vDestPixelToTexel.xy;
  // Texture rows run downwards from the top: row 0 is the top of the picture.
  gl_Position = vec4(dest.x * 2.0 - 1.0, 1.0 - dest.y * 2.0, 0.0, 1.0);
  vSource = (g_vSourceAPixelRect.xy + aPosition.xy * g_vSourceAPixelRect.zw) *
            g_vSourceAPixelToTexel.xy;
#ifdef TWO_SOURCES
  vSourceB = (g_vSourceBPixelRect.xy + aPosition.xy * g_vSourceBPixelRect.zw) *
             g_vSourceBPixelToTexel.xy;
#else
  vSourceB = vSource;
#endif
}
