/*
 * Checks the debug shape component through its setters and through the text form that data uses.
 * Most tests start from a default shape, change it by reading a line of attributes or calling a
 * setter, and compare the stored fields. The last one sends a shape through writing and reading to
 * see what survives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "world/WorldTestClasses.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "support/LogCapture.h"
#include "world/components/CoDebugRender.h"

namespace {

// Reads the attribute text into the component; true when the stream stayed clean.
bool Read(CoDebugRender& shape, const std::string& body) {
  // Wraps the body in the class name and braces that the reader expects, so "Group=1;" becomes
  // "CoDebugRender{Group=1;}".
  const std::string text = "CoDebugRender{" + body + "}";
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  RTTIObject* target = &shape;
  return ReadObject(in, target) && !in.HasError();
}

std::string Written(const CoDebugRender& shape) {
  TextOutputDataStream out;
  WriteObject(out, &shape);
  return out.GetText().CStr();
}

void ExpectVec(vec3 v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

TEST(CoDebugRenderTest, StartsAsAUnitSphereInGroupOne) {
  CoDebugRender shape;
  EXPECT_EQ(shape.GetRenderType(), RT_Sphere);
  EXPECT_EQ(shape.GetGroup(), 1);
  EXPECT_FLOAT_EQ(shape.m_sphere.radius, 1.0f);
  ExpectVec(shape.GetBoxSize(), 2, 2, 2);
  ExpectVec(shape.GetColor(), 1, 1, 1);
  EXPECT_FLOAT_EQ(shape.GetAlpha(), 1.0f);
  EXPECT_FLOAT_EQ(shape.m_farZ, 0.85f);
}

// Text <2,4,6> is stored as size (2,6,4) around the origin, so the half extents are 1, 3 and 2.
// Setting a box also switches the shape's type from sphere to box.
TEST(CoDebugRenderTest, BoxExchangesItsSecondAndThirdAxes) {
  CoDebugRender shape;
  ASSERT_TRUE(Read(shape, "Box=<2,4,6>;"));
  EXPECT_EQ(shape.GetRenderType(), RT_Box);
  ExpectVec(shape.m_box.min, -1, -3, -2);
  ExpectVec(shape.m_box.max, 1, 3, 2);
  ExpectVec(shape.GetBoxSize(), 2, 6, 4);
}

TEST(CoDebugRenderTest, NonFiniteBoxSizesAreRefused) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const vec3 sizes[] = {{inf, 1, 1}, {1, -inf, 1}, {1, 1, nan}};
  for (const vec3& size : sizes) {
    SCOPED_TRACE(std::to_string(size.x) + " " + std::to_string(size.y));
    CoDebugRender shape;
    // Made anew for each size and before the call, so a message from an earlier size cannot
    // satisfy the check.
    LogCapture log;
    shape.SetBoxSize(size);
    EXPECT_TRUE(log.Contains("box size"));
    // A refused size must change nothing: the type stays sphere and the box keeps its default
    // bounds.
    EXPECT_EQ(shape.GetRenderType(), RT_Sphere);
    ExpectVec(shape.m_box.min, -1, -1, -1);
    ExpectVec(shape.m_box.max, 1, 1, 1);
  }
}

TEST(CoDebugRenderTest, GroupKeepsOneBitOfFive) {
  struct Case {
    int written;
    uint32_t mask;
    int read;
  };
  // The low five bits pick the group: 33 is 32 + 1, so it becomes group 1 with mask 2, and -1 has
  // all five set, giving 31.
  const Case cases[] = {
      {0, 1u, 0}, {1, 2u, 1}, {31, 0x80000000u, 31}, {33, 2u, 1}, {-1, 0x80000000u, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    CoDebugRender shape;
    ASSERT_TRUE(Read(shape, "Group=" + std::to_string(c.written) + ";"));
    EXPECT_EQ(shape.m_groupMask, c.mask);
    EXPECT_EQ(shape.GetGroup(), c.read);
  }
  CoDebugRender empty;
  // The written groups above each leave one bit set, so an empty mask is made by hand; it reads as
  // 30.
  empty.m_groupMask = 0;
  EXPECT_EQ(empty.GetGroup(), 30);
}

TEST(CoDebugRenderTest, ColourKeepsAlphaAndTypesReadByNameOrNumber) {
  CoDebugRender shape;
  // Alpha comes before Color on purpose of the check: writing the colour afterwards must leave
  // alpha at 0.25.
  ASSERT_TRUE(Read(shape, "Alpha=0.25;Color=<0.5,0,1>;TypeI=6;"));
  EXPECT_FLOAT_EQ(shape.GetAlpha(), 0.25f);
  ExpectVec(shape.GetColor(), 0.5f, 0, 1);
  EXPECT_EQ(shape.GetRenderType(), RT_Line);
  // The type was read as the number 6 but is written by its name.
  EXPECT_NE(Written(shape).find("RT_Line"), std::string::npos);

  ASSERT_TRUE(Read(shape, "Type=RT_DirectedCone;Radius=3;NearZ=0.5;LineEnd=<1,2,3>;"));
  EXPECT_EQ(shape.GetTypeIndex(), 4);
  EXPECT_FLOAT_EQ(shape.m_sphere.radius, 3.0f);
  EXPECT_FLOAT_EQ(shape.m_nearZ, 0.5f);
  ExpectVec(shape.m_lineEnd, 1, 2, 3);
}

// Data gives boxes with depth before height and the reader exchanges them, so
// each write and read trades the box's second and third extents; the rest
// comes back alike.
TEST(CoDebugRenderTest, WrittenTextReadsBackAlikeButTheBoxTurns) {
  CoDebugRender shape;
  shape.SetBoxSize({2, 4, 6});
  shape.SetColor({0.25f, 0.5f, 0.75f});
  shape.SetAlpha(0.5f);
  shape.SetGroup(7);
  shape.m_offset = {1, 2, 3};
  const std::string text = Written(shape);
  CoDebugRender copy;
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  RTTIObject* target = &copy;
  ASSERT_TRUE(ReadObject(in, target));
  EXPECT_FALSE(in.HasError());
  // SetBoxSize stored (2,6,4) and the text holds it in that order; reading exchanges the last two,
  // which gives (2,4,6).
  ExpectVec(copy.GetBoxSize(), 2, 4, 6);
  // Setting the size again exchanges the extents once more, so the copy matches the original and
  // the texts can be compared whole.
  copy.SetBoxSize({2, 4, 6});
  EXPECT_EQ(Written(copy), text);
}

}  // namespace
