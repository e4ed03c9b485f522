/*
 * Calls the billboard and ribbon vertex builders directly on hand-made records, with no graphics
 * device. Curves come from Line and records from Billboard or RibbonPoint, and each fixture's
 * Build pads the records to a multiple of four, fills the output with a known byte and checks that
 * the vertex past the end is untouched. DrawFixture holds the data, camera and random values that
 * Build passes on, so a test changes those before it calls Build. Expected values are worked out
 * by hand, except in one billboard test that recomputes every vertex with a one-particle formula
 * and compares the bits.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "particles/ParticleSystemData.h"
#include "particles/ParticleTestData.h"
#include "particles/ParticleVertices.h"
#include "reflect/AttributeCurve.h"

namespace {

// A curve of value a + b t on segment 0 with variance v there, segment 1 (from
// `split`) holding `later`.
AttributeCurve Line(float a, float b = 0.f, float v = 0.f, float split = 1.f, float later = 0.f) {
  AttributeCurve c;
  // Each row is one coefficient and each column one segment: x is segment 0, y is segment 1. Row 0
  // is the constant and row 1 the slope; the other three stay zero, which leaves a + b t.
  Array<vec4> rows(kMem_Container);
  rows.Add({a, later, 0.f, 0.f});
  rows.Add({b, 0.f, 0.f, 0.f});
  for (int k = 0; k < 3; ++k) rows.Add({0.f, 0.f, 0.f, 0.f});
  c.SetValueCoefficients(rows);
  Array<vec4> variance(kMem_Container);
  // Only the x column is set, so segment 1 has no variance and random values can't move it.
  variance.Add({v, 0.f, 0.f, 0.f});
  for (int k = 0; k < 4; ++k) variance.Add({0.f, 0.f, 0.f, 0.f});
  c.SetVarianceCoefficients(variance);
  c.SetTimesMinMax({split, 1.f, a < later ? a : later, a > later ? a : later});
  return c;
}

// White, opaque, no near fade unless asked; a camera whose clip w is 1000
// everywhere (far away: nothing is near-faded).
struct DrawFixture {
  DrawFixture() {
    data = particle_test::Read("");
    // Line(1.f) switches to segment 1, which holds 0, past t = 1. White and opaque therefore hold
    // only for ages up to and including 1.
    data->ColorR = data->ColorG = data->ColorB = data->Alpha = Line(1.f);
    camera = mat4::kIdentity;
    camera.m[3][3] = 1000.f;
    // With zero random values, variance adds nothing until a test sets some.
    std::memset(random, 0, sizeof random);
  }
  std::unique_ptr<ParticleSystemData> data;
  mat4 camera;
  // A particle reads from index key & 127 onwards, up to slot 3, so the highest index used is 127
  // + 3 = 130.
  float random[kParticleSignedCount];
};

// An inverse lifetime of 1 makes the age equal to the curve time. The velocity components all
// differ, so a swapped one would show.
ParticleRecord48 Billboard(vec3 p, float age = 0.f, float size = 1.f, uint32_t key = 0) {
  ParticleRecord48 r{};
  r.position = p;
  r.age = age;
  r.inverseLifetime = 1.f;
  r.scaleX = size;
  r.scaleY = 1.f;
  r.key = key;
  r.velocity = {1.f, 2.f, 3.f};
  r.rotation = 0.5f;
  return r;
}

ParticleRecord64 RibbonPoint(vec3 p, float age = 0.f, float size = 1.f) {
  ParticleRecord64 r{};
  r.position = p;
  r.age = age;
  r.inverseLifetime = 1.f;
  r.scaleX = size;
  r.scaleY = 1.f;
  r.axis = {0.f, 1.f, 0.f};
  r.rotation = 0.25f;
  return r;
}

// The copy the snapshot makes: padded to four with the last live record.
template <class R>
std::vector<R> Padded(std::vector<R> records) {
  // Needs at least one record, since it repeats records[n - 1]; the Build methods skip it for an
  // empty list. Five records become eight, the last three being copies of records[4].
  const size_t n = records.size();
  for (size_t i = n; i < RoundParticleCount(uint32_t(n)); ++i) records.push_back(records[n - 1]);
  return records;
}

class BillboardVerticesTest : public ::testing::Test, public DrawFixture {
 protected:
  // Builds n of the records (padded); one canary vertex past the rounded count.
  std::vector<BillboardVertex> Build(const std::vector<ParticleRecord48>& live, float fade = 1.f,
                                     vec3 toCamera = {0.f, 0.f, 0.f}) {
    const uint32_t n = uint32_t(live.size());
    std::vector<ParticleRecord48> records = n ? Padded(live) : live;
    // One extra vertex follows the rounded count. With no particles it is the only one, so an
    // empty vector is returned.
    std::vector<BillboardVertex> out(RoundParticleCount(n) + 1);
    std::memset(out.data(), 0x7f, out.size() * sizeof(BillboardVertex));
    // The builder returns the live count, not the rounded one: 5 for five particles, although
    // eight vertices are written.
    EXPECT_EQ(BuildBillboardVertices(camera, *data, records.data(), random, n, {0.f, 0.f, 0.f},
                                     fade, toCamera, out.data()),
              n);
    const BillboardVertex& canary = out.back();
    EXPECT_EQ(std::bit_cast<uint32_t>(canary.colour.w), 0x7f7f7f7fu) << "written past the end";
    out.pop_back();
    return out;
  }
};

TEST_F(BillboardVerticesTest, WritesTheRoundedCountAndRepeatsThePadding) {
  EXPECT_TRUE(Build({}).empty());
  std::vector<ParticleRecord48> live;
  for (int i = 0; i < 5; ++i) live.push_back(Billboard({float(i), 0.f, 0.f}));
  const std::vector<BillboardVertex> v = Build(live);
  ASSERT_EQ(v.size(), 8u);
  // Equal input records must give equal bytes, whichever lane of the group they fall in.
  for (int i = 5; i < 8; ++i) EXPECT_EQ(std::memcmp(&v[size_t(i)], &v[4], sizeof v[4]), 0);
  EXPECT_EQ(v[2].position.x, 2.f);
  EXPECT_EQ(v[2].velocity.w, 0.5f);
  EXPECT_EQ(v[2].velocity.z, 3.f);
}

// The camera 10 units away along -z of the particle.
TEST_F(BillboardVerticesTest, CameraOffsetMovesAlongTheLineOfSight) {
  struct Case {
    float offset;
    float distance;
  };
  for (const Case c : {Case{0.f, 10.f}, Case{-1.f, 9.f}, Case{2.f, 12.f}}) {
    data->CameraOffset = c.offset;
    const vec3 p{1.f, 2.f, 3.f};
    // Adding toCamera to a position gives the vector from the eye. For this particle it is (0, 0,
    // 10), so offset -1 leaves a distance of 9 and offset 2 makes it 12.
    const vec3 toCamera = vec3{0.f, 0.f, 10.f} - p;
    const BillboardVertex v = Build({Billboard(p)}, 1.f, toCamera)[0];
    const vec3 fromEye = toCamera + vec3{v.position.x, v.position.y, v.position.z};
    EXPECT_NEAR(std::sqrt(vec3::LengthSq(fromEye)), c.distance, 1e-5f) << c.offset;
    // Zero x and y show that the push went along the line of sight and not sideways.
    EXPECT_NEAR(fromEye.x, 0.f, 1e-6f);
    EXPECT_NEAR(fromEye.y, 0.f, 1e-6f);
  }
  // At the eye there is no line of sight: the particle stays.
  data->CameraOffset = -1.f;
  // Here toCamera is exactly -p, so the distance is 0 and dividing by it would spoil the position.
  const BillboardVertex v = Build({Billboard({1.f, 2.f, 3.f})}, 1.f, {-1.f, -2.f, -3.f})[0];
  EXPECT_EQ(v.position.x, 1.f);
  EXPECT_EQ(v.position.z, 3.f);
}

// Value 1 - t with variance 0.5 on segment 0, sampled through the user slot.
TEST_F(BillboardVerticesTest, CurvesSampleValuePlusRandomTimesVariance) {
  data->User = Line(1.f, -1.f, 0.5f);
  data->Incandescence = Line(1.f, 0.f, 0.f, 0.5f, 2.f);
  struct Case {
    float r;
    float age;
    float user;
    float glow;
  };
  // With r 0.5 at age 0.25 the user value is 0.75 + 0.5 × 0.5 = 1; with r -1 it is 0.75 - 0.5 =
  // 0.25. The glow steps from 1 to 2 just after age 0.5.
  for (const Case c : {Case{0.5f, 0.25f, 1.f, 1.f}, Case{-1.f, 0.25f, 0.25f, 1.f},
                       Case{0.f, 0.5f, 0.5f, 1.f}, Case{0.f, 0.51f, 0.49f, 2.f}}) {
    // The record's key is 0, so the user curve's slot is index 1 of the table itself.
    random[1] = c.r;
    const BillboardVertex v = Build({Billboard({0.f, 0.f, 0.f}, c.age)})[0];
    EXPECT_NEAR(v.size.w, c.user, 1e-5f) << "r " << c.r << " age " << c.age;
    EXPECT_EQ(v.size.z, c.glow) << "a boundary stays in the lower segment, age " << c.age;
    EXPECT_EQ(v.position.w, c.age);
  }
}

TEST_F(BillboardVerticesTest, NearRangeFadesLargeProjectedParticles) {
  struct Case {
    float s;
    vec2 range;
    float fade;
  };
  // Inside the range the fade falls in a straight line: size 0.5 in 0.4 to 0.6 gives (0.6 - 0.5) /
  // 0.2 = 0.5. A range with equal ends is a step that still keeps the end itself, so 0.5 stays and
  // 0.51 goes.
  for (const Case c :
       {Case{0.4f, {0.4f, 0.6f}, 1.f}, Case{0.5f, {0.4f, 0.6f}, 0.5f},
        Case{0.6f, {0.4f, 0.6f}, 0.f}, Case{0.9f, {0.4f, 0.6f}, 0.f}, Case{1.f, {1.f, 2.f}, 1.f},
        Case{0.5f, {0.5f, 0.5f}, 1.f}, Case{0.51f, {0.5f, 0.5f}, 0.f}})
    EXPECT_NEAR(ParticleNearFade(c.s, c.range), c.fade, 1e-6f) << c.s;
  EXPECT_EQ(ParticleProjectedSize(1.f, -2.f), 0.f) << "behind the camera";
  // A size that is not a number counts as 1, the same as one too large.
  EXPECT_EQ(ParticleProjectedSize(NAN, 1.f), 1.f);
  EXPECT_EQ(ParticleProjectedSize(100.f, 1.f), 1.f);

  // Through the builder at w 1: the extent is the larger of size and size × y
  // scale, so a flat particle still counts its full size.
  camera.m[3][3] = 1.f;
  // At w 1 this size projects to 0.5, where the default range gives half a fade. The y scale of
  // 0.25 set next must not shrink it.
  ParticleRecord48 flat = Billboard({0.f, 0.f, 0.f}, 0.f, 0.5f / 0.707106f);
  flat.scaleY = 0.25f;
  EXPECT_NEAR(Build({flat})[0].colour.w, 0.5f, 1e-4f);
  // Twice as tall, the projected size reaches 1 and the particle is gone.
  flat.scaleY = 2.f;
  EXPECT_EQ(Build({flat})[0].colour.w, 0.f);
  EXPECT_EQ(Build({flat})[0].size.x, 0.f) << "faded out: collapsed";
}

TEST_F(BillboardVerticesTest, InvisibleParticlesCollapse) {
  struct Case {
    float alpha;
    bool kept;
  };
  // The limit itself is still visible; the next float below it is not. A hidden particle keeps its
  // vertex but gets a size of 0.
  for (const Case c :
       {Case{kParticleInvisibleAlpha, true},
        Case{std::nextafter(kParticleInvisibleAlpha, 0.f), false}, Case{0.f, false}}) {
    data->Alpha = Line(c.alpha);
    const BillboardVertex v = Build({Billboard({0.f, 0.f, 0.f}, 0.f, 2.f)})[0];
    EXPECT_EQ(v.size.x, c.kept ? 2.f : 0.f) << c.alpha;
    EXPECT_EQ(v.size.y, c.kept ? 1.f : 0.f) << c.alpha;
  }
  // A fade that is not a number hides the particle.
  data->Alpha = Line(1.f);
  // A NaN is never less than the limit, so a plain comparison would keep the particle; the fade
  // has to become 0 before that.
  EXPECT_EQ(Build({Billboard({0.f, 0.f, 0.f})}, NAN)[0].size.x, 0.f);
}

// Four particles at a time give, lane for lane, the bits of the per-particle
// formula: the camera push, the projected size, the near fade, the fade, the
// curves at the particle's random slots and the collapse, with particles at the
// eye, behind the camera, huge, invisible and of every piece of the curves.
TEST_F(BillboardVerticesTest, GroupsOfFourMatchTheOneParticleFormula) {
  // The curves change segment at different times, so the particles of one group can need different
  // segments of different curves.
  data->ColorR = Line(0.2f, 0.7f, 0.3f, 0.5f, 0.9f);
  data->ColorG = Line(1.f, -0.5f, 0.1f);
  data->ColorB = Line(0.5f, 0.f, 0.f, 0.25f, 0.125f);
  data->Alpha = Line(1.f, -1.f, 0.2f, 0.75f, 0.00002f);
  data->Incandescence = Line(0.3f, 0.1f, 0.4f);
  data->User = Line(-1.f, 2.f, 0.5f);
  data->CameraOffset = -0.75f;
  camera = mat4::kIdentity;
  // Makes w = 0.5 + z, so particles from about z -0.5 downwards count as behind the camera.
  camera.m[2][3] = 1.f;
  camera.m[3][3] = 0.5f;
  // Runs through -1 to 1 in steps of an eighth, so variance works in both directions.
  for (uint32_t i = 0; i < kParticleSignedCount; ++i) random[i] = float(int(i % 17) - 8) / 8.f;
  std::vector<ParticleRecord48> live;
  // 37 is not a multiple of four: the last group has one live particle and three padded lanes.
  // Ages start below 0 and end past the lifetime, and the keys go far beyond 127, so the mask is
  // used too.
  for (uint32_t i = 0; i < 37; ++i) {
    ParticleRecord48 r = Billboard({float(i % 5) - 2.f, float(i % 3), float(i % 7) - 4.f},
                                   float(i) / 20.f - 0.3f, 0.05f + float(i % 9) * 0.6f, i * 37u);
    r.scaleY = float(i % 4) * 0.5f;
    // Hits particles 0, 11, 22 and 33, which fall in lanes 0, 3, 2 and 1, so each lane meets a
    // time that is not a number.
    r.inverseLifetime = i % 11 == 0 ? std::nanf("") : 1.25f;
    live.push_back(r);
  }
  live[3].position = {0.f, 0.f, 0.f};   // at the eye
  live[4].position = {0.f, 0.f, -8.f};  // behind
  for (const vec2 nearRange : {vec2{0.4f, 0.6f}, vec2{0.3f, 0.3f}, vec2{0.f, 0.05f}})
    for (const float fade : {1.f, 0.5f, std::nanf("")}) {
      data->NearCullRange = nearRange;
      const std::vector<BillboardVertex> got = Build(live, fade);
      for (uint32_t i = 0; i < live.size(); ++i) {
        const ParticleRecord48& r = live[i];
        // Slot 0 feeds alpha, 1 the user curve, 2 all three colours and 3 the glow.
        const float* q = random + (r.key & 127u);
        const float t = r.age * r.inverseLifetime;
        // Build passes a zero toCamera here, so the eye is at the origin and the distance is the
        // length of the position.
        const float d = std::sqrt(r.position.x * r.position.x + r.position.y * r.position.y +
                                  r.position.z * r.position.z);
        const vec3 p = d > 0.f ? r.position + r.position * (data->CameraOffset / d) : r.position;
        const float w =
            camera.m[3][3] + p.x * camera.m[0][3] + p.y * camera.m[1][3] + p.z * camera.m[2][3];
        const float tall = r.scaleX * r.scaleY;
        // The fade is multiplied by the near fade first and by alpha afterwards. Another order
        // could round differently and fail the comparison of bits.
        float f =
            fade * ParticleNearFade(ParticleProjectedSize(r.scaleX > tall ? r.scaleX : tall, w),
                                    nearRange);
        f = f == f ? f : 0.f;
        const float alpha = f * data->Alpha.Evaluate(t, q[0]);
        const bool shown = !(alpha < kParticleInvisibleAlpha);
        BillboardVertex want;
        want.position = {p.x, p.y, p.z, t};
        want.size = {shown ? r.scaleX : 0.f, shown ? r.scaleY : 0.f,
                     data->Incandescence.Evaluate(t, q[3]), data->User.Evaluate(t, q[1])};
        want.velocity = {r.velocity.x, r.velocity.y, r.velocity.z, r.rotation};
        want.colour = {data->ColorR.Evaluate(t, q[2]), data->ColorG.Evaluate(t, q[2]),
                       data->ColorB.Evaluate(t, q[2]), alpha};
        // Comparing bytes also tells 0 from -0, which == would let pass.
        EXPECT_EQ(std::memcmp(&want, &got[i], sizeof want), 0)
            << "particle " << i << " near " << nearRange.x << " fade " << fade;
      }
    }
}

class RibbonVerticesTest : public ::testing::Test, public DrawFixture {
 protected:
  std::vector<RibbonVertex> Build(const std::vector<ParticleRecord64>& live,
                                  float* length = nullptr) {
    const uint32_t n = uint32_t(live.size());
    std::vector<ParticleRecord64> records = n ? Padded(live) : live;
    // Each point gives two vertices, so ten points padded to twelve fill 24, plus the canary.
    std::vector<RibbonVertex> out(2 * RoundParticleCount(n) + 1);
    std::memset(out.data(), 0x7f, out.size() * sizeof(RibbonVertex));
    const float fade = 1.f;
    EXPECT_EQ(BuildRibbonVertices({5.f, 0.f, 0.f}, *data, records.data(), random, n, &fade, camera,
                                  out.data(), length),
              n);
    EXPECT_EQ(std::bit_cast<uint32_t>(out.back().colour.w), 0x7f7f7f7fu) << "written past the end";
    out.pop_back();
    return out;
  }
  // Points one unit apart: the coordinate of point i is i, and the whole length is n - 1.
  static std::vector<ParticleRecord64> LineOf(int n) {
    std::vector<ParticleRecord64> r;
    for (int i = 0; i < n; ++i) r.push_back(RibbonPoint({float(i), 0.f, 0.f}));
    return r;
  }
};

TEST_F(RibbonVerticesTest, CoordinatesRunAlongTheRibbon) {
  // Starts at 7 so that the zeros below must have been written by the builder, even with no
  // points.
  float length[4] = {7.f, 7.f, 7.f, 7.f};
  EXPECT_TRUE(Build({}, length).empty());
  for (float l : length) EXPECT_EQ(l, 0.f);

  const std::vector<RibbonVertex> v = Build(LineOf(10), length);
  ASSERT_EQ(v.size(), 24u);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(v[size_t(2 * i)].direction.w, float(i), 1e-5f) << i;
  for (float l : length) EXPECT_NEAR(l, 9.f, 1e-5f);

  // The per-axis sums make a turn count as its diagonal.
  const std::vector<RibbonVertex> turn = Build(
      {RibbonPoint({0.f, 0.f, 0.f}), RibbonPoint({1.f, 0.f, 0.f}), RibbonPoint({1.f, 1.f, 0.f})});
  EXPECT_NEAR(turn[2].direction.w, 1.f, 1e-6f);
  // From the first to the third point is 1 along x and 1 along y, so the root of 2; adding up the
  // two steps would give 2.
  EXPECT_NEAR(turn[4].direction.w, 1.41421f, 1e-5f);

  // Age 1 adds nothing; age 0.5 the full distance.
  std::vector<ParticleRecord64> aged = LineOf(8);
  aged[3].age = 1.f;
  aged[5].age = 0.5f;
  const std::vector<RibbonVertex> a = Build(aged, length);
  // Point 3 falls back to 0 and the second group carries on from there: point 5 reads 2, and the
  // last point gives the total of 4.
  EXPECT_EQ(a[6].direction.w, 0.f);
  EXPECT_NEAR(a[10].direction.w, 2.f, 1e-5f) << "the group starts from U = 0";
  EXPECT_NEAR(length[0], 4.f, 1e-5f);
}

TEST_F(RibbonVerticesTest, TailFadesTheLastParticles) {
  struct Case {
    int count;
    float tailLength;
    int particle;
    float alpha;
    float width;
  };
  // Alpha is the number of points still to come divided by the tail length, at most 1: for ten
  // points and a tail of 2, point 8 gets 1 / 2. Lengths of 50 and NaN act as the count, so point 0
  // gets 9 / 10, and 0 acts as 1. The width is still full at alpha 0.5, but 0.85 at 0.25.
  const Case cases[] = {
      {10, 2.f, 7, 1.f, 1.f},   {10, 2.f, 8, 0.5f, 1.f}, {10, 2.f, 9, 0.f, 0.f},
      {10, 50.f, 0, 0.9f, 1.f}, {10, 0.f, 8, 1.f, 1.f},  {10, -3.f, 9, 0.f, 0.f},
      {10, NAN, 0, 0.9f, 1.f},  {4, 4.f, 3, 0.f, 0.f},   {4, 4.f, 2, 0.25f, 0.85f},
  };
  for (const Case& c : cases) {
    data->RibbonTailLength = c.tailLength;
    const std::vector<RibbonVertex> v = Build(LineOf(c.count));
    const RibbonVertex& a = v[size_t(2 * c.particle)];
    SCOPED_TRACE(testing::Message()
                 << c.count << "/" << c.tailLength << " particle " << c.particle);
    EXPECT_NEAR(a.colour.w, c.alpha, 1e-5f);
    EXPECT_NEAR(a.width.x, c.width, 1e-5f);
  }
}

TEST_F(RibbonVerticesTest, DirectionsFollowTheOrientation) {
  // The steps have different lengths, and the fifth point opens a second group, so a neighbour
  // taken from the wrong lane changes the result.
  const std::vector<ParticleRecord64> line = {
      RibbonPoint({0.f, 0.f, 0.f}), RibbonPoint({1.f, 0.f, 0.f}), RibbonPoint({3.f, 0.f, 0.f}),
      RibbonPoint({6.f, 1.f, 0.f}), RibbonPoint({10.f, 1.f, 0.f})};
  for (uint32_t orientation : {0u, 5u}) {
    data->TechniqueProperties.RibbonOrientation =
        ShaderVars::ParticleRibbonOrientation(orientation);
    const std::vector<RibbonVertex> v = Build(line);
    EXPECT_EQ(v[0].direction.x, 0.f);
    EXPECT_EQ(v[2].direction.x, -1.f);
    // Previous minus own position: 3 - 6 in x and 0 - 1 in y. The first point has no previous one
    // and gets 0.
    EXPECT_EQ(v[6].direction.x, -3.f);
    EXPECT_EQ(v[6].direction.y, -1.f);
  }
  data->TechniqueProperties.RibbonOrientation = ShaderVars::RIBBONORIENTATION_View;
  const std::vector<RibbonVertex> v = Build(line);
  EXPECT_EQ(v[2].direction.x, 0.f - 3.f) << "previous minus next";
  // Lane 3's next is the next group's first particle, nudged by the last step.
  EXPECT_FLOAT_EQ(v[6].direction.x, 3.f - (10.f + 3.f * kParticleInvisibleAlpha));
  // The last particle in lane 3: itself nudged by the last step's size.
  const std::vector<RibbonVertex> four = Build({line[0], line[1], line[2], line[3]});
  EXPECT_FLOAT_EQ(four[6].direction.x, 3.f - (6.f + 3.f * kParticleInvisibleAlpha));
  EXPECT_FLOAT_EQ(four[6].direction.y, 0.f - (1.f + 1.f * kParticleInvisibleAlpha));
}

TEST_F(RibbonVerticesTest, PairsDifferInTheWidthsSignOnly) {
  data->RibbonTailLength = 2.f;
  const std::vector<RibbonVertex> v = Build(LineOf(10));
  for (size_t i = 0; i < v.size(); i += 2) {
    RibbonVertex a = v[i], b = v[i + 1];
    // Only the top bit, the sign, may differ. Looking at the bits makes this hold for a width of
    // zero too.
    EXPECT_EQ(std::bit_cast<uint32_t>(a.width.x) ^ std::bit_cast<uint32_t>(b.width.x), 0x80000000u);
    // With the widths made equal, the comparison covers every other field of the pair.
    b.width.x = a.width.x;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i;
  }
  EXPECT_TRUE(std::signbit(v[19].width.x)) << "a zero width becomes -0 on the other side";
  // The w of `up` carries the point's rotation, next to its axis in x, y and z.
  EXPECT_EQ(v[18].up.w, 0.25f);
  EXPECT_EQ(v[18].up.y, 1.f);
}

}  // namespace
