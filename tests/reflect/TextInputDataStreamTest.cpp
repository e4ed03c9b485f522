/*
 * Checks the text reader on small texts whose results, error counts, log lines and stopping points
 * are known. A table holds the short edge cases: a function drives the stream and sums up its
 * reads in a string, which EdgeCases compares with the expected one. The other tests cover error
 * reporting, ownership, length limits, the name table and number conversion, with the C library as
 * reference for decimals. Reads on one stream share its position, so their order matters: a brace
 * before its keys, a key before its value.
 */
#include "reflect/TextInputDataStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/MemoryManager.h"
#include "core/Name.h"
#include "core/String.h"
#include "support/LogCapture.h"

namespace {

std::string Str(const String& s) { return std::string(s.CStr(), s.Length()); }

// One edge case: the text, the reads (their results summed up in a string), what
// they must give, the counted errors and the log lines (errors and warnings in
// order) that must appear.
struct ReadCase {
  const char* name;
  const char* text;
  // A plain function pointer, so the lambdas in the table can't capture anything; all they know
  // comes from the stream.
  std::string (*read)(TextInputDataStream&);
  const char* expected;
  // Counts errors only. Warnings may be listed in logged while this stays 0, as in the narrow
  // integer case.
  int errors;
  // Fragments to find, not whole lines. An empty list checks nothing about the log.
  std::vector<const char*> logged;
};

// Reads inside an object level opened on the text "{" prefix that each case has.
std::string Key(TextInputDataStream& in) {
  String key;
  in.ReadKeyString(key);
  return Str(key);
}

// Opens the case's object and reads its first key: "key=".
std::string OpenKey(TextInputDataStream& in) {
  in.ExpectToken(kToken_OpenBrace);
  return Key(in) + "=";
}

// Drops the reader's return value on purpose: a failed read shows up as the number left in value,
// which starts at zero, and the case's error count tells it from a real 0.
template <class T>
std::string Num(TextInputDataStream& in, bool (TextInputDataStream::*read)(T&)) {
  T value{};
  (in.*read)(value);
  return std::to_string(value);
}

// Reads one value with each reader in turn, joined by blanks.
template <class... Reads>
std::string Nums(TextInputDataStream& in, Reads... reads) {
  // The fold below runs over the comma operator, which evaluates left to right, so the readers
  // meet the values in the order they are listed.
  std::string r;
  ((r += (r.empty() ? "" : " ") + Num(in, reads)), ...);
  return r;
}

std::string Bool(TextInputDataStream& in) {
  // Starts true, so a "false" in the result proves that the reader wrote it, even for a word that
  // is no boolean.
  bool b = true;
  in.ReadBool(b);
  return b ? "true" : "false";
}

std::string Text(TextInputDataStream& in) {
  String s;
  // ReadString returns false for a missing value and true for a quoted empty one; the quotes added
  // here keep null, '' and the word 'null' apart.
  const bool found = in.ReadString(s);
  return found ? "'" + Str(s) + "'" : "null";
}

std::string Rest(TextInputDataStream& in) {
  // The unread remainder shows exactly where a read or skip stopped, including whether it took the
  // separator.
  return std::string(in.GetData() + in.GetPosition(), in.GetSize() - in.GetPosition());
}

const ReadCase kCases[] = {
    {"key, blanks and a comment",
     "{A = 5 ; # five\n}",
     [](TextInputDataStream& in) {
       std::string r = OpenKey(in);
       r += Num(in, &TextInputDataStream::ReadInt32);
       r += in.AtObjectEnd() ? " end" : " more";
       in.EndObject();
       r += " line ";
       r += std::to_string(in.GetLine());
       return r;
     },
     "A=5 end line 2",
     0,
     {}},
    {"block and line comments",
     "/* a\nb */ 7 // x\n",
     [](TextInputDataStream& in) {
       std::string r = Num(in, &TextInputDataStream::ReadInt32);
       r += (in.AtEnd() ? " at end" : "");
       r += " line ";
       r += std::to_string(in.GetLine());
       return r;
     },
     "7 at end line 3",
     0,
     {}},
    {"list separators",
     "[1,2,3]",
     [](TextInputDataStream& in) {
       std::string r;
       in.ExpectOpenBracket();
       // The second argument makes the token optional: the three tries that meet a number instead
       // of ']' count no error and consume nothing. The fourth takes the bracket, which leaves the
       // stream at its end.
       while (!in.ExpectToken(kToken_CloseBracket, true))
         r += Num(in, &TextInputDataStream::ReadInt32) + ".";
       r += (in.AtEnd() ? "end" : "");
       return r;
     },
     "1.2.3.end",
     0,
     {}},
    {"missing separator before the brace",
     "{x=1}",
     [](TextInputDataStream& in) {
       // In an object even the last value needs its ';', while a list lets ']' follow directly.
       // The '}' is reported but not consumed, so EndObject can still close the object.
       std::string r = OpenKey(in);
       r += Num(in, &TextInputDataStream::ReadInt32);
       r += (in.EndObject() ? " closed" : " open");
       return r;
     },
     "x=1 closed",
     1,
     {"Expected delimeter ';', got '}'"}},
    {"missing separator resynchronises",
     "{x=5 y=6; z=7;}",
     [](TextInputDataStream& in) {
       // After 5 the reader wants ';' and meets 'y'. It recovers by moving past the next ';', so
       // y=6 is lost and the next key is z. One slip costs one error and one field.
       std::string r = OpenKey(in);
       r += Num(in, &TextInputDataStream::ReadInt32);
       r += " ";
       r += Key(in);
       r += "=";
       r += Num(in, &TextInputDataStream::ReadInt32);
       return r;
     },
     "x=5 z=7",
     1,
     {"Expected delimeter ';', got 'y'"}},
    {"escapes and line feeds in quotes",
     "\"a\\nb\" \"c\nd\" x",
     [](TextInputDataStream& in) {
       std::string r = std::string(Text(in));
       r += " line ";
       r += std::to_string(in.GetLine());
       r += " ";
       r += Text(in);
       r += " line ";
       r += std::to_string(in.GetLine());
       return r;
     },
     "'a\nb' line 1 'c\nd' line 2",
     0,
     {}},
    {"escaped quote and backslash",
     "{s=\"q\\\"\\\\\\t\\z\";}",
     [](TextInputDataStream& in) {
       // The text between the quotes is q\"\\\t\z. It decodes to q, a quote, a backslash and a
       // tab; the unknown escape \z gives its own letter z.
       std::string q = OpenKey(in);
       q += Text(in);
       return q;
     },
     "s='q\"\\\tz'",
     0,
     {}},
    {"unterminated quote",
     "\n{s=\"abc\ndef",
     [](TextInputDataStream& in) {
       std::string q = OpenKey(in);
       q += Text(in);
       return q;
     },
     "s='abc\ndef'",
     3,
     {"End of file while reading quoted string (start line 2)"}},
    {"booleans",
     "{a=True;b=true;c=T;d=1;e=F;f=false;}",
     [](TextInputDataStream& in) {
       // Letters, digits and whole words in either accepted spelling are mixed here, and each read
       // must also take its ';' or the next key would come out wrong.
       in.ExpectToken(kToken_OpenBrace);
       std::string r;
       for (int i = 0; i < 6; ++i) {
         r += Key(in);
         r += Bool(in);
         r += " ";
       }
       return r;
     },
     "atrue btrue ctrue dtrue efalse ffalse ",
     0,
     {}},
    {"FALSE reads its first letter",
     "{a=FALSE;b=1;}",
     [](TextInputDataStream& in) {
       // 'F' alone is a complete boolean and FALSE is not one of the accepted words, so the reader
       // stops after one letter and finds 'A' where ';' should be. Recovery passes the ';', so b
       // reads normally.
       in.ExpectToken(kToken_OpenBrace);
       std::string r = std::string(Key(in));
       r += Bool(in);
       r += " ";
       r += Key(in);
       r += Bool(in);
       return r;
     },
     "afalse btrue",
     1,
     {"Expected delimeter ';', got 'A'"}},
    {"yes is no boolean",
     "{a=yes;b=1;}",
     [](TextInputDataStream& in) {
       // The 'y' is used up before the separator check, which therefore reports 'e'; the complaint
       // about the boolean follows it in the log. Two lines are logged but one error is counted.
       in.ExpectToken(kToken_OpenBrace);
       std::string r = std::string(Key(in));
       r += Bool(in);
       r += " ";
       r += Key(in);
       r += Bool(in);
       return r;
     },
     "afalse btrue",
     1,
     {"Expected delimeter ';', got 'e'",
      "Invalid boolean, expected 0/1, t/f, T/F, true/false or True/False."}},
    {"integer bases",
     "[0x10,010,-0x10,+7,08]",
     [](TextInputDataStream& in) {
       // Prefixes follow C: 0x10 is 16 and 010 is 8. In 08 the leading zero selects octal, where 8
       // is no digit, so the value is 0 and the '8' is left where a separator belongs.
       in.ExpectOpenBracket();
       std::string r;
       for (int i = 0; i < 4; ++i) r += Num(in, &TextInputDataStream::ReadInt32) + " ";
       r += Num(in, &TextInputDataStream::ReadInt32);
       return r;
     },
     "16 8 -16 7 0",
     1,
     {"Expected delimeter ',', got '8'"}},
    {"uint64 is decimal only",
     "[0x10]",
     [](TextInputDataStream& in) {
       // Unlike ReadInt32, this reader knows no 0x prefix: it takes the 0 and stops. The remainder
       // shows that the 'x' stays unread.
       in.ExpectOpenBracket();
       std::string q = std::string(Num(in, &TextInputDataStream::ReadUInt64));
       q += " ";
       q += Rest(in);
       return q;
     },
     "0 x10]",
     1,
     {"Expected delimeter ',', got 'x'"}},
    {"uint64 full range and wrap",
     "[18446744073709551615,18446744073709551616]",
     [](TextInputDataStream& in) {
       // The first value is 2^64 - 1, the largest that fits. The second is one more and wraps to 0
       // without an error, whereas ReadInt64 clamps.
       in.ExpectOpenBracket();
       return Nums(in, &TextInputDataStream::ReadUInt64, &TextInputDataStream::ReadUInt64);
     },
     "18446744073709551615 0",
     0,
     {}},
    {"32-bit fields clamp",
     "[2147483648,-2147483649,99999999999,4294967296,-1,9223372036854775808]",
     [](TextInputDataStream& in) {
       // Values out of range become the nearest limit with no error. The exception is -1 read as
       // unsigned: its magnitude fits in 32 bits, so it is negated modulo 2^32 and gives
       // 4294967295.
       in.ExpectOpenBracket();
       return Nums(in, &TextInputDataStream::ReadInt32, &TextInputDataStream::ReadInt32,
                   &TextInputDataStream::ReadInt32, &TextInputDataStream::ReadUInt32,
                   &TextInputDataStream::ReadUInt32, &TextInputDataStream::ReadInt64);
     },
     "2147483647 -2147483648 2147483647 4294967295 4294967295 9223372036854775807",
     0,
     {}},
    {"narrow integers keep the low bits",
     "[200,-1,70000,-129,255]",
     [](TextInputDataStream& in) {
       // 200 becomes 200 - 256 = -56, -1 becomes 255 and 70000 becomes 70000 - 65536 = 4464, each
       // with a warning that isn't counted. -129 fits int16 and the last 255 fits uint8, so they
       // pass without one.
       in.ExpectOpenBracket();
       return Nums(in, &TextInputDataStream::ReadInt8, &TextInputDataStream::ReadUInt8,
                   &TextInputDataStream::ReadUInt16, &TextInputDataStream::ReadInt16,
                   &TextInputDataStream::ReadUInt8);
     },
     "-56 255 4464 -129 255",
     0,
     {"Precision lost in int8 conversion", "Precision lost in uint8 conversion",
      "Precision lost in uint16 conversion"}},
    {"floats",
     "[1.5f,abc,-2.5e3,.25,1e39,1e-50]",
     [](TextInputDataStream& in) {
       in.ExpectOpenBracket();
       std::string r;
       for (int i = 0; i < 6; ++i) {
         // Starts at -1, so the 0.000000 for abc shows that a failed read still writes zero. Both
         // log lines come from abc, but only one error is counted. Out of range, 1e39 turns into
         // inf and 1e-50 into 0 without an error.
         float f = -1;
         in.ReadFloat(f);
         r += std::to_string(f) + " ";
       }
       return r;
     },
     "1.500000 0.000000 -2500.000000 0.250000 inf 0.000000 ",
     1,
     {"Invalid float value", "Expected delimeter ',', got 'a'"}},
    {"doubles in C syntax",
     "[0x1.8p1,-inf,1e-310,2.5f,1e999]",
     [](TextInputDataStream& in) {
       in.ExpectOpenBracket();
       std::string r;
       for (int i = 0; i < 5; ++i) {
         // 0x1.8p1 is 1.5 * 2 = 3. 1e-310 lies below the smallest normal double and must survive
         // as a denormal, not as 0.
         double d = -1;
         in.ReadDouble(d);
         char b[32];
         snprintf(b, sizeof b, "%g ", d);
         r += b;
       }
       return r;
     },
     "3 -inf 1e-310 2.5 inf ",
     0,
     {}},
    {"C strings cut to the buffer",
     "[abcdef,ab]",
     [](TextInputDataStream& in) {
       in.ExpectOpenBracket();
       // Four bytes hold three characters and the terminator. The cut-off "def" is dropped, not
       // left for the next read, which begins at "ab".
       char b[4] = {'x', 'x', 'x', 'x'};
       in.ReadCString(b, 4);
       std::string r = std::string(b) + " ";
       in.ReadCString(b, 4);
       return r + std::string(b) + (b[3] == 0 ? "" : "?");
     },
     "abc ab",
     0,
     {}},
    {"empty text: numbers report, texts are null",
     "",
     [](TextInputDataStream& in) {
       // Only the number counts an error at the end of the text; a missing text or value there is
       // an ordinary null.
       std::string r = std::string(Num(in, &TextInputDataStream::ReadInt32));
       r += " ";
       r += Text(in);
       r += (in.ReadNull() ? " null" : "");
       return r;
     },
     "0 null null",
     1,
     {"Unexpected end of file"}},
    {"skip a nested value",
     "{k=Foo{a=[1,2];b={c=1;};};n=4;}",
     [](TextInputDataStream& in) {
       in.ExpectToken(kToken_OpenBrace);
       // The skip covers the type name, both nested levels and the closing ';', so the remainder
       // starts right at the next key.
       std::string r = Key(in);
       in.SkipValue();
       return r + " " + Rest(in);
     },
     "k n=4;}",
     0,
     {}},
    {"skip the last element",
     "[1,2,3]",
     [](TextInputDataStream& in) {
       in.ExpectOpenBracket();
       int32_t v;
       // The comma operator keeps the two reads in order. The 3 that SkipValue meets has no ','
       // after it, and the ']' must stay for the list's owner to take.
       in.ReadInt32(v), in.ReadInt32(v);
       in.SkipValue();
       return Rest(in);
     },
     "]",
     0,
     {}},
    {"skip quoted brackets and a top-level word",
     "{a=\"}]\";} word rest",
     [](TextInputDataStream& in) {
       // The brackets inside the quotes must not count as nesting, or the first skip would end
       // early. The second skip ends with the word and leaves the blank.
       in.SkipValue();
       in.SkipValue();
       return Rest(in);
     },
     " rest",
     0,
     {}},
    {"nulls",
     "{a=;b=\"\";c=x;}",
     [](TextInputDataStream& in) {
       in.ExpectToken(kToken_OpenBrace);
       std::string r = std::string(Key(in));
       // ReadNull also takes the ';' of the missing value, or the next read would not find key b.
       // The quoted "" of b is an empty text, not null, and for c the answer is just "value".
       r += (in.ReadNull() ? "null " : "value ");
       r += Key(in);
       r += Text(in);
       r += " ";
       r += Key(in);
       r += (in.ReadNull() ? "null" : "value");
       return r;
     },
     "anull b'' cvalue",
     0,
     {}},
    {"typed and untyped objects in a list",
     "[A{x=1;},{y=2;}]",
     [](TextInputDataStream& in) {
       in.ExpectOpenBracket();
       std::string r;
       // One Name serves both objects, so the "-" for the second proves that BeginObject clears
       // the type when an object has none.
       Name type;
       while (!in.ExpectToken(kToken_CloseBracket, true)) {
         in.BeginObject(type);
         r += std::string(type.IsEmpty() ? "-" : type.CStr());
         r += ":";
         r += Key(in);
         r += Num(in, &TextInputDataStream::ReadInt32);
         r += " ";
         // Takes the '}' and the ',' after it, so the loop's next test sees either the next object
         // or the ']'.
         in.EndObject();
       }
       return r;
     },
     "A:x1 -:y2 ",
     0,
     {}},
    {"references",
     "[@Tex/Grass,plain,@\"a b\"]",
     [](TextInputDataStream& in) {
       in.ExpectOpenBracket();
       String s;
       Name n;
       std::string r = in.ReadReference(s) ? Str(s) : "no";
       // "plain" has no '@': the call returns false, empties n and consumes nothing, so Text can
       // still read the same word. The last reference shows that a name may be quoted and hold a
       // blank.
       r += in.ReadReferenceName(n) ? " yes" : " no";
       r += (n.IsEmpty() ? "(empty) " : " ");
       r += Text(in);
       r += " ";
       r += (in.ReadReferenceName(n) ? n.CStr() : "no");
       return r;
     },
     "Tex/Grass no(empty) 'plain' a b",
     0,
     {}},
    {"bare tokens do not take separators",
     "Class{ key",
     [](TextInputDataStream& in) {
       String s;
       Name n;
       // The word ends at '{' without being told to, and the brace stays for ExpectToken. No ';'
       // follows either token, yet nothing is counted, which sets these reads apart from value
       // reads.
       in.ReadTokenString(s);
       std::string r = Str(s) + "|" + Rest(in);
       in.ExpectToken(kToken_OpenBrace);
       in.ReadTokenName(n);
       return r + "|" + n.CStr();
     },
     "Class|{ key|key",
     0,
     {}},
    {"wrong token reports what it got",
     "[1>",
     [](TextInputDataStream& in) {
       in.ExpectOpenBracket();
       int32_t v;
       // Meeting '>' after the 1 counts nothing here; the one error comes from ExpectCloseBracket,
       // which names both the token it wanted and the one it got.
       in.ReadInt32(v);
       return std::string(in.ExpectCloseBracket() ? "closed" : "open");
     },
     "open",
     1,
     {"Expected token ']', got '>'"}},
    {"chars",
     "[x,,]",
     [](TextInputDataStream& in) {
       in.ExpectOpenBracket();
       char a = 0, b = 0;
       // The first read takes 'x' and its separator. The second takes the next character whatever
       // it is, so the second ',' becomes a value and the ']' is next.
       in.ReadChar(a), in.ReadChar(b);
       std::string q = std::string(std::string(1, a));
       q += b;
       q += (in.PeekCloseBracket() ? "]" : "");
       return q;
     },
     "x,]",
     0,
     {}},
};

TEST(TextInputDataStream, EdgeCases) {
  for (const ReadCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps lines of earlier cases out of the search below.
    LogCapture log;
    TextInputDataStream in(c.text, uint32_t(strlen(c.text)));
    EXPECT_EQ(c.read(in), c.expected);
    EXPECT_EQ(in.ErrorCount(), c.errors);
    EXPECT_EQ(in.HasError(), c.errors != 0);
    const auto lines = log.Lines();
    // The search for a fragment goes on from where the one before it stopped, so fragments must
    // come in the listed order while unlisted lines between them are passed over. Running off the
    // end means one is missing.
    size_t at = 0;
    for (const char* fragment : c.logged) {
      while (at < lines.size() && lines[at].text.find(fragment) == std::string::npos) ++at;
      EXPECT_LT(at, lines.size()) << "missing in order: " << fragment;
    }
  }
}

TEST(TextInputDataStream, OnlyTheFirstCountedErrorIsComposed) {
  LogCapture log;
  TextInputDataStream in("", 0);
  int32_t v;
  // The error count stops at 255, so 300 failures neither wrap it to a small number nor flood the
  // log: one error line is written, for the first.
  for (int i = 0; i < 300; ++i) in.ReadInt32(v);
  EXPECT_EQ(in.ErrorCount(), 255);
  int errors = 0;
  for (const auto& line : log.Lines()) errors += line.level == kLogLevel_Error;
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(log.Contains("Unexpected end of file"));

  // Clears the count, after which the next error is again a first one and gets its line; otherwise
  // "caller says no" would be counted but not logged.
  in.Reset();
  EXPECT_FALSE(in.HasError());
  in.ReportError(String("caller says no"));
  EXPECT_EQ(in.ErrorCount(), 1);
  EXPECT_TRUE(log.Contains("caller says no"));
}

TEST(TextInputDataStream, DiagnosticShowsContextAroundThePosition) {
  LogCapture log;
  const std::string text = "{" + std::string(40, 'a') + "=1 " + std::string(40, 'b');
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  in.ExpectToken(kToken_OpenBrace);
  String key;
  in.ReadKeyString(key);
  int32_t v;
  // Reads the 1 and then meets 'b' instead of ';', which gives the one diagnostic examined below.
  in.ReadInt32(v);
  ASSERT_EQ(log.Lines().size(), 1u);
  const std::string line = log.Lines()[0].text;
  EXPECT_NE(line.substr(0, line.find('\n')).find("Expected delimeter ';', got 'b' (line 1)"),
            std::string::npos);
  const std::string context = line.substr(line.find('\n') + 1);
  // 32 characters are shown on either side of the " *** " mark: before it 29 letters a and the
  // three characters "=1 ", after it 32 of the 40 letters b.
  EXPECT_EQ(context, std::string(29, 'a') + "=1  *** " + std::string(32, 'b'));
  EXPECT_EQ(log.Lines()[0].channel, kLogCh_Rsrc);
}

TEST(TextInputDataStream, TextsIntoEveryKindOfOutput) {
  const char text[] = "[\"gr\xC3\xBCn\",word,,]";
  // With a size of 0 the stream measures the text up to its terminator, as the next check shows.
  TextInputDataStream in(text, 0);
  EXPECT_EQ(in.GetSize(), strlen(text));
  in.ExpectOpenBracket();
  WString wide;
  EXPECT_TRUE(in.ReadWString(wide));
  EXPECT_EQ(wide.Length(), 4u);
  // The two UTF-8 bytes C3 BC decode to the single unit 0xFC, which is why the length is 4 and not
  // 5.
  EXPECT_EQ(wide.CStr()[2], char16_t(0xFC));
  char* block = nullptr;
  EXPECT_TRUE(in.ReadCStringAlloc(block));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "word");
  EXPECT_EQ(MemoryManager::BlockCategory(block), kMem_TitleMisc);
  // The caller owns the block and must give it back to the MemoryManager.
  MemoryManager::Instance().Free(block);
  // block still holds the freed address here. The empty value between the two commas must
  // overwrite it with null, and ReadName below likewise empties its stale name.
  EXPECT_FALSE(in.ReadCStringAlloc(block));
  EXPECT_EQ(block, nullptr);
  Name name("stale");
  EXPECT_FALSE(in.ReadName(name));
  EXPECT_TRUE(name.IsEmpty());
  EXPECT_TRUE(in.ExpectCloseBracket());
  EXPECT_FALSE(in.HasError());
}

TEST(TextInputDataStream, KeysNeedTheEqualsSign) {
  LogCapture log;
  TextInputDataStream in("{a=1;b 2;c=3;}", 0);
  in.ExpectToken(kToken_OpenBrace);
  Name key;
  EXPECT_TRUE(in.ReadKeyName(key));
  EXPECT_STREQ(key.CStr(), "a");
  in.SkipValue();
  char* ckey = nullptr;
  // Returns false because '=' is missing, yet still hands out the key it read, so the block has to
  // be freed in this case too.
  EXPECT_FALSE(in.ReadKeyCString(ckey));
  EXPECT_STREQ(ckey, "b");
  MemoryManager::Instance().Free(ckey);
  // The value after "b" is lost at the missing "=": counted, and the "=" too.
  EXPECT_TRUE(log.Contains("Expected delimeter ';', got '2'"));
  EXPECT_EQ(in.ErrorCount(), 2);
  String skey;
  EXPECT_TRUE(in.ReadKeyString(skey));
  EXPECT_EQ(Str(skey), "c");
}

}  // namespace

TEST(TextInputDataStream, NamesOfGrowingLengthShareCacheSlots) {
  // Lengths 1..40 of one letter: later, longer names land in slots that hold
  // shorter ones, which must be compared by length before their bytes.
  std::string text = "[";
  // All the names go through one stream, so slots filled by short names are still in use when
  // longer ones arrive. The comma after the last name is accepted before ']'.
  for (int n = 1; n <= 40; ++n) text += std::string(size_t(n), 'a') + ",";
  text += "]";
  TextInputDataStream in(text.c_str(), 0);
  ASSERT_TRUE(in.ExpectOpenBracket());
  for (int n = 1; n <= 40; ++n) {
    Name name;
    ASSERT_TRUE(in.ReadName(name)) << n;
    EXPECT_EQ(std::string(name.CStr()), std::string(size_t(n), 'a'));
  }
  EXPECT_TRUE(in.ExpectCloseBracket());
  EXPECT_FALSE(in.HasError());
}

// The text streams and StrToFloat share one decimal reader; whichever way a text
// comes in, the float must be the same bits, and the correctly rounded one.
TEST(TextInputDataStream, FloatsAgreeWithStrToFloatBitForBit) {
  // Many of these sit on or next to a rounding boundary. 16777217 lies halfway between 16777216
  // and 16777218 and goes to the even 16777216, while 16777219 goes up to 16777220.
  // 340282356779733661637539395458142568448 is the midpoint above the largest float and becomes
  // inf, and the text just below it must not. The last ones are mostly not numbers, or numbers
  // that stop early.
  std::vector<std::string> texts = {
      "0",
      "-0",
      "+0e999999",
      "1e-99999",
      "1e99999",
      "-1e39",
      "3.4028235e38",
      "3.4028236e38",
      "340282356779733661637539395458142568448",
      "340282356779733661637539395458142568447.9",
      "1.4e-45",
      "7e-46",
      "7.0064923216240854e-46",
      "7.00649232162408535461864791644958065640e-46",
      "1.17549435e-38",
      "1.1754942e-38",
      "1.000000059604644775390625",
      "1.00000005960464477539062500000000000000000000000000001",
      "16777217",
      "16777219",
      "9007199254740993",
      "0.1",
      "0.30000001192092896",
      "2.5",
      ".5",
      "5.",
      "+.5e1",
      "00000000000000000000000000000000000001.5",
      std::string(300, '9'),
      "0." + std::string(60, '0') + "1e60",
      "1" + std::string(45, '0') + "e-45",
      "1e",
      "1e+",
      "1E-x",
      "0x10",
      "inf",
      "nan",
      "-",
      ".",
      "..5",
      "--1",
      "+-1",
      "1..2",
      "1e+-2",
      ".e1",
      "\xc2\xb9",
      "\xff",
      "1,5",
      "",
  };
  // A fixed seed makes a failure repeatable. It must not be zero, because shifts and xors would
  // keep the state at zero.
  uint64_t r = 0x243F6A8885A308D3u;
  auto next = [&r](uint32_t n) {
    r ^= r << 13, r ^= r >> 7, r ^= r << 17;
    return uint32_t(r % n);
  };
  for (int i = 0; i < 5000; ++i) {
    std::string t = next(4) == 0 ? "-" : "";
    const uint32_t digits = 1 + next(i % 10 == 0 ? 60 : 20);
    // Ranges from 0 to digits: 0 puts the point before the first digit, and digits is never
    // reached by k, so the text gets no point.
    const uint32_t dot = next(digits + 1);
    for (uint32_t k = 0; k < digits; ++k) {
      if (k == dot) t += '.';
      t += char('0' + next(10));
    }
    // Two texts in three get an exponent, from -55 to 44, which together with up to 60 digits
    // reaches past both ends of the float range.
    if (next(3)) t += "e" + std::to_string(int(next(100)) - 55);
    texts.push_back(t);
  }
  for (const std::string& text : texts) {
    const char* end;
    const float viaString = StrToFloat(text.c_str(), &end);
    // StrToFloat reports "no number" by leaving end at the start. The stream's return value must
    // say the same, and for such texts nothing else is compared.
    const bool found = end != text.c_str();
    float viaStream = -1;
    TextInputDataStream in(text.data(), uint32_t(text.size()));
    const bool read = in.ReadFloat(viaStream);
    ASSERT_EQ(read, found) << '"' << text << '"';
    if (!found) continue;
    // Compared as bits, because == would accept -0 for 0.
    uint32_t a, b;
    memcpy(&a, &viaString, 4);
    memcpy(&b, &viaStream, 4);
    ASSERT_EQ(a, b) << '"' << text << '"';
    char* cEnd;
    const float c = strtof(text.c_str(), &cEnd);
    // strtof has hex, inf and nan forms of its own, so texts with an x or n are only held to
    // agreement between the two readers.
    if (text.find_first_of("xXnN") == std::string::npos) {
      ASSERT_EQ(viaString, c) << '"' << text << '"';
    }
  }
}

namespace {

// One value past the text length limit, then "after", which must still be read.
struct LongCase {
  const char* what;
  std::string (*wrap)(const std::string& body);
  std::string (*read)(TextInputDataStream& in);
};

// Ignores the result, so a refused text comes back as "", which the test can tell from a shortened
// one.
std::string ReadStringValue(TextInputDataStream& in) {
  String s;
  in.ReadString(s);
  return Str(s);
}

std::string ReadNameValue(TextInputDataStream& in) {
  Name n;
  in.ReadName(n);
  return n.CStr();
}

std::string ReadTokenNameValue(TextInputDataStream& in) {
  Name n;
  in.ReadTokenName(n);
  // Token reads leave the separator alone, so it is taken here; the test expects "after" to be the
  // next value for each reader.
  in.ExpectToken(kToken_Comma);
  return n.CStr();
}

TEST(TextInputDataStream, OverLongTextsAreRefusedWithAnError) {
  // In the escaped variant \t stands in for one x, so the decoded text is again one character past
  // the limit.
  const LongCase cases[] = {
      {"bare word", [](const std::string& b) { return b; }, &ReadStringValue},
      {"quoted", [](const std::string& b) { return "\"" + b + "\""; }, &ReadStringValue},
      {"quoted, long only once decoded",
       [](const std::string& b) { return "\"\\t" + b.substr(1) + "\""; }, &ReadStringValue},
      {"name", [](const std::string& b) { return b; }, &ReadNameValue},
      {"token name", [](const std::string& b) { return b; }, &ReadTokenNameValue},
  };
  // One character more than the limit, the shortest text that must be refused.
  const std::string body(TextInputDataStream::kMaxTextLength + 1, 'x');
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    const std::string text = "[" + c.wrap(body) + ",after]";
    TextInputDataStream in(text.c_str(), uint32_t(text.size()));
    ASSERT_TRUE(in.ExpectOpenBracket());
    EXPECT_EQ(c.read(in), "");
    EXPECT_EQ(in.ErrorCount(), 1);
    EXPECT_TRUE(log.Contains("longer than the limit"));
    // A refused text is passed over whole with its separator; otherwise this read would return the
    // rest of it.
    EXPECT_EQ(ReadStringValue(in), "after");
    EXPECT_TRUE(in.ExpectCloseBracket());
  }
  // The longest text taken is still read whole.
  const std::string fits = "[\"" + body.substr(1) + "\"]";
  TextInputDataStream in(fits.c_str(), uint32_t(fits.size()));
  in.ExpectOpenBracket();
  String s;
  EXPECT_TRUE(in.ReadString(s));
  EXPECT_EQ(s.Length(), TextInputDataStream::kMaxTextLength);
  EXPECT_FALSE(in.HasError());
}

TEST(TextInputDataStream, NamesStopBeforeTheNameTableFills) {
  LogCapture log;
  std::string text = "[";
  // As many distinct names as the table has slots, so the stream must run into the reserve before
  // the list ends.
  for (uint32_t i = 0; i < NameTable::kSlotCount; ++i)
    text += "input.name." + std::to_string(i) + ",";
  text += "]";
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  ASSERT_TRUE(in.ExpectOpenBracket());
  // Held, as objects read from the text would hold them: dropped names go back.
  std::vector<Name> held(NameTable::kSlotCount);
  uint32_t read = 0;
  for (Name& n : held) {
    in.ReadName(n);
    // A refused name comes back empty, so this counts the names that went in. The loop goes on
    // after the first refusal, since the list must still be readable to its bracket.
    read += !n.IsEmpty();
  }
  EXPECT_TRUE(in.ExpectCloseBracket());
  EXPECT_GT(in.ErrorCount(), 0);
  EXPECT_TRUE(log.Contains("Too many distinct names"));
  // The + 1 with a strict comparison means at most kSlotCount - kInputReserve names. The next
  // check holds the whole table to that bound, including names other code had already put in.
  EXPECT_LT(read, NameTable::kSlotCount - NameTable::kInputReserve + 1);
  EXPECT_LE(NameTable::Instance().Count(), NameTable::kSlotCount - NameTable::kInputReserve);
  // The engine's own names still go in.
  EXPECT_FALSE(Name("engine.name.after.input").IsEmpty());
  // The references must go before the purging, or the names would still be in use. Without this
  // the table would stay full for tests that run later in the process.
  held.clear();
  for (uint32_t i = 0; i < NameTable::kSlotCount / NameTable::kPurgeStride; ++i)
    NameTable::Instance().Purge();
}

}  // namespace

namespace {

// An integer text and what each reader makes of it. The digits run across the
// eight-character steps of the reader and up to the edges of each type.
struct IntegerCase {
  const char* text;
  // The field types must match the readers' exactly: ExpectIntegerRead deduces T from both the
  // reader and the expected value, and a mismatch doesn't compile.
  int32_t int32;
  int64_t int64;
  uint32_t uint32;
};

// For uint32 the magnitude is clamped before the sign is applied. -87654321 fits and gives 2^32 -
// 87654321 = 4207312975, and -4294967295 gives 1, but -9223372036854775808 is too large and gives
// UINT32_MAX despite its sign.
const IntegerCase kIntegerCases[] = {
    {"7", 7, 7, 7},
    {"1234567", 1234567, 1234567, 1234567},
    {"12345678", 12345678, 12345678, 12345678},
    {"123456789", 123456789, 123456789, 123456789},
    {"-87654321", -87654321, -87654321, 4207312975u},
    {"1234567890123456", INT32_MAX, 1234567890123456, UINT32_MAX},
    {"2147483647", INT32_MAX, 2147483647, 2147483647u},
    {"-2147483648", INT32_MIN, -2147483648ll, 2147483648u},
    {"4294967295", INT32_MAX, 4294967295ll, UINT32_MAX},
    {"-4294967295", INT32_MIN, -4294967295ll, 1},
    {"9223372036854775807", INT32_MAX, INT64_MAX, UINT32_MAX},
    {"9223372036854775808", INT32_MAX, INT64_MAX, UINT32_MAX},
    {"9999999999999999999", INT32_MAX, INT64_MAX, UINT32_MAX},
    {"-9223372036854775808", INT32_MIN, INT64_MIN, UINT32_MAX},
    {"-9223372036854775809", INT32_MIN, INT64_MIN, UINT32_MAX},
    {"18446744073709551615", INT32_MAX, INT64_MAX, UINT32_MAX},
    {"18446744073709551616", INT32_MAX, INT64_MAX, UINT32_MAX},
    {"123456789012345678901234567890", INT32_MAX, INT64_MAX, UINT32_MAX},
    {"-123456789012345678901234567890", INT32_MIN, INT64_MIN, UINT32_MAX},
    {"-0", 0, 0, 0},
    {"+12", 12, 12, 12},
    {"00000000000000000000012", 10, 10, 10},  // octal, however long the zeros
    {"0x7fffffffffffffff", INT32_MAX, INT64_MAX, UINT32_MAX},
    {"0x10000000000000000", INT32_MAX, INT64_MAX, UINT32_MAX},
};

// Reads the case's text with one reader three ways: as the whole text (so the
// digits end at the end of the text), in a list before ",7]", and followed by a
// byte above 0x7F. Each must give the same value and stop right after the number.
template <class T>
void ExpectIntegerRead(const char* text, bool (TextInputDataStream::*read)(T&), T expected) {
  const std::string alone = text;
  {
    TextInputDataStream in(alone.data(), uint32_t(alone.size()));
    T v{};
    EXPECT_TRUE((in.*read)(v));
    EXPECT_EQ(v, expected);
    EXPECT_EQ(in.GetPosition(), alone.size());
    EXPECT_FALSE(in.HasError());
  }
  {
    const std::string listed = "[" + alone + ",7]";
    TextInputDataStream in(listed.data(), uint32_t(listed.size()));
    in.ExpectOpenBracket();
    // Reading the 7 proves that the separator was taken once and that no digit of a long, clamped
    // number was left behind.
    T v{}, next{};
    EXPECT_TRUE((in.*read)(v));
    EXPECT_EQ(v, expected);
    EXPECT_TRUE((in.*read)(next));
    EXPECT_EQ(next, T(7));
    EXPECT_TRUE(in.ExpectCloseBracket());
    EXPECT_FALSE(in.HasError());
  }
  {
    // The literals are kept apart because a hex escape takes all hex digits that follow it, so
    // "\xff99999999" would be a different character. The eight nines would be picked up by a
    // reader that took the high byte for a digit.
    const std::string high = alone + "\xff" + "99999999";
    TextInputDataStream in(high.data(), uint32_t(high.size()));
    T v{};
    (in.*read)(v);
    EXPECT_EQ(v, expected);
    // The high byte is not a separator, so the position must be right before it. Whether it counts
    // as an error is left unchecked.
    EXPECT_EQ(in.GetPosition(), alone.size());
  }
}

}  // namespace

TEST(TextInputDataStream, IntegersOfEveryLengthClampAtTheirEdges) {
  for (const IntegerCase& c : kIntegerCases) {
    SCOPED_TRACE(c.text);
    ExpectIntegerRead(c.text, &TextInputDataStream::ReadInt32, c.int32);
    ExpectIntegerRead(c.text, &TextInputDataStream::ReadInt64, c.int64);
    ExpectIntegerRead(c.text, &TextInputDataStream::ReadUInt32, c.uint32);
  }
}

// Floats and doubles whose digits run across the eight-character steps, with
// exponents, signed zeros, denormals, overflow and long mantissas: each read as
// the whole text, in a list, and before a byte above 0x7F, bit for bit the C
// library's correctly rounded value.
TEST(TextInputDataStream, DecimalsOfEveryShapeReadBitForBit) {
  const char* texts[] = {
      "0",
      "-0",
      "-0.0",
      "0.00000000",
      "1234567",
      "12345678",
      "123456789",
      "1234.5678",
      "12345678.87654321",
      "-1562.5",
      "0.14285715",
      "14285.714",
      "1e22",
      "1e23",
      "1.5e+10",
      "2.5E-3",
      "-7e-3",
      "1e-45",
      "1.4e-45",
      "7e-46",
      "1.17549421e-38",
      "1.17549435e-38",
      "3.4028235e38",
      "3.4028236e38",
      "-3.5e38",
      "1e-50",
      "4.9e-324",
      "2.2250738585072011e-308",
      "1.7976931348623157e308",
      "1e309",
      "1234567890123456789",
      "9999999999999999999",
      "12345678901234567890",
      "9007199254740993",
      "16777217",
      "16777217.000000001",
      "1.00000005960464477539",
      "0.000000000000000000000000000000000000000000001",
      "123456789012345678901234567890e-20",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Taken from strtof, not by narrowing expectD, which would round twice. 16777217.000000001
    // becomes 16777217 as a double, and that tie would narrow to 16777216, while the correct float
    // is 16777218.
    const float expectF = strtof(text, nullptr);
    const double expectD = strtod(text, nullptr);
    const std::string alone = text;
    const std::string variants[] = {alone, "[" + alone + ",7]", alone + "\xff"};
    for (const std::string& v : variants) {
      // No number starts with '[', so the first character tells the variants apart.
      const bool listed = v[0] == '[';
      float f = -1;
      double d = -1;
      {
        TextInputDataStream in(v.data(), uint32_t(v.size()));
        if (listed) in.ExpectOpenBracket();
        EXPECT_TRUE(in.ReadFloat(f));
        // In a list the read also takes the ',', so the position marks the end of the number only
        // in the other two variants.
        if (!listed) {
          EXPECT_EQ(in.GetPosition(), alone.size());
        }
      }
      {
        // The float read has moved the first stream on, so the double starts over on a new one.
        TextInputDataStream in(v.data(), uint32_t(v.size()));
        if (listed) in.ExpectOpenBracket();
        EXPECT_TRUE(in.ReadDouble(d));
        if (!listed) {
          EXPECT_EQ(in.GetPosition(), alone.size());
        }
        if (listed) {
          double next = 0;
          in.ReadDouble(next);
          EXPECT_EQ(next, 7.0);
          EXPECT_TRUE(in.ExpectCloseBracket());
          EXPECT_FALSE(in.HasError());
        }
      }
      // Bits again, so that "-0" must keep its sign.
      uint32_t fa, fb;
      memcpy(&fa, &f, 4);
      memcpy(&fb, &expectF, 4);
      EXPECT_EQ(fa, fb) << f << " " << expectF;
      uint64_t da, db;
      memcpy(&da, &d, 8);
      memcpy(&db, &expectD, 8);
      EXPECT_EQ(da, db) << d << " " << expectD;
    }
  }
}

TEST(TextInputDataStream, EveryByteEndsAWordOrNotAtEveryPlace) {
  // The characters that end a bare word; every other byte belongs to it.
  const std::string enders = std::string(1, '\0') + "\t\n\v\f\r ,;<=>[]{}";
  // Catches what the stream logs when a word is followed by something other than a separator; the
  // lines themselves aren't examined.
  LogCapture log;
  for (int c = 0; c < 256; ++c) {
    const bool ends = enders.find(char(c)) != std::string::npos;
    // The byte at each place of a 16-character step and of the tail after it.
    for (size_t before = 1; before <= 20; ++before) {
      // At least one 'a' comes first, so the byte is never the start of the text, where a quote or
      // '@' would mean something else.
      const std::string text =
          "[" + std::string(before, 'a') + char(c) + std::string(before % 7, 'b') + "]";
      // The size is passed because for c == 0 the text holds a zero byte, and measuring would stop
      // there.
      TextInputDataStream in(text.data(), uint32_t(text.size()));
      in.ExpectOpenBracket();
      const char* word;
      uint32_t length;
      in.ReadText(word, length);
      // A byte that belongs to the word joins both runs, and ']' ends it: for before = 9 that is 9
      // + 1 + 2 = 12, against 9 for an ender.
      const size_t expected = ends ? before : before + 1 + before % 7;
      ASSERT_EQ(length, expected) << "byte " << c << " after " << before;
    }
  }
}

TEST(TextInputDataStream, NamesReadHoldTheirOwnReferences) {
  Name probe("text.stream.probe");
  // Includes the reference probe itself holds, so the checks below are about the change and not an
  // absolute count.
  const int32_t before = probe.RefCount();
  std::string text = "[";
  // Enough reads of one name that the stream takes its references in more than
  // one batch, and another name between them.
  for (int i = 0; i < 3000; ++i) text += i % 3 ? "text.stream.probe," : "text.stream.other,";
  text += "]";
  std::vector<Name> held;
  Name reused;
  {
    TextInputDataStream in(text.data(), uint32_t(text.size()));
    in.ExpectOpenBracket();
    // Each round reads two names, 3000 in all. Even places go to n, of which 1000 match the probe
    // and are held; odd places go to reused.
    for (int i = 0; i < 1500; ++i) {
      Name n;
      in.ReadName(n);
      if (n == probe) held.push_back(n);
      in.ReadName(reused);  // reading over a name gives the old one back
    }
    EXPECT_TRUE(in.ExpectCloseBracket());
    EXPECT_FALSE(in.HasError());
  }
  // The stream is gone; what it handed out still counts, and nothing more.
  EXPECT_EQ(probe.RefCount(), before + int32_t(held.size()) + (reused == probe));
  held.clear();
  reused = Name();
  EXPECT_EQ(probe.RefCount(), before);
  // The one reference left is that of the Name returned by Find; none remains from the reads.
  EXPECT_EQ(Name::Find("text.stream.other").RefCount(), 1);
}
