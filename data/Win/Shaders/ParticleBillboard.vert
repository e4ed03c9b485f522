// One billboard: the shared quad's corner (0..1 in x and y) placed about the particle.
// The instance brings the particle's position relative to its system with the
// normalised age, its size and y scale (both 0 when it is not to be seen), its
// velocity with the rotation, and its colour with the alpha.
out vec2 vUv;
out vec4 vColour;

vec3 Column(int k) {
  return vec3(g_mCamWorldToProject(0)[k], g_mCamWorldToProject(1)[k], g_mCamWorldToProject(2)[k]);
}

void main() {
  mat4 toProject = mat4(g_mCamWorldToProject(0), g_mCamWorldToProject(1),
                        g_mCamWorldToProject(2), g_mCamWorldToProject(3));
  vec3 centre = aGeneric0.xyz + g_vParticleToCamWorld.xyz;
  // The screen's axes in camera-world space are the projection's first two columns.
  vec3 right = normalize(Column(0));
  vec3 up = normalize(Column(1));
  vec2 corner = aPosition.xy + g_vPivotCenter.xy;
  float width = aGeneric1.x;
  float height = aGeneric1.x * aGeneric1.y;
  int orientation = int(g_eBillboardOrientation.x);
  vec3 velocity = aGeneric2.xyz;
  float speed = length(velocity);
  if ((orientation == 2 || orientation == 3) && speed > 1e-5) {
    // Stretched along the motion, turned to face the camera about it.
    vec3 along = velocity / speed;
    vec3 side = cross(along, normalize(-centre));
    if (dot(side, side) > 1e-8) {
      up = along;
      right = normalize(side);
      if (orientation == 3) height *= 1.0 + speed * g_vProportionalVelocity.x;
    }
  } else {
    float angle = aGeneric2.w + (orientation == 8 ? g_fParticle3DRotation.x : 0.0);
    float c = cos(angle), s = sin(angle);
    corner = vec2(c * corner.x - s * corner.y, s * corner.x + c * corner.y);
  }
  vec3 p = centre + right * (corner.x * width) + up * (corner.y * height);
  gl_Position = toProject * vec4(p, 1.0);
  vec2 uv = vec2(aPosition.x, 1.0 - aPosition.y);
  if (int(g_eAnimationType.x) != 0) {
    // A strip of square frames, stepped through over the particle's life.
    float frames = max(g_ParticleAnimFrames.x, 1.0);
    float frame = floor(mod(aGeneric0.w * frames * g_fParticleTimeScale.x, frames));
    uv.x = (uv.x + frame) * g_ParticleAnimFrames.y;
  }
  vUv = uv;
  vColour = vec4(aGeneric4.rgb * (1.0 + aGeneric1.z), aGeneric4.a);
}
