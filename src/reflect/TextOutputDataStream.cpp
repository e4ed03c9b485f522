/*
 * Appends reflected values to one text buffer and ends each with the separator of the level it
 * stands in. Opening tokens push that separator and closing tokens pop it; m_separator mirrors the
 * top of the stack and is what EndValue writes. Keys and type names go out as ordinary values, and
 * DropSeparator then takes their separator back so that "=" or "{" follows directly. Output passes
 * through Put, which drops all later writes once one did not fit, so a cut text never resumes
 * further on.
 */
#include "reflect/TextOutputDataStream.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/Name.h"

namespace {

// Characters that force quotes: the token characters, the quote, the backslash
// and every character the reader takes for a blank (9 to 13).
struct QuoteTable {
  bool quote[256] = {};
  constexpr QuoteTable() {
    // The loop stops at the terminator, so the zero character stays unmarked. Indexing through
    // uint8_t keeps bytes above 127 from becoming negative indexes where char is signed.
    for (const char* p = " ,;<=>@[]{}\"\\\t\n\v\f\r"; *p; ++p) quote[uint8_t(*p)] = true;
  }
};

// A bare text that starts like a comment would be skipped by the reader.
inline bool StartsComment(const char* text, uint32_t length) {
  return length &&
         (text[0] == '#' || (text[0] == '/' && length > 1 && (text[1] == '/' || text[1] == '*')));
}
constexpr QuoteTable kQuote;

// The escape letter of a character, 0 when it is copied as it is.
inline char EscapeOf(char c) {
  // Each character escaped here is also marked in QuoteTable, so WriteText can copy an unquoted
  // text without looking for escapes.
  switch (c) {
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

}  // namespace

TextOutputDataStream::TextOutputDataStream() { TextOutputDataStream::Reset(); }

TextOutputDataStream* TextOutputDataStream::Create() {
  return new (kMem_RsrcSystem) TextOutputDataStream();
}

// Leaves m_pretty as it was, so a reused stream keeps its layout. The zero pushed as the first
// separator marks the top level, where values get none.
void TextOutputDataStream::Reset() {
  m_indent = 0;
  m_overflowed = false;
  m_output.Free();
  m_output.SetCapacityExact(kReserve);
  m_separators.Clear();
  m_separators.Add(0);
  m_separator = 0;
}

const String& TextOutputDataStream::GetText() {
  m_result.Assign(m_output.Data(), int(m_output.Count()));
  return m_result;
}

void TextOutputDataStream::PushSeparator(char separator) {
  m_separators.Add(separator);
  m_separator = separator;
}

void TextOutputDataStream::PopSeparator() {
  // The top-level entry stays, so an unmatched closing token cannot empty the stack.
  if (m_separators.Count() > 1) m_separators.Resize(m_separators.Count() - 1);
  m_separator = m_separators.Last();
}

void TextOutputDataStream::LineBreak() {
  static const char kBreak[] = "\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
  // Unmatched closing tokens can take m_indent below zero, and a depth past kMaxIndent would read
  // beyond the fixed string, so both ends are clamped.
  const int tabs = m_indent < 0 ? 0 : (m_indent > kMaxIndent ? kMaxIndent : m_indent);
  Put(kBreak, uint32_t(1 + tabs));
}

void TextOutputDataStream::EndValue() {
  if (m_separator == 0) return;
  Put(m_separator);
  if (m_pretty && m_separator == ';') LineBreak();
}

void TextOutputDataStream::DropSeparator(char separator) {
  const uint32_t count = m_output.Count();
  if (separator == 0 || count == 0) return;
  // A line break and tabs may follow the separator, so the last separator is searched for and cut
  // off together with what comes after it.
  if (m_pretty) {
    const char* data = m_output.Data();
    for (uint32_t i = count; i-- > 0;) {
      if (data[i] == separator) {
        m_output.Resize(i);
        return;
      }
    }
  } else if (m_output[count - 1] == separator) {
    m_output.Resize(count - 1);
  }
}

void TextOutputDataStream::WriteText(const char* text, uint32_t length) {
  bool quote = false;
  // Length after escaping: a"b has 3 characters, 4 once escaped, and takes 6 with its quotes. A
  // space forces quotes but adds nothing here.
  uint32_t escaped = length;
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t c = uint8_t(text[i]);
    if (kQuote.quote[c]) {
      quote = true;
      if (EscapeOf(char(c))) ++escaped;
    }
  }
  if (escaped >= kQuoteLength || StartsComment(text, length)) quote = true;
  // An empty text stays unquoted and writes no characters, so inside a level it looks just like a
  // null: only the separator.
  if (!quote) {
    Put(text, length);
  } else {
    // Quoted whole or not at all: half a quoted text would swallow what follows.
    if (!Fits(uint64_t(escaped) + 2)) return;
    m_output.Reserve(m_output.Count() + escaped + 2);
    Put('"');
    // Runs of plain characters go in one piece.
    uint32_t run = 0;
    for (uint32_t i = 0; i < length; ++i) {
      const char e = EscapeOf(text[i]);
      if (!e) continue;
      Put(text + run, i - run);
      const char pair[2] = {'\\', e};
      Put(pair, 2);
      run = i + 1;
    }
    Put(text + run, length - run);
    Put('"');
  }
  EndValue();
}

void TextOutputDataStream::WriteCString(const char* text) {
  if (!text) {
    WriteNull();
    return;
  }
  WriteText(text, uint32_t(strlen(text)));
}

void TextOutputDataStream::WriteString(const String& text) {
  WriteText(text.CStr(), text.Length());
}

void TextOutputDataStream::WriteName(const Name& name) {
  WriteCString(name.IsEmpty() ? nullptr : name.CStr());
}

void TextOutputDataStream::WriteWString(const WString& text) {
  String narrow;
  text.ToString(narrow);
  WriteString(narrow);
}

void TextOutputDataStream::WriteNumber(const char* digits, uint32_t length) {
  Put(digits, length);
  EndValue();
}

// std::to_chars formats as printf does in the "C" locale, whatever the process locale.
#define WRITE_INTEGER(value)                                             \
  do {                                                                   \
    char buffer[24];                                                     \
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value); \
    WriteNumber(buffer, uint32_t(r.ptr - buffer));                       \
  } while (0)

void TextOutputDataStream::WriteUInt64(uint64_t value) { WRITE_INTEGER(value); }
void TextOutputDataStream::WriteUInt32(uint32_t value) { WRITE_INTEGER(value); }
void TextOutputDataStream::WriteUInt16(uint16_t value) { WRITE_INTEGER(value); }
void TextOutputDataStream::WriteInt64(int64_t value) { WRITE_INTEGER(value); }
void TextOutputDataStream::WriteInt32(int32_t value) { WRITE_INTEGER(value); }
void TextOutputDataStream::WriteInt16(int16_t value) { WRITE_INTEGER(value); }
void TextOutputDataStream::WriteUInt8(uint8_t value) { WRITE_INTEGER(unsigned(value)); }
void TextOutputDataStream::WriteInt8(int8_t value) { WRITE_INTEGER(int(value)); }
#undef WRITE_INTEGER

void TextOutputDataStream::WriteDouble(double value) {
  // With 16 significant digits 0.1 is written as 0.1, where 17 would give 0.10000000000000001. The
  // longest result is well under 40 characters, so the conversion cannot run out of room.
  char buffer[40];
  const auto r =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 16);
  WriteNumber(buffer, uint32_t(r.ptr - buffer));
}

void TextOutputDataStream::WriteFloat(float value) {
  // The float reader takes decimals only, and a decimal past the float range reads
  // as infinity: written so, an infinity reads back as itself.
  if (std::isinf(value)) {
    WriteNumber(value < 0 ? "-1e39" : "1e39", value < 0 ? 5 : 4);
    return;
  }
  // Widening to double is exact; 8 significant digits write 0.1f as 0.1, where 9 would give
  // 0.100000001.
  char buffer[40];
  const auto r =
      std::to_chars(buffer, buffer + sizeof buffer, double(value), std::chars_format::general, 8);
  WriteNumber(buffer, uint32_t(r.ptr - buffer));
}

void TextOutputDataStream::WriteChar(char value) {
  Put(value);
  EndValue();
}

void TextOutputDataStream::WriteBool(bool value) {
  Put(value ? '1' : '0');
  EndValue();
}

// Adds no quotes, escapes or separator: the caller passes text that is already in its final form.
// A negative length means the text ends at its terminator.
void TextOutputDataStream::WriteRaw(const char* text, int length) {
  if (!text) return;
  Put(text, length < 0 ? uint32_t(strlen(text)) : uint32_t(length));
}

void TextOutputDataStream::WriteNull() {
  // Inside a level the bare separator is the null, as in "N=;". The top level has no separator, so
  // a ";" is written there or the null would leave no trace.
  if (m_separator == 0) {
    Put(';');
    return;
  }
  EndValue();
}

void TextOutputDataStream::WriteReference(const char* text) {
  // The mark gets no separator of its own; the target's text brings it, giving "@a;" in an object
  // and "@;" for a null target.
  Put('@');
  WriteCString(text);
}

void TextOutputDataStream::BeginObject(const char* typeName) {
  if (typeName) {
    WriteCString(typeName);
    DropSeparator(m_separator);
  }
  WriteToken(kToken_OpenBrace);
}

void TextOutputDataStream::EndObject() { WriteToken(kToken_CloseBrace); }

void TextOutputDataStream::WriteToken(DataStreamToken token) {
  if (unsigned(token) >= kTokenCount) return;
  const char c = kDataStreamTokenText[token];
  switch (token) {
    case kToken_Equals:
      DropSeparator(m_separator);
      Put(c);
      return;
    case kToken_OpenBrace:
      ++m_indent;
      PushSeparator(';');
      Put(c);
      break;
    case kToken_CloseBrace:
      --m_indent;
      // The pop comes before the separator is written because the closed object is itself a value
      // of the outer level: "Sub=Bar{X=1;}" in a list is followed by ",", in an object by ";".
      PopSeparator();
      Put(c);
      if (m_separator) Put(m_separator);
      break;
    case kToken_OpenBracket:
    case kToken_OpenAngle:
      PushSeparator(',');
      Put(c);
      return;
    case kToken_CloseBracket:
    case kToken_CloseAngle:
      PopSeparator();
      // The last element's comma goes, unless that element was empty: "[1,,]"
      // keeps its trailing null, which "[1,]" would lose.
      if (m_output.Count() > 1 && m_output.Last() == ',') {
        // A list of one null is "[," at this point and keeps its comma, which tells "[,]" from the
        // empty list "[]". After "[1,2," the comma goes and the result is "[1,2]".
        const char before = m_output[m_output.Count() - 2];
        if (before != ',' && before != '[' && before != '<') m_output.Resize(m_output.Count() - 1);
      }
      Put(c);
      if (m_separator) Put(m_separator);
      break;
    case kToken_Semicolon:
      Put(c);
      break;
    default:  // comma, blank, "@"
      Put(c);
      return;
  }
  // Reached after "{", "}" and ";" and after a closed list or tuple. m_separator is by now that of
  // the level the next text belongs to, so an object closed inside a list gets no line break.
  if (m_pretty && m_separator == ';') LineBreak();
}
