/*
 * Makes short sequences of writer calls on a TextOutputDataStream and compares the resulting text
 * with an expected string. The expected strings pin down the separators that the stream adds by
 * itself: ';' after a member of an object, ',' between the elements of a list or tuple, and
 * nothing after a number at the top level. A table of small writer functions covers single values
 * inside an object, while separate tests cover float round trips, indentation, surplus closers and
 * the length limit. Where the outcome depends on both directions, the text also passes through
 * TextInputDataStream.
 */
#include "reflect/TextOutputDataStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/Name.h"
#include "core/String.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextValueCopy.h"

namespace {

std::string Text(TextOutputDataStream& out) { return std::string(out.GetText().CStr()); }

// The sample object of the text form: integers, a list, a tuple, a nested typed
// object, a text that needs quotes and a null.
void WriteSample(OutputDataStream& out) {
  // No separator is written here. The ';' and ',' in the expected texts come from the stream,
  // which has to track whether it is inside an object, a list or a tuple.
  out.BeginObject("Foo");
  out.WriteCString("A"), out.WriteToken(kToken_Equals), out.WriteInt32(1);
  out.WriteCString("L"), out.WriteToken(kToken_Equals);
  out.WriteToken(kToken_OpenBracket), out.WriteInt32(1), out.WriteInt32(2);
  out.WriteToken(kToken_CloseBracket);
  out.WriteCString("V"), out.WriteToken(kToken_Equals);
  out.WriteToken(kToken_OpenAngle), out.WriteInt32(0), out.WriteInt32(1), out.WriteInt32(2);
  out.WriteToken(kToken_CloseAngle);
  out.WriteCString("Sub"), out.WriteToken(kToken_Equals);
  out.BeginObject("Bar");
  out.WriteCString("X"), out.WriteToken(kToken_Equals), out.WriteInt32(1);
  out.EndObject();
  out.WriteCString("S"), out.WriteToken(kToken_Equals), out.WriteCString("a b");
  out.WriteCString("N"), out.WriteToken(kToken_Equals), out.WriteNull();
  out.EndObject();
}

TEST(TextOutputDataStream, CompactAndPrettyForms) {
  TextOutputDataStream out;
  WriteSample(out);
  // The inner object is a member value, so its '}' is followed by ';', while the outer one stands
  // at the top level and gets none. The null leaves nothing between '=' and ';'.
  EXPECT_EQ(Text(out), "Foo{A=1;L=[1,2];V=<0,1,2>;Sub=Bar{X=1;};S=\"a b\";N=;}");

  TextOutputDataStream pretty;
  pretty.m_pretty = true;
  WriteSample(pretty);
  // A closing brace is indented as deep as the members it closes: X and the '}' of Bar both have
  // two tabs. Lists and tuples stay on one line even in the pretty form.
  EXPECT_EQ(Text(pretty),
            "Foo{\n\tA=1;\n\tL=[1,2];\n\tV=<0,1,2>;\n\tSub=Bar{\n\t\tX=1;\n\t\t};\n\tS=\"a b\";\n"
            "\tN=;\n\t}");

  // Reset empties the output and the nesting.
  pretty.Reset();
  pretty.WriteInt32(7);
  EXPECT_EQ(Text(pretty), "7");
}

// Each case writes inside a list of one object level, so values carry the ";"
// separator, except where the case says top level.
struct ValueCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can't capture anything; this is why the
  // long texts they use are namespace constants.
  void (*write)(OutputDataStream&);
  // Null means that the expected text is built in the test from k254 or k255.
  const char* expected;
};

// The two lengths lie on either side of the limit for bare text: 254 letters are written as they
// are, 255 letters get quotes although no character in them needs any.
const std::string k254(254, 'w');
const std::string k255(255, 'w');

const ValueCase kValueCases[] = {
    {"empty string", [](OutputDataStream& o) { o.WriteString(String()); }, ";"},
    {"empty name", [](OutputDataStream& o) { o.WriteName(Name()); }, ";"},
    {"null text", [](OutputDataStream& o) { o.WriteCString(nullptr); }, ";"},
    {"name", [](OutputDataStream& o) { o.WriteName(Name("Hero")); }, "Hero;"},
    {"tab quoted", [](OutputDataStream& o) { o.WriteCString("a\tb"); }, "\"a\\tb\";"},
    {"escapes", [](OutputDataStream& o) { o.WriteCString("q\"\\\n\r"); }, "\"q\\\"\\\\\\n\\r\";"},
    {"token char quoted", [](OutputDataStream& o) { o.WriteCString("a@b"); }, "\"a@b\";"},
    {"hash and slash bare", [](OutputDataStream& o) { o.WriteCString("a#b/c:d"); }, "a#b/c:d;"},
    {"254 letters bare", [](OutputDataStream& o) { o.WriteCString(k254.c_str()); }, nullptr},
    {"255 letters quoted", [](OutputDataStream& o) { o.WriteCString(k255.c_str()); }, nullptr},
    {"empty list",
     [](OutputDataStream& o) {
       o.WriteToken(kToken_OpenBracket), o.WriteToken(kToken_CloseBracket);
     },
     "[];"},
    {"list of typed objects",
     [](OutputDataStream& o) {
       o.WriteToken(kToken_OpenBracket);
       o.BeginObject("A"), o.WriteCString("x"), o.WriteToken(kToken_Equals), o.WriteInt32(1),
           o.EndObject();
       o.BeginObject("B"), o.WriteCString("y"), o.WriteToken(kToken_Equals), o.WriteInt32(2),
           o.EndObject();
       o.WriteToken(kToken_CloseBracket);
     },
     "[A{x=1;},B{y=2;}];"},
    {"box tuple",
     [](OutputDataStream& o) {
       o.WriteToken(kToken_OpenAngle);
       for (int corner = 0; corner < 2; ++corner) {
         o.WriteToken(kToken_OpenAngle);
         for (int i = 0; i < 3; ++i) o.WriteFloat(float(corner));
         o.WriteToken(kToken_CloseAngle);
       }
       o.WriteToken(kToken_CloseAngle);
     },
     "<<0,0,0>,<1,1,1>>;"},
    {"list ending in a null keeps it",
     [](OutputDataStream& o) {
       // A null as the last element needs a ',' of its own, or it would vanish: 1 and a null give
       // "[1,,]". A list holding just a null gives "[,]", which keeps it distinct from the empty
       // list "[]".
       o.WriteToken(kToken_OpenBracket), o.WriteInt32(1), o.WriteNull(),
           o.WriteToken(kToken_CloseBracket);
       o.WriteToken(kToken_OpenBracket), o.WriteNull(), o.WriteToken(kToken_CloseBracket);
     },
     "[1,,];[,];"},
    {"comment starts quoted",
     [](OutputDataStream& o) {
       o.WriteCString("#a"), o.WriteCString("//b"), o.WriteCString("/*c"), o.WriteCString("a/b#");
     },
     "\"#a\";\"//b\";\"/*c\";a/b#;"},
    {"vertical tab and form feed quoted", [](OutputDataStream& o) { o.WriteCString("a\vb\f"); },
     "\"a\vb\f\";"},
    {"comma char bare", [](OutputDataStream& o) { o.WriteChar(','); }, ",;"},
    {"bools", [](OutputDataStream& o) { o.WriteBool(true), o.WriteBool(false); }, "1;0;"},
    {"reference", [](OutputDataStream& o) { o.WriteReference("Tex/Grass"); }, "@Tex/Grass;"},
    {"null reference", [](OutputDataStream& o) { o.WriteReference(nullptr); }, "@;"},
    {"raw has no separator", [](OutputDataStream& o) { o.WriteRaw("a;b", 2); }, "a;"},
    {"integers",
     [](OutputDataStream& o) {
       o.WriteInt8(-128), o.WriteUInt8(255), o.WriteInt16(-32768), o.WriteUInt16(65535);
       o.WriteInt32(INT32_MIN), o.WriteUInt32(UINT32_MAX), o.WriteInt64(INT64_MIN),
           o.WriteUInt64(UINT64_MAX);
     },
     "-128;255;-32768;65535;-2147483648;4294967295;-9223372036854775808;18446744073709551615;"},
    {"floats %.8g and %.16g",
     [](OutputDataStream& o) {
       // The short results depend on the number of digits: 0.1f is not exactly 0.1, but rounded to
       // 8 digits it prints as "0.1", and a third as a double prints with 16 digits.
       o.WriteFloat(0.1f), o.WriteFloat(1e20f), o.WriteFloat(-2.5f), o.WriteDouble(0.1),
           o.WriteDouble(1.0 / 3.0), o.WriteDouble(1e-300);
     },
     "0.1;1e+20;-2.5;0.1;0.3333333333333333;1e-300;"},
};

TEST(TextOutputDataStream, ValueTexts) {
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(c.name);
    TextOutputDataStream out;
    // Opens an object level so that each value gets its ';'. The start is measured after the
    // brace, which keeps the '{' out of the compared text.
    out.WriteToken(kToken_OpenBrace);
    const uint32_t start = out.Size();
    c.write(out);
    const std::string got(out.Data() + start, out.Size() - start);
    if (c.expected) {
      EXPECT_EQ(got, c.expected);
    } else {
      // The case name selects the expected text, so the word "quoted" has to stay in the name of
      // the 255-letter case and out of the 254-letter one.
      const bool quoted = std::string(c.name).find("quoted") != std::string::npos;
      EXPECT_EQ(got, quoted ? "\"" + k255 + "\";" : k254 + ";");
    }
  }
}

TEST(TextOutputDataStream, FloatsReadBackBitForBit) {
  // The values sit at the edges of the float format: 1e-45f rounds to the smallest subnormal, and
  // 16777217.f is stored as 16777216 because a float has 24 significant bits.
  const float values[] = {0.f,
                          -0.f,
                          1.f / 3,
                          3.4028235e38f,
                          1e-45f,
                          16777217.f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
  for (const float v : values) {
    SCOPED_TRACE(v);
    TextOutputDataStream out;
    out.WriteFloat(v);
    const std::string text = Text(out);
    TextInputDataStream in(text.data(), uint32_t(text.size()));
    float back = 0;
    ASSERT_TRUE(in.ReadFloat(back)) << text;
    // Negative and positive zero compare equal, so the comparison of values alone would miss a
    // lost sign.
    EXPECT_EQ(std::signbit(back), std::signbit(v)) << text;
    EXPECT_EQ(back, v) << text;
  }
}

TEST(TextOutputDataStream, TopLevelNullAndEmptyText) {
  TextOutputDataStream out;
  out.WriteNull();
  out.WriteString(String());
  out.WriteInt32(5);
  // The null and the empty text together leave a single ';', and the 5 has no separator after it.
  EXPECT_EQ(Text(out), ";5");
}

TEST(TextOutputDataStream, PrettyIndentationStopsAtFourteenTabs) {
  TextOutputDataStream out;
  out.m_pretty = true;
  // Each '{' is followed by a line break and one tab per open level, so the text after the last
  // break shows the indentation at depth 16, which is held at 14 tabs.
  for (int i = 0; i < 16; ++i) out.BeginObject(nullptr);
  const std::string text = Text(out);
  const std::string tail = text.substr(text.rfind('\n'));
  EXPECT_EQ(tail, "\n" + std::string(14, '\t'));
}

TEST(TextOutputDataStream, UnmatchedClosingTokensKeepTheTopLevel) {
  TextOutputDataStream out;
  // Closers without an opener are still written, but they must not take the nesting below the top
  // level. The 3 that follows therefore gets no separator.
  out.EndObject();
  out.WriteToken(kToken_CloseBracket);
  out.WriteInt32(3);
  EXPECT_EQ(Text(out), "}]3");
}

TEST(TextOutputDataStream, NamesAndWideStringsWriteTheirText) {
  TextOutputDataStream out;
  out.WriteToken(kToken_OpenBracket);
  WString wide;
  // The bytes C3 BC are one letter in UTF-8. The wide string comes out as the same bytes and
  // without quotes, while the space in the name does call for them.
  wide.FromUtf8("gr\xC3\xBCn");
  out.WriteWString(wide);
  out.WriteName(Name("two words"));
  out.WriteToken(kToken_CloseBracket);
  EXPECT_EQ(Text(out), "[gr\xC3\xBCn,\"two words\"]");
}

TEST(TextOutputDataStream, CreateGivesAnEmptyStream) {
  TextOutputDataStream* out = TextOutputDataStream::Create();
  EXPECT_TRUE(out->IsText());
  EXPECT_EQ(out->GetText().Length(), 0u);
  // The block is looked up while it is still allocated; the caller owns the stream and deletes it
  // afterwards.
  EXPECT_EQ(MemoryManager::BlockCategory(out), kMem_RsrcSystem);
  delete out;
}

TEST(TextOutputDataStream, TextPastTheLimitIsDroppedWholeAndFlagged) {
  struct Case {
    const char* what;
    void (*write)(TextOutputDataStream& out);
  } cases[] = {
      {"plain word", [](TextOutputDataStream& out) { out.WriteCString("twelve chars"); }},
      {"quoted", [](TextOutputDataStream& out) { out.WriteCString("a \"quoted\" one"); }},
      {"raw", [](TextOutputDataStream& out) { out.WriteRaw("0123456789abcdef"); }},
  };
  // Leaves room for 8 more characters. The texts of the cases have 12, 14 and 16 before any quotes
  // or escapes, so none of them fits.
  const std::string filler(TextOutputDataStream::kMaxTextLength - 8, 'f');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextOutputDataStream out;
    out.WriteRaw(filler.c_str(), int(filler.size()));
    EXPECT_FALSE(out.Overflowed());
    c.write(out);
    EXPECT_TRUE(out.Overflowed());
    EXPECT_EQ(out.Size(), filler.size());  // nothing of the text that did not fit
    out.Reset();
    EXPECT_FALSE(out.Overflowed());
  }
}

TEST(TextOutputDataStream, CopyThatWouldPassTheLimitCountsAnError) {
  // Every backslash read back is written escaped, twice as long as the limit allows.
  const std::string text =
      "\"" + std::string(TextOutputDataStream::kMaxTextLength / 2 * 2 + 4, '\\') + "\"";
  // Dividing by 2 and multiplying again makes the number of backslashes even, so that they pair up
  // as escapes and the closing quote still ends the text. Each pair is read as one backslash and
  // written as two again, so the output would need at least three characters more than the limit,
  // plus its quotes.
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  TextOutputDataStream out;
  EXPECT_EQ(CopyTextValues(in, out), 1);
  EXPECT_TRUE(out.Size() <= TextOutputDataStream::kMaxTextLength);
}

}  // namespace
