// The demo picture's settings text: what is read, what is skipped, and the values
// refused with their defaults kept.
#include "scene/RenderDemo.h"

#include <gtest/gtest.h>

#include <string>

#include "support/LogCapture.h"

namespace render_demo_test {
namespace {

// Feeds settings text to a RenderDemo and checks both what reaches its settings and what is
// logged. Unknown attributes are passed over and values that are not finite are refused one by
// one, with the read still succeeding; text without a complete settings block fails the read and
// leaves the settings as they were. The last test draws without a manager.
TEST(RenderDemoSettingsText, ReadsTheSettingsAndSkipsUnknownAttributes) {
  RenderDemo demo;
  LogCapture log;
  const std::string text =
      "RenderDemoSettings {\n"
      "  CameraPosition = <1, 2, 3>;\n"
      "  Shininess = 4;\n"
      "  SunYaw = 120; SunPitch = 30;\n"
      "  SunLight = { Color = <1, 0.5, 0.25>; Intensity = 2; };\n"
      "  Props = [ { MeshSet = \"Demo/Props/Orb\"; Position = <0, 0, 1>; Yaw = 90; }\n"
      "            { MeshSet = \"Demo/Props/Crate\"; Scale = 2; Colour = 3; } ];\n"
      "}\n";
  ASSERT_TRUE(demo.ReadSettings("demo.txt", text));
  const RenderDemoSettings& s = demo.Settings();
  EXPECT_EQ(s.cameraPosition.x, 1.f);
  EXPECT_EQ(s.cameraPosition.z, 3.f);
  EXPECT_EQ(s.sunYaw, 120.f);
  EXPECT_EQ(s.sunPitch, 30.f);
  EXPECT_EQ(s.sunLight.color.y, 0.5f);
  EXPECT_EQ(s.sunLight.intensity, 2.f);
  EXPECT_EQ(s.fieldOfView, 45.f) << "unset values keep their defaults";
  ASSERT_EQ(s.props.Count(), 2u);
  EXPECT_STREQ(s.props[0].meshSet.CStr(), "Demo/Props/Orb");
  EXPECT_EQ(s.props[0].yaw, 90.f);
  // This prop also carries the unknown Colour, so skipping an attribute must not cost the element
  // its other values.
  EXPECT_EQ(s.props[1].scale, 2.f);
  EXPECT_EQ(log.Count("is not finite"), 0);
}

TEST(RenderDemoSettingsText, RefusesValuesThatAreNotFiniteByName) {
  struct Case {
    const char* body;
    const char* named;
  };
  // 1e39 is beyond the largest float, about 3.4e38, so it becomes infinite when narrowed. The log
  // must name the value by its path: a nested one as SkyLight.Intensity, a prop's by its mesh set.
  const Case cases[] = {
      {"CameraTarget = <0, 1e39, 0>;", "\"CameraTarget\""},
      {"FieldOfView = 1e39;", "\"FieldOfView\""},
      {"SunPitch = -1e39;", "\"SunPitch\""},
      {"SkyLight = { Intensity = 1e39; };", "\"SkyLight.Intensity\""},
      {"Props = [ { MeshSet = \"Demo/Props/Orb\"; Position = <1e39, 0, 0>; } ];",
       "\"Props \"Demo/Props/Orb\".Position\""},
  };
  for (const Case& c : cases) {
    RenderDemo demo;
    LogCapture log;
    const std::string text = std::string("RenderDemoSettings { SunYaw = 7; ") + c.body + " }";
    ASSERT_TRUE(demo.ReadSettings("demo.txt", text)) << c.body;
    EXPECT_EQ(log.Count(c.named), 1) << c.body;
    const RenderDemoSettings& s = demo.Settings();
    EXPECT_EQ(s.sunYaw, 7.f) << "the rest is kept: " << c.body;
    // Each case spoils one value, yet all the defaults are checked every time, so a refusal that
    // disturbed another setting would show too.
    EXPECT_EQ(s.cameraTarget.y, 1.f);
    EXPECT_EQ(s.fieldOfView, 45.f);
    EXPECT_EQ(s.sunPitch, 45.f);
    EXPECT_EQ(s.skyLight.intensity, 1.f);
    for (const RenderDemoProp& p : s.props) EXPECT_EQ(p.position.x, 0.f);
  }
}

TEST(RenderDemoSettingsText, NoSettingsAtAllIsRefusedAndChangesNothing) {
  for (const char* text :
       {"", "Shake { Strength = 1; }", "RenderDemoSettings { SunYaw = ", "\x01\x02\xff"}) {
    RenderDemo demo;
    // Set beforehand so that a failed read which reset or partly filled the settings would be
    // noticed. The third text breaks off just where a new SunYaw should follow.
    demo.Settings().sunYaw = 11.f;
    LogCapture log;
    EXPECT_FALSE(demo.ReadSettings("bad.txt", text)) << text;
    EXPECT_EQ(demo.Settings().sunYaw, 11.f);
    EXPECT_TRUE(log.Contains("bad.txt")) << text;
  }
}

TEST(RenderDemoDraw, WithoutAManagerNothingIsDrawn) {
  RenderDemo demo;
  EXPECT_FALSE(demo.Init(nullptr));
  // Drawing after a failed Init must be harmless and count no props.
  demo.Draw(3);
  EXPECT_EQ(demo.PropsDrawn(), 0u);
}

}  // namespace
}  // namespace render_demo_test
