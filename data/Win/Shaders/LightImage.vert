// The copy's quad: its 0..1 position spans the destination rectangle, the source
// coordinate the source rectangle.
out vec2 vSource;

void main() {
  vec2 dest = (g_vDestPixelRect.xy + aPosition.xy * g_vDestPixelRect.zw) * g_vDestPixelToTexel.xy;
  gl_Position = vec4(dest.x * 2.0 - 1.0, 1.0 - dest.y * 2.0, 0.0, 1.0);
  vSource = (g_vSourceAPixelRect.xy + aPosition.xy * g_vSourceAPixelRect.zw) *
            g_vSourceAPixelToTexel.xy;
}
