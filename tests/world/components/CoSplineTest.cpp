/*
 * Gives CoSpline lists of control points and checks the path built from them: segment count,
 * length, tangents and the points read back. One test attaches the spline to an entity and then
 * adds a CoTransform, to see whether the points follow it. The others use a spline that belongs to
 * no entity.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "world/WorldTestClasses.h"
#include "support/LogCapture.h"
#include "world/CoTransform.h"
#include "world/components/CoSpline.h"

namespace {

using CoSplineTest = WorldTest;

Array<vec3> Points(std::initializer_list<vec3> list) {
  Array<vec3> out(kMem_Container);
  for (const vec3& p : list) out.Add(p);
  return out;
}

TEST_F(CoSplineTest, SegmentsAndLengthFollowThePoints) {
  struct Case {
    const char* name;
    Array<vec3> points;
    uint32_t segments;
    float length;
  };
  // Fewer than two points make a path without segments and of length 0. The expected lengths are
  // sums of straight distances: sqrt(9 + 16) = 5 for two points, and three sides of 10 for four.
  const Case cases[] = {
      {"none", Points({}), 0, 0.0f},
      {"one", Points({{1, 2, 3}}), 0, 0.0f},
      {"two", Points({{0, 0, 0}, {3, 4, 0}}), 1, 5.0f},
      {"four", Points({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}}), 3, 30.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoSpline spline;
    spline.SetControlPoints(c.points);
    EXPECT_EQ(spline.GetPath().Segments().Count(), c.segments);
    EXPECT_FLOAT_EQ(spline.GetPath().TotalLength(), c.length);
    const Array<vec3> back = spline.GetControlPoints();
    ASSERT_EQ(back.Count(), c.points.Count());
    for (uint32_t i = 0; i < back.Count(); ++i) ExpectVec3Eq(back[i], c.points[i]);
  }
}

TEST_F(CoSplineTest, SettingAgainReplacesThePathAndInnerTangentsBend) {
  CoSpline spline;
  spline.SetControlPoints(Points({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}}));
  // Every segment was bent by its neighbours as the points came, none kept the
  // zero tangents the points were added with (but the path's very end).
  const Array<SplineSegment>& segments = spline.GetPath().Segments();
  // Tangents are half the step between the neighbouring points. The first has one neighbour: (10,
  // 0, 0) / 2. Point 1 has two: ((10, 0, 10) - (0, 0, 0)) / 2 = (5, 0, 5). At point 2 the arriving
  // tangent is half the last step, (0, 0, 5), while the leaving one also takes in point 3, so the
  // two differ.
  ExpectVec3Eq(segments[0].startTangent, {5, 0, 0});
  ExpectVec3Eq(segments[1].startTangent, {5, 0, 5});
  ExpectVec3Eq(segments[1].endTangent, {0, 0, 5});
  ExpectVec3Eq(segments[2].startTangent, {-5, 0, 5});
  spline.SetControlPoints(Points({{0, 0, 0}, {0, 2, 0}}));
  EXPECT_EQ(spline.GetPath().Points().Count(), 2u);
  EXPECT_EQ(spline.GetPath().Segments().Count(), 1u);
  EXPECT_FLOAT_EQ(spline.GetPath().TotalLength(), 2.0f);
}

TEST_F(CoSplineTest, NonFinitePointsAreRefusedWhole) {
  CoSpline spline;
  spline.SetControlPoints(Points({{0, 0, 0}, {1, 0, 0}}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  LogCapture log;
  // The finite first point must not get in either: the list is refused as a whole and the earlier
  // two points stay.
  spline.SetControlPoints(Points({{5, 5, 5}, {nan, 0, 0}}));
  EXPECT_TRUE(log.Contains("not finite"));
  ASSERT_EQ(spline.GetPath().Points().Count(), 2u);
  ExpectVec3Eq(spline.GetControlPoints()[1], {1, 0, 0});
}

TEST_F(CoSplineTest, RelativePointsMoveWithEveryJoiningTransform) {
  Entity* entity = MakeEntity("Spline");
  auto* spline = new (kMem_Entity) CoSpline();
  spline->m_pointsAreRelative = true;
  spline->SetControlPoints(Points({{0, 0, 0}, {10, 0, 0}}));
  // The spline joins before the transform does, so the shift by (5, 1, 0) must come from the
  // transform's arrival. Both points move alike, which leaves the length at 10.
  entity->AddComponent(spline);
  auto* transform = new (kMem_Entity) CoTransform();
  transform->SetWorldPosition({5, 1, 0});
  entity->AddComponent(transform);
  Array<vec3> points = spline->GetControlPoints();
  ExpectVec3Eq(points[0], {5, 1, 0});
  ExpectVec3Eq(points[1], {15, 1, 0});
  EXPECT_FLOAT_EQ(spline->GetPath().TotalLength(), 10.0f);

  // Absolute points stay where they are.
  Entity* other = MakeEntity("Absolute");
  auto* fixed = new (kMem_Entity) CoSpline();
  fixed->SetControlPoints(Points({{0, 0, 0}, {10, 0, 0}}));
  other->AddComponent(fixed);
  auto* moved = new (kMem_Entity) CoTransform();
  moved->SetWorldPosition({5, 1, 0});
  other->AddComponent(moved);
  ExpectVec3Eq(fixed->GetControlPoints()[0], {0, 0, 0});
}

}  // namespace
