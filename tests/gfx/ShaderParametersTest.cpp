// The descriptor list: lookups by name and the cached-value rooms.
#include "gfx/ShaderParameters.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Each row ties a name to its position, type and offset in the cached block. The unknown names
// include one a letter short of g_vDebugColor and one a letter longer than g_samBakedAlbedo, so a
// lookup that accepted a prefix in either direction would fail here.
TEST(ShaderParametersTest, FindByName) {
  const struct {
    const char* name;
    int index;  // -1: unknown
    uint32_t type;
    uint32_t cachedOffset;
  } cases[] = {
      {"g_mCamWorldToProject", 0, kEffectParam_Float, kNoCachedValue},
      {"g_bSkinning", 24, kEffectParam_Bool, 0},
      {"g_iQTMaterialCount", 34, kEffectParam_Int, 16},
      {"g_GammaExponent", 109, kEffectParam_Float, kNoCachedValue},
      {"g_bPointLightA", 141, kEffectParam_Bool, 48},
      {"g_bPointLightB", 142, kEffectParam_Bool, kNoCachedValue},
      {"g_bPointLightC", 143, kEffectParam_Bool, 52},
      {"g_eBillboardOrientation", 196, kEffectParam_Int, 64},
      {"g_vDebugColor", 299, kEffectParam_Float, 264},
      {"g_samGlow", 330, kEffectParam_Sampler, 288},
      {"g_samNormal1", 331, kEffectParam_Sampler, 296},
      {"g_samRamp2", 337, kEffectParam_Sampler, 312},
      {"g_samBakedAlbedo", 379, kEffectParam_Sampler, kNoCachedValue},
      {"g_vDebugColo", -1, 0, 0},
      {"g_samBakedAlbedoX", -1, 0, 0},
      {"", -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ShaderParameterDescriptor* d = FindShaderParameter(c.name);
    if (c.index < 0) {
      EXPECT_EQ(nullptr, d);
      continue;
    }
    // A null result ends the test here, before the descriptor is read.
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(uint32_t(c.index), d->index);
    EXPECT_EQ(c.type, d->type);
    EXPECT_EQ(c.cachedOffset, d->cachedOffset);
  }
}

TEST(ShaderParametersTest, NamesAreUniqueAndFindTheirOwnDescriptor) {
  std::set<std::string> names;
  for (const ShaderParameterDescriptor& d : kShaderParameters) {
    EXPECT_TRUE(names.insert(d.name).second) << d.name;
    // Comparing addresses rather than names proves that the lookup returns this very entry and not
    // another of the same name.
    EXPECT_EQ(&d, FindShaderParameter(d.name)) << d.name;
  }
}

// Cached rooms never overlap: a sampler's room is a pointer, the others as wide as
// their values (vectors up to 16 bytes) up to the next offset.
TEST(ShaderParametersTest, CachedRoomsDoNotOverlap) {
  // The set sorts by offset, which the walk below relies on, and folds parameters with the same
  // offset and size into one room, so that sharing does not count as overlap.
  std::set<std::pair<uint32_t, uint32_t>> rooms;
  for (const ShaderParameterDescriptor& d : kShaderParameters)
    if (d.cachedOffset != kNoCachedValue)
      rooms.insert({d.cachedOffset, d.type == kEffectParam_Sampler ? uint32_t(sizeof(void*)) : 4});
  uint32_t end = 0;
  for (const auto& [offset, size] : rooms) {
    // A room may start exactly where the last one ended: with 8-byte pointers g_samGlow fills 288
    // to 295 and g_samNormal1 starts at 296. Gaps are allowed too.
    EXPECT_LE(end, offset);
    end = offset + size;
  }
  EXPECT_EQ(kCachedValuesSize, end);
  EXPECT_EQ(50u, rooms.size());
}

}  // namespace
