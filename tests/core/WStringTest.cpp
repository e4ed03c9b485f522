/*
 * Checks WString assignment, appending and conversion to and from UTF-8 against exact UTF-16
 * units. Conversions go out through a String and are compared byte for byte, so a valid text must
 * survive the round trip unchanged. Malformed input is held to a softer rule: it still yields
 * text, with U+FFFD in place of what can't be decoded.
 */
#include "core/String.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the length from Length(), so a wrong count fails the comparison instead of being hidden by
// the terminator.
std::u16string Units(const WString& w) { return std::u16string(w.CStr(), w.Length()); }

TEST(WStringTest, AssignSetsOwnedStorageExactly) {
  WString w;
  w.Assign(u"hello world");
  // Eleven characters plus the terminator.
  EXPECT_EQ(w.Capacity(), 12u);
  w.Assign(u"hi");
  EXPECT_EQ(w.Capacity(), 3u);  // shrunk: owned storage fits exactly
  EXPECT_TRUE(w == u"hi");
  w.Assign(u"abcdef", 3);
  EXPECT_EQ(Units(w), u"abc");
  for (const char16_t* empty : {static_cast<const char16_t*>(nullptr), u""}) {
    WString e(u"x");
    e.Assign(empty);
    EXPECT_EQ(e.Count(), 0u);
    EXPECT_EQ(e.Capacity(), 0u);
    EXPECT_TRUE(e == u"");
  }
  WString copy(w);
  EXPECT_TRUE(copy == u"abc");
  EXPECT_EQ(copy.Category(), kMem_String);
}

TEST(WStringTest, AppendAsciiWidensBytes) {
  WString w;
  w.AppendAscii("ab");
  // Each byte becomes one unit without UTF-8 decoding: 0xE9 must give U+00E9, where sign extension
  // would give U+FFE9.
  w.AppendAscii("\xE9!");
  EXPECT_EQ(Units(w), std::u16string(u"ab\u00E9!"));
  w.AppendAscii(nullptr);
  w.AppendAscii("");
  EXPECT_EQ(w.Length(), 4u);
}

TEST(WStringTest, Utf8ToUtf16AndBack) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"plain", u"plain"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC 5", u"\u20AC 5"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
      {"\xEF\xBF\xBD", u"\uFFFD"},
  };
  for (const Case& c : cases) {
    WString w;
    EXPECT_TRUE(w.FromUtf8(c.utf8)) << c.utf8;
    EXPECT_EQ(Units(w), c.utf16) << c.utf8;
    String back;
    w.ToString(back);
    EXPECT_STREQ(back.CStr(), c.utf8);
    EXPECT_EQ(back.Category(), kMem_String);
  }
}

TEST(WStringTest, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* utf8;
    int bytes;
    std::u16string utf16;
  } cases[] = {
      {"a\xFF"
       "b",
       -1, u"a\uFFFDb"},
      {"\xC3", -1, u"\uFFFD"},              // cut short
      {"\xC0\xAF", -1, u"\uFFFD"},          // overlong
      {"\xED\xA0\x80", -1, u"\uFFFD"},      // an encoded surrogate
      {"\xF4\x90\x80\x80", -1, u"\uFFFD"},  // past U+10FFFF
      {"\xE2\x82\xAC", 2, u"\uFFFD"},       // the count cuts the sequence
  };
  for (const Case& c : cases) {
    WString w;
    // False reports that something was replaced; the converted text is delivered all the same.
    EXPECT_FALSE(w.FromUtf8(c.utf8, c.bytes)) << c.utf8;
    EXPECT_EQ(Units(w), c.utf16) << c.utf8;
  }
  WString w(u"keep");
  EXPECT_TRUE(w.FromUtf8("xyz", 0));
  EXPECT_TRUE(w.FromUtf8("!"));
  EXPECT_EQ(Units(w), u"keep!");  // appends
}

TEST(WStringTest, ToStringOfLongTextsAndLoneSurrogates) {
  // Every unit here becomes two bytes, so 127 and 128 units give 254 and 256 bytes.
  for (uint32_t n : {127u, 128u, 5000u}) {
    std::u16string text(n, u'\u00E9');
    WString w(text.c_str());
    String out;
    w.ToString(out);
    EXPECT_EQ(out.Length(), 2 * n);
    EXPECT_EQ(std::string(out.CStr()), [n] {
      std::string s;
      for (uint32_t i = 0; i < n; ++i) s += "\xC3\xA9";
      return s;
    }());
  }
  // Neither surrogate has its partner beside it, so each becomes its own three-byte U+FFFD.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  String out("old");
  WString(lone).ToString(out);
  EXPECT_STREQ(out.CStr(),
               "a\xEF\xBF\xBD"
               "b\xEF\xBF\xBD");
  WString().ToString(out);
  EXPECT_STREQ(out.CStr(), "");
}

}  // namespace
