// Up to four cube maps, each looked up along its own rotation of the direction and
// scaled by its colour (zero for a cube that is not given).
in vec3 vDirection;
uniform samplerCube g_samSourceACubemap;
uniform samplerCube g_samSourceBCubemap;
uniform samplerCube g_samSourceCCubemap;
uniform samplerCube g_samSourceDCubemap;

// The direction as a row vector through a rotation's rows, then into the cube's own
// axes: the faces are drawn looking along the world's axes with a right-handed view,
// so a cube holds the world mirrored in x (face 0 sees world -x).
vec3 Turn(vec3 d, vec4 r0, vec4 r1, vec4 r2) {
  vec3 turned = (d.x * r0 + d.y * r1 + d.z * r2).xyz;
  return vec3(-turned.x, turned.y, turned.z);
}

void main() {
  vec3 d = vDirection;
  vec3 a = texture(g_samSourceACubemap, Turn(d, g_mSourceACubemapRotation(0),
                                             g_mSourceACubemapRotation(1),
                                             g_mSourceACubemapRotation(2))).rgb;
  vec3 b = texture(g_samSourceBCubemap, Turn(d, g_mSourceBCubemapRotation(0),
                                             g_mSourceBCubemapRotation(1),
                                             g_mSourceBCubemapRotation(2))).rgb;
  vec3 c = texture(g_samSourceCCubemap, Turn(d, g_mSourceCCubemapRotation(0),
                                             g_mSourceCCubemapRotation(1),
                                             g_mSourceCCubemapRotation(2))).rgb;
  vec3 e = texture(g_samSourceDCubemap, Turn(d, g_mSourceDCubemapRotation(0),
                                             g_mSourceDCubemapRotation(1),
                                             g_mSourceDCubemapRotation(2))).rgb;
  oC0 = vec4(a * g_vSourceACubemapColor.rgb + b * g_vSourceBCubemapColor.rgb +
                 c * g_vSourceCCubemapColor.rgb + e * g_vSourceDCubemapColor.rgb,
             1.0);
}
