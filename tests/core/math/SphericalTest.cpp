// Spherical to Cartesian: the documented directions, and exact bits that peers in
// a lockstep game must agree on.
#include "core/math/Spherical.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint32_t SphericalBits(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

TEST(SphericalToCartesianTest, DirectionsAndExactBits) {
  struct Row {
    float radius, yaw, pitch;
    uint32_t x, y, z;
  } rows[] = {
      // Pitch 0 lies on the horizontal plane, yaw 0 along +z.
      {1.0f, 0.0f, 0.0f, 0x00000000u, 0x33A22169u, 0x3F800000u},
      {2.0f, 90.0f, 0.0f, 0x40000000u, 0x34222169u, 0x34222169u},
      // Pitch 90 looks straight down.
      {1.0f, 0.0f, 90.0f, 0x00000000u, 0xBF800000u, 0x34222169u},
      {10.0f, 45.0f, 30.0f, 0x40C3F58Eu, 0xC09FFFFDu, 0x40C3F58Fu},
      {3.5f, -120.0f, -45.0f, 0xC0092BE3u, 0x401E6455u, 0xBF9E6451u},
      {1.0f, 180.0f, 0.0f, 0x34222169u, 0x33A22169u, 0xBF800000u},
      {7.0f, 30.0f, -89.5f, 0x3CFA350Bu, 0x40DFFDD1u, 0x3D58AF92u},
      {100.0f, 359.0f, 10.0f, 0xBFDBFFE3u, 0xC18AEB20u, 0x42C4EE7Au},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.radius << " " << r.yaw << " " << r.pitch);
    vec3 out{9, 9, 9};
    EXPECT_EQ(&SphericalToCartesian(vec3{r.radius, r.yaw, r.pitch}, out), &out);
    EXPECT_EQ(SphericalBits(out.x), r.x) << out.x;
    EXPECT_EQ(SphericalBits(out.y), r.y) << out.y;
    EXPECT_EQ(SphericalBits(out.z), r.z) << out.z;
  }
}

}  // namespace
