// The "sg" library: what each call changes, and the calls that change nothing
// (wrong counts quietly, bad values with a script error naming the function,
// the argument and the value).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <lua.hpp>

#include "scene/RenderTargetSet.h"
#include "scene/SceneGraph.h"
#include "script/ScriptCatalogue.h"

namespace scene_script_test {

// Runs short Lua chunks against a fresh scene graph and checks the view options and fade state
// they leave behind. SetUp creates the scene before it opens the library, and TearDown closes the
// Lua state while the scene still exists. Run is the way into Lua: a test compares its result with
// "" or searches it for the expected message, then reads the scene directly. Within a test, state
// carries over from one Run to the next.
struct SgTest : ::testing::Test {
  SceneGraph* scene = nullptr;
  lua_State* L = nullptr;

  void SetUp() override {
    scene = SceneGraph::Create();
    L = luaL_newstate();
    luaL_openlibs(L);
    // A fatal failure here makes gtest skip the test body, but TearDown still runs and frees both
    // objects.
    ASSERT_TRUE(OpenScriptLibrary(L, "sg"));
  }
  void TearDown() override {
    lua_close(L);
    SceneGraph::Destroy();
  }
  // The error text, "" when the chunk ran.
  std::string Run(const char* chunk) {
    if (luaL_dostring(L, chunk) == 0) return "";
    // The message is copied before the stack is cleared, because Lua owns the buffer and may
    // collect it once the value is popped.
    std::string error = lua_tostring(L, -1);
    lua_settop(L, 0);
    return error;
  }
};

TEST_F(SgTest, EveryFunctionIsBound) {
  for (const char* name :
       {"ForceTextureHighMips", "IsWidescreen", "FadeToBlack", "FadeToScene",
        "IncreaseDisplayGamma", "DecreaseDisplayGamma", "SetDetailCullingScale", "SetShadowScale",
        "ToggleFadeout", "SetAlphaFadeout", "SetFadeoutStrength", "SetFadeHoldPeriod",
        "SetOverlayTexture", "SetCullingScaleForType", "SetMeshLODForType", "ToggleWorldRendering",
        "ToggleFrameReplacement", "ToggleDetailCulling", "ToggleScreenshotIncludesHUD"})
    EXPECT_FALSE(IsScriptPlaceholder("sg", name)) << name;
}

TEST_F(SgTest, ScalesAreCappedAtTwo) {
  // One value above the cap and one below it: 5 comes back as 2, while 1.5 is stored unchanged.
  EXPECT_EQ(Run("sg.SetDetailCullingScale(5) sg.SetShadowScale(1.5)"), "");
  EXPECT_EQ(scene->Options().detailCullingScale, 2.0f);
  EXPECT_EQ(scene->Options().shadowScale, 1.5f);
  // 13 and 0 are the two ends of the valid type range, and the boolean false is stored as 0.
  EXPECT_EQ(Run("sg.SetCullingScaleForType(13, 0.25) sg.SetMeshLODForType(0, false)"), "");
  EXPECT_EQ(scene->Options().visualTypeCullingScale[13], 0.25f);
  EXPECT_EQ(scene->Options().visualTypeLOD[0], 0);
  EXPECT_EQ(Run("sg.ToggleWorldRendering() sg.ToggleFrameReplacement()"), "");
  EXPECT_EQ(scene->Options().worldRendering, 0);
  EXPECT_EQ(scene->Options().frameReplacement, 1);
  // Two calls show that the steps add up. 0.2 has no exact float form, hence the tolerant
  // comparison.
  EXPECT_EQ(Run("sg.IncreaseDisplayGamma() sg.IncreaseDisplayGamma()"), "");
  EXPECT_FLOAT_EQ(scene->Options().displayGamma, 0.2f);
}

TEST_F(SgTest, TheFadeFunctions) {
  // A reference, so each check below sees what the latest chunk wrote. The steps depend on their
  // order, as each starts from the fade state the previous one left.
  RenderTargetSet& t = *scene->TargetSet();
  EXPECT_EQ(Run("sg.SetAlphaFadeout(true)"), "");
  EXPECT_EQ(t.fadeLevel, 1.0f);  // black at once
  // The level is at 1 from the call before, so the negative rate is what brings the picture back.
  EXPECT_EQ(Run("sg.FadeToScene()"), "");
  EXPECT_FLOAT_EQ(t.holdTime, 0.05f);
  EXPECT_EQ(t.fadeRate, -0.8f);
  // The later, shorter period does not replace the longer one: 0.2 raises the 0.05 left by
  // FadeToScene, then 0.1 leaves it at 0.2.
  EXPECT_EQ(Run("sg.SetFadeHoldPeriod(0.2) sg.SetFadeHoldPeriod(0.1)"), "");
  EXPECT_FLOAT_EQ(t.holdTime, 0.2f);
  EXPECT_EQ(Run("sg.ToggleFadeout()"), "");
  EXPECT_TRUE(t.fadeToBlack);
  EXPECT_EQ(t.fadeRate, 2.0f);
  EXPECT_EQ(Run("sg.SetFadeoutStrength(0.5)"), "");
  EXPECT_EQ(t.fadeLevel, 0.5f);
}

TEST_F(SgTest, BadCallsChangeNothing) {
  struct Case {
    const char* chunk;
    // Matched as a substring, so an entry may give only part of the message.
    const char* error;  // "" for a quiet no-op
  };
  // The 0/0 entry leaves out the printed value, since the text for a NaN differs between
  // platforms. 14 is the first index past the end, and 2.5 must be refused rather than cut down to
  // 2.
  const Case cases[] = {
      {"sg.SetDetailCullingScale()", ""},
      {"sg.SetDetailCullingScale(1, 2)", ""},
      {"sg.SetCullingScaleForType(2)", ""},
      {"sg.SetAlphaFadeout()", ""},
      {"sg.FadeToBlack(1)", ""},
      {"sg.SetDetailCullingScale('far')",
       "sg.SetDetailCullingScale: argument 1 (\"far\") is not a number"},
      {"sg.SetDetailCullingScale(-1)", "sg.SetDetailCullingScale: argument 1 (-1) is negative"},
      {"sg.SetShadowScale(1/0)", "sg.SetShadowScale: argument 1 (inf) is not a finite number"},
      {"sg.SetShadowScale(0/0)", "is not a finite number"},
      {"sg.SetCullingScaleForType(14, 1)",
       "sg.SetCullingScaleForType: argument 1 (14) is not a visual type (0 to 13)"},
      {"sg.SetCullingScaleForType(-1, 1)", "argument 1 (-1) is not a visual type"},
      {"sg.SetCullingScaleForType(2.5, 1)", "argument 1 (2.5) is not a visual type"},
      {"sg.SetCullingScaleForType(2, 'x')",
       "sg.SetCullingScaleForType: argument 2 (\"x\") is not a number"},
      {"sg.SetMeshLODForType(nil, true)", "sg.SetMeshLODForType: argument 1 (nil) is not a number"},
      {"sg.SetFadeHoldPeriod(-1/0)",
       "sg.SetFadeHoldPeriod: argument 1 (-inf) is not a finite number"},
      {"sg.SetOverlayTexture(4, 1)", "sg.SetOverlayTexture: argument 1 (4) is not a texture name"},
  };
  // A copy taken before the loop; a reference would show the same object on both sides of the
  // comparisons below.
  const ViewOptions before = scene->Options();
  const float level = scene->TargetSet()->fadeLevel, hold = scene->TargetSet()->holdTime;
  for (const Case& c : cases) {
    const std::string error = Run(c.chunk);
    // The quiet cases need their own branch: searching for an empty string succeeds in any text,
    // so an unexpected error would go unnoticed.
    if (!*c.error) {
      EXPECT_EQ(error, "") << c.chunk;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.chunk << ": " << error;
    }
  }
  const ViewOptions& after = scene->Options();
  EXPECT_EQ(after.detailCullingScale, before.detailCullingScale);
  EXPECT_EQ(after.shadowScale, before.shadowScale);
  // Compares the whole array, so a write to any visual type is noticed, not just to the ones named
  // in the chunks.
  EXPECT_EQ(memcmp(after.visualTypeCullingScale, before.visualTypeCullingScale,
                   sizeof before.visualTypeCullingScale),
            0);
  EXPECT_EQ(memcmp(after.visualTypeLOD, before.visualTypeLOD, sizeof before.visualTypeLOD), 0);
  EXPECT_EQ(scene->TargetSet()->fadeLevel, level);
  EXPECT_EQ(scene->TargetSet()->holdTime, hold);
}

TEST_F(SgTest, AnOverlayThatResolvesToNothingClears) {
  EXPECT_EQ(Run("sg.SetOverlayTexture('NoSuchTexture', 1)"), "");
  EXPECT_EQ(scene->TargetSet()->overlayTexture, 0u);
  // The strength of 1 that was passed is dropped along with the unknown name, and the script sees
  // no error.
  EXPECT_EQ(scene->TargetSet()->overlayStrength, 0.0f);
  EXPECT_EQ(Run("return sg.IsWidescreen()"), "");
}

}  // namespace scene_script_test
