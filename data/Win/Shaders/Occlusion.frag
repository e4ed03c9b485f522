// Ambient occlusion over the screen. Every occlusion target holds the occlusion in red
// (1 open, 0 closed in) and the view distance in green, blue and alpha, 24 bits over
// 1024 units, so the filters after the first pass keep their depth edges without a
// second input. Sampling is by point: packed distances do not filter.
//   LINEAR_DEPTH   the screen depth (distance in red, alpha 1 where a surface is) packed
//   OCCLUSION      pairs of samples about each pixel, turned by the 4 x 4 rotation texture
//   BLUR_ACROSS    the bilateral blur along rows; BLUR_DOWN along columns, into the
//                  overlay (red 1: the shadow pass writes red; the rest the occlusion)
in vec2 vSource;
uniform sampler2D g_samSourceA;
#ifdef OCCLUSION
uniform sampler2D g_samSSAOSampleRotations;
#endif

const float kDepthRange = 1024.0;

vec3 PackDepth(float d) {
  float v = floor(clamp(d / kDepthRange, 0.0, 1.0) * 16777215.0);
  float high = floor(v / 65536.0);
  float middle = floor((v - high * 65536.0) / 256.0);
  return vec3(high, middle, v - high * 65536.0 - middle * 256.0) / 255.0;
}

float UnpackDepth(vec3 c) {
  vec3 b = floor(c * 255.0 + 0.5);
  return (b.x * 65536.0 + b.y * 256.0 + b.z) / 16777215.0 * kDepthRange;
}

float DepthAt(vec2 uv) { return UnpackDepth(texture(g_samSourceA, uv).gba); }

#if defined(BLUR_ACROSS) || defined(BLUR_DOWN)
// Our own weights: a Gaussian of 13 taps (sigma 3 pixels) times a depth weight that
// falls to zero at 4% of the centre's distance, so occlusion never crosses an edge.
float Blur(vec2 step, float d0, out float weightSum) {
  float sum = 0.0;
  weightSum = 0.0;
  float tolerance = 0.04 * d0 + 0.02;
  for (int k = -6; k <= 6; ++k) {
    vec4 s = texture(g_samSourceA, vSource + step * float(k));
    float d = UnpackDepth(s.gba);
    float w = exp(-float(k * k) / 18.0) * max(1.0 - abs(d - d0) / tolerance, 0.0);
    sum += s.r * w;
    weightSum += w;
  }
  return sum / max(weightSum, 1e-5);
}
#endif

void main() {
#ifdef LINEAR_DEPTH
  vec4 screen = texture(g_samSourceA, vSource);
  // No surface (the clear's alpha) is as far as the packing goes.
  float d = screen.a > 0.75 && screen.r > 0.0 ? screen.r : kDepthRange;
  oC0 = vec4(1.0, PackDepth(d));
#elif defined(OCCLUSION)
  vec4 centre = texture(g_samSourceA, vSource);
  float d0 = UnpackDepth(centre.gba);
  vec2 turn = texelFetch(g_samSSAOSampleRotations, ivec2(gl_FragCoord.xy) & 3, 0).rg * 2.0 - 1.0;
  // A point behind the chord through two opposite samples sits in a crease. On a
  // plane 1 / distance is linear across the screen, so the chord is taken there and
  // a flat surface, however tilted, occludes nothing.
  float occlusion = 0.0;
  float cutoff = g_fSSAOSampleCutoff.x + g_fSSAOSampleCutoffDepthSlope.x * d0;
  float noise = 0.002 * d0;
  for (int k = 0; k < 8; ++k) {
    float angle = float(k) * 0.3926991;
    vec2 dir = vec2(cos(angle), sin(angle));
    dir = vec2(dir.x * turn.x - dir.y * turn.y, dir.x * turn.y + dir.y * turn.x);
    vec2 offset = dir * (1.0 + float(k)) * g_vSSAOSampleToTexture.xy +
                  g_fSSAOPixelOffset.x * g_vSSAOSampleToTexture.xy;
    float a = DepthAt(vSource + offset);
    float b = DepthAt(vSource - offset);
    float chord = 2.0 / (1.0 / a + 1.0 / b);
    float behind = d0 - chord;
    if (behind > noise && behind < cutoff)
      occlusion += clamp((behind - noise) * g_fSSAOInvSampleDepth.x, 0.0, 1.0);
  }
  oC0 = vec4(1.0 - occlusion / 8.0, centre.gba);
#else
  vec4 centre = texture(g_samSourceA, vSource);
  float d0 = UnpackDepth(centre.gba);
  float weight;
#ifdef BLUR_ACROSS
  float open = Blur(vec2(g_vSourceAPixelToTexel.x, 0.0), d0, weight);
  oC0 = vec4(open, centre.gba);
#else
  float open = Blur(vec2(0.0, g_vSourceAPixelToTexel.y), d0, weight);
  oC0 = vec4(1.0, open, open, open);
#endif
#endif
}
