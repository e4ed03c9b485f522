/*
 * Exercises the String class and the free functions for splitting, replacing, paths, number
 * parsing and sorting. A String counts its terminator as an element, and its text lies in an owned
 * heap block, a caller's buffer or a shared literal; changes that cannot stay in place move it to
 * an owned block. The tests watch this through Capacity, IsOwned and the number of live
 * kMem_String blocks, always as a difference from an earlier reading. The number parsers are held
 * against the C library, both for the value and for where reading stops.
 */
#include "core/String.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace {

// The count covers the whole process, so callers compare it with an earlier reading and not with
// zero.
int64_t LiveStringBlocks() { return MemoryManager::Instance().Stats(kMem_String).count; }

std::vector<std::string> Texts(const Array<String>& a) {
  std::vector<std::string> v;
  for (const String& s : a) v.emplace_back(s.CStr());
  return v;
}

// A String on a caller's buffer of any capacity, 0 included.
class BorrowedString : public String {
 public:
  // The capacity is separate from the buffer's true size, so a test can claim less room than there
  // is.
  BorrowedString(char* buffer, uint32_t capacity) : String(buffer, capacity) {}
};

TEST(StringTest, AssignNullEmptyOrZeroLengthFreesOwnedBuffer) {
  const int64_t before = LiveStringBlocks();
  struct Case {
    const char* text;
    int length;
  } cases[] = {{nullptr, -1}, {"", -1}, {"abc", 0}};
  for (const Case& c : cases) {
    String s("owned text");
    // The text lives in exactly one block, which Assign must give back in all three cases.
    EXPECT_EQ(LiveStringBlocks(), before + 1);
    s.Assign(c.text, c.length);
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_EQ(s.Capacity(), 0u);
    // Even without a buffer CStr answers an empty text, never null.
    EXPECT_STREQ(s.CStr(), "");
    EXPECT_EQ(LiveStringBlocks(), before);
  }
}

TEST(StringTest, AssignGrowsExactlyAndReuses) {
  String s;
  s.Assign("hello world", 5);
  EXPECT_STREQ(s.CStr(), "hello");
  // Five letters and the terminator.
  EXPECT_EQ(s.Count(), 6u);
  EXPECT_EQ(s.Capacity(), 6u);
  s.Assign("hi");
  // "hi" needs 3 elements and fits the 6 already there, so the buffer stays.
  EXPECT_EQ(s.Capacity(), 6u);
  EXPECT_EQ(s.Length(), 2u);
  // The source lies inside the buffer being written, so the copy must cope with overlap.
  s.Assign(s.CStr() + 1);  // part of itself
  EXPECT_STREQ(s.CStr(), "i");
  EXPECT_EQ(s.Category(), kMem_String);
  s.Assign("longer text");
  EXPECT_STREQ(s.CStr(), "longer text");
  // Growth is exact: 11 letters and the terminator, with nothing to spare.
  EXPECT_EQ(s.Capacity(), 12u);
  String other(kMem_Level);
  other.Assign("abc", 2);
  EXPECT_STREQ(other.CStr(), "ab");
  // The category given at construction is passed on to the heap block.
  EXPECT_EQ(MemoryManager::BlockCategory(other.CStr()), kMem_Level);
}

TEST(StringTest, AppendOnCountZeroAndCountOne) {
  String zero;
  String one;
  // Formatting an empty text leaves the terminator as an element, so the count is 1, while an
  // untouched String has 0. Append must start at the right place from both.
  one.Format("%s", "");
  ASSERT_EQ(zero.Count(), 0u);
  ASSERT_EQ(one.Count(), 1u);
  for (String* s : {&zero, &one}) {
    s->Append("abc");
    s->Append("defgh", 2);
    // Null appends nothing.
    s->Append(nullptr);
    EXPECT_STREQ(s->CStr(), "abcde");
    EXPECT_EQ(s->Count(), 6u);
  }
  String self("xy");
  // Length doubles from 2 to 64 in five steps. When the buffer moves, the source moves with it, so
  // the old block must stay readable until the copy is done.
  for (int i = 0; i < 5; ++i) self.Append(self.CStr());  // grows under its own text
  EXPECT_EQ(self.Length(), 64u);
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(self.CStr()[i], i % 2 ? 'y' : 'x');
}

TEST(StringTest, LengthAndEqualityFollowTheElementCount) {
  String zero;
  String one;
  one.Format("%s", "");
  // An explicit length copies past the zero inside the text.
  const String embedded("a\0b", 3);  // count 4, text "a"
  const String a("a");
  const String ab("ab");
  const String abCut("abc", 2);
  // A length of -1 means up to the terminator.
  const String abWhole("ab", -1);
  struct Case {
    const String* left;
    const String* right;
    bool equal;
  } cases[] = {
      {&zero, &one, true},                             // empty whatever the count
      {&one, &zero, true},    {&a, &embedded, false},  // same text, other count
      {&embedded, &a, false}, {&ab, &abCut, true},    {&ab, &abWhole, true},
      {&ab, &a, false},       {&zero, &a, false},
  };
  for (const Case& c : cases) {
    // Counts are printed because the texts of a failing pair can look the same.
    EXPECT_EQ(*c.left == *c.right, c.equal) << c.left->Count() << " " << c.right->Count();
    EXPECT_EQ(*c.left != *c.right, !c.equal);
  }
  const struct {
    const String* s;
    uint32_t length;
  } lengths[] = {{&zero, 0}, {&one, 0}, {&a, 1}, {&embedded, 3}, {&abCut, 2}};
  // Length is the count less the terminator, or 0 when there are no elements. So the embedded case
  // gives 3, where strlen would give 1.
  for (const auto& c : lengths) EXPECT_EQ(c.s->Length(), c.length);
  EXPECT_EQ(abCut.Category(), kMem_String);
}

TEST(StringTest, AddingAStringCopiesItAndAnswersItsIndex) {
  Array<String> list(kMem_Temp1);
  String text("first");
  EXPECT_EQ(list.Add(text), 0u);
  EXPECT_EQ(list.Add(String("second")), 1u);
  // Changing the source afterwards tells a copy from a shared buffer.
  text = "changed";
  EXPECT_STREQ(list[0].CStr(), "first");  // a copy, not a view
  EXPECT_STREQ(list[1].CStr(), "second");
}

TEST(StringTest, FormatGrowsToExactlyTheNeededSize) {
  struct Case {
    uint32_t length, capacity;
  } cases[] = {{0, 128},   {100, 128}, {127, 128}, {128, 129},
               {255, 256}, {256, 257}, {300, 301}, {5000, 5001}};
  // The first buffer has 128 elements; a longer text gets length + 1. So 127 letters still fit,
  // and 128 need 129.
  for (const Case& c : cases) {
    String s;
    // Pads an empty text to the given width, which yields any length without a source of that
    // size.
    s.Format("%*s", int(c.length), "");
    EXPECT_EQ(s.Length(), c.length);
    EXPECT_EQ(s.Count(), c.length + 1);
    EXPECT_EQ(s.Capacity(), c.capacity) << c.length;
    EXPECT_EQ(s.CStr()[c.length], '\0');
  }
  String own("abc");
  // The arguments point into the buffer to be overwritten, so the result must be complete before
  // the old text goes.
  own.Format("%s-%s-%d", own.CStr(), own.CStr(), 7);  // arguments inside the target
  EXPECT_STREQ(own.CStr(), "abc-abc-7");
  EXPECT_STREQ(String::Formatted("%d/%s", 12, "x").CStr(), "12/x");
}

TEST(StringTest, FormatIntoTinyNotOwnedBuffersLeavesForTheHeap) {
  // The result needs 14 elements, more than any of these capacities. Capacity 0 has no room even
  // for a terminator.
  for (uint32_t capacity : {0u, 1u, 2u, 8u}) {
    char buffer[8] = "";
    BorrowedString s(buffer, capacity);
    s.Format("%s and more", "text");
    EXPECT_STREQ(s.CStr(), "text and more") << capacity;
    EXPECT_TRUE(s.IsOwned());
  }
  StackString<64> fits;
  fits.Format("%d", 42);
  EXPECT_FALSE(fits.IsOwned());
  EXPECT_STREQ(fits.CStr(), "42");
  // Zero padding makes 300 digits, far past the 64 elements on the stack.
  fits.Format("%0300d", 1);
  EXPECT_TRUE(fits.IsOwned());
  EXPECT_EQ(fits.Length(), 300u);
}

TEST(StringTest, LiteralsAreSharedAndNeverWritten) {
  // The String points straight at this array, so it must outlive every String made from it.
  static const char kText[] = "Literal";
  const int64_t before = LiveStringBlocks();
  String lit = String::Literal(kText);
  EXPECT_EQ(lit.CStr(), kText);
  EXPECT_EQ(lit.Count(), 8u);
  // The low bits hold 8, seven letters and the terminator; the top two bits are set for a literal.
  EXPECT_EQ(lit.CapacityWord(), 0xC0000000u | 8);
  EXPECT_EQ(LiveStringBlocks(), before);
  String moved(std::move(lit));
  // Moving a literal passes the pointer on without a copy.
  EXPECT_EQ(moved.CStr(), kText);

  // Every change copies to owned storage first; the constant stays as it was.
  struct Case {
    void (*change)(String&);
    const char* result;
  } cases[] = {
      {[](String& s) { s.Assign("abc"); }, "abc"},
      {[](String& s) { s.Assign("Lit"); }, "Lit"},  // would fit the literal's room
      {[](String& s) { s.Append("!"); }, "Literal!"},
      {[](String& s) { s.ToLower(); }, "literal"},
      {[](String& s) { s.Erase(3, 0); }, "eral"},
      {[](String& s) { s.Format("%d", 5); }, "5"},
      {[](String& s) { s = String("x"); }, "x"},
  };
  for (const Case& c : cases) {
    String s;
    // Each change starts from a fresh literal, since the one before it ended in owned storage.
    String::FromLiteral(s, kText);
    c.change(s);
    EXPECT_STREQ(s.CStr(), c.result);
    EXPECT_FALSE(s.IsLiteral());
    EXPECT_STREQ(kText, "Literal");
  }
  String none;
  // A null literal gives an empty String.
  String::FromLiteral(none, nullptr);
  EXPECT_EQ(none.Count(), 0u);
}

TEST(StringTest, CopiesAndCategories) {
  String a(kMem_Level);
  a.Assign("level text");
  String copy(a);
  // Copy construction takes over the source's category, whereas the assignment below keeps the
  // target's own.
  EXPECT_EQ(copy.Category(), kMem_Level);
  EXPECT_EQ(copy.Capacity(), 11u);
  EXPECT_EQ(MemoryManager::BlockCategory(copy.CStr()), kMem_Level);
  String target(kMem_AI);
  target = a;
  EXPECT_EQ(target.Category(), kMem_AI);
  EXPECT_TRUE(target == "level text");
  EXPECT_TRUE(target == a);
  EXPECT_TRUE(String() == "");
  // Null compares as an empty text.
  EXPECT_TRUE(String() == nullptr);
  String& same = target;
  // Freeing the old text before copying would lose it here, as source and target are one.
  target = same;  // self-assignment
  EXPECT_TRUE(target == "level text");
}

TEST(StringTest, StackStringStaysInItsBufferUntilTooLong) {
  // Seven letters and the terminator fill the buffer exactly, so the next letter forces the move
  // to the heap.
  StackString<8> s("1234567");
  EXPECT_FALSE(s.IsOwned());
  const int64_t before = LiveStringBlocks();
  s.Append("8");
  EXPECT_TRUE(s.IsOwned());
  EXPECT_EQ(LiveStringBlocks(), before + 1);
  EXPECT_STREQ(s.CStr(), "12345678");
  StackString<8> t("ab");
  StackString<8> u(t);
  // The copy has its own stack buffer and does not point into that of t.
  EXPECT_FALSE(u.IsOwned());
  EXPECT_STREQ(u.CStr(), "ab");
  String moved(std::move(t));  // a stack buffer is copied, not taken
  EXPECT_STREQ(moved.CStr(), "ab");
  EXPECT_TRUE(moved.IsOwned());
}

TEST(StringTest, EditingInPlace) {
  struct Case {
    const char* text;
    uint32_t count, position;
    const char* result;
  } erases[] = {{"abcdef", 2, 1, "adef"},
                {"abcdef", 99, 4, "abcd"},
                {"abcdef", 1, 99, "abcdef"},
                {"abcdef", 6, 0, ""},
                {"abcdef", 0, 0, "abcdef"}};
  // The count comes first, then the position. A count past the end is cut, so 99 from position 4
  // removes "ef", and a position past the end changes nothing.
  for (const Case& c : erases) {
    String s(c.text);
    s.Erase(c.count, c.position);
    EXPECT_STREQ(s.CStr(), c.result) << c.text << " " << c.count << "@" << c.position;
  }
  // Only A to Z are lowered; the bytes of the umlaut must pass through unchanged.
  String mixed("MiXeD 123 ÄB");
  mixed.ToLower();
  EXPECT_STREQ(mixed.CStr(), "mixed 123 Äb");
  String path("C:\\Data\\Levels\\one.lvl");
  path.ToForwardSlashes();
  EXPECT_STREQ(path.CStr(), "C:/Data/Levels/one.lvl");
  // Each backslash is replaced by one character, so the length stays.
  EXPECT_EQ(path.Length(), 22u);
}

TEST(StringTest, Trim) {
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"  a b \t\r\n", "a b"}, {"\n\nx", "x"}, {"x  ", "x"}, {" \t ", ""}, {"", ""}, {"ab", "ab"}};
  // Strips spaces, tabs and line ends from both ends but keeps those inside; a text of blanks
  // alone becomes empty.
  for (const Case& c : cases) {
    String s(c.text);
    Trim(s);
    EXPECT_STREQ(s.CStr(), c.result) << '"' << c.text << '"';
  }
}

TEST(StringTest, Splitting) {
  struct Case {
    const char* text;
    std::vector<std::string> fields;
  } cases[] = {
      {"a,,b,", {"a", "", "b"}}, {",a", {"", "a"}}, {"", {}}, {"abc", {"abc"}}, {",", {""}}};
  // Reused by all the splitters, so each call must replace the earlier fields.
  Array<String> out;
  // A separator closes a field, and nothing after the last one means no further field: "a,,b,"
  // gives three fields and "," gives one empty field.
  for (const Case& c : cases) {
    Split(out, c.text, ',');
    EXPECT_EQ(Texts(out), c.fields) << c.text;
    for (const String& s : out) EXPECT_EQ(s.Category(), kMem_String);
  }
  struct AnyCase {
    const char* text;
    int maxSplits;
    std::vector<std::string> fields;
  } any[] = {{"a b;c", 0, {"a", "b", "c"}},
             {"a b;c d", 2, {"a", "b", "c d"}},
             {"a;;b", -1, {"a", "", "b"}},
             {"a b ", 0, {"a", "b"}},
             {"key = value = more", 1, {"key", "= value = more"}}};
  // Any character of the set separates. A limit of 0 or below means no limit; with 2 splits "a b;c
  // d" keeps "c d" whole as the rest.
  for (const AnyCase& c : any) {
    SplitAny(out, c.text, " ;", c.maxSplits);
    EXPECT_EQ(Texts(out), c.fields) << c.text;
  }
  struct LineCase {
    const char* text;
    std::vector<std::string> args;
  } lines[] = {{"  game.exe -width 800", {"game.exe", "-width", "800"}},
               {"run \"C:/My Games/x\" -f", {"run", "C:/My Games/x", "-f"}},
               {"\"unterminated arg", {"unterminated arg"}},
               {"\"\" x", {"", "x"}},
               {"   ", {}}};
  // Runs of blanks count as one break, unlike in Split. Quotes keep blanks inside an argument and
  // are dropped, an empty pair gives an empty argument, and an unclosed quote runs to the end.
  for (const LineCase& c : lines) {
    SplitCommandLine(out, c.text);
    EXPECT_EQ(Texts(out), c.args) << c.text;
  }
}

TEST(StringTest, ReplaceAllInABuffer) {
  struct Case {
    const char* text;
    size_t size;
    const char* pattern;
    const char* replacement;
    bool replaced;
    const char* result;
  } cases[] = {
      {"a\\b\\c", 16, "\\", "/", true, "a/b/c"},
      {"one two one", 32, "one", "1", true, "1 two 1"},
      {"one two one", 32, "one", "three", true, "three two three"},
      {"banana", 32, "a", "aa", true, "baanaanaa"},  // replacement holds the pattern
      {"aab", 32, "ab", "b", true, "ab"},            // no rescan of what was written
      {"xyz", 32, "q", "r", false, "xyz"},
      {"abcabc", 8, "b", "XYZ", true, "aXYZcaX"},  // cut to the buffer and terminated
      {"ab", 4, "b", "123456", true, "a12"},       // the replacement itself is cut
  };
  for (const Case& c : cases) {
    // Larger than any size passed in and filled with zeros, so a write past c.size is seen below.
    char buffer[64] = {};
    strcpy(buffer, c.text);
    // Results are cut to size - 1 characters: with size 8 "abcabc" becomes "aXYZcaX", seven
    // letters and the terminator.
    EXPECT_EQ(StrReplaceAll(buffer, c.size, c.pattern, c.replacement), c.replaced) << c.text;
    EXPECT_STREQ(buffer, c.result) << c.text << " / " << c.pattern << " -> " << c.replacement;
    EXPECT_EQ(buffer[c.size - 1], '\0');
    for (size_t i = c.size; i < sizeof buffer; ++i)
      ASSERT_EQ(buffer[i], '\0') << "wrote past the size";
  }
}

TEST(StringTest, PathsPrefixesAndCopies) {
  // The prefix is the first argument and the text the second.
  EXPECT_TRUE(StartsWith("Data/", "Data/Script"));
  EXPECT_FALSE(StartsWith("Data/", "Dat"));
  EXPECT_TRUE(StartsWith("", "x"));
  struct Case {
    const char* path;
    bool separated;
    const char* folder;
    const char* file;
  } cases[] = {{"Data/Script/a.lua", true, "Data/Script", "a.lua"},
               {"C:\\x\\y.txt", true, "C:\\x", "y.txt"},
               {"mixed\\dir/file", true, "mixed\\dir", "file"},
               {"plain.txt", false, "", "plain.txt"},
               {"very/long/folder/name/f", true, "very/long/f", "f"}};  // cut to the buffer
  for (const Case& c : cases) {
    // The question marks show that both buffers are written, even when the path has no folder.
    char folder[12] = "?", file[16] = "?";
    // Splits at the last separator of either kind. The folder buffer holds 11 characters and a
    // terminator, so "very/long/folder/name" ends as "very/long/f".
    EXPECT_EQ(SplitPath(c.path, folder, sizeof folder, file, sizeof file), c.separated);
    EXPECT_STREQ(folder, c.folder) << c.path;
    EXPECT_STREQ(file, c.file) << c.path;
  }
  // Null buffers of size 0 are allowed when only the answer matters.
  EXPECT_TRUE(SplitPath("a/b", nullptr, 0, nullptr, 0));
  char dst[4] = "xyz";
  StrCopyTruncate("abcdef", dst, sizeof dst);
  EXPECT_STREQ(dst, "abc");
  // With size 0 not even a terminator may be written, so the earlier text stays.
  StrCopyTruncate("abcdef", dst, 0);
  EXPECT_STREQ(dst, "abc");
}

TEST(StringTest, UnsignedParsingMatchesTheCLibrary) {
  const char* cases[] = {"\t42z",
                         "0",
                         "007",
                         "  \n\v\f\r9",
                         "18446744073709551615",
                         "18446744073709551616",
                         "99999999999999999999999",
                         "",
                         "abc",
                         " 12 3",
                         "4294967296"};
  for (const char* text : cases) {
    const char* ours;
    char* theirs;
    errno = 0;
    // Past the 64-bit range strtoull answers its maximum, 18446744073709551615, and still reads
    // all the digits; the parser must do both.
    const unsigned long long expect = strtoull(text, &theirs, 10);
    EXPECT_EQ(StrToUInt64(text, &ours), expect) << '"' << text << '"';
    EXPECT_EQ(ours, theirs) << '"' << text << '"';
  }
  // No sign is read, unlike strtoull.
  const char* end;
  EXPECT_EQ(StrToUInt64("-5", &end), 0u);
  // With no number read, the end pointer goes back to the start of the text.
  EXPECT_STREQ(end, "-5");
}

// Many of these texts lie on or beside a rounding boundary. 16777217 is halfway between the floats
// 16777216 and 16777218 and goes to the even one, 16777216. Others sit at the edges of the largest
// and smallest floats, or stop inside an unfinished exponent such as "1e+", where only the 1 is
// read.
TEST(StringTest, FloatParsingMatchesTheCLibrary) {
  const char* cases[] = {
      "  -1.5e3x",
      "12345678901234",
      "1e",
      "1e+",
      "1E-x",
      "0.0000000000012345",
      "000123.4500",
      "0.1",
      "0.3",
      "-0",
      "+.5",
      ".5e1",
      "5.",
      ".",
      "",
      "abc",
      "-",
      "1.5E+2",
      "16777217",
      "16777219",
      "3.4028235e38",
      "3.4028236e38",
      "3.5e38",
      "1e39",
      "1e300",
      "1e99999999999999",
      "-1e300",
      "1e-300",
      "1e-45",
      "1.4e-45",
      "7e-46",
      "1e-40",
      "1.17549435e-38",
      "123456789012345678901234567890",
      "3.14159265358979323846264338327950288",
      "00000000000000000000000001",
      "0.000000000000000000000000000000000000000000001e45",
      "9999999999999999999999999999e-10",
      "100000000000000000000000000000000000000e-38",
      "0.00000000000000000000000000000000000000000000000000001e60",
      "2.5",
      "0.000001",
      "340282346638528859811704183484516925440",
      "1.000000059604644775390625",
      "1.00000005960464477539062501",
      "7.0064923216240854e-46",
      "  \t+42.e-1;",
      "340282356779733661637539395458142568448",
      "340282356779733661637539395458142568447.9",
      "1.401298464324817070923729583289916131280e-45",
      "0.7006492321624085354618647916449580656401e-45",
      // Exactly halfway between two floats, written with a fraction.
      "16777217.0",
      "33554434.00",
      "167772.170e2",
  };
  for (const char* text : cases) {
    const char* ours;
    char* theirs;
    char* theirsDouble;
    const float expect = strtof(text, &theirs);
    // Called only for its end pointer, which does not depend on the range of a float.
    strtod(text, &theirsDouble);
    const float got = StrToFloat(text, &ours);
    if (std::isinf(expect)) {
      EXPECT_EQ(got, expect) << '"' << text << '"';
    } else {
      EXPECT_EQ(got, expect) << '"' << text << '"';
      // Needed for "-0": the two zeros compare equal, so only the sign bit tells them apart.
      EXPECT_EQ(std::signbit(got), std::signbit(expect)) << '"' << text << '"';
    }
    EXPECT_EQ(ours, theirs) << '"' << text << '"';
    EXPECT_EQ(ours, theirsDouble) << '"' << text << '"';
  }
}

TEST(StringTest, FloatParsingOfRandomDecimalsMatchesTheCLibrary) {
  // A fixed start makes each run produce the same texts. It must not be zero, or the generator
  // would give only zeros.
  uint64_t r = 0x9E3779B97F4A7C15u;
  auto next = [&r](uint32_t n) {
    r ^= r << 13, r ^= r >> 7, r ^= r << 17;
    return uint32_t(r % n);
  };
  char text[96];
  for (int i = 0; i < 20000; ++i) {
    int n = 0;
    const uint32_t digits = 1 + next(40);
    // May equal digits, in which case no point is written; 0 puts the point first.
    const uint32_t dot = next(digits + 1);
    for (uint32_t k = 0; k < digits; ++k) {
      if (k == dot) text[n++] = '.';
      text[n++] = char('0' + (k == 0 ? next(10) : next(10)));
    }
    // Exponents run from -60 to 49, so results reach from zero to infinity.
    n += snprintf(text + n, sizeof text - size_t(n), "e%d", int(next(110)) - 60);
    const char* ours;
    char* theirs;
    const float expect = strtof(text, &theirs);
    ASSERT_EQ(StrToFloat(text, &ours), expect) << text;
    ASSERT_EQ(ours, theirs) << text;
  }
  // Short decimals without an exponent, the form written floats take: the common
  // path, which must agree to the last bit near the points halfway between floats.
  for (int i = 0; i < 400000; ++i) {
    const uint32_t digits = 1 + next(17);
    const uint32_t dot = next(digits + 1);
    int n = 0;
    for (uint32_t k = 0; k < digits; ++k) {
      if (k == dot) text[n++] = '.';
      text[n++] = char('0' + next(10));
    }
    // No snprintf ends the text here, so the terminator is set by hand.
    text[n] = 0;
    const char* ours;
    char* theirs;
    const float expect = strtof(text, &theirs);
    ASSERT_EQ(StrToFloat(text, &ours), expect) << text;
    ASSERT_EQ(ours, theirs) << text;
  }
}

TEST(StringTest, StableSortOfKeyedStringsIgnoresCase) {
  Array<StringKeyValue> items;
  const char* keys[] = {"beta", "Alpha", "ALPHA", "gamma", "alpha", "Beta"};
  for (uint32_t i = 0; i < 6; ++i) items.Add(StringKeyValue{String(keys[i]), i});
  StableSort(items.Data(), items.Count());
  // The three spellings of alpha keep their order of entry, 1, 2 and 4, followed by the betas 0
  // and 5 and then gamma.
  const uint32_t order[] = {1, 2, 4, 0, 5, 3};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(items[i].value, order[i]) << i;
  EXPECT_EQ(StrICmp("abc", "ABD"), -1);
  EXPECT_EQ(StrICmp("ABC", "abc"), 0);
}

TEST(StringDeathTest, TextPastTheCountLimitIsFatal) {
  // Runs in a process of its own, since the failure ends it. A text of kMaxCount characters needs
  // one more element for the terminator, and that takes the count over the limit.
  EXPECT_EXIT(
      {
        String s;
        s.Format("%*s", int(Array<char>::kMaxCount), "");
      },
      ::testing::ExitedWithCode(1), "FATAL: Array count 67108864 exceeds");
}

}  // namespace
