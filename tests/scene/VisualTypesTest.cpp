// The visual-type table: names and their order, derived thresholds and bands, the
// second name of the diagonal thresholds, rows left out and refused text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Array.h"
#include "core/String.h"
#include "reflect/EnumRegistry.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/MemFile.h"
#include "resources/RsManager.h"
#include "resources/RsInstanceFixture.h"
#include "resources/RsRef.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/VisualTypes.h"
#include "support/LogCapture.h"

namespace {

// The capture in here is never examined. A caller that opens its own capture first still sees the
// same lines, which the test of refused text depends on.
bool Read(const std::string& text, VisualTypeDefinitions& out) {
  LogCapture log;
  const bool ok = ReadVisualTypesText(text.c_str(), uint32_t(text.size()), "test.VsTyp", out);
  return ok;
}

// The registry lists names in the order they were registered, not by value: the sixth name has
// value 12, while value 13 belongs to kVT_VehicleGib.
TEST(VisualTypesTest, NamesAreRegisteredWithValueTwelveSixth) {
  RegisterVisualTypeNames();
  Array<const char*> all(kMem_Container);
  Array<int> values(kMem_Container);
  EnumRegistry::GetAll(all, values);
  std::vector<std::string> names;
  // GetAll covers every registered enumeration, so the prefix picks out this one. Fifteen names
  // are fourteen usable types and kVT_Invalid.
  for (uint32_t i = 0; i < all.Count(); ++i)
    if (strncmp(all[i], "kVT_", 4) == 0) names.push_back(all[i]);
  ASSERT_EQ(names.size(), 15u);
  EXPECT_EQ(names[5], "kVT_SetDressingHumanScale");
  EXPECT_EQ(names[6], "kVT_Landmark");
  EXPECT_EQ(names[14], "kVT_Invalid");
  int v = 0;
  ASSERT_TRUE(
      EnumRegistry::TryValueOf(EnumRegistry::KeyOf<VisualType>(), "kVT_SetDressingHumanScale", &v));
  EXPECT_EQ(v, 12);
  EXPECT_STREQ(EnumRegistry::NameOf(EnumRegistry::KeyOf<VisualType>(), 13), "kVT_VehicleGib");
}

TEST(VisualTypesTest, DerivedThresholdsAndBands) {
  VisualTypeDefinitions t;
  // The character row mixes ordinary values with ones that must be replaced or limited, and leaves
  // out DistanceLODHysteresis so that its default of 0.05 shows up in the distance bands. The
  // vehicle row uses only the second name of the diagonal thresholds.
  ASSERT_TRUE(Read(
      "VisualTypeDefinitions { VisualTypeDefs = {"
      " kVT_Character = VisualTypeDefinition { DiagonalLODThresholds = [0.5, 0.25, 0, 0.000001];"
      "   DistanceLODThresholds = [10, 20, 0, 40];"
      "   DiagonalLODHysteresis = [2.0, -1, 0.1, 0.05]; };"
      " kVT_Vehicle = VisualTypeDefinition { LODThresholds = [0.4, 0.3, 0.2, 0.1]; }; }; }",
      t));
  const VisualTypeDefinition& c = t.rows[kVT_Character];
  // Thresholds below 0.00001 read back as 1.0; distance thresholds stay.
  const float diag[4] = {0.5f, 0.25f, 1.0f, 1.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.diagonalLODThresholds[i], diag[i]) << i;
  EXPECT_EQ(c.distanceLODThresholds[2], 0.0f);
  // Fixed values are the floats times 16384, so 0.5 becomes 8192.
  EXPECT_EQ(c.diagonalThresholdsFixed[0], 8192);
  EXPECT_EQ(c.distanceThresholdsFixed[3], 40 * 16384);
  // A band is hysteresis times threshold times 16384, cut to a whole number: 0.95 * 0.5 * 16384 =
  // 7782.4 gives 7782.
  EXPECT_EQ(c.diagonalBandsFixed[0], int64_t(0.95f * 0.5f * 16384.0f));  // 2.0 acts as 0.95
  EXPECT_EQ(c.diagonalBandsFixed[1], 0);                                 // below 0 acts as 0
  // The threshold was written as 0 but counts here as its replacement, 1.0, giving 1638. Bands
  // therefore have to be derived after the small thresholds are replaced.
  EXPECT_EQ(c.diagonalBandsFixed[2], int64_t(0.1f * 1.0f * 16384.0f));
  // With the default 0.05 and a distance of 20 the band comes to 16384.
  EXPECT_EQ(c.distanceBandsFixed[1], int64_t(0.05f * 20.0f * 16384.0f));
  // The second name writes the same field.
  EXPECT_EQ(t.rows[kVT_Vehicle].diagonalLODThresholds[3], 0.1f);
  // Rows not named keep the defaults (with their zero thresholds read back as 1).
  const VisualTypeDefinition fresh;
  for (uint32_t r = 0; r < kVisualTypeRows; ++r) {
    if (r == kVT_Character || r == kVT_Vehicle) continue;
    EXPECT_EQ(t.rows[r].distanceCullingRange.y, fresh.distanceCullingRange.y) << r;
    // The expected value is a literal because a freshly constructed row still has its zero
    // thresholds; only the table that was read has been through the derivation.
    EXPECT_EQ(t.rows[r].diagonalLODThresholds[0], 1.0f) << r;
    EXPECT_EQ(t.rows[r].distanceLODHysteresis[2], 0.05f) << r;
  }
}

TEST(VisualTypesTest, AWrittenTableReadsBackAlike) {
  VisualTypeDefinitions t;
  t.rows[kVT_Landmark].distanceCullingRange = {500.0f, 900.0f};
  t.rows[kVT_Detail].diagonalLODThresholds[1] = 0.125f;
  // Deriving first turns the remaining zero diagonal thresholds into 1.0, so the text carries
  // values a read would leave as they are.
  t.DeriveAll();
  TextOutputDataStream out;
  WriteObject(out, &t);
  // The search below starts with a space because both DiagonalLODThresholds and
  // DistanceLODThresholds contain the bare name and would match without it.
  const String& text = out.GetText();
  // The second name of the diagonal thresholds is never written.
  EXPECT_EQ(strstr(text.CStr(), " LODThresholds"), nullptr) << text.CStr();
  VisualTypeDefinitions back;
  ASSERT_TRUE(ReadVisualTypesText(text.CStr(), text.Length(), "written", back));
  EXPECT_EQ(back.rows[kVT_Landmark].distanceCullingRange.y, 900.0f);
  // Shows that the threshold survived the text and was converted again: 0.125 * 16384 = 2048.
  EXPECT_EQ(back.rows[kVT_Detail].diagonalThresholdsFixed[1], 2048);
}

TEST(VisualTypesTest, RefusedTextLeavesThePreviousTable) {
  struct Case {
    const char* text;
    const char* logged;
  };
  // Valid keys have values 0 to 13. kVT_Invalid is a registered name but is refused as a key just
  // like an unknown one, and both are logged as -1. The thresholds 3e9 and -5e9 are finite, so
  // they fail on their size. The negative one is not quietly turned into 1.0 as other values below
  // 0.00001 are, which means the raw value is what gets judged.
  const Case cases[] = {
      {"VisualTypeDefinitions { VisualTypeDefs = { kVT_Bogus = VisualTypeDefinition { }; }; }",
       "invalid enum value (kVT_Bogus = -1, limit 14)"},
      {"VisualTypeDefinitions { VisualTypeDefs = { kVT_Invalid = VisualTypeDefinition { }; }; }",
       "invalid enum value (kVT_Invalid = -1, limit 14)"},
      {"VisualTypeDefinitions { VisualTypeDefs = { kVT_Bird = "
       "VisualTypeDefinition { DistanceLODThresholds = [1, 2, 3e9, 4]; }; }; }",
       "visual type kVT_Bird: DistanceLODThresholds[2]"},
      {"VisualTypeDefinitions { VisualTypeDefs = { kVT_Vista = "
       "VisualTypeDefinition { DiagonalLODThresholds = [1, -5e9, 1, 1]; }; }; }",
       "DiagonalLODThresholds[1]"},
      {"Material { }", "test.VsTyp: the visual type table was not read"},
  };
  for (const Case& c : cases) {
    VisualTypeDefinitions t;
    // The default end of the range is 20000, so still finding 2 after the failed read shows that
    // the caller's table was not replaced by a fresh one.
    t.rows[kVT_Bird].distanceCullingRange = {1.0f, 2.0f};
    LogCapture log;
    EXPECT_FALSE(Read(c.text, t)) << c.text;
    EXPECT_TRUE(log.Contains(c.logged)) << c.text;
    EXPECT_TRUE(log.Contains("test.VsTyp")) << c.text;
    EXPECT_EQ(t.rows[kVT_Bird].distanceCullingRange.y, 2.0f);
  }
}

TEST(VisualTypesTest, ATableWithoutABodyStillGetsItsDerivedRows) {
  VisualTypeDefinitions t;
  // The type name is followed by no opening brace. This is accepted as a table that sets nothing,
  // and the derivation must still run: threshold 0 becomes 1.0, hence 16384, and the default band
  // is 0.05 * 16384 cut to 819.
  const std::string text = "VisualTypeDefinitions lu";
  ASSERT_TRUE(ReadVisualTypesText(text.c_str(), uint32_t(text.size()), "bare", t));
  EXPECT_EQ(t.rows[kVT_Character].diagonalThresholdsFixed[0], 16384);
  EXPECT_EQ(t.rows[kVT_Character].diagonalBandsFixed[0], int64_t(0.05f * 16384.0f));
}

TEST(VisualTypesTest, WithoutATableTheDefaultsStandInWithCullingOff) {
  VisualTypeDefinitions::Reset();
  EXPECT_FALSE(VisualTypeDefinitions::IsLoaded());
  VisualTypeDefinitions::Load(0.0);  // no resource system: nothing to ask
  const VisualTypeDefinitions& d = VisualTypeDefinitions::Get();
  // The built-in rows are derived too: a threshold of 1.0 instead of the constructor's 0.
  EXPECT_EQ(d.Row(kVT_Building).diagonalLODThresholds[0], 1.0f);
  EXPECT_EQ(d.Row(99).distanceCullingRange.x, 10000.0f);  // out of range reads row 0
  VisualTypeDefinitions mine;
  // Install keeps the address and makes no copy, so Reset has to run before this local table goes
  // out of scope.
  VisualTypeDefinitions::Install(&mine);
  EXPECT_TRUE(VisualTypeDefinitions::IsLoaded());
  EXPECT_EQ(&VisualTypeDefinitions::Get(), &mine);
  VisualTypeDefinitions::Reset();
}

}  // namespace

// The stored file is the authored text itself: no length word, no version.
TEST(VisualTypesTest, TheResourceReadsTheLooseTextWithoutALengthWord) {
  // The type must be registered before it can be looked up by name. Loading goes through its
  // manager, as for any resource, and not through the text reader directly.
  RegisterVisualTypesResource();
  Rs_Descriptor* type = Rs_DescriptorRegistry::Instance().FindByName("VisualTypeDefinitions");
  ASSERT_NE(type, nullptr);
  struct Case {
    const char* what;
    std::string text;
    bool read;
    float characterCullEnd;
  };
  // Only the first text yields an object. The two others must come back as null with the file's
  // name in the log, the empty file included.
  const Case cases[] = {
      {"one row",
       "VisualTypeDefinitions {\n VisualTypeDefs = {\n kVT_Character = "
       "VisualTypeDefinition { DistanceCullingRange = <5, 7>; };\n };\n}\n",
       true, 7.0f},
      {"a key outside the enumeration",
       "VisualTypeDefinitions { VisualTypeDefs = { kVT_Nope = "
       "VisualTypeDefinition { }; }; }",
       false, 0.0f},
      {"empty", "", false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    MemFile file("Renderer/VisualTypes.VsTyp", c.text.data(), uint32_t(c.text.size()), true);
    void* object = type->GetManager()->LoadObject(nullptr, type, nullptr, nullptr, &file, nullptr);
    EXPECT_EQ(object != nullptr, c.read);
    if (!object) {
      EXPECT_TRUE(log.Contains("Renderer/VisualTypes.VsTyp"));
      continue;
    }
    auto* table = static_cast<VisualTypeDefinitions*>(object);
    // The end of the range is the second number of <5, 7>; the vehicle row, not named in the text,
    // keeps its default end of 20000.
    EXPECT_EQ(table->rows[kVT_Character].distanceCullingRange.y, c.characterCullEnd);
    EXPECT_EQ(table->rows[kVT_Vehicle].distanceCullingRange.y, 20000.0f);
    // The manager made the object, so it is given back to the manager with the same type.
    type->GetManager()->DeleteObject(type, object);
  }
}

// An infinity would be written as text that no reader takes back: every value of a
// row must be finite, not only the thresholds.
TEST(VisualTypesTest, NonFiniteValuesAnywhereInARowFailTheRead) {
  struct Case {
    const char* attribute;
    const char* value;
  };
  // Numbers such as 1e39 exceed the largest float, about 3.4e38, and turn into infinity. An
  // infinite hysteresis would act as 0.95 in the bands like any other value too large, so the
  // derived numbers could not reveal it; the stored value itself has to be checked.
  const Case cases[] = {{"DiagonalLODHysteresis", "[1e39, 0.05, 0.05, 0.05]"},
                        {"DistanceCullingRange", "<1e39, 5>"},
                        {"DiagonalShaderLODRange", "<0, -1e39>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    const std::string text = std::string(
                                 "VisualTypeDefinitions { VisualTypeDefs = { kVT_Bird = "
                                 "VisualTypeDefinition { ") +
                             c.attribute + " = " + c.value + "; }; }; }";
    VisualTypeDefinitions t;
    LogCapture log;
    EXPECT_FALSE(ReadVisualTypesText(text.c_str(), uint32_t(text.size()), "inf", t));
    EXPECT_TRUE(log.Contains(std::string("visual type kVT_Bird: ") + c.attribute));
  }
}

namespace {

// The loaded table is held while installed: an unload of what nobody holds (the
// program's take-down unloads render resources before the device goes) leaves the
// table the frames read, and Reset lets it go.
class VisualTypesHeldTest : public RsInstanceFixture {
 protected:
  // Registration comes before the lookup, and Reset clears any table an earlier test left
  // installed. The mounted name then gives Load a resource to find.
  void SetUp() override {
    RsInstanceFixture::SetUp();
    RegisterVisualTypesResource();
    type = Rs_DescriptorRegistry::Instance().FindByName("VisualTypeDefinitions");
    ASSERT_NE(type, nullptr);
    VisualTypeDefinitions::Reset();
    Rs_RegisterFileNames(0, Mount({{VisualTypeDefinitions::kResourceName, type}}, "tables"));
  }
  // Reset goes first, so that the hold on the resource ends before the base fixture takes its own
  // part down.
  void TearDown() override {
    VisualTypeDefinitions::Reset();
    RsInstanceFixture::TearDown();
  }
  Rs_Descriptor* type = nullptr;
};

TEST_F(VisualTypesHeldTest, TheInstalledTableOutlivesUnloadsUntilReset) {
  RsHandle handle = kRsNullHandle;
  rs_ref::FromName(&handle, VisualTypeDefinitions::kResourceName, type);
  ASSERT_TRUE(RsHandleIsValid(handle));
  auto* table = new VisualTypeDefinitions;
  // This table never passes through the reader, so its derived fields have to be filled by hand.
  table->DeriveAll();
  // The resource takes over the table here; the test never deletes it, and an unload that finds no
  // hold does away with it.
  mgr->SetObject(RsHandleIndex(handle), table);
  VisualTypeDefinitions::Load(0.0);
  ASSERT_TRUE(VisualTypeDefinitions::IsLoaded());
  EXPECT_EQ(&VisualTypeDefinitions::Get(), table);
  mgr->UnloadTypes(kRsCat_Render, false);
  EXPECT_EQ(rs_ref::Loaded(handle), table);
  // Installing another table lets the resource go as Reset does.
  VisualTypeDefinitions mine;
  // From here on nobody holds the resource, so the same unload that passed over it above now
  // empties the handle. The pointer named table must not be followed after that.
  VisualTypeDefinitions::Install(&mine);
  mgr->UnloadTypes(kRsCat_Render, false);
  EXPECT_EQ(rs_ref::Loaded(handle), nullptr);
  EXPECT_EQ(&VisualTypeDefinitions::Get(), &mine);
  // The local table is still the installed one and must be let go before the function returns.
  VisualTypeDefinitions::Reset();
  EXPECT_FALSE(VisualTypeDefinitions::IsLoaded());
}

TEST_F(VisualTypesHeldTest, ResetReleasesTheHold) {
  RsHandle handle = kRsNullHandle;
  rs_ref::FromName(&handle, VisualTypeDefinitions::kResourceName, type);
  auto* table = new VisualTypeDefinitions;
  mgr->SetObject(RsHandleIndex(handle), table);
  VisualTypeDefinitions::Load(0.0);
  ASSERT_EQ(&VisualTypeDefinitions::Get(), table);
  VisualTypeDefinitions::Reset();
  // Letting go and unloading are separate steps: Reset only stops the table from being used, and
  // the later unload empties the handle.
  EXPECT_NE(&VisualTypeDefinitions::Get(), table);  // the built-in rows again
  mgr->UnloadTypes(kRsCat_Render, false);
  EXPECT_EQ(rs_ref::Loaded(handle), nullptr);
}

}  // namespace
