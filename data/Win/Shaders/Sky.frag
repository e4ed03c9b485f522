// The horizon colour at and below the horizon, the zenith colour straight up.
in vec3 vDirection;

void main() {
  float rise = clamp(normalize(vDirection).y, 0.0, 1.0);
  oC0 = vec4(mix(g_vSkyColorHorizon.rgb, g_vSkyColorZenith.rgb, rise), 1.0);
}
