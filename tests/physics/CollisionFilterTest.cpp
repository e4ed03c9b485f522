/*
 * Packs collision filter words field by field and checks which pairs of them collide.
 * CheckCollisionFilter depends on the order of its arguments, so hand-picked cases fix both
 * directions where they differ. A sweep then holds the either-order form to the OR of the two
 * directed answers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "physics/CollisionFilter.h"

namespace {

using physics::CheckCollisionFilter;

// The layer takes bits 0 to 4, id starts at 5, ignored at 10, mode at 15, team at 17 and group at
// 21; the parameters come in another order. Nothing is masked, so a value too wide for its field
// spills into the next. Word(1, 3, 1) gives 0x38001.
constexpr uint32_t Word(uint32_t layer, uint32_t mode = 0, uint32_t team = 0, uint32_t group = 0,
                        uint32_t id = 0, uint32_t ignored = 0) {
  return layer | (id << 5) | (ignored << 10) | (mode << 15) | (team << 17) | (group << 21);
}

TEST(CollisionFilterTest, LayerTeamAndGroupRules) {
  struct Case {
    const char* what;
    uint32_t a, b;
    bool collide;
  };
  const Case cases[] = {
      {"character and character", Word(1), Word(1), true},
      {"character and large character", Word(1), Word(2), false},
      {"ghost sees only layer 0", Word(15), Word(1), false},
      {"layer 0 sees the ghost", Word(0), Word(15), true},
      {"same group, ids 1 and ignored 1", Word(1, 0, 0, 5, 1, 1), Word(1, 0, 0, 5, 1, 1), false},
      {"same group, all ids 0", Word(1, 0, 0, 5), Word(9, 0, 0, 5), false},
      {"same group, ids 1/1 against 0/0", Word(2, 0, 0, 5, 1, 1), Word(15, 0, 0, 5), true},
      {"team only against no team, same team", Word(1, 3, 1), Word(23, 0, 1), true},
      {"team only against no team, other team", Word(1, 3, 1), Word(23, 0, 2), false},
      {"hostile alliance against neutral", Word(1, 1, 3), Word(1, 0, 0), false},
      {"neutral against hostile alliance", Word(1, 0, 0), Word(1, 1, 3), false},
      {"hostile opponent against neutral", Word(1, 2, 3), Word(1, 0, 0), true},
      {"neutral against hostile opponent", Word(1, 0, 0), Word(1, 2, 3), false},
      {"opponent against alliance never", Word(1, 2, 1), Word(1, 1, 2), false},
      {"character query sees characters", Word(1), Word(23), true},
      {"character query misses fixed", Word(9), Word(23), false},
      {"team 14 has no relation", Word(1, 1, 14), Word(1, 0, 14), false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckCollisionFilter(c.a, c.b), c.collide) << c.what;
}

TEST(CollisionFilterTest, AStaticRayHitsOnlyFixedLayersAndLayerZero) {
  // Five bits hold the layer, so 0 to 31 covers every value.
  for (uint32_t layer = 0; layer < 32; ++layer) {
    const bool expected = layer == 0 || layer == 9 || layer == 10 || layer == 16;
    EXPECT_EQ(CheckCollisionFilter(Word(layer), Word(21)), expected) << "layer " << layer;
  }
}

// Bit b of row a must equal bit a of row b, so a change to one row needs its mirror in the other.
TEST(CollisionFilterTest, TheLayerTableIsSymmetric) {
  for (uint32_t a = 0; a < 32; ++a)
    for (uint32_t b = 0; b < 32; ++b)
      EXPECT_EQ((physics::CollisionLayerRow(a) >> b) & 1u,
                (physics::CollisionLayerRow(b) >> a) & 1u)
          << a << " " << b;
}

TEST(CollisionFilterTest, EitherOrderMeetsWhenOneOrderDoes) {
  // Every mode and a few teams, layers and groups against each other.
  std::vector<uint32_t> words;
  // Gives 4 * 5 * 4 * 2 = 160 words, hence 25600 ordered pairs below. Words with group 5 carry id
  // 1 and ignored 1, which brings the same-group rule into play.
  for (uint32_t mode = 0; mode < 4; ++mode)
    for (uint32_t team : {0u, 1u, 3u, 12u, 14u})
      for (uint32_t layer : {1u, 2u, 9u, 23u})
        for (uint32_t group : {0u, 5u})
          words.push_back(Word(layer, mode, team, group, 1, group ? 1 : 0));
  for (uint32_t a : words)
    for (uint32_t b : words)
      ASSERT_EQ(physics::CheckCollisionFilterEitherOrder(a, b),
                CheckCollisionFilter(a, b) || CheckCollisionFilter(b, a))
          << std::hex << a << " " << b;
}

}  // namespace
