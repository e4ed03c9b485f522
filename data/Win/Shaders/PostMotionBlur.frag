// Blurs along the screen velocity (green and blue, 0.5 for none, texture units a frame).
// Our own exposure: the lens' filter scale over its default 40 is the number of
// frames of motion the blur spans, times the camera-velocity scale; nine taps centred
// on the pixel, so a still picture comes out unchanged.
in vec2 vSource;
uniform sampler2D g_samSourceA;
uniform sampler2D g_samScreenVelocity;

void main() {
  vec2 velocity = texture(g_samScreenVelocity, vSource).gb - vec2(0.5);
  vec2 blur = velocity * (g_fMotionBlurFilterScale.x * 0.025) * g_fMotionBlurCameraVelocityScale.x;
  vec4 sum = vec4(0.0);
  for (int k = 0; k < 9; ++k) sum += texture(g_samSourceA, vSource + blur * (float(k) / 8.0 - 0.5));
  oC0 = sum / 9.0;
}
