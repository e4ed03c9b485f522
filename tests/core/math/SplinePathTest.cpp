/*
 * Checks a path of control points joined by cubic Hermite segments: how it is built, how its
 * tangents are chosen, and how it is searched by distance and by nearest point. The main fixture
 * is a bent path that is built in two passes, points first and tangents second. Short and
 * repeated-point paths are built separately, because their zero lengths are where a division could
 * go wrong.
 */
#include "core/math/SplinePath.h"

#include <gtest/gtest.h>

#include <cmath>

#include "MathTestUtil.h"

namespace {

// Points along x at 0, 3, 7 (chords 3 and 4), then up to (7, 5) (chord 5).
SplinePath MakeBentPath() {
  SplinePath path;
  for (vec3 p : {vec3{0, 0, 0}, vec3{3, 0, 0}, vec3{7, 0, 0}, vec3{7, 5, 0}})
    path.AddPoint(p, {0, 0, 0});
  // Tangents depend on neighbouring points, so they are computed only once all four points are in.
  for (int i = 0; i < 3; ++i) path.UpdateSegment(i);
  return path;
}

TEST(SplinePathTest, AddPointKeepsDistancesAndSegments) {
  const SplinePath path = MakeBentPath();
  ASSERT_EQ(path.Points().Count(), 4u);
  ASSERT_EQ(path.Segments().Count(), 3u);
  // Distances accumulate along the chords: 3, then 3 + 4 = 7, then 7 + 5 = 12.
  const float expect[] = {0, 3, 7, 12};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(path.Points()[i].distance, expect[i]);
  EXPECT_FLOAT_EQ(path.TotalLength(), 12);
  EXPECT_EQ(path.Segments()[1].start, (vec3{3, 0, 0}));
  EXPECT_EQ(path.Segments()[1].end, (vec3{7, 0, 0}));
}

TEST(SplinePathTest, UpdateSegmentTangents) {
  const SplinePath path = MakeBentPath();
  const auto& s = path.Segments();
  EXPECT_TRUE(Near(s[0].startTangent, {1.5f, 0, 0}, 1e-6f));  // half its own chord
  // Half the way from point 0 to point 2, across both chords: (3 + 4) / 2 = 3.5.
  EXPECT_TRUE(Near(s[0].endTangent, {3.5f, 0, 0}, 1e-6f));
  EXPECT_TRUE(Near(s[1].endTangent, {2, 0, 0}, 1e-6f));  // next-to-last: half its own chord
  EXPECT_TRUE(Near(s[2].endTangent, {0, 0, 0}, 0));      // the last ends flat
  SplinePath copy = MakeBentPath();
  copy.UpdateSegment(-1);  // out of range: nothing
  copy.UpdateSegment(3);
  EXPECT_EQ(copy.Segments()[2].endTangent, (vec3{0, 0, 0}));
}

TEST(SplinePathTest, EvaluateHitsTheEndsAndTheHermiteMiddle) {
  // With both tangents equal to the chord, the cubic reduces to a straight line at even speed, so
  // t = 0.25 gives x = 1.
  const SplineSegment s{{0, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 0, 0}};
  struct Case {
    float t;
    vec3 expect;
  };
  for (const Case& c :
       {Case{0, {0, 0, 0}}, Case{1, {4, 0, 0}}, Case{0.5f, {2, 0, 0}}, Case{0.25f, {1, 0, 0}}}) {
    vec3 out;
    SplineSegment::Evaluate(out, s, c.t);
    EXPECT_TRUE(Near(out, c.expect, 1e-6f)) << c.t;
  }
}

TEST(SplinePathTest, FindPoint) {
  const SplinePath path = MakeBentPath();
  struct Case {
    float distance;
    int index;
    float into;
  };
  // The result is a segment index and the distance past its start: 6.99 lies in segment 1, 6.99 -
  // 3 = 3.99 along. The full length 12 gives index 3, which is the last point and has no segment,
  // so a caller must not index Segments() with it unchecked.
  const Case cases[] = {
      {-0.5f, -1, 0},  {12.5f, -1, 0},    {NAN, -1, 0}, {0, 0, 0},
      {2.9f, 0, 2.9f}, {3, 1, 0},  // exactly at a control point: the segment that starts there
      {7, 2, 0},       {6.99f, 1, 3.99f}, {11, 2, 4},   {12, 3, 0},
  };
  for (const Case& c : cases) {
    float into = -1;
    EXPECT_EQ(path.FindPoint(c.distance, into), c.index) << c.distance;
    if (c.index >= 0) {
      EXPECT_NEAR(into, c.into, 1e-5f) << c.distance;
    }
  }
}

TEST(SplinePathTest, DegeneratePaths) {
  SplinePath one;
  one.AddPoint({1, 2, 3}, {0, 0, 0});
  float into;
  EXPECT_EQ(one.FindPoint(0, into), 0);
  // A single point has length 0, so any distance but 0 is outside the path.
  EXPECT_EQ(one.FindPoint(0.5f, into), -1);
  vec3 out{9, 9, 9};
  one.GetPosition(5, out);
  EXPECT_EQ(out, (vec3{1, 2, 3}));
  // The marker value shows that a search without segments leaves the output untouched.
  out = {9, 9, 9};
  EXPECT_EQ(one.FindClosestSegment({0, 0, 0}, out), -1);
  EXPECT_EQ(out, (vec3{9, 9, 9}));

  // Coincident points: a total length of zero.
  SplinePath still;
  for (int i = 0; i < 3; ++i) still.AddPoint({1, 1, 1}, {0, 0, 0});
  EXPECT_EQ(still.TotalLength(), 0);
  // Every point lies at distance 0, and the last of them is the one reported.
  EXPECT_EQ(still.FindPoint(0, into), 2);
  EXPECT_EQ(into, 0);
  still.GetPosition(0, out);
  EXPECT_EQ(out, (vec3{1, 1, 1}));

  // A repeated point in the middle: its zero-length segment is never chosen.
  SplinePath stutter;
  for (vec3 p : {vec3{0, 0, 0}, vec3{2, 0, 0}, vec3{2, 0, 0}, vec3{4, 0, 0}})
    stutter.AddPoint(p, {0, 0, 0});
  // The distances are 0, 2, 2 and 4. Choosing segment 1 would divide by its zero length and yield
  // NaN, which the finite check below would catch.
  EXPECT_EQ(stutter.FindPoint(2, into), 2);
  stutter.GetPosition(2, out);
  EXPECT_TRUE(std::isfinite(out.x));
  EXPECT_TRUE(Near(out, {2, 0, 0}, 1e-6f));
}

TEST(SplinePathTest, GetPosition) {
  const SplinePath path = MakeBentPath();
  struct Case {
    float distance;
    vec3 expect;
  };
  // Unlike FindPoint, which gives -1 outside the path, GetPosition clamps to the nearer end.
  const Case cases[] = {
      {-1, {0, 0, 0}}, {0, {0, 0, 0}},  {3, {3, 0, 0}},
      {7, {7, 0, 0}},  {12, {7, 5, 0}},  // exactly the total length: the last point
      {40, {7, 5, 0}},
  };
  for (const Case& c : cases) {
    vec3 out;
    path.GetPosition(c.distance, out);
    EXPECT_TRUE(Near(out, c.expect, 1e-5f)) << c.distance;
  }
  vec3 mid;
  // The curve parameter is the distance divided by the chord length, 1.5 / 3 = 0.5, not a measure
  // along the curve itself.
  path.GetPosition(1.5f, mid);  // halfway along segment 0
  vec3 expect;
  SplineSegment::Evaluate(expect, path.Segments()[0], 0.5f);
  EXPECT_TRUE(Near(mid, expect, 1e-6f));
}

TEST(SplinePathTest, FindClosestSegment) {
  const SplinePath path = MakeBentPath();
  struct Case {
    vec3 p;
    int index;
    vec3 closest;
  };
  const Case cases[] = {
      {{-5, 1, 0}, 0, {0, 0, 0}},  // before the start: the start
      {{7, 9, 0}, 2, {7, 5, 0}},   // past the end: the end
      {{3, 0, 0}, 0, {3, 0, 0}},   // a shared point: the first segment wins
  };
  for (const Case& c : cases) {
    vec3 out;
    EXPECT_EQ(path.FindClosestSegment(c.p, out), c.index);
    EXPECT_TRUE(Near(out, c.closest, 1e-5f));
  }
  vec3 out;
  // The point projects onto the chord from x = 3 to x = 7 at (5 - 3) / 4 = 0.5. The answer is the
  // curve at that parameter, not the point on the chord.
  ASSERT_EQ(path.FindClosestSegment({5, -1, 0}, out), 1);
  vec3 curve;
  SplineSegment::Evaluate(curve, path.Segments()[1], 0.5f);
  EXPECT_TRUE(Near(out, curve, 1e-6f));
}

}  // namespace
