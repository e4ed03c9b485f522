// The scene graph's settings from the configuration and the command line: good
// values land, bad ones are named on the log and set nothing.
#include <gtest/gtest.h>

#include "game/GameScene.h"
#include "scene/RenderSettings.h"
#include "script/ConfigScript.h"
#include "support/LogCapture.h"

TEST(GameSceneTest, ConfigurationScales) {
  struct Case {
    const char* script;
    float detail, shader;
    const char* warning;
  };
  // A null warning means the log must stay empty. Lua evaluates 1/0 to infinity, so that row and
  // the negative one hold real numbers that are still refused, with the same message as a string.
  const Case cases[] = {
      {"", 1.0f, 1.0f, nullptr},
      {"detailCullingScale = 0.5 shaderLODScale = 2", 0.5f, 2.0f, nullptr},
      {"detailCullingScale = 'far'", 1.0f, 1.0f, "\"detailCullingScale\" is not a number"},
      {"shaderLODScale = -1", 1.0f, 1.0f, "\"shaderLODScale\" is not a number"},
      {"shaderLODScale = 1/0", 1.0f, 1.0f, "\"shaderLODScale\" is not a number"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    ConfigScript config;
    ASSERT_TRUE(config.RunString(c.script)) << c.script;
    // Fresh options for each script, so a refused value shows up as the default of 1 and not as a
    // leftover from the case before.
    ViewOptions options;
    ReadSceneConfig(config, &options);
    EXPECT_EQ(options.configDetailCullingScale, c.detail) << c.script;
    EXPECT_EQ(options.configShaderLODScale, c.shader) << c.script;
    // None of the scripts sets the shadow range, so it has to keep its default beside the two
    // scales that are read.
    EXPECT_EQ(options.configShadowRangeScale, 1.0f) << c.script;
    if (c.warning) {
      EXPECT_TRUE(log.Contains(c.warning)) << c.script;
    } else {
      EXPECT_EQ(log.Count(), 0u) << c.script;
    }
  }
}

TEST(GameSceneTest, FeatureOptions) {
  struct Case {
    const char* line;
    int set;
    const char* warning;
  };
  // Switch numbers run from 0 to 119 and values from 0 to 255, so 120 and 256 are the first ones
  // refused. The option is matched in any case: "-feature" and "-FEATURE" on one line set two
  // switches.
  const Case cases[] = {
      {"-feature 11:0", 1, nullptr},
      {"-width 640 -feature 119:255 -FEATURE 8:1", 2, nullptr},
      {"-feature 120:1", 0, "\"-feature 120:1\""},
      {"-feature 5:256", 0, "\"-feature 5:256\""},
      {"-feature -1:0", 0, "\"-feature -1:0\""},
      {"-feature 5", 0, "\"-feature 5\""},
      {"-feature 5:x", 0, "\"-feature 5:x\""},
      {"-feature", 0, "without N:V"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    FeatureSwitches features;
    EXPECT_EQ(ApplyFeatureOptions(c.line, &features), c.set) << c.line;
    if (c.warning) {
      EXPECT_TRUE(log.Contains(c.warning)) << c.line;
    }
  }
  FeatureSwitches features;
  ApplyFeatureOptions("-feature 11:0 -feature 119:255", &features);
  EXPECT_EQ(features.Get(11), 0);
  EXPECT_EQ(features.Get(119), 255);
  // Switch 10 was not named on the line, so it keeps its default of 1.
  EXPECT_EQ(features.Get(10), 1);
}
