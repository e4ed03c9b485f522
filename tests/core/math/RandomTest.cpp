/*
 * Pins the generator to recorded outputs, then checks the two halves of its algorithm apart: the
 * seeding against words computed here, and the regeneration against std::mt19937 started from
 * those same words. The remaining tests cover seed 0, reseeding, the indexed global generators and
 * the range of the unit floats.
 */
#include "core/math/Random.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

// The output step of MT19937, repeated here so a raw state word can be turned into the number the
// generator should return.
uint32_t Temper(uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

// Outputs 1-4, 625-627 and 10001 for each seed. These must never change: saved
// games and lockstep peers replay from seeds.
struct Golden {
  uint32_t seed;
  uint32_t out[8];
};
constexpr Golden kGolden[] = {
    {1u,
     {4194449u, 2915266716u, 4139110922u, 495942592u, 3796174982u, 4182529786u, 2180050607u,
      1688118096u}},
    {12345u,
     {55453292u, 2147128715u, 3303240486u, 2126946563u, 2505241820u, 4267588480u, 2524958330u,
      3492988525u}},
    {5489u,
     {46662977u, 504769765u, 2007587779u, 4083856132u, 876359936u, 1965004871u, 1393879085u,
      1959795962u}},
    {3735928559u,
     {3759560541u, 1207386623u, 3106766779u, 1993478736u, 2503132642u, 2503356726u, 4181974036u,
      2794098988u}},
    {4294967295u,
     {1876958200u, 3261295605u, 2568341859u, 1915707561u, 1779771923u, 1897690223u, 161532986u,
      1686444367u}},
};

TEST(Random, GoldenSequences) {
  for (const Golden& g : kGolden) {
    Random r(g.seed);
    uint32_t got[8];
    for (int i = 1; i <= 10001; ++i) {
      uint32_t v = r.NextUInt32();
      if (i <= 4) got[i - 1] = v;
      // Output 625 is the first one after the 624 seeded words run out, so slots 4 to 6 check the
      // regeneration: 4 + 626 - 625 = 5.
      if (i >= 625 && i <= 627) got[4 + i - 625] = v;
      if (i == 10001) got[7] = v;
    }
    for (int k = 0; k < 8; ++k) EXPECT_EQ(got[k], g.out[k]) << "seed " << g.seed << " #" << k;
  }
}

TEST(Random, FirstOutputsAreTheTemperedSeedingWords) {
  for (uint32_t seed : {1u, 7u, 0x80000001u}) {
    Random r(seed);
    uint32_t word = seed;
    // Each word is the one before times 69069 modulo 2^32. Seed 1 gives 1, 69069, 475559465 and so
    // on, the last wrapped from 4770526761.
    for (int i = 0; i < Random::kStateSize; ++i, word *= 69069u)
      ASSERT_EQ(r.NextUInt32(), Temper(word)) << seed << " #" << i;
  }
}

TEST(Random, RegenerationIsTheStandardTwister) {
  // The standard library's MT19937, loaded with our seeding words as its state,
  // must continue exactly where our 624th output leaves off.
  Random ours(2024);
  std::ostringstream state;
  uint32_t word = 2024;
  for (int i = 0; i < Random::kStateSize; ++i, word *= 69069u) {
    state << word << ' ';
    ours.NextUInt32();
  }
  // The number after the words is the read position. At 624 every word counts as used, so the
  // reference regenerates on its first call.
  state << Random::kStateSize;
  std::istringstream in(state.str());
  std::mt19937 reference;
  in >> reference;
  ASSERT_FALSE(in.fail());
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(ours.NextUInt32(), reference()) << i;
}

TEST(Random, SeedingRules) {
  Random zero(0), one(1), fresh, reseeded(99);
  // Drawing once before reseeding shows that Seed also resets the position, not only the words.
  reseeded.NextUInt32();
  reseeded.Seed(1);
  // Seed 0 becomes 1, since an all-zero state would multiply to zeros for ever.
  EXPECT_EQ(zero.GetSeed(), 1u);
  EXPECT_EQ(fresh.GetSeed(), 1u);
  for (int i = 0; i < 1000; ++i) {
    uint32_t v = one.NextUInt32();
    ASSERT_EQ(zero.NextUInt32(), v);
    ASSERT_EQ(fresh.NextUInt32(), v);
    ASSERT_EQ(reseeded.NextUInt32(), v);
  }
  EXPECT_EQ(Random::Global(0).GetSeed(), 1u);
  EXPECT_NE(&Random::Global(0), &Random::Global(2));
}

TEST(Random, UnitFloatsStayInRange) {
  Random r(77);
  for (int i = 0; i < 10000; ++i) {
    float f = r.NextUnit();
    ASSERT_GE(f, 0.0f);
    ASSERT_LE(f, 1.0f);
  }
}

}  // namespace
