// Image passes: the quad's 0..1 position spans the destination rectangle; the source
// coordinate spans the source rectangle. Pixel rectangles are x, y, width, height.
out vec2 vSource;
out vec2 vSourceB;

void main() {
  vec2 dest = (g_vDestPixelRect.xy + aPosition.xy * g_vDestPixelRect.zw) * g_vDestPixelToTexel.xy;
  // Texture rows run downwards from the top: row 0 is the top of the picture.
  gl_Position = vec4(dest.x * 2.0 - 1.0, 1.0 - dest.y * 2.0, 0.0, 1.0);
  vSource = (g_vSourceAPixelRect.xy + aPosition.xy * g_vSourceAPixelRect.zw) *
            g_vSourceAPixelToTexel.xy;
#ifdef TRANSFORM
  // The source coordinate as a row vector through the transform's rows.
  vSource = (vSource.x * g_mImageCopyTransform(0) + vSource.y * g_mImageCopyTransform(1) +
             g_mImageCopyTransform(3)).xy;
#endif
  // Source B always spans its whole texture.
  vSourceB = aPosition.xy;
}
