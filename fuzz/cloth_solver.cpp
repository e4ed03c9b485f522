// Particle sets, constraint records and parameters from arbitrary bytes, stepped
// 100 times: every position must stay a finite number.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "clothsim/Verlet.h"

namespace {

// Hands out the input front to back. Once it runs dry every read gives zero, so short input still
// builds a complete simulation.
struct Reader {
  const uint8_t* data;
  size_t size;
  // Takes any four bytes as they are, so NaN and infinity can come out. With one to three bytes
  // left it returns 0 and consumes nothing, leaving them for Byte().
  float Float() {
    float f = 0.0f;
    if (size >= 4) {
      memcpy(&f, data, 4);
      data += 4;
      size -= 4;
    }
    return f;
  }
  uint8_t Byte() {
    if (!size) return 0;
    --size;
    return *data++;
  }
  // The braces fix the order of the reads: x, then y, then z.
  vec3 Vec() { return {Float(), Float(), Float()}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  // 1 to 24 particles, never more than points holds; empty input gives one.
  const uint32_t n = 1 + in.Byte() % 24;
  vec3 points[24];
  for (uint32_t i = 0; i < n; ++i) points[i] = in.Vec();
  const bool hair = in.Byte() & 1;
  uint32_t strands[8];
  const uint32_t strandCount = in.Byte() % 8;
  // Values are 0 to 5 and not matched to n: seven strands of 5 make 35, against at most 24 points.
  for (uint32_t s = 0; s < strandCount; ++s) strands[s] = in.Byte() % 6;
  const Transform frame = {in.Vec(), {in.Float(), in.Float(), in.Float(), in.Float()}};
  VerletSim* sim = hair ? new (kMem_VerletSim) HairSim(points, n, strands, strandCount, frame)
                        : new (kMem_VerletSim) VerletSim(frame, n, points);
  mat4 joints[3] = {mat4::kIdentity, mat4::kIdentity, mat4::kIdentity};
  joints[2].m[3][1] = in.Float();
  sim->SetJointMatrices(joints, 3);
  // At most 15 records, ending early when the bytes run out.
  for (uint32_t records = in.Byte() % 16; records > 0 && in.size; --records) {
    // Deliberately wider than the valid indices: particle runs from -2 to 253, and frameIndex from
    // -1 to 3 while only joints 0 to 2 are set.
    const int32_t particle = int32_t(in.Byte()) - 2, frameIndex = int32_t(in.Byte() % 5) - 1;
    switch (in.Byte() % 10) {
      case 0:
        sim->AddPin(in.Vec(), particle, in.Float());
        break;
      case 1:
        sim->AddAnchor(in.Vec(), particle, in.Float());
        break;
      case 2:
        sim->AddCone(in.Float());
        break;
      case 3: {
        const vec3 c = in.Vec();
        sim->AddSphereCollider({c.x, c.y, c.z, in.Float()}, frameIndex);
        break;
      }
      case 4:
        sim->AddCapsuleCollider(in.Vec(), in.Vec(), in.Float(), frameIndex);
        break;
      case 5: {
        const vec3 nrm = in.Vec();
        sim->AddPlaneCollider({nrm.x, nrm.y, nrm.z, in.Float()}, frameIndex);
        break;
      }
      case 6: {
        const vec3 nrm = in.Vec();
        sim->SetGroundPlane({nrm.x, nrm.y, nrm.z, in.Float()});
        break;
      }
      case 7: {
        float mins[24], maxs[24];
        for (float& f : mins) f = in.Float();
        for (float& f : maxs) f = in.Float();
        // The count is 0 to 24, so it never exceeds the two limit arrays, which are always filled
        // whole.
        sim->AddChain(particle, int32_t(in.Byte() % 25), mins, maxs, in.Float(), in.Float(),
                      in.Float(), in.Float());
        break;
      }
      case 8:
        // Goes straight into the constraint array, so indices such as -2 or 255 are stored without
        // passing through an Add method of the simulation.
        sim->m_stickConstraints.Add(
            {int16_t(particle), int16_t(in.Byte()), in.Float(), in.Float()});
        break;
      case 9:
        sim->m_rangeConstraints.Add(
            {int16_t(particle), int16_t(in.Byte()), in.Float(), in.Float(), in.Float()});
        break;
    }
  }
  sim->m_damping = in.Float();
  sim->m_iterations = in.Byte() % 12;
  sim->m_hairStiff = in.Float();
  sim->m_worldspace = in.Float();
  sim->m_localGravity = in.Float();
  sim->Reset();
  for (int step = 0; step < 100; ++step) {
    // Keeps drawing on the leftover bytes, 24 a step; after those, the remaining steps get zero
    // vectors.
    sim->FilterInertia(in.Vec(), in.Vec());
    sim->Step(1.0f / 30.0f);
    // Checked after every step, so the abort comes at the first step that yields a bad position.
    // The w component is not looked at.
    for (uint32_t i = 0; i < n; ++i) {
      const vec4 p = sim->Positions()[i];
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) abort();
    }
  }
  delete sim;
  return 0;
}
