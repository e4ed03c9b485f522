// Box3, Sphere and OrientedBox3 bounds.
#include "core/math/Box3.h"

#include <cmath>
#include <algorithm>

#include "core/math/Mat4.h"
#include "core/math/OrientedBox3.h"
#include "core/math/Sphere.h"

float Box3::DistanceSquared(vec3 p, const Box3& box) {
  auto axis = [](float v, float lo, float hi) {
    // With min not above max, at most one gap is positive and neither is inside. For 5 against
    // 0..3 they are -5 and 2, giving 4.
    const float d = lo - v > v - hi ? lo - v : v - hi;
    return d > 0.f ? d * d : 0.f;
  };
  return axis(p.x, box.min.x, box.max.x) + axis(p.y, box.min.y, box.max.y) +
         axis(p.z, box.min.z, box.max.z);
}

void Box3::AddPoint(Box3& box, vec3 p) {
  for (int i = 0; i < 3; ++i) {
    box.min[i] = std::min(box.min[i], p[i]);
    box.max[i] = std::max(box.max[i], p[i]);
  }
}

void Box3::FromCorners(const vec3* corners, Box3& out) {
  Box3 b = FromPoint(corners[0]);
  for (int i = 1; i < 8; ++i) AddPoint(b, corners[i]);
  out = b;
}

void Box3::GetBoundingSphere(const Box3& box, Sphere& out) {
  out.centre = (box.min + box.max) * 0.5f;
  out.radius = vec3::Length((box.max - box.min) * 0.5f);
}

void Box3::TransformedBy(const Box3& box, Box3& out, const mat4& M) {
  vec3 c;
  mat4::TransformPoint(c, box.min, M);
  // Starts as the image of the min corner; each edge vector then pushes one bound per axis: a
  // component of -2 lowers min by 2, +2 raises max. Working in r lets out be the same object as
  // box.
  Box3 r = {c, c};
  for (int i = 0; i < 3; ++i) {
    vec3 edge = M.Row3(i) * (box.max[i] - box.min[i]);
    for (int j = 0; j < 3; ++j) {
      if (edge[j] < 0.0f) r.min[j] += edge[j];
      else r.max[j] += edge[j];
    }
  }
  out = r;
}

void Box3::Transform(const mat4& M, Box3& box) {
  vec3 h = (box.max - box.min) * 0.5f;
  vec3 c;
  mat4::TransformPoint(c, (box.max + box.min) * 0.5f, M);
  vec3 e;
  // Absolute values take the worst sign of each half extent, so every corner is covered: half
  // extents of 1 turned 45 degrees about z reach about 1.41 in x and y.
  for (int j = 0; j < 3; ++j)
    e[j] = std::fabs(M.m[0][j]) * h.x + std::fabs(M.m[1][j]) * h.y + std::fabs(M.m[2][j]) * h.z;
  box = {c - e, c + e};
}

void Box3::Project(const Box3& box, const mat4& M, Box3& out) {
  Box3 r;
  for (int i = 0; i < 8; ++i) {
    // The bits of i pick the corner: 5 takes max x, min y and max z.
    vec3 corner = {(i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                   (i & 4) ? box.max.z : box.min.z};
    vec3 p;
    ProjectPoint(corner, p, M);
    if (i == 0) r = FromPoint(p);
    else AddPoint(r, p);
  }
  out = r;
}

// Rows 0 to 2 of the frame are the box's axes and row 3 its centre; the scaled axes' absolute
// components add up to the reach along each world axis.
void OrientedBox3::GetBounds(Box3& out, const OrientedBox3& box) {
  const vec3& e = box.halfExtents;
  vec3 ext;
  for (int j = 0; j < 3; ++j)
    ext[j] = std::fabs(box.frame.m[0][j] * e.x) + std::fabs(box.frame.m[1][j] * e.y) +
             std::fabs(box.frame.m[2][j] * e.z);
  vec3 c = box.frame.Row3(3);
  out = {c - ext, c + ext};
}

void Sphere::FromPoints(const vec3* points, int count, Sphere& out) {
  if (count <= 0) {
    out = {vec3::kZero, 0.0f};
    return;
  }
  // The sphere encloses the points' box, so it can exceed the tightest one: (1,0,0), (-1,0,0) and
  // (0,1,0) give radius 1.12 where 1 would do.
  Box3 b = Box3::FromPoint(points[0]);
  for (int i = 1; i < count; ++i) Box3::AddPoint(b, points[i]);
  Box3::GetBoundingSphere(b, out);
}

float Sphere::DistanceToSurface(const Sphere& sphere, vec3 p) {
  return std::max(0.0f, vec3::Distance(sphere.centre, p) - sphere.radius);
}

bool Sphere::OverlapsBox(const Sphere& sphere, const Box3& box) {
  float r2 = sphere.radius * sphere.radius;
  float sum = 0.0f;
  for (int i = 0; i < 3; ++i) {
    float c = sphere.centre[i];
    float d = std::max(0.0f, box.min[i] - c) + std::max(0.0f, c - box.max[i]);
    sum += d * d;
    // The sum never shrinks, so the test can stop early; being strict, it counts a sphere that
    // just touches as overlapping.
    if (r2 < sum) return false;
  }
  return true;
}
