/*
 * Feeds camera settings text to the reader and checks which fields change, which keep their
 * defaults and what is logged. Most tests go through the fixture's Read, which fills a
 * default-constructed CameraSettings, so a field the text doesn't mention must still hold its
 * default. The later tests cover unreadable names, values that Sanitize refuses, and settings
 * files loaded through the resource type. Log checks need the LogCapture to be created before the
 * read it observes.
 */
#include "camera/CameraSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "camera/CameraRegistration.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/RsManager.h"
#include "resources/Rs_Descriptor.h"
#include "support/LogCapture.h"

namespace {

class CameraSettingsTest : public ::testing::Test {
 protected:
  // Runs before each read, since the texts name enumerators and attributes that the reader has to
  // know.
  void SetUp() override { InitCameraGlobals(); }
  int Read(const std::string& text, CameraSettings& out, const char* source = "Test.CamSt") {
    return ReadCameraSettingsText(text.c_str(), uint32_t(text.size()), source, out);
  }
};

TEST_F(CameraSettingsTest, AFileSettingOnlyTheFieldOfViewKeepsEveryOtherDefault) {
  CameraSettings s;
  EXPECT_EQ(Read("CameraSettings{FieldOfView=35;}", s), 0);
  EXPECT_FLOAT_EQ(s.m_fieldOfView, 35.0f);
  // An untouched object to compare with, for defaults that are not worth repeating as numbers.
  const CameraSettings d;
  EXPECT_TRUE(s.m_naturalIdealSettings[kCAMAXIS_Radius].m_enabled);
  EXPECT_FLOAT_EQ(s.m_naturalIdealSettings[kCAMAXIS_Radius].m_ideal, 5.0f);
  EXPECT_FLOAT_EQ(s.m_naturalIdealSettings[kCAMAXIS_Radius].m_speed, 1.0f);
  EXPECT_FLOAT_EQ(s.m_naturalIdealSettings[kCAMAXIS_Altitude].m_ideal, -10.0f);
  EXPECT_FLOAT_EQ(s.m_minAltitude, d.m_minAltitude);
  EXPECT_EQ(s.m_accuracyAdjustment, 4);
  EXPECT_FLOAT_EQ(s.m_strafingLerpFacingRange.min, -0.2f);
  EXPECT_FLOAT_EQ(s.m_targetSpringK, 1000.0f);
  EXPECT_FLOAT_EQ(s.m_maxTargetWorldOffsets[kTARGET_Secondary], 2.5f);
  EXPECT_TRUE(s.m_enableCollision);
  EXPECT_FALSE(s.m_alwaysSnap);
}

TEST_F(CameraSettingsTest, ArraysReadByEnumeratorChangeOnlyTheNamedElements) {
  CameraSettings s;
  // Braces address elements by enumerator and may skip some; square brackets fill by position. The
  // one-element list therefore changes only the radius spring, and the azimuth spring checked at
  // the end stays enabled.
  EXPECT_EQ(Read("CameraSettings{NaturalIdealSettings={kCAMAXIS_Altitude={Enabled=false;"
                 "Ideal=-20;Speed=0.5;};};TargetOffsets={kTARGET_Secondary=<1,2,3>;};"
                 "SphericalSprings=[{Enabled=false;Strength=7;}];}",
                 s),
            0);
  const IdealSpherical& alt = s.m_naturalIdealSettings[kCAMAXIS_Altitude];
  EXPECT_FALSE(alt.m_enabled);
  EXPECT_FLOAT_EQ(alt.m_ideal, -20.0f);
  EXPECT_FLOAT_EQ(alt.m_speed, 0.5f);
  EXPECT_TRUE(s.m_naturalIdealSettings[kCAMAXIS_Radius].m_enabled);
  EXPECT_FLOAT_EQ(s.m_naturalIdealSettings[kCAMAXIS_Radius].m_ideal, 5.0f);
  EXPECT_FLOAT_EQ(s.m_naturalIdealSettings[kCAMAXIS_Azimuth].m_speed, 0.1f);
  EXPECT_FLOAT_EQ(s.m_targetOffsets[kTARGET_Secondary].y, 2.0f);
  EXPECT_FLOAT_EQ(s.m_targetOffsets[kTARGET_Primary].y, 0.0f);
  // A list fills from the first element.
  EXPECT_FALSE(s.m_sphericalSprings[kCAMAXIS_Radius].m_enabled);
  EXPECT_FLOAT_EQ(s.m_sphericalSprings[kCAMAXIS_Radius].m_strength, 7.0f);
  EXPECT_TRUE(s.m_sphericalSprings[kCAMAXIS_Azimuth].m_enabled);
}

TEST_F(CameraSettingsTest, PanningOverrideReadsByNameAndTheTextRoundTrips) {
  CameraSettings s;
  EXPECT_EQ(Read("CameraSettings{TargetPanningOverride=\"kCTP_Freeze\";AlwaysSnap=true;"
                 "HMDPitchRange=<-20,30>;}",
                 s),
            0);
  // Checked as a plain number as well as by name further down, so renumbering the enumerator fails
  // here.
  EXPECT_EQ(int(s.m_targetPanningOverride), 4);
  TextOutputDataStream out;
  // Write, read back and write again: equal texts show that the second object carries everything
  // the first one wrote. The install function is called repeatedly and hands back a usable type
  // each time.
  InstallCameraSettingsResourceType()->GetWriteFn()(&s, out);
  const std::string text = out.GetText().CStr();
  CameraSettings back;
  EXPECT_EQ(Read(text, back), 0) << text;
  EXPECT_EQ(back.m_targetPanningOverride, kCTP_Freeze);
  EXPECT_TRUE(back.m_alwaysSnap);
  EXPECT_FLOAT_EQ(back.m_hmdPitchRange.max, 30.0f);
  TextOutputDataStream again;
  InstallCameraSettingsResourceType()->GetWriteFn()(&back, again);
  EXPECT_EQ(text, std::string(again.GetText().CStr()));
}

TEST_F(CameraSettingsTest, BadTextIsReportedWithTheFileAndReadingGoesOn) {
  // In each text FieldOfView=35 comes after the bad part, so finding 35 afterwards proves that the
  // reader skipped the bad part and carried on.
  struct Case {
    const char* text;
    const char* line;  // on the Camera channel
  } cases[] = {
      {"CameraSettings{NoSuchThing=1;FieldOfView=35;}",
       "Bad.CamSt (line 1): unknown attribute 'NoSuchThing' skipped"},
      {"CameraSettings{TargetOffsets=<1,2,3>;FieldOfView=35;}", "Bad.CamSt"},
      {"CameraSettings{NaturalIdealSettings={kCAMAXIS_Bogus={Ideal=3;};};FieldOfView=35;}",
       "Bad.CamSt"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    CameraSettings s;
    // The returned count is left unchecked, as the log line and the field of view are what matter
    // here.
    Read(c.text, s, "Bad.CamSt");
    EXPECT_TRUE(log.Contains(c.line)) << c.text;
    EXPECT_FLOAT_EQ(s.m_fieldOfView, 35.0f) << c.text;
  }
  LogCapture log;
  CameraSettings s;
  Read("CameraSettings{NaturalIdealSettings={kCAMAXIS_Bogus={Ideal=3;};};}", s, "Bad.CamSt");
  // An unknown enumerator resolves to -1, which lies outside the three axes, 0 to 2.
  EXPECT_TRUE(log.Contains("invalid enum value (kCAMAXIS_Bogus = -1, limit 3)"));
}

// A refused value is replaced by its default and logged with the source, the field and the value.
// 1e39 is beyond the largest float, about 3.4e38, so it arrives as inf; a pitch range of 10 to -10
// has its ends reversed.
TEST_F(CameraSettingsTest, ValuesThatBreakTheMathsAreRefusedWithTheirDefaultKept) {
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {"FieldOfView=0;", "Bad.CamSt: FieldOfView = 0 refused"},
      {"FieldOfView=1e39;", "Bad.CamSt: FieldOfView = inf refused"},
      {"AccuracyAdjustment=0;", "Bad.CamSt: AccuracyAdjustment = 0 refused"},
      {"TargetSpringK=-5;", "Bad.CamSt: TargetSpringK = -5 refused"},
      {"SphericalSprings={kCAMAXIS_Azimuth={Strength=-1;};};", "SphericalSprings = -1 refused"},
      {"TargetOffsetSpringKs=[-2,3];", "TargetOffsetSpringKs = -2 refused"},
      {"MaxSphericalAccel=<1,-1,1>;", "MaxSphericalAccel"},
      {"MaxSphericalVelocity=<1,1e39,1>;", "MaxSphericalVelocity = inf refused"},
      {"MinAltitude=50;", "MinAltitude = 50 refused"},
      {"MaxAltitude=0;", "MaxAltitude = 0 refused"},
      {"HMDPitchRange=<10,-10>;", "HMDPitchRange"},
  };
  const CameraSettings d;
  for (const Case& c : cases) {
    LogCapture log;
    CameraSettings s;
    Read(std::string("CameraSettings{") + c.body + "}", s, "Bad.CamSt");
    EXPECT_TRUE(log.Contains(c.message)) << c.body;
    // A second pass finds nothing left to refuse, so the replacement values satisfy the same
    // checks themselves.
    EXPECT_EQ(s.Sanitize("again"), 0) << c.body;
    EXPECT_EQ(s.m_accuracyAdjustment, d.m_accuracyAdjustment);
    EXPECT_FLOAT_EQ(s.m_targetSpringK, d.m_targetSpringK);
    EXPECT_FLOAT_EQ(s.m_minAltitude, d.m_minAltitude);
    EXPECT_FLOAT_EQ(s.m_maxAltitude, d.m_maxAltitude);
    EXPECT_FLOAT_EQ(s.m_hmdPitchRange.min, -40.0f);
  }
  // Values set in memory (a script, a copy) are checked alike.
  CameraSettings pushed;
  pushed.m_naturalIdealSettings[kCAMAXIS_Radius].m_ideal = NAN;
  pushed.m_targetOffsets[1] = {0.0f, INFINITY, 0.0f};
  // The count is one for the NaN ideal and one for the offset with the infinite y.
  EXPECT_EQ(pushed.Sanitize("memory"), 2);
  EXPECT_FLOAT_EQ(pushed.m_naturalIdealSettings[kCAMAXIS_Radius].m_ideal, 5.0f);
  EXPECT_FLOAT_EQ(pushed.m_targetOffsets[1].y, 0.0f);
  // Without the low-altitude radius nothing divides by MaxAltitude.
  CameraSettings s;
  // With the adjustment switched off, a MaxAltitude of 0 is accepted, though it was refused above.
  // MinAltitude is set to -10 to stay below it.
  Read("CameraSettings{EnableAltitudeRadiusAdjustment=false;MaxAltitude=0;MinAltitude=-10;}", s);
  EXPECT_FLOAT_EQ(s.m_maxAltitude, 0.0f);
}

TEST_F(CameraSettingsTest, TheShippedSettingsLoadAsResourceFiles) {
  const char* root = getenv("TALVEK_SOURCE_DIR");
  // getenv gives null when the variable is unset, and the path below is built from it, so the test
  // stops here in that case.
  ASSERT_TRUE(root);
  Rs_Descriptor* type = InstallCameraSettingsResourceType();
  ASSERT_TRUE(type);
  EXPECT_STREQ(type->GetName(), "CameraSettings");
  struct Case {
    const char* file;
    float fieldOfView;
    bool alwaysSnap;
  } cases[] = {
      {"Explore.CamSt", 45.0f, false}, {"Hover.CamSt", 45.0f, false}, {"Aim.CamSt", 35.0f, true}};
  for (const Case& c : cases) {
    LogCapture log;
    const std::string path = std::string(root) + "/data/Data/Camera/" + c.file;
    auto* s = static_cast<CameraSettings*>(Rs_LoadTextResourceFile(path.c_str(), type));
    ASSERT_TRUE(s) << path;
    EXPECT_FLOAT_EQ(s->m_fieldOfView, c.fieldOfView) << c.file;
    EXPECT_EQ(s->m_alwaysSnap, c.alwaysSnap) << c.file;
    // No log line at all means that every attribute was known and no value was refused.
    EXPECT_EQ(log.Count(), 0u) << c.file;
    // The object came from the resource loader, so it is released through the type's manager and
    // not with delete.
    type->GetManager()->DeleteObject(type, s);
  }
}

}  // namespace
