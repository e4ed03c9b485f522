#include "core/LineCode.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class LineCodeTest : public ::testing::Test {
 protected:
  void SetUp() override { LineCode::ReleaseNames(); }
  void TearDown() override { LineCode::ReleaseNames(); }
  static int Code(const char* name) {
    int code = -2;
    LineCode::FromText(code, name);
    return code;
  }
};

TEST_F(LineCodeTest, CaseInsensitiveDenseCodes) {
  struct Case {
    const char* name;
    int code;
    const char* text;
  } cases[] = {
      {"Quest_Intro_01", 0, "QUEST_INTRO_01"},
      {"quest_intro_01", 0, "QUEST_INTRO_01"},
      {"QUEST_INTRO_01", 0, "QUEST_INTRO_01"},
      {"ally_greeting", 1, "ALLY_GREETING"},
      {"Abc", 2, "ABC"},
      {"a", 3, "A"},
      {"aBC", 2, "ABC"},
      {"\xE9t\xE9", 4, "\xE9T\xE9"},  // ASCII only
      {"\xC3\xA9", 5, "\xC3\xA9"},    // UTF-8 e acute and E acute stay apart
      {"\xC3\x89", 6, "\xC3\x89"},
      {"demo_greet", 7, "DEMO_GREET"},
      {"DEMO_GREET", 7, "DEMO_GREET"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Code(c.name), c.code) << c.name;
    EXPECT_STREQ(LineCode::GetName(c.code), c.text) << c.name;
  }
  EXPECT_EQ(LineCode::Count(), 8u);
}

TEST_F(LineCodeTest, NullEmptyAndOutOfRange) {
  EXPECT_EQ(Code(nullptr), -1);
  EXPECT_EQ(Code(""), -1);
  EXPECT_STREQ(LineCode::GetName(-1), "");
  EXPECT_STREQ(LineCode::GetName(0), "");
  Code("x");
  EXPECT_STREQ(LineCode::GetName(1), "");
  EXPECT_STREQ(LineCode::GetName(-5), "");
}

TEST_F(LineCodeTest, LongNamesAreNotCut) {
  const std::string base(100, 'n');
  const int a = Code((base + "a").c_str());
  const int b = Code((base + "b").c_str());
  EXPECT_NE(a, b);
  EXPECT_EQ(std::string(LineCode::GetName(b)), std::string(100, 'N') + "B");
  EXPECT_EQ(Code((base + "A").c_str()), a);
}

TEST_F(LineCodeTest, ReserveAndClear) {
  LineCode::ReserveNames();
  Code("one");
  LineCode::ReleaseNames();
  EXPECT_EQ(LineCode::Count(), 0u);
  EXPECT_EQ(Code("two"), 0);
}

TEST_F(LineCodeTest, SameCodesFromManyThreads) {
  constexpr int kThreads = 8, kNames = 200;
  std::vector<std::vector<int>> codes(kThreads, std::vector<int>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kNames; ++k) {
        const int i = (k * 7 + t * 13) % kNames;
        const std::string name = (t % 2 ? "line_" : "LINE_") + std::to_string(i);
        codes[t][i] = Code(name.c_str());
        if (std::string(LineCode::GetName(codes[t][i])) != "LINE_" + std::to_string(i))
          codes[t][i] = -3;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(codes[t], codes[0]);
  EXPECT_EQ(LineCode::Count(), uint32_t(kNames));
}

}  // namespace
