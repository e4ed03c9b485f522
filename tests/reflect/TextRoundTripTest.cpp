// Write, read and write again: the text form must give back every value kind
// byte for byte, in any process locale, and bad input must stay harmless.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/Name.h"
#include "core/String.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "reflect/TextValueCopy.h"
#include "support/LogCapture.h"

namespace {

struct Child {
  // An empty type stands for a null element in the list of children; Write and Read both rely on
  // this.
  std::string type;
  int32_t value = 0;
};

// One field of every kind the streams know.
struct Sample {
  int8_t i8 = 0;
  uint8_t u8 = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  float f = 0;
  double d = 0;
  bool b = false;
  // The default 'x' also serves as a mark: the generic copy test runs just on samples that still
  // have it.
  char c = 'x';
  String s;
  Name n;
  WString w;
  String ref;
  // Kept apart from the text itself, because the reader reports a null text through its return
  // value.
  bool nullText = true;  // written as a null text
  std::vector<int32_t> list;
  float vec[3] = {};
  float box[2][3] = {};
  std::vector<Child> children;
  int32_t nested = 0;
};

// Leaves the stream between '=' and the value, so exactly one value, list, tuple or object has to
// follow.
void Key(OutputDataStream& out, const char* key) {
  out.WriteCString(key);
  out.WriteToken(kToken_Equals);
}

// The keys have a fixed order, which makes two texts comparable byte by byte. A new field needs a
// line here and a branch in Read, or the round trip would lose it.
void Write(OutputDataStream& out, const Sample& v) {
  out.BeginObject("Sample");
  Key(out, "i8"), out.WriteInt8(v.i8);
  Key(out, "u8"), out.WriteUInt8(v.u8);
  Key(out, "i16"), out.WriteInt16(v.i16);
  Key(out, "u16"), out.WriteUInt16(v.u16);
  Key(out, "i32"), out.WriteInt32(v.i32);
  Key(out, "u32"), out.WriteUInt32(v.u32);
  Key(out, "i64"), out.WriteInt64(v.i64);
  Key(out, "u64"), out.WriteUInt64(v.u64);
  Key(out, "f"), out.WriteFloat(v.f);
  Key(out, "d"), out.WriteDouble(v.d);
  Key(out, "b"), out.WriteBool(v.b);
  Key(out, "c"), out.WriteChar(v.c);
  Key(out, "s"), out.WriteString(v.s);
  Key(out, "n"), out.WriteName(v.n);
  Key(out, "w"), out.WriteWString(v.w);
  Key(out, "ref"), out.WriteReference(v.ref.CStr());
  Key(out, "null"), out.WriteCString(v.nullText ? nullptr : "set");
  Key(out, "list"), out.WriteToken(kToken_OpenBracket);
  for (int32_t x : v.list) out.WriteInt32(x);
  out.WriteToken(kToken_CloseBracket);
  Key(out, "vec"), out.WriteToken(kToken_OpenAngle);
  for (float x : v.vec) out.WriteFloat(x);
  out.WriteToken(kToken_CloseAngle);
  Key(out, "box"), out.WriteToken(kToken_OpenAngle);
  for (const auto& corner : v.box) {
    out.WriteToken(kToken_OpenAngle);
    for (float x : corner) out.WriteFloat(x);
    out.WriteToken(kToken_CloseAngle);
  }
  out.WriteToken(kToken_CloseAngle);
  Key(out, "children"), out.WriteToken(kToken_OpenBracket);
  for (const Child& c : v.children) {
    // A null takes the place of the whole object, so neither BeginObject nor EndObject is called
    // for it.
    if (c.type.empty()) {
      out.WriteNull();
      continue;
    }
    out.BeginObject(c.type.c_str());
    Key(out, "value"), out.WriteInt32(c.value);
    out.EndObject();
  }
  out.WriteToken(kToken_CloseBracket);
  Key(out, "nested"), out.BeginObject(nullptr);
  Key(out, "value"), out.WriteInt32(v.nested);
  out.EndObject();
  out.EndObject();
}

// Makes three reads whatever the text holds. The results are ignored because the stream counts the
// errors and a failed read still leaves a defined number.
void ReadTuple(InputDataStream& in, float (&x)[3]) {
  in.ExpectOpenAngle();
  for (float& e : x) in.ReadFloat(e);
  in.ExpectCloseAngle();
}

// The caller has already called BeginObject; this function reads the members and the closing
// brace.
void ReadChildValue(InputDataStream& in, int32_t& value) {
  Name key;
  // Text that was cut off has no closing brace, so the test for the end of the text is what stops
  // the loop there.
  while (!in.AtObjectEnd() && !in.AtEnd()) {
    in.ReadKeyName(key);
    if (strcmp(key.CStr(), "value") == 0) in.ReadInt32(value);
    else in.SkipValue();
  }
  in.EndObject();
}

// Looks at no return value except where one tells a null or a closer from something else; callers
// check the error count of the stream afterwards. The keys may come in any order, and the type
// name is read but not compared.
void Read(InputDataStream& in, Sample& v) {
  Name type, key;
  in.BeginObject(type);
  while (!in.AtObjectEnd() && !in.AtEnd()) {
    in.ReadKeyName(key);
    const std::string k = key.CStr();
    if (k == "i8") in.ReadInt8(v.i8);
    else if (k == "u8") in.ReadUInt8(v.u8);
    else if (k == "i16") in.ReadInt16(v.i16);
    else if (k == "u16") in.ReadUInt16(v.u16);
    else if (k == "i32") in.ReadInt32(v.i32);
    else if (k == "u32") in.ReadUInt32(v.u32);
    else if (k == "i64") in.ReadInt64(v.i64);
    else if (k == "u64") in.ReadUInt64(v.u64);
    else if (k == "f") in.ReadFloat(v.f);
    else if (k == "d") in.ReadDouble(v.d);
    else if (k == "b") in.ReadBool(v.b);
    else if (k == "c") in.ReadChar(v.c);
    else if (k == "s") in.ReadString(v.s);
    else if (k == "n") in.ReadName(v.n);
    else if (k == "w") in.ReadWString(v.w);
    else if (k == "ref") in.ReadReference(v.ref);
    else if (k == "null") {
      String set;
      // A false result marks the null text: "null=;" gives true here and "null=set;" gives false.
      v.nullText = !in.ReadString(set);
    } else if (k == "list") {
      // Starts from an empty list, so a key that appears twice replaces the earlier elements
      // instead of adding to them.
      v.list.clear();
      in.ExpectOpenBracket();
      // The closer is tried before each element, which also handles "[]". Not finding it is no
      // error here, and the end of the text stops the loop if it never comes.
      while (!in.ExpectToken(kToken_CloseBracket, true) && !in.AtEnd()) {
        int32_t x = 0;
        in.ReadInt32(x);
        v.list.push_back(x);
      }
    } else if (k == "vec") {
      ReadTuple(in, v.vec);
    } else if (k == "box") {
      in.ExpectOpenAngle();
      ReadTuple(in, v.box[0]);
      ReadTuple(in, v.box[1]);
      in.ExpectCloseAngle();
    } else if (k == "children") {
      v.children.clear();
      in.ExpectOpenBracket();
      while (!in.ExpectToken(kToken_CloseBracket, true) && !in.AtEnd()) {
        Child c;
        // ReadNull decides whether an object follows. If it finds a null, the child keeps its
        // empty type and is still added, so the positions of the others don't shift.
        if (!in.ReadNull()) {
          Name childType;
          in.BeginObject(childType);
          c.type = childType.CStr();
          ReadChildValue(in, c.value);
        }
        v.children.push_back(c);
      }
    } else if (k == "nested") {
      Name none;
      in.BeginObject(none);
      ReadChildValue(in, v.nested);
    } else {
      // An unknown key must have its value consumed, or the next pass would take that value for a
      // key.
      in.SkipValue();
    }
  }
  in.EndObject();
}

std::string WriteText(const Sample& v, bool pretty) {
  TextOutputDataStream out;
  out.m_pretty = pretty;
  Write(out, v);
  // Built from pointer and size, so a zero byte in the text would not cut it short.
  return std::string(out.Data(), out.Size());
}

// Read the text into a fresh sample and write that again.
std::string Rewrite(const std::string& text, bool pretty, int* errors) {
  TextInputDataStream in(text.data(), uint32_t(text.size()));
  Sample back;
  // The default is true, so a reader that missed the "null" key would otherwise produce the right
  // text by accident.
  back.nullText = false;
  Read(in, back);
  *errors = in.ErrorCount();
  return WriteText(back, pretty);
}

std::vector<Sample> Samples() {
  // The first element keeps all defaults: zeros, empty texts, an empty list and a null text.
  std::vector<Sample> all(4);
  Sample& ext = all[1];
  ext.i8 = INT8_MIN, ext.u8 = UINT8_MAX, ext.i16 = INT16_MIN, ext.u16 = UINT16_MAX;
  ext.i32 = INT32_MIN, ext.u32 = UINT32_MAX, ext.i64 = INT64_MIN, ext.u64 = UINT64_MAX;
  ext.f = FLT_MAX, ext.d = -1e308, ext.b = true, ext.c = ',';
  // 255 letters take the quoted form, while the 254 letters of the last sample stay bare.
  ext.s = String(std::string(255, 'z').c_str());
  ext.n = Name("two words");
  ext.w.FromUtf8("gr\xC3\xBCn \xE2\x82\xAC");
  ext.ref = "Textures/Grass Tile";
  ext.list = {INT32_MAX, -1, 0};
  // Negative zero, the smallest normal float and the smallest subnormal one: a sign or a few
  // digits lost in the text would change them.
  ext.vec[0] = -0.0f, ext.vec[1] = FLT_MIN, ext.vec[2] = 1.4e-45f;
  ext.box[1][0] = 1, ext.box[1][1] = 1, ext.box[1][2] = 1;
  // The null lies between two objects, so dropping it would move "B" from index 2 to 1.
  ext.children = {{"A", 1}, {"", 0}, {"B", -2}};
  ext.nested = 7;

  Sample& text = all[2];
  text.i8 = INT8_MAX, text.i16 = INT16_MAX, text.i32 = INT32_MAX, text.i64 = INT64_MAX;
  text.f = 0.1f, text.d = 0.1, text.c = '"';
  // Holds the characters that need an escape together with those that act as tokens or blanks, so
  // that quoting has to protect all of them at once.
  text.s = "tab\there \"quoted\" back\\slash\nline\r ;,={}[]<>@ \v\f end";
  text.n = Name("#not a comment");
  text.ref = "//not a comment either";
  text.nullText = false;
  text.list = {};
  text.children = {{"Only", 3}};

  Sample& fractions = all[3];
  fractions.f = 3.14159274f, fractions.d = 4.9406564584124654e-324, fractions.i32 = 123456;
  fractions.s = String(std::string(254, 'y').c_str());
  // Written bare, this name would open a comment that swallows the rest of the text.
  fractions.n = Name("/*");
  fractions.vec[0] = 1e-7f, fractions.vec[1] = 123456792.f, fractions.vec[2] = -2.5e-38f;
  // A list with a single null, which must not come back as an empty list.
  fractions.children = {{"", 0}};
  return all;
}

TEST(TextRoundTrip, EveryValueKindGivesIdenticalBytes) {
  for (bool pretty : {false, true}) {
    for (const Sample& v : Samples()) {
      const std::string first = WriteText(v, pretty);
      SCOPED_TRACE(first);
      // Starts at a value that can't pass for success, so the check for 0 holds just if Rewrite
      // has stored a count.
      int errors = -1;
      EXPECT_EQ(Rewrite(first, pretty, &errors), first);
      EXPECT_EQ(errors, 0);
    }
  }
}

TEST(TextRoundTrip, ValuesComeBackExactly) {
  // Equal bytes can't reveal a value that is already wrong in the first text, so this test
  // compares fields of the sample with the extreme values directly.
  const Sample v = Samples()[1];
  const std::string text = WriteText(v, false);
  TextInputDataStream in(text.data(), uint32_t(text.size()));
  Sample back;
  Read(in, back);
  EXPECT_EQ(back.i64, v.i64);
  EXPECT_EQ(back.u64, v.u64);
  EXPECT_EQ(back.f, v.f);
  EXPECT_EQ(back.d, v.d);
  EXPECT_TRUE(std::signbit(back.vec[0]));
  EXPECT_EQ(back.vec[2], v.vec[2]);
  EXPECT_EQ(back.n, v.n);
  EXPECT_TRUE(back.w == v.w.CStr());
  EXPECT_EQ(back.c, ',');
  // Stops the test on a wrong size, because the next lines index the third element.
  ASSERT_EQ(back.children.size(), 3u);
  EXPECT_EQ(back.children[2].type, "B");
  EXPECT_EQ(back.children[2].value, -2);
  EXPECT_EQ(back.nested, 7);
}

// Reading canonical text without knowing its classes and writing it again
// changes nothing; that is what the formatting tool relies on.
TEST(TextRoundTrip, GenericCopyIsIdempotent) {
  for (bool pretty : {false, true}) {
    for (const Sample& v : Samples()) {
      if (v.c != 'x') continue;  // a bare token character is no text to a generic reader
      // The copy ends its output with a line break that WriteText doesn't add, so the expected
      // text needs one as well.
      const std::string text = WriteText(v, pretty) + "\n";
      TextInputDataStream in(text.data(), uint32_t(text.size()));
      TextOutputDataStream out;
      out.m_pretty = pretty;
      EXPECT_EQ(CopyTextValues(in, out), 0);
      EXPECT_EQ(std::string(out.Data(), out.Size()), text);
    }
  }
}

// Formats and reads numbers under a locale whose decimal point is ",".
class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // The returned string belongs to the C library and a later setlocale may overwrite it, so it
    // is copied. This comes first because TearDown restores it even when the test is skipped.
    m_old = setlocale(LC_ALL, nullptr);
    if (TrySet()) return;
    // Compile the German locale into the build folder once, if the system can.
    if (system("command -v localedef >/dev/null 2>&1 && mkdir -p locales && "
               "(test -d locales/de_DE.UTF-8 || localedef -i de_DE -f UTF-8 locales/de_DE.UTF-8 "
               ">/dev/null 2>&1)") == 0) {
      // Makes the C library look in the folder where the locale was just compiled; the path is
      // relative to the working directory, like the one in the shell command.
      setenv("LOCPATH", "locales", 1);
      if (TrySet()) return;
    }
    GTEST_SKIP() << "no locale with a ',' decimal point is available";
  }
  void TearDown() override { setlocale(LC_ALL, m_old.c_str()); }

  static bool TrySet() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
      // Being able to set a locale is not enough: its decimal point has to be a comma, or the test
      // would prove nothing.
      if (setlocale(LC_ALL, name) && localeconv()->decimal_point[0] == ',') return true;
    }
    return false;
  }

  std::string m_old;
};

TEST_F(CommaLocale, NumbersUseTheCLocale) {
  char probe[16];
  // Shows that plain snprintf is affected by the locale, so a '.' in the stream output below can't
  // come from a locale that failed to apply.
  snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5") << "the locale is active";

  TextOutputDataStream out;
  out.WriteToken(kToken_OpenBracket);
  out.WriteFloat(1.5f);
  out.WriteDouble(-0.25);
  out.WriteToken(kToken_CloseBracket);
  EXPECT_EQ(std::string(out.Data(), out.Size()), "[1.5,-0.25]");

  const char text[] = "[1.5,-0.25e1,2.5f,3,5]";
  // A length of 0 makes the stream measure the text up to its terminator.
  TextInputDataStream in(text, 0);
  in.ExpectOpenBracket();
  float f = 0;
  double d = 0, e = 0;
  in.ReadFloat(f), in.ReadDouble(d), in.ReadDouble(e);
  EXPECT_EQ(f, 1.5f);
  // "-0.25e1" is -0.25 times 10, so the exponent must be read along with the '.'; the next element
  // has an 'f' suffix, which must not get in the way of a double.
  EXPECT_EQ(d, -2.5);
  EXPECT_EQ(e, 2.5);
  // "3,5" is two elements, never three and a half.
  float g = 0, h = 0;
  in.ReadFloat(g), in.ReadFloat(h);
  EXPECT_EQ(g, 3.0f);
  EXPECT_EQ(h, 5.0f);
  EXPECT_FALSE(in.HasError());

  for (const Sample& v : Samples()) {
    const std::string first = WriteText(v, false);
    int errors = -1;
    EXPECT_EQ(Rewrite(first, false, &errors), first);
    EXPECT_EQ(errors, 0);
  }
}

// Bad texts, each read from a heap block of exactly its size (no terminator) so
// that a read past the end is caught by the address sanitizer.
struct BadText {
  const char* name;
  // Null for the text that BadTextOf generates.
  const char* text;
};

const BadText kBadTexts[] = {
    {"cut mid-quote", "Sample{s=\"abc"},
    {"cut mid-escape", "Sample{s=\"abc\\"},
    {"cut mid-object", "Sample{i8=1;list=[1,2"},
    {"cut after a key", "Sample{i8"},
    {"cut in a comment", "Sample{i8=1; /* never closed"},
    {"empty text", ""},
    {"blanks only", " \t\n "},
    {"unbalanced closers", "]]]}}}>>>;;;"},
    {"unbalanced openers", "{{{[[[<<<"},
    {"wrong closer", "Sample{list=[1,2};}"},
    {"closing-bracket loop reaches the end", "Sample{list=[1,2,3"},
    {"closer never comes", "[1,2,3,"},
    {"stray tokens", "=@=;,<>{}@"},
    {"embedded NUL", "Sample{s=\"a\0b\";i8=\0;}"},
    {"number signs only", "Sample{i32=-;f=+;d=0x;u64=-;"},
    {"deep nesting", nullptr},
};

std::string BadTextOf(const BadText& b) {
  // 10000 openers without a single closer.
  if (!b.text) return std::string(5000, '[') + std::string(5000, '<');
  // The length has to be given because a zero byte follows the 'a' and would end the text there.
  // 22 counts every byte of the literal, including its terminator.
  if (std::string(b.name) == "embedded NUL") return std::string(b.text, 22);
  return b.text;
}

// No terminator after a text; the empty text is measured, so it gets one.
std::unique_ptr<char[]> ExactCopy(const std::string& text) {
  // An empty text gets a block of one byte. Its length of 0 makes the stream search for a
  // terminator, which must then lie inside the block.
  std::unique_ptr<char[]> block(new char[text.empty() ? 1 : text.size()]);
  memcpy(block.get(), text.data(), text.size());
  if (text.empty()) block[0] = 0;
  return block;
}

TEST(TextBadInput, TypedReaderCountsErrorsAndStaysDefined) {
  LogCapture log;
  for (const BadText& b : kBadTexts) {
    SCOPED_TRACE(b.name);
    const std::string text = BadTextOf(b);
    std::unique_ptr<char[]> exact = ExactCopy(text);
    TextInputDataStream in(exact.get(), uint32_t(text.size()));
    Sample v;
    Read(in, v);
    // Blank texts count as errors here too, since Read asks for an object and finds none.
    EXPECT_TRUE(in.HasError());
    EXPECT_LE(in.GetPosition(), in.GetSize());
    // The values read are defined: writing them again works and reads back clean.
    const std::string again = WriteText(v, false);
    // Whatever the bad text left in the sample, its rewritten form must be well formed, so this
    // second read has to finish without an error.
    TextInputDataStream check(again.data(), uint32_t(again.size()));
    Sample w;
    Read(check, w);
    EXPECT_FALSE(check.HasError());
  }
}

TEST(TextBadInput, GenericCopyEndsWithCountedErrors) {
  LogCapture log;
  for (const BadText& b : kBadTexts) {
    SCOPED_TRACE(b.name);
    const std::string text = BadTextOf(b);
    std::unique_ptr<char[]> exact = ExactCopy(text);
    TextInputDataStream in(exact.get(), uint32_t(text.size()));
    TextOutputDataStream out;
    const int errors = CopyTextValues(in, out);
    // True for the empty text and the one with blanks only. The generic copy expects no particular
    // value, so for these two it reports no error, unlike the typed reader.
    const bool blank = text.find_first_not_of(" \t\n") == std::string::npos;
    EXPECT_EQ(errors > 0, !blank);
    EXPECT_TRUE(in.AtEnd());
    // The copy is canonical text: copying it again changes nothing.
    const std::string first(out.Data(), out.Size());
    // The first copy may be empty, and a length of 0 makes the stream measure it; that works
    // because the data of a std::string ends with a zero.
    TextInputDataStream in2(first.data(), uint32_t(first.size()));
    TextOutputDataStream out2;
    CopyTextValues(in2, out2);
    EXPECT_EQ(std::string(out2.Data(), out2.Size()), first);
  }
}

// At the end of the text every read reports and leaves a defined value.
TEST(TextBadInput, ReadsAtTheEndGiveDefinedValues) {
  LogCapture log;
  const char text[] = "{a=";
  // The length of 3 covers exactly "{a=", so after the brace and the key each read starts at the
  // end of the text.
  TextInputDataStream in(text, 3);
  in.ExpectToken(kToken_OpenBrace);
  String key;
  in.ReadKeyString(key);
  // The variables start with values other than zero or empty, so the checks below can tell a reset
  // from a variable left untouched.
  int32_t i = 5;
  uint64_t u = 5;
  double d = 5;
  float f = 5;
  bool b = true;
  char c = 'c';
  String s("old");
  Name n("old");
  // A pointer that is not null and is never followed; the failed read has to replace it with null.
  char* block = reinterpret_cast<char*>(1);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_FALSE(in.ReadInt32(i));
  EXPECT_FALSE(in.ReadUInt64(u));
  EXPECT_FALSE(in.ReadDouble(d));
  EXPECT_FALSE(in.ReadFloat(f));
  EXPECT_FALSE(in.ReadBool(b));
  EXPECT_FALSE(in.ReadChar(c));
  EXPECT_FALSE(in.ReadString(s));
  EXPECT_FALSE(in.ReadName(n));
  EXPECT_FALSE(in.ReadCStringAlloc(block));
  EXPECT_FALSE(in.ReadCString(buffer, sizeof buffer));
  EXPECT_FALSE(in.ReadReference(s));
  EXPECT_FALSE(in.PeekOpenBrace());
  EXPECT_FALSE(in.EndObject());
  in.SkipValue();
  EXPECT_EQ(i, 0);
  EXPECT_EQ(u, 0u);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(f, 0.0f);
  EXPECT_FALSE(b);
  EXPECT_EQ(c, 0);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_TRUE(n.IsEmpty());
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_TRUE(in.HasError());
  // None of the failed reads may move the position past the end.
  EXPECT_EQ(in.GetPosition(), 3u);
}

}  // namespace
