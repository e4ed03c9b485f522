#pragma once
// Vector value types. Row vectors, right-handed, +y up, forward +z; 0.00001 is
// the near-zero threshold of lengths. Plain values: any thread, no sharing rules.
// The square root is the compiler's builtin, the one <cmath> forwards to: that
// header would add 24k lines to every unit that sees a vector.

// Lengths and denominators below this count as zero.
inline constexpr float kMathEpsilon = 0.00001f;
// Guards divisions by a homogeneous w or a quadratic coefficient.
inline constexpr float kFloatEpsilon = 1.1920929e-7f;
// Stands in for the reciprocal of a value below kFloatEpsilon.
inline constexpr float kHugeReciprocal = 1e9f;
// Angles are degrees at every interface; these convert for the trigonometry.
inline constexpr float kDegToRad = 0.017453292f;
inline constexpr float kRadToDeg = 57.29578f;

struct vec2 {
  float x, y;

  friend vec2 operator+(vec2 a, vec2 b) { return {a.x + b.x, a.y + b.y}; }
  friend vec2 operator-(vec2 a, vec2 b) { return {a.x - b.x, a.y - b.y}; }
  friend vec2 operator*(vec2 a, float s) { return {a.x * s, a.y * s}; }
  friend bool operator==(vec2 a, vec2 b) { return a.x == b.x && a.y == b.y; }
  static float Dot(vec2 a, vec2 b) { return a.x * b.x + a.y * b.y; }
  static float Length(vec2 v) { return __builtin_sqrtf(Dot(v, v)); }
};

struct vec3 {
  float x, y, z;

  static const vec3 kZero, kOne, kAxisX, kAxisY, kAxisZ, kUp;
  // A copy with every component of magnitude below 0.001 made 0.
  static void SnapToZero(vec3 in, vec3& out);

  vec3 operator-() const { return {-x, -y, -z}; }
  vec3& operator+=(vec3 b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  vec3& operator-=(vec3 b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
  vec3& operator*=(float s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  friend vec3 operator+(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend vec3 operator-(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend vec3 operator*(vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
  friend vec3 operator*(float s, vec3 a) { return a * s; }
  friend vec3 operator/(vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
  friend bool operator==(vec3 a, vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }

  static float Dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  static float LengthSq(vec3 v) { return Dot(v, v); }
  static float Length(vec3 v) { return __builtin_sqrtf(Dot(v, v)); }
  static float Distance(vec3 a, vec3 b) { return Length(b - a); }
  // out = a × b, right-handed.
  static void Cross(vec3& out, vec3 a, vec3 b);
  static vec3 Cross(vec3 a, vec3 b) {
    vec3 r;
    Cross(r, a, b);
    return r;
  }
  // Returns the old length; divides only when it is at least kMathEpsilon.
  static float Normalize(vec3& v);
  // v / |v|, or (0, 0, -1) when |v| < kMathEpsilon.
  static void GetNormalizedSafe(vec3 v, vec3& out);
  // Normalised a × b; when the cross is shorter than kMathEpsilon, a × h with a
  // fallback axis h chosen by b.x.
  static void CrossNormalized(vec3 a, vec3 b, vec3& out);
  // v made perpendicular to the unit axis and normalised; a fallback axis stands
  // in when v is within kMathEpsilon of parallel to it. Always unit length.
  static void OrthogonalizeSafe(vec3& out, vec3 axis, vec3 v);
  // Angle between a and b in degrees, [0, 180]; any lengths but not zero.
  static float AngleBetween(vec3 a, vec3 b);
  // In place, by the bit-trick reciprocal square root and two Newton steps: cheap
  // enough for a normal per terrain vertex or particle, good to about 5e-6.
  static inline void FastNormalize(vec3& v);
};

// False (out untouched) when v is within kMathEpsilon of parallel to the unit
// axis; else out = v made perpendicular to axis, normalised.
bool OrthogonalizeTo(vec3 axis, vec3 v, vec3& out);

struct vec4 {
  float x, y, z, w;

  static const vec4 kZero, kOne;
  // A copy with every component of magnitude below 0.001 made 0.
  static void SnapToZero(vec4 in, vec4& out);

  friend vec4 operator+(vec4 a, vec4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
  friend vec4 operator-(vec4 a, vec4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
  friend vec4 operator*(vec4 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
  friend bool operator==(vec4 a, vec4 b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
  }
  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }
  vec3 xyz() const { return {x, y, z}; }

  static float Dot(vec4 a, vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
  // Four-dimensional cross product: the vector perpendicular to a, b and c.
  static vec4 Cross3(vec4 a, vec4 b, vec4 c);
};

// 1/sqrt(x) from the bit trick with two Newton steps; x must be positive.
float FastInvSqrt(float x);

inline void vec3::FastNormalize(vec3& v) {
  const float d = v.x * v.x + v.y * v.y + v.z * v.z;
  const unsigned bits = 0x5F375A86u - (__builtin_bit_cast(unsigned, d) >> 1);
  float y = __builtin_bit_cast(float, bits);
  y = y * (1.5f - 0.5f * d * y * y);
  y = y * (1.5f - 0.5f * d * y * y);
  v.x *= y;
  v.y *= y;
  v.z *= y;
}
