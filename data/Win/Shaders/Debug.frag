in vec4 vColor;

void main() {
#ifdef TRANSPARENT
  oC0 = vec4(vColor.rgb, vColor.a * g_fDebugTransparency);
#else
  oC0 = vColor;
#endif
}
