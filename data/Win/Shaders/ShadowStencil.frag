// Marks in the stencil the pixels the cascade g_iCurrentShadowMapIndex reaches (a
// surface nearer than that cascade's far end); the overlay passes after it shade only
// those. Our own marking: the distance test alone, the cascade's sides are not tested.
in vec2 vSource;
uniform sampler2D g_samSourceA;

void main() {
  vec4 screen = texture(g_samSourceA, vSource);
  int index = clamp(g_iCurrentShadowMapIndex.x, 0, 2);
  float far = index == 0 ? g_vShadowFarDist.x : index == 1 ? g_vShadowFarDist.y : g_vShadowFarDist.z;
  if (screen.a < 0.75 || screen.r <= 0.0 || screen.r >= far) discard;
  oC0 = vec4(1.0);
}
