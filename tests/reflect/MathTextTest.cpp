/*
 * Checks that math values written as text read back unchanged, and what malformed text leaves
 * behind. Written turns a value into text, Read parses text and returns the error count, and
 * RoundTrip chains the two and expects no errors. The later tests call Read directly with
 * hand-written text, to pin down the accepted forms and the values stored after an error.
 */
#include "reflect/MathText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/String.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "support/LogCapture.h"

namespace {

// The text is copied into the returned std::string, because the stream that holds it ends with
// this function.
template <class T>
std::string Written(const T& value) {
  TextOutputDataStream out;
  WriteText(value, out);
  return out.GetText().CStr();
}

// Reads one value from text; returns the stream's error count.
template <class T>
int Read(const char* text, T& out) {
  LogCapture quiet;
  TextInputDataStream in(text, uint32_t(std::strlen(text)));
  ReadText(in, out);
  return in.ErrorCount();
}

template <class T>
T RoundTrip(const T& value) {
  const std::string text = Written(value);
  // Value-initialised, so a component the reader misses does not hold a leftover that happens to
  // match.
  T back{};
  EXPECT_EQ(Read(text.c_str(), back), 0) << text;
  return back;
}

TEST(MathTextTest, TuplesRoundTrip) {
  // The values are sums of powers of two, so short decimal text holds them exactly and equality is
  // a fair test.
  const vec3 v{1.5f, -2, 0.125f};
  EXPECT_EQ(RoundTrip(v), v);
  const vec2 v2{3, -4};
  EXPECT_EQ(RoundTrip(v2), v2);
  const quat q{0.5f, -0.5f, 0.25f, 0.625f};
  const quat qb = RoundTrip(q);
  // A byte comparison is stricter than ==: it would also tell 0 from -0.
  EXPECT_EQ(std::memcmp(&qb, &q, sizeof q), 0);
  const Euler e{10, 20, 30};
  const Euler eb = RoundTrip(e);
  EXPECT_EQ(std::memcmp(&eb, &e, sizeof e), 0);
  mat4 m;
  // Sixteen different values make swapped rows or columns show; i = 6 puts -1.5 at row 1, column
  // 2.
  for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = float(i) - 7.5f;
  const mat4 mb = RoundTrip(m);
  EXPECT_EQ(std::memcmp(&mb, &m, sizeof m), 0);
  const Range<float> r{-1, 2};
  const Range<float> rb = RoundTrip(r);
  EXPECT_EQ(rb.min, -1);
  EXPECT_EQ(rb.max, 2);
}

TEST(MathTextTest, NestedFormsRoundTrip) {
  const Box3 box{{1, 2, 3}, {4, 5, 6}};
  const Box3 boxBack = RoundTrip(box);
  EXPECT_EQ(boxBack.min, box.min);
  EXPECT_EQ(boxBack.max, box.max);
  const Sphere s{{1, 2, 3}, 4};
  const Sphere sb = RoundTrip(s);
  EXPECT_EQ(sb.centre, s.centre);
  EXPECT_EQ(sb.radius, 4);
  const Capsule c{{1, 2, 3}, {4, 5, 6}, 0.5f};
  const Capsule cb = RoundTrip(c);
  EXPECT_EQ(cb.a, c.a);
  EXPECT_EQ(cb.b, c.b);
  EXPECT_EQ(cb.radius, 0.5f);
  OrientedBox3 o{};
  o.frame = mat4::kIdentity;
  o.frame.SetRow3(3, {7, 8, 9});
  o.halfExtents = {1, 2, 3};
  const OrientedBox3 ob = RoundTrip(o);
  EXPECT_EQ(std::memcmp(&ob.frame, &o.frame, sizeof o.frame), 0);
  EXPECT_EQ(ob.halfExtents, o.halfExtents);
}

TEST(MathTextTest, RequiredAnglesAndDefinedOutputs) {
  Box3 b{};
  EXPECT_EQ(Read("<<1,2,3>,<4,5,6>>", b), 0);
  EXPECT_EQ(b.min, (vec3{1, 2, 3}));
  EXPECT_EQ(b.max, (vec3{4, 5, 6}));
  // Inner angles and plain tuples require theirs.
  EXPECT_GT(Read("<1,2,3,4,5,6>", b), 0);
  // The nines make sure that the zero found in y below was stored by the reader.
  vec3 v{9, 9, 9};
  EXPECT_GT(Read("1,2,3", v), 0);
  v = {9, 9, 9};
  Read("<1,x,3>", v);
  EXPECT_EQ(v.x, 1);
  EXPECT_EQ(v.y, 0);  // defined after the bad component
}

TEST(MathTextTest, TimeOfDay) {
  TimeOfDay t;
  t.hours = 7, t.minutes = 5, t.seconds = 30.5f;
  const TimeOfDay back = RoundTrip(t);
  EXPECT_EQ(back.hours, 7u);
  EXPECT_EQ(back.minutes, 5u);
  EXPECT_EQ(back.seconds, 30.5f);
  struct Case {
    const char* text;
    int errors;
    uint32_t hours, minutes;
  };
  // Too large fields carry over and the day wraps: 25:70:90 is 25 h 71 min 30 s, then 26:11:30,
  // then 2:11:30. A field that is not a plain decimal number counts one error and becomes 0, while
  // the next field is still read, so "0x10:30" keeps its 30 minutes.
  const Case cases[] = {
      {"08:30:00", 0, 8, 30},
      {"\"25:70:90\"", 0, 2, 11},
      {"0x10:30", 1, 0, 30},
      {"ab:cd", 2, 0, 0},
  };
  for (const Case& c : cases) {
    TimeOfDay out;
    EXPECT_EQ(Read(c.text, out), c.errors) << c.text;
    EXPECT_EQ(out.hours, c.hours) << c.text;
    EXPECT_EQ(out.minutes, c.minutes) << c.text;
  }
}

}  // namespace
