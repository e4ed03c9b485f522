/*
 * Checks 2D distance and intersection helpers and the solvers for ballistic throws against
 * hand-worked cases. Degenerate input gets as much attention as ordinary input: segments without
 * length, parallel lines, zero gravity and targets straight above. Outputs are often preset to a
 * marker value, so a call that fails but still writes its result is caught. Solved throws are not
 * compared with stored angles or speeds but flown forward again to see whether they hit the
 * target.
 */
#include "core/math/Distance.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/math/Ballistics.h"

namespace {

TEST(DistanceTest, ClampPointToRect) {
  // The members are min x, min y, max x, max y; each axis is clamped on its own.
  const Rect2D r{-1, 0, 1, 2};
  struct Case {
    vec2 p, expect;
  };
  for (const Case& c : {Case{{0, 1}, {0, 1}}, Case{{-5, 5}, {-1, 2}}, Case{{5, -5}, {1, 0}}}) {
    vec2 out;
    ClampPointToRect2D(r, c.p, out);
    EXPECT_EQ(out, c.expect);
  }
}

TEST(DistanceTest, PointSegment) {
  struct Case {
    Segment2D s;
    vec2 p;
    float distanceSq, t;
  };
  // A segment is an origin and a direction, not two end points. In the third case t is clamped to
  // 1, so the distance runs from the end (4, 0) to (7, 4): 9 + 16 = 25.
  const Case cases[] = {
      {{{0, 0}, {4, 0}}, {2, 3}, 9, 0.5f},
      {{{0, 0}, {4, 0}}, {-2, 1}, 5, 0},
      {{{0, 0}, {4, 0}}, {7, 4}, 25, 1},
      {{{1, 1}, {0, 0}}, {4, 5}, 25, 0},  // zero length: the origin
  };
  for (const Case& c : cases) {
    float t = -1;
    EXPECT_FLOAT_EQ(DistanceSqPointSegment2D(c.s, c.p, &t), c.distanceSq);
    EXPECT_FLOAT_EQ(t, c.t);
    EXPECT_FLOAT_EQ(DistanceSqPointSegment2D(c.s, c.p, nullptr), c.distanceSq);
  }
}

TEST(DistanceTest, SegmentSegment) {
  struct Case {
    const char* what;
    Segment2D a, b;
    float distanceSq;
  };
  // The second pair of each segment is again a direction: in the skew case b runs from (3, 1) to
  // (4, 2), and its start is nearest to a's end (2, 0), giving 1 + 1 = 2.
  const Case cases[] = {
      {"crossing", {{0, 0}, {2, 2}}, {{0, 2}, {2, -2}}, 0},
      {"touching at an end", {{0, 0}, {2, 0}}, {{2, 0}, {0, 3}}, 0},
      {"apart, skew", {{0, 0}, {2, 0}}, {{3, 1}, {1, 1}}, 2},
      {"T short of the bar", {{0, 0}, {4, 0}}, {{2, 1}, {0, 2}}, 1},
      {"parallel overlapping", {{0, 0}, {4, 0}}, {{1, 3}, {2, 0}}, 9},
      {"parallel disjoint", {{0, 0}, {1, 0}}, {{3, 1}, {1, 0}}, 5},
      {"a without length", {{1, 1}, {0, 0}}, {{0, 3}, {4, 0}}, 4},
      {"b without length", {{0, 3}, {4, 0}}, {{1, 1}, {0, 0}}, 4},
      {"both without length", {{0, 0}, {0, 0}}, {{3, 4}, {0, 0}}, 25},
  };
  for (const Case& c : cases) {
    const float d = DistanceSqSegmentSegment2D(c.a, c.b);
    // Parallel and zero-length segments are where a division by zero could slip in.
    EXPECT_TRUE(std::isfinite(d)) << c.what;
    EXPECT_NEAR(d, c.distanceSq, 1e-5f) << c.what;
  }
}

TEST(DistanceTest, LineCrossings) {
  float t = 42;
  EXPECT_FALSE(IntersectLines2D({{0, 0}, {1, 1}}, {{0, 1}, {2, 2}}, t));
  EXPECT_EQ(t, 42);
  // t is a fraction of the first line's direction: the crossing at x = 1 is a quarter of the way
  // along (4, 0).
  ASSERT_TRUE(IntersectLines2D({{0, 0}, {4, 0}}, {{1, -1}, {0, 2}}, t));
  EXPECT_FLOAT_EQ(t, 0.25f);
  // Here the first two arguments are points on the line x = 2, and t belongs to the last argument:
  // 0.5·t = 2 gives 4, so t isn't limited to 1.
  ASSERT_TRUE(IntersectRayLine2D({2, -5}, {2, 5}, {{0, 1}, {0.5f, 0}}, t));
  EXPECT_FLOAT_EQ(t, 4);
  t = 42;
  EXPECT_FALSE(IntersectRayLine2D({0, 0}, {1, 0}, {{0, 1}, {3, 0}}, t));
  EXPECT_EQ(t, 42);
}

TEST(DistanceTest, PointInTriangle) {
  // The same corners in opposite orders, so a dependence on winding shows up as a difference
  // between the two columns.
  const Triangle2D ccw{{{0, 0}, {4, 0}, {0, 4}}};
  const Triangle2D cw{{{0, 0}, {0, 4}, {4, 0}}};
  struct Case {
    vec2 p;
    bool inCcw, inCw;
  };
  const Case cases[] = {
      {{4.0f / 3, 4.0f / 3}, true, true},  // the centroid, both windings
      {{5, 5}, false, false},
      {{-1, 1}, false, false},
      // On the edge from (0, 0) to (4, 0): its zero counts as positive, which is
      // the inside sign of only one winding.
      {{2, 0}, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PointInTriangle2D(c.p, ccw), c.inCcw) << c.p.x << "," << c.p.y;
    EXPECT_EQ(PointInTriangle2D(c.p, cw), c.inCw) << c.p.x << "," << c.p.y;
  }
}

TEST(DistanceTest, PointLine) {
  // The second argument is another point on the line, not a direction.
  EXPECT_FLOAT_EQ(DistanceSqPointLine({0, 0, 0}, {1, 0, 0}, {5, 3, 4}), 25);  // not clamped
  EXPECT_FLOAT_EQ(DistanceSqPointLine({0, 0, 0}, {0, 2, 0}, {1, -7, 0}), 1);
  // A line without length: the distance to its point, no division by zero.
  EXPECT_FLOAT_EQ(DistanceSqPointLine({1, 1, 1}, {1, 1, 1}, {2, 1, 1}), 1);
}

TEST(BallisticsTest, SolveQuadratic) {
  struct Case {
    float a, b, c;
    int count;
    float x1, x2;
  };
  // With a = 0 the equation is linear and has one root, or none if b is 0 as well. A double root
  // counts as two. In the last case 1e8 - 4 rounds to 1e8 in float, so subtracting the square root
  // from b would give 0 for the small root.
  const Case cases[] = {
      {0, 0, 5, 0, 0, 0},
      {0, 2, -4, 1, 2, 0},
      {1, -2, 1, 2, 1, 1},
      {1, 0, 1, 0, 0, 0},
      {1, -3, 2, 2, 2, 1},
      {2, 0, 0, 2, 0, 0},              // q is 0: both roots from x1
      {1, 1e4f, 1, 2, -1e4f, -1e-4f},  // the small root without cancellation
  };
  for (const Case& c : cases) {
    // NAN fails any EXPECT_NEAR, so a root that is counted but not written is noticed.
    float x1 = NAN, x2 = NAN;
    ASSERT_EQ(SolveQuadratic(x1, c.a, c.b, c.c, x2), c.count) << c.a << " " << c.b << " " << c.c;
    if (c.count >= 1) {
      EXPECT_NEAR(x1, c.x1, std::fabs(c.x1) * 1e-6f);
    }
    if (c.count == 2) {
      EXPECT_NEAR(x2, c.x2, std::fabs(c.x2) * 1e-5f);
    }
  }
}

// Height of the projectile when it has travelled the horizontal range.
float HeightAtRange(float range, float angle, float speed, float gravity) {
  // The horizontal speed is constant, so it gives the flight time, and that time gives the height.
  const float vx = speed * std::cos(angle), vy = speed * std::sin(angle);
  const float t = range / vx;
  return vy * t - 0.5f * gravity * t * t;
}

TEST(BallisticsTest, SolveLaunchAngle) {
  struct Case {
    const char* what;
    vec3 target;
    float speed, gravity;
    bool ok;
    float speedAfter;
  };
  const float first = 10;
  // On level ground the longest throw is speed² / gravity: 10.2 at speed 10, too short for 14, but
  // 15.9 after one raise to 12.5. Four raises are the limit.
  const Case cases[] = {
      {"reachable", {8, 1, 0}, first, 9.8f, true, first},
      {"needs one raise", {14, 0, 0}, first, 9.8f, true, first * 1.25f},
      {"straight above", {0, 5, 0}, first, 9.8f, false, first},
      {"out of reach", {500, 0, 0}, first, 9.8f, false, first * 1.25f * 1.25f * 1.25f * 1.25f},
      {"no gravity", {8, 0, 0}, first, 0, false, first},
      {"negative gravity", {8, 0, 0}, first, -9.8f, false, first},
      {"no speed", {8, 0, 0}, 0, 9.8f, false, 0},
  };
  for (const Case& c : cases) {
    float angle = -7, speed = c.speed;
    EXPECT_EQ(SolveLaunchAngle(c.target, {0, 0, 0}, angle, speed, c.gravity), c.ok) << c.what;
    // The speed is both input and output, and it keeps its raises even when the solver gives up;
    // the angle is written only on success.
    EXPECT_FLOAT_EQ(speed, c.speedAfter) << c.what;
    if (!c.ok) {
      EXPECT_EQ(angle, -7) << c.what;
      continue;
    }
    EXPECT_TRUE(std::isfinite(angle));
    EXPECT_NEAR(HeightAtRange(c.target.x, angle, speed, c.gravity), c.target.y, 1e-3f) << c.what;
    // The flatter of the two: below the 45 degrees of the longest throw on level ground.
    EXPECT_LT(angle, 0.7854f) << c.what;
  }
}

TEST(BallisticsTest, SolveLaunchSpeed) {
  struct Case {
    const char* what;
    vec3 target;
    float angle, gravity;
    bool ok;
    float angleAfter;
  };
  // The throw must start steeper than the line to the target. For a slope of 3 / 10, tan(0.25) is
  // about 0.255 and falls short, while one raise to 0.3125 gives about 0.323.
  const Case cases[] = {
      {"reachable", {0, 1, 10}, 0.6f, 9.8f, true, 0.6f},
      {"too flat once", {0, 3, 10}, 0.25f, 9.8f, true, 0.3125f},
      {"straight above", {0, 5, 0}, 0.6f, 9.8f, false, 0.6f},
      {"never steep enough", {0, 50, 1}, 0.1f, 9.8f, false, 0.1f * 1.25f * 1.25f * 1.25f * 1.25f},
      {"no gravity", {0, 1, 10}, 0.6f, 0, false, 0.6f},
  };
  for (const Case& c : cases) {
    float angle = c.angle, speed = -7;
    EXPECT_EQ(SolveLaunchSpeed(c.target, {0, 0, 0}, angle, speed, c.gravity), c.ok) << c.what;
    EXPECT_FLOAT_EQ(angle, c.angleAfter) << c.what;
    if (!c.ok) {
      EXPECT_EQ(speed, -7) << c.what;
      continue;
    }
    // These targets lie along z, so the solver must measure horizontal distance over both x and z.
    EXPECT_NEAR(HeightAtRange(c.target.z, angle, speed, c.gravity), c.target.y, 1e-3f) << c.what;
  }
}

}  // namespace
