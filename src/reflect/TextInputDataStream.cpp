/*
 * Parses a text of values, names and bracketed groups held in memory, moving one cursor forward
 * and counting lines as it goes. A typical reader skips blanks and comments, parses at the cursor,
 * then hands the end of what it used to the separator step, which takes the delimiter of the
 * current level. Strings and names share ReadText, whose result points either into the input or
 * into one decode buffer that the next quoted text overwrites. Names then go through a small cache
 * of interned entries that hands out and takes back references. Problems are logged and parsing
 * goes on, so callers must look at the return values.
 */
#include "reflect/TextInputDataStream.h"

#include <emmintrin.h>

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "core/DecimalDigits.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/Name.h"
#include "core/String.h"

namespace {

// Characters that end a bare word: NUL, 9 to 13, blank and , ; < = > [ ] { }.
struct WordEndTable {
  // One bit for each of the 256 byte values: the upper two bits of the byte choose the word, the
  // lower six the bit. ',' is 44, so word 0, bit 44; '{' is 123, so word 1, bit 59.
  uint64_t bits[4] = {};
  constexpr WordEndTable() {
    for (const char* p = " ,;<=>[]{}\t\n\v\f\r"; *p; ++p)
      bits[uint8_t(*p) >> 6] |= 1ull << (*p & 63);
    // The loop stops at the NUL of its own string, so that character has to be added by hand.
    bits[0] |= 1;  // NUL
  }
  // The cast to unsigned keeps bytes of 128 and above from giving a negative index; UTF-8 bytes
  // are never word ends.
  constexpr bool Has(char c) const { return (bits[uint8_t(c) >> 6] >> (uint8_t(c) & 63)) & 1; }
};
constexpr WordEndTable kWordEnd;

inline bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

const char kUnexpectedEnd[] = "Unexpected end of file";
const char kExpectedToken[] = "Expected token '%c', got '%c'";
const char kExpectedDelimiter[] = "Expected delimeter '%c', got '%c'";
const char kInvalidInteger[] = "Invalid integer value";
const char kInvalidFloat[] = "Invalid float value";

// Number syntax is parsed here rather than by the C library, whose conversions
// follow the process locale (a "," decimal point would misread every float).

inline int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15.
  const char l = char(c | 0x20);
  if (l >= 'a' && l <= 'z') return l - 'a' + 10;
  // Above every base and limit it is compared with, so callers reject a non-digit with the same
  // single comparison.
  return 99;
}

// Sign and magnitude stay apart so that one parse serves every integer width; clamping or wrapping
// happens only on conversion.
struct ParsedInteger {
  uint64_t magnitude = 0;
  bool negative = false;
  bool overflow = false;  // the magnitude does not fit 64 bits
  uint32_t used = 0;      // characters of the number; 0 when there is none

  int64_t Signed(int64_t low, int64_t high) const {
    // The largest negative magnitude is computed without negating low, which would overflow for
    // INT64_MIN. With low = -2147483648 the limit is 2147483648, so "-2147483649" gives low.
    if (negative)
      return overflow || magnitude > uint64_t(-(low + 1)) + 1 ? low : int64_t(0 - magnitude);
    return overflow || magnitude > uint64_t(high) ? high : int64_t(magnitude);
  }
  // As a C library whose unsigned long has 32 bits: too large saturates, a minus
  // sign negates modulo 2^32.
  uint32_t Unsigned32() const {
    // Saturation comes before the sign: "-1" gives 4294967295 by negation, while "-4294967296"
    // gives the same number because its magnitude does not fit.
    if (overflow || magnitude > UINT32_MAX) return UINT32_MAX;
    return negative ? uint32_t(0u - uint32_t(magnitude)) : uint32_t(magnitude);
  }
};

// Optional sign, "0x" hexadecimal, a leading 0 octal, else decimal.
ParsedInteger ParseCInteger(const char* p, const char* end) {
  ParsedInteger n;
  const char* s = p;
  if (s < end && (*s == '+' || *s == '-')) n.negative = *s++ == '-';
  // Decimal without a leading zero, nearly every integer: a run of up to 19 digits
  // cannot overflow. Longer runs take the loop below, which watches for it.
  if (s < end && *s >= '1' && *s <= '9') {
    uint32_t digits = 0;
    if (const char* q = decimal::AppendDigits(s, end, n.magnitude, digits)) {
      n.used = uint32_t(q - p);
      return n;
    }
    // Whatever the failed fast path left here is dropped, as the loop below reads the number again
    // from its first digit.
    n.magnitude = 0;
  }
  uint64_t base = 10;
  // The 0 is left in place as an octal digit, so a lone "0" counts as a number. "0x" is skipped
  // only when a hexadecimal digit follows; otherwise "0xg" reads as 0 with one character used.
  // "017" gives 15, and "08" gives 0 and stops at the 8.
  if (s < end && *s == '0') {
    base = 8;
    if (s + 2 < end && (s[1] | 0x20) == 'x' && DigitValue(s[2]) < 16) {
      base = 16;
      s += 2;
    }
  }
  const char* digits = s;
  for (; s < end; ++s) {
    const uint64_t d = uint64_t(DigitValue(*s));
    if (d >= base) break;
    uint64_t next;
    // On overflow the loop runs on without storing, so that used still covers all the digits and
    // the caller resumes after the whole number.
    if (__builtin_mul_overflow(n.magnitude, base, &next) || __builtin_add_overflow(next, d, &next))
      n.overflow = true;
    else n.magnitude = next;
  }
  // A lone sign has no digits and leaves used at 0. Otherwise the count starts at p and so
  // includes the sign and "0x".
  if (s != digits) n.used = uint32_t(s - p);
  return n;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only the text is folded, so the word must be given in lower case.
inline bool StartsWithNoCase(const char* p, const char* end, const char* word) {
  for (; *word; ++word, ++p)
    if (p >= end || (*p | 0x20) != *word) return false;
  return true;
}

// What the C library's conversion to double accepts: decimal, hexadecimal
// ("0x1.8p1"), "inf", "infinity" and "nan" in any case.
uint32_t ParseCDouble(const char* p, const char* end, double& out) {
  out = 0;
  const char* s = p;
  bool negative = false;
  if (s < end && (*s == '+' || *s == '-')) negative = *s++ == '-';
  double value = 0;
  uint32_t length = 0;
  if (StartsWithNoCase(s, end, "inf")) {
    value = std::numeric_limits<double>::infinity();
    length = StartsWithNoCase(s, end, "infinity") ? 8 : 3;
  } else if (StartsWithNoCase(s, end, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
    length = 3;
    const char* q = s + 3;
    // A bracketed suffix belongs to the number only when it is closed: "nan(12)" uses seven
    // characters, "nan(12" only three.
    if (q < end && *q == '(') {
      for (++q; q < end && (IsDigit(*q) || DigitValue(*q) < 36 || *q == '_'); ++q) {
      }
      if (q < end && *q == ')') length = uint32_t(q + 1 - s);
    }
  } else if (s + 2 < end && *s == '0' && (s[1] | 0x20) == 'x' &&
             (DigitValue(s[2]) < 16 || (s[2] == '.' && s + 3 < end && DigitValue(s[3]) < 16))) {
    // from_chars does not accept the "0x" prefix in hexadecimal format, so it starts after it; the
    // condition above has made sure that a digit follows. "0x1.8p1" gives 3.
    const auto r = std::from_chars(s + 2, end, value, std::chars_format::hex);
    // from_chars leaves value unchanged when the result is out of range, without saying in which
    // direction. The sign of the exponent decides: "0x1p-9999" becomes 0, "0x1p9999" infinity.
    if (r.ec == std::errc::result_out_of_range) {
      const char* e = static_cast<const char*>(memchr(s, 'p', size_t(r.ptr - s)));
      if (!e) e = static_cast<const char*>(memchr(s, 'P', size_t(r.ptr - s)));
      value = e && e[1] == '-' ? 0.0 : std::numeric_limits<double>::infinity();
    }
    length = uint32_t(r.ptr - s);
  } else {
    // Passed p rather than s, so the sign goes along: this return bypasses the negation below.
    return ParseDecimalNumber(p, end, out);
  }
  out = negative ? -value : value;
  return uint32_t(s + length - p);
}

}  // namespace

TextInputDataStream::TextInputDataStream(const char* text, uint32_t length) {
  if (!text) text = "";
  // A length of 0 asks for measuring, so the text must then be NUL-terminated; an empty part of a
  // longer text cannot be passed this way.
  if (length == 0) length = uint32_t(strlen(text));
  // The text is not copied. It must outlive the stream and the bare words that ReadText returns.
  m_start = m_pos = text;
  m_end = text + length;
  Init();
}

// The bottom of both stacks and the two current values are 0, which means that outside any bracket
// no separator is required and no closer ends a value.
void TextInputDataStream::Init() {
  m_separators.Clear();
  m_separators.Add(0);
  m_closers.Clear();
  m_closers.Add(0);
  m_separator = 0;
  m_closer = 0;
  m_errorCount = 0;
  m_lastErrorPos = nullptr;
}

// The name cache stays, since its entries depend on neither the position nor the input.
void TextInputDataStream::Reset() {
  Init();
  m_pos = m_start;
  m_line = 1;
}

// Of the counted errors only the first since Init is logged; later ones just raise the count,
// which stops at 255. Uncounted reports are logged each time as warnings and never move the
// cursor. A quiet report does nothing at all.
void TextInputDataStream::Report(bool quiet, bool counted, const char* format, ...) {
  if (quiet) return;
  if (counted) {
    // A loop that keeps failing at one place would never end: the second counted
    // error in a row at a position steps over the character there.
    if (m_pos == m_lastErrorPos && m_pos < m_end) m_line += *m_pos++ == '\n';
    // Stored after the step, so that another counted error at the new place steps again at once.
    // Callers must expect a counted report to move m_pos by one.
    m_lastErrorPos = m_pos;
    const bool first = m_errorCount == 0;
    if (m_errorCount < 255) ++m_errorCount;
    if (!first) return;
  }
  char message[256];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // Context: up to 32 characters either side of the position, on one line.
  char context[32 + 5 + 32 + 1];
  char* out = context;
  const char* from = m_pos - m_start > 32 ? m_pos - 32 : m_start;
  const char* to = m_end - m_pos > 32 ? m_pos + 32 : m_end;
  for (const char* p = from; p < to; ++p) {
    if (p == m_pos) out = static_cast<char*>(memcpy(out, " *** ", 5)) + 5;
    *out++ = uint8_t(*p) < 32 ? ' ' : *p;
  }
  // At the end of the text the loop never meets m_pos, so the mark is added here.
  if (m_pos >= to) out = static_cast<char*>(memcpy(out, " *** ", 5)) + 5;
  *out = 0;
  if (counted) LOG_ERROR(kLogCh_Rsrc, "%s (line %d)\n%s", message, m_line, context);
  else LOG_WARN(kLogCh_Rsrc, "%s (line %d)\n%s", message, m_line, context);
}

void TextInputDataStream::ReportError(const String& message) {
  // Passed as an argument, not as the format, so a '%' in the message is printed as it stands.
  Report(false, true, "%s", message.CStr());
}

// Tests the cursor as it stands, before blanks are skipped, so text with only blanks left does not
// count as ended. Callers therefore compare m_pos with m_end again after skipping.
bool TextInputDataStream::CheckEnd(bool quiet) {
  if (m_pos < m_end) return false;
  Report(quiet, true, kUnexpectedEnd);
  return true;
}

// A line comment is skipped up to its line feed but not past it, so that the blank branch counts
// the line. A block comment counts its own lines and, when unclosed, runs to the end of the text.
// A single '/' is no comment and stops the skipping.
void TextInputDataStream::SkipBlanksSlow() {
  const char* p = m_pos;
  const char* end = m_end;
  while (p < end) {
    const char c = *p;
    if (IsBlank(c)) {
      m_line += c == '\n';
      ++p;
    } else if (c == '#' || (c == '/' && p + 1 < end && p[1] == '/')) {
      while (p < end && *p != '\n') ++p;
    } else if (c == '/' && p + 1 < end && p[1] == '*') {
      p += 2;
      while (p < end && !(*p == '*' && p + 1 < end && p[1] == '/')) m_line += *p++ == '\n';
      p = p < end ? p + 2 : end;
    } else {
      break;
    }
  }
  m_pos = p;
}

// The vector tests and kWordEnd must describe the same set, because the last fifteen or fewer
// characters are looked up in the table; a change to one needs the same change to the other. Loads
// happen only with sixteen characters left, so nothing past m_end is read.
const char* TextInputDataStream::WordEnd(const char* p) const {
  // Sixteen characters a step: words are short, and a loop a character pays a
  // mispredicted exit on each of them.
  while (m_end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // SSE2 has no unsigned byte comparison, but min(v, top) equals v exactly when v <= top.
    auto upTo = [](__m128i v, char top) {  // unsigned v <= top
      return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(top)), v);
    };
    auto is = [&x](char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    // '[' and ']' differ from '{' and '}' only in bit 0x20, so two comparisons cover four
    // characters.
    const __m128i folded = _mm_or_si128(x, _mm_set1_epi8(0x20));  // [ ] as { }
    __m128i hit = _mm_or_si128(is(0), is(' '));
    // The subtraction wraps below the range, so one comparison checks both ends: 13 becomes 4 and
    // passes, 8 becomes 255 and fails.
    hit = _mm_or_si128(hit, upTo(_mm_sub_epi8(x, _mm_set1_epi8(9)), 4));    // 9 to 13
    hit = _mm_or_si128(hit, upTo(_mm_sub_epi8(x, _mm_set1_epi8('<')), 2));  // < = >
    hit = _mm_or_si128(hit, _mm_or_si128(is(','), is(';')));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                         _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))));
    // The mask has one bit per character, lowest first, so the count of trailing zeros is the
    // index of the first hit: 0x0120 gives 5.
    if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(unsigned(mask));
    p += 16;
  }
  while (p < m_end && !kWordEnd.Has(*p)) ++p;
  return p;
}

// Measures from m_pos, so it has to run before the cursor moves past the word. A word over the
// limit is reported and becomes empty rather than cut.
uint32_t TextInputDataStream::WordLength(const char* end) {
  const size_t length = size_t(end - m_pos);
  if (length <= kMaxTextLength) return uint32_t(length);
  Report(false, true, "Text of %zu characters is longer than the limit of %u", length,
         kMaxTextLength);
  return 0;
}

char TextInputDataStream::PeekChar() {
  SkipBlanks();
  return Next();
}

// Unlike PeekChar, this counts an error when the text has already ended.
bool TextInputDataStream::PeekIsSlow(char c) {
  CheckEnd();
  SkipBlanks();
  return Next() == c;
}

bool TextInputDataStream::BeginValue() {
  if (m_pos >= m_end) return false;
  SkipBlanks();
  const char c = Next();
  // A separator right away means an empty value, and it is taken here: in the list "1,,2" the
  // second read takes the second comma and returns false. Outside any level ';' plays that part.
  if (m_pos < m_end && c == (m_separator ? m_separator : ';')) {
    ++m_pos;
    return false;
  }
  // The closer is left in place for the token call that ends the level.
  if (m_pos >= m_end || (m_closer && c == m_closer)) return false;
  return true;
}

// The cursor is set to the end of the value first, so the value counts as read whatever follows
// it.
void TextInputDataStream::ExpectSeparatorSlow(const char* after) {
  m_pos = after;
  const char separator = m_separator;
  if (!separator) return;
  CheckEnd();
  SkipBlanks();
  const char c = Next();
  if (m_pos < m_end && c == separator) {
    ++m_pos;
    return;
  }
  // The last element of a list or tuple, a key before "=", a class name before "{".
  if (separator == ',' && (c == ']' || c == '>')) return;
  if (separator == ';' && c == '=') return;
  if (c == '{' && m_pos < m_end) return;
  const char* found =
      m_pos < m_end ? static_cast<const char*>(memchr(m_pos, separator, size_t(m_end - m_pos)))
                    : nullptr;
  // With no separator in the rest of the text there is nowhere to resume, so the cursor is not
  // moved on to a later value.
  if (!found) {
    Report(false, true, kExpectedDelimiter, separator, c);
    return;
  }
  // Recovered at the next separator, but what lay between is lost: an error.
  Report(false, true, kExpectedDelimiter, separator, c);
  // The report may have stepped over one character and counted its line, so counting starts from
  // the present m_pos. It cannot have passed found, as the character there was not the separator.
  for (const char* p = m_pos; p < found; ++p) m_line += *p == '\n';
  m_pos = found + 1;
}

bool TextInputDataStream::TryToken(DataStreamToken token, bool quiet) {
  CheckEnd(quiet);
  SkipBlanks();
  // The range check protects the table lookup on the next line. On a mismatch the blanks stay
  // skipped but the token is not taken.
  if (unsigned(token) >= kTokenCount || m_pos >= m_end) return false;
  const char c = kDataStreamTokenText[token];
  if (*m_pos != c) return false;
  ++m_pos;
  TookToken(token);
  return true;
}

bool TextInputDataStream::ExpectTokenSlow(DataStreamToken token, bool quiet) {
  if (TryToken(token, quiet)) return true;
  if (!quiet && unsigned(token) < kTokenCount)
    Report(false, true, kExpectedToken, kDataStreamTokenText[token], Next());
  return false;
}

// False means an absent value; an empty text such as "" returns true with length 0. A bare word
// points into the input and is not terminated, while a quoted text lies in m_decoded, is
// terminated, and lasts until the next quoted text is read.
bool TextInputDataStream::ReadText(const char*& text, uint32_t& length) {
  text = nullptr;
  length = 0;
  if (!BeginValue()) return false;
  if (*m_pos != '"') {
    const char* end = WordEnd(m_pos);
    text = m_pos;
    // Has to precede the separator step, which moves m_pos away from the start of the word.
    length = WordLength(end);
    ExpectSeparator(end);
    return true;
  }
  const int startLine = m_line;
  const char* p = m_pos + 1;
  m_decoded.Clear();
  // Plain runs are appended in one piece; escapes and line feeds end a run.
  const char* run = p;
  bool closed = false;
  // Past the limit the text is still read to its end, but no longer kept.
  bool tooLong = false;
  auto keep = [&](const char* from, uint32_t count) {
    // The sum is made in 64 bits so that it cannot wrap and slip under the limit.
    if (tooLong || m_decoded.Count() + uint64_t(count) > kMaxTextLength) {
      tooLong = true;
      return;
    }
    m_decoded.Append(from, count);
  };
  while (p < m_end) {
    const char c = *p;
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == 0) break;
    if (c == '\n') {
      ++m_line;
    } else if (c == '\\') {
      // The run up to the backslash is kept without it. A quoted a\nb is thus stored in three
      // pieces: "a", a line feed, "b".
      keep(run, uint32_t(p - run));
      if (++p >= m_end || *p == 0) break;  // a NUL ends the text even when escaped
      const char e = *p;
      const char decoded = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      keep(&decoded, 1);
      m_line += e == '\n';
      run = ++p;
      continue;
    }
    ++p;
  }
  if (p > m_end) p = m_end;
  if (run < p) keep(run, uint32_t(p - run));
  if (tooLong) {
    Report(false, true, "Quoted text (start line %i) is longer than the limit of %u characters",
           startLine, kMaxTextLength);
    // A text over the limit is delivered empty, not shortened, and the call still returns true.
    m_decoded.Clear();
  }
  m_decoded.Add(0);  // terminated for callers that want a C text
  text = m_decoded.Data();
  length = m_decoded.Count() - 1;
  // An unclosed text also returns true, so only the error count tells of it. The message names the
  // starting line because m_line has moved on with the text.
  if (!closed) {
    m_pos = p;
    Report(false, true, "End of file while reading quoted string (start line %i)", startLine);
    ExpectSeparator(p);
    return true;
  }
  ExpectSeparator(p + 1);
  return true;
}

bool TextInputDataStream::ReadString(String& out) {
  const char* text;
  uint32_t length;
  if (!ReadText(text, length)) {
    out.Free();
    return false;
  }
  out.Assign(text, int(length));
  return true;
}

bool TextInputDataStream::ReadName(Name& out) {
  const char* text;
  uint32_t length;
  if (!ReadText(text, length)) {
    // The reference that out held goes back to the cache, where a later read of the same name can
    // use it.
    TakeBack(out.Detach());
    return false;
  }
  AssignName(out, text, length);
  return true;
}

namespace {

// Gathers the text into one word with whole loads (bytes gathered on the stack
// stall the load that reads them). Texts of up to eight bytes are told apart by
// their length and word alone.
uint64_t KeyWord(const char* text, uint32_t length) {
  // Needs a length of at least 1, as the shortest case reads the first and the last character.
  // Beyond eight bytes the word covers just the beginning, and the caller has to compare the rest.
  uint64_t word;
  if (length >= 8) {
    memcpy(&word, text, 8);
  } else if (length >= 4) {
    // The two halves overlap below eight bytes: "scale" gives "scal" and "cale". Together with the
    // length this still fixes every character.
    uint32_t head, tail;
    memcpy(&head, text, 4);
    memcpy(&tail, text + length - 4, 4);
    word = head | uint64_t(tail) << 32;
  } else {
    word = uint8_t(text[0]) | uint32_t(uint8_t(text[length / 2])) << 8 |
           uint32_t(uint8_t(text[length - 1])) << 16;
  }
  return word;
}

// Sets of two, the most recent first: the few keys of one object kind rarely
// meet three in a set, where a single slot per hash kept two of them fighting.
inline uint32_t CacheSet(uint64_t word, uint32_t length) {
  // The multiplication spreads the bits upwards and the shift keeps the top three, which gives a
  // set from 0 to 7.
  return uint32_t(((word ^ length) * 0x9E3779B97F4A7C15ull) >> 61);
}

// Entries are slots of one table: neighbours get different keys.
inline uint32_t EntryKey(const NameEntry* entry) {
  return uint32_t(reinterpret_cast<uintptr_t>(entry) / sizeof(NameEntry)) % 16;
}

}  // namespace

TextInputDataStream::~TextInputDataStream() {
  // A cached name owns one reference for the cache itself plus its unused spares; all are released
  // in one call.
  for (CachedName& c : m_names)
    if (c.entry) Name::ReleaseRefs(c.entry, 1 + c.spare);
}

TextInputDataStream::CachedName* TextInputDataStream::FindCached(const char* text, uint32_t length,
                                                                 uint64_t word) {
  static_assert(kNameCacheSize == 16, "eight sets of two");
  CachedName* ways = m_names + 2 * CacheSet(word, length);
  for (int i = 0; i < 2; ++i) {
    CachedName& c = ways[i];
    // For a longer text the word has already matched the first eight bytes, so only the rest is
    // compared: "ion" in "translation".
    if (c.entry && c.length == length && c.word == word &&
        (length <= 8 ||
         memcmp(c.entry->text.load(core::MemoryOrder::kRelaxed) + 8, text + 8, length - 8) == 0))
      return &c;
  }
  return nullptr;
}

void TextInputDataStream::AssignName(Name& out, const char* text, uint32_t length) {
  if (length == 0) {
    TakeBack(out.Detach());
    return;
  }
  const uint64_t word = KeyWord(text, length);
  CachedName* c = FindCached(text, length, word);
  if (!c) {
    // The reference obtained here becomes the cache's own, the 1 in "1 + spare".
    NameEntry* entry = Name::Intern(text, length, kName_CopyInput);
    if (entry == Name::EmptyEntry()) {
      Report(false, true, "Too many distinct names: the name table has no room for \"%.*s\"",
             int(length > 64 ? 64 : length), text);
      TakeBack(out.Detach());
      return;
    }
    const uint32_t set = CacheSet(word, length);
    CachedName* ways = m_names + 2 * set;
    // The older way is evicted along with its spares. Its slot record may stay behind, which is
    // why TakeBack checks the entry before trusting a slot.
    if (ways[1].entry) Name::ReleaseRefs(ways[1].entry, 1 + ways[1].spare);
    ways[1] = ways[0];
    ways[0] = CachedName{entry, word, length, 0};
    // Slots are stored plus one so that 0 can mean none: in set 3 the first way is 7 and the
    // second 8. The entry just moved to the second way needs its record renewed too.
    if (ways[1].entry) m_slotOfEntry[EntryKey(ways[1].entry)] = uint8_t(2 * set + 2);
    m_slotOfEntry[EntryKey(entry)] = uint8_t(2 * set + 1);
    c = ways;
  }
  if (out.Entry() == c->entry) return;
  // References are taken in batches, so most assignments only change the stream's own spare count
  // and leave the entry's count alone.
  if (c->spare == 0) {
    Name::AddRefs(c->entry, kSpareRefs);
    c->spare = kSpareRefs;
  }
  --c->spare;
  // Detached before out is overwritten, so that the old reference can be put back as a spare
  // instead of being released.
  NameEntry* previous = out.Detach();
  out = Name::Adopt(c->entry);
  TakeBack(previous);
}

// The caller gives up one reference. If the entry is cached it becomes a spare, otherwise it is
// released.
void TextInputDataStream::TakeBack(NameEntry* entry) {
  if (entry == Name::EmptyEntry()) return;
  // A quick guess by address. Entries with the same key share a record, so the entry is compared,
  // and a miss falls back to the search by text below.
  if (const uint32_t slot = m_slotOfEntry[EntryKey(entry)]) {
    if (m_names[slot - 1].entry == entry) {
      ++m_names[slot - 1].spare;
      return;
    }
  }
  const uint32_t length = entry->length.load(core::MemoryOrder::kRelaxed);
  const uint64_t word = KeyWord(entry->text.load(core::MemoryOrder::kRelaxed), length);
  CachedName* ways = m_names + 2 * CacheSet(word, length);
  for (int i = 0; i < 2; ++i) {
    // Comparing pointers is enough here, since names are interned and equal texts share one entry.
    if (ways[i].entry == entry) {
      ++ways[i].spare;
      return;
    }
  }
  Name::ReleaseRefs(entry, 1);
}

bool TextInputDataStream::ReadWString(WString& out) {
  const char* text;
  uint32_t length;
  out.Free();
  if (!ReadText(text, length)) return false;
  if (length) out.FromUtf8(text, int(length));
  return true;
}

// An absent value gives null, an empty one an allocated "". The caller owns the result, and
// whatever out pointed to before is not freed here.
bool TextInputDataStream::ReadCStringAlloc(char*& out) {
  const char* text;
  uint32_t length;
  out = nullptr;
  if (!ReadText(text, length)) return false;
  out = static_cast<char*>(AllocOrDie(length + 1, 16, kMem_TitleMisc));
  memcpy(out, text, length);
  out[length] = 0;
  return true;
}

bool TextInputDataStream::ReadCString(char* buffer, uint32_t size) {
  const char* text;
  uint32_t length;
  const bool found = ReadText(text, length);
  // With no room even for a terminator the value is still consumed, but nothing is written. This
  // also keeps size - 1 below from wrapping.
  if (size == 0) return found;
  // Cut without a report: "hello" in a buffer of 4 becomes "hel".
  if (length > size - 1) length = size - 1;
  if (length) memcpy(buffer, text, length);
  buffer[length] = 0;
  return found;
}

// The key readers call this after their text. The separator step has then left the "=" in place,
// as it accepts one in a level separated by ';' and asks for nothing outside any level.
bool TextInputDataStream::RequireEquals() {
  CheckEnd();
  SkipBlanks();
  if (m_pos < m_end && *m_pos == '=') {
    ++m_pos;
    return true;
  }
  Report(false, true, kExpectedToken, '=', Next());
  return false;
}

// The result tells only whether "=" followed; a missing key shows as a null out.
bool TextInputDataStream::ReadKeyCString(char*& out) {
  CheckEnd();
  ReadCStringAlloc(out);
  return RequireEquals();
}

bool TextInputDataStream::ReadKeyString(String& out) {
  CheckEnd();
  ReadString(out);
  return RequireEquals();
}

bool TextInputDataStream::ReadKeyName(Name& out) {
  CheckEnd();
  ReadName(out);
  return RequireEquals();
}

// Takes a bare word and leaves the separator unread. Quotes have no meaning here, so a quoted text
// with a blank in it is split at the blank.
void TextInputDataStream::ReadTokenString(String& out) {
  CheckEnd();
  SkipBlanks();
  const char* end = WordEnd(m_pos);
  out.Assign(m_pos, int(WordLength(end)));
  m_pos = end;
}

void TextInputDataStream::ReadTokenName(Name& out) {
  CheckEnd();
  SkipBlanks();
  const char* end = WordEnd(m_pos);
  AssignName(out, m_pos, WordLength(end));
  m_pos = end;
}

// True means that '@' was found, even if no text follows it. Without '@' the cursor stays at the
// value, so it can be read in another way.
bool TextInputDataStream::ReadReference(String& out) {
  CheckEnd();
  SkipBlanks();
  if (Next() != '@' || m_pos >= m_end) {
    out.Free();
    return false;
  }
  ++m_pos;
  ReadString(out);
  return true;
}

bool TextInputDataStream::ReadReferenceName(Name& out) {
  CheckEnd();
  SkipBlanks();
  if (Next() != '@' || m_pos >= m_end) {
    out = Name();
    return false;
  }
  ++m_pos;
  ReadName(out);
  return true;
}

// When the value is absent its separator, if there is one, is consumed; when it is present nothing
// but blanks is.
bool TextInputDataStream::ReadNull() { return !BeginValue(); }

bool TextInputDataStream::ReadChar(char& out) {
  CheckEnd();
  SkipBlanks();
  out = Next();
  const bool found = m_pos < m_end;
  ExpectSeparator(found ? m_pos + 1 : m_pos);
  return found;
}

bool TextInputDataStream::ReadBool(bool& out) {
  CheckEnd();
  SkipBlanks();
  const char* p = m_pos;
  const size_t left = size_t(m_end - p);
  const char c = Next();
  int used = 0;
  if (c == '0' || c == '1') {
    used = 1;
  } else if ((c == 't' || c == 'T') && left >= 4 && memcmp(p + 1, "rue", 3) == 0) {
    used = 4;
  } else if ((c == 'f' || c == 'F') && left >= 5 && memcmp(p + 1, "alse", 4) == 0) {
    used = 5;
  }
  if (used) {
    out = c == '1' || c == 't' || c == 'T';
    ExpectSeparator(p + used);
    return true;
  }
  // Reached by the single letters and by anything unknown. An 'x' stores false with a warning and
  // still returns true, because found only says that there was a character.
  char one;
  const bool found = ReadChar(one);
  out = one == '1' || one == 't' || one == 'T';
  if (!out && one != '0' && one != 'f' && one != 'F')
    Report(false, false, "Invalid boolean, expected 0/1, t/f, T/F, true/false or True/False.");
  return found;
}

// Numbers: the parser starts after the blanks and the separator is expected after
// the last character it used. A value that is not valid is still stored.

template <class T, class Convert>
bool TextInputDataStream::ReadInteger(T& out, Convert convert) {
  CheckEnd();
  SkipBlanks();
  const ParsedInteger n = ParseCInteger(m_pos, m_end);
  out = T(convert(n));
  if (!n.used) Report(false, false, kInvalidInteger);
  // The warning above is uncounted and leaves m_pos alone, so the sum still points just after the
  // number.
  ExpectSeparator(m_pos + n.used);
  return n.used != 0;
}

bool TextInputDataStream::ReadInt64(int64_t& out) {
  return ReadInteger(out, [](const ParsedInteger& n) { return n.Signed(INT64_MIN, INT64_MAX); });
}

// 32 bits, as a C library whose long has 32 bits: clamped, whatever long is here.
bool TextInputDataStream::ReadInt32(int32_t& out) {
  return ReadInteger(out, [](const ParsedInteger& n) { return n.Signed(INT32_MIN, INT32_MAX); });
}

bool TextInputDataStream::ReadUInt32(uint32_t& out) {
  return ReadInteger(out, [](const ParsedInteger& n) { return n.Unsigned32(); });
}

// Plain decimal digits only, with no sign and no "0x": "-5" stores 0, warns and returns false.
bool TextInputDataStream::ReadUInt64(uint64_t& out) {
  CheckEnd();
  SkipBlanks();
  const char* p = m_pos;
  uint64_t value = 0;
  while (p < m_end && *p >= '0' && *p <= '9') value = value * 10 + uint64_t(*p++ - '0');
  out = value;
  if (p == m_pos) Report(false, false, kInvalidInteger);
  const bool found = p != m_pos;
  ExpectSeparator(p);
  return found;
}

template <class T>
bool TextInputDataStream::ReadNarrowSigned(T& out, const char* warning) {
  int32_t wide;
  const bool found = ReadInt32(wide);
  // Out of range the low bits are stored and the call still returns true: 300 read as int8 becomes
  // 44, with a warning.
  out = T(wide);
  if (wide < std::numeric_limits<T>::min() || wide > std::numeric_limits<T>::max())
    Report(false, false, "%s", warning);
  return found;
}

template <class T>
bool TextInputDataStream::ReadNarrowUnsigned(T& out, const char* warning) {
  uint32_t wide;
  const bool found = ReadUInt32(wide);
  // A negative number arrives here already wrapped to 32 bits, so "-1" read as uint8 stores 255
  // and warns.
  out = T(wide);
  if (wide > std::numeric_limits<T>::max()) Report(false, false, "%s", warning);
  return found;
}

bool TextInputDataStream::ReadInt16(int16_t& out) {
  return ReadNarrowSigned(out, "Precision lost in int16 conversion");
}
bool TextInputDataStream::ReadInt8(int8_t& out) {
  return ReadNarrowSigned(out, "Precision lost in int8 conversion");
}
bool TextInputDataStream::ReadUInt16(uint16_t& out) {
  return ReadNarrowUnsigned(out, "Precision lost in uint16 conversion");
}
bool TextInputDataStream::ReadUInt8(uint8_t& out) {
  return ReadNarrowUnsigned(out, "Precision lost in uint8 conversion");
}

bool TextInputDataStream::ReadFloatSlow(float& out) {
  CheckEnd();
  SkipBlanks();
  uint32_t used = ParseDecimalNumber(m_pos, m_end, out);
  // A NaN is warned about but stored, and counts as read.
  if (!used || std::isnan(out)) Report(false, false, kInvalidFloat);
  // A suffix as in "1.5f" is accepted, but only after a number.
  if (used && m_pos + used < m_end && m_pos[used] == 'f') ++used;
  ExpectSeparator(m_pos + used);
  return used != 0;
}

bool TextInputDataStream::ReadDouble(double& out) {
  CheckEnd();
  SkipBlanks();
  uint32_t used = ParseCDouble(m_pos, m_end, out);
  // Unlike in ReadFloatSlow, a NaN passes without a warning.
  if (!used) Report(false, false, kInvalidFloat);
  if (used && m_pos + used < m_end && m_pos[used] == 'f') ++used;
  ExpectSeparator(m_pos + used);
  return used != 0;
}

bool TextInputDataStream::BeginObject(Name& typeName) {
  // An object may start without a type name; typeName is then emptied. Otherwise the name is read
  // first, and its separator step lets the brace stand.
  if (TryToken(kToken_OpenBrace, false)) {
    TakeBack(typeName.Detach());
    return true;
  }
  ReadName(typeName);
  return ExpectToken(kToken_OpenBrace);
}

bool TextInputDataStream::PeekTypedObject() {
  SkipBlanks();
  const char* p = m_pos;
  if (p >= m_end) return false;
  if (*p == '"') {
    for (++p; p < m_end && *p != '"' && *p != 0; ++p)
      if (*p == '\\') ++p;
    if (p >= m_end || *p != '"') return false;
    ++p;
  } else {
    p = WordEnd(p);
    // No word at the cursor, as with a bare "{", means there is no type name.
    if (p == m_pos) return false;
  }
  // Blanks and comments between the name and the brace, without moving.
  const char* saved = m_pos;
  // The cursor is lent to SkipBlanks and then put back. The line must be restored with it, or the
  // line feeds passed here would be counted twice.
  const int line = m_line;
  m_pos = p;
  SkipBlanks();
  const bool brace = Next() == '{';
  m_pos = saved;
  m_line = line;
  return brace;
}

void TextInputDataStream::SkipValue() {
  CheckEnd();
  SkipBlanks();
  const char first = Next();
  // A closer here means that there is no value; it belongs to the enclosing level and is left.
  if (m_pos >= m_end || first == '}' || first == ']' || first == '>') return;
  if (!m_separator && first != '{' && first != '[' && first != '<') {
    const char* text;
    uint32_t length;
    ReadText(text, length);
    return;
  }
  // Inside a level the count starts at 1 and the value ends at the separator or closer. Outside it
  // starts at 0 and the value ends with its own closing bracket.
  int depth = m_separator ? 1 : 0;
  // Only the kind of the outermost bracket is counted, and other kinds inside it are passed over.
  // In the list "Foo{1,2},3" the inner comma is ignored while open is set, '}' clears it, and the
  // next comma ends the value, leaving the cursor at 3.
  char open = 0, close = 0;
  while (true) {
    SkipBlanks();
    if (m_pos >= m_end) return;
    const char c = *m_pos;
    // Quoted text is stepped over whole so that brackets and separators in it do not count.
    if (c == '"') {
      const char* p = m_pos + 1;
      for (; p < m_end && *p != '"'; ++p) {
        // Steps onto the escaped character before the line count, so an escaped quote does not end
        // the text and an escaped line feed is still counted.
        if (*p == '\\' && p + 1 < m_end) ++p;
        m_line += *p == '\n';
      }
      m_pos = p < m_end ? p + 1 : m_end;
      continue;
    }
    if (!open) {
      if (c == '{' || c == '[' || c == '<') {
        open = c;
        close = c == '{' ? '}' : c == '[' ? ']' : '>';
        ++depth;
      } else if (m_separator && c == m_separator) {
        ++m_pos;
        return;  // depth 1 reaches 0 at the separator
      } else if (m_closer && c == m_closer) {
        return;  // the last value of its level
      }
    } else if (c == open) {
      ++depth;
    } else if (c == close) {
      if (--depth == 0) {
        ++m_pos;
        return;
      }
      // Back at the level of the value, the next bracket may be of another kind.
      if (m_separator && depth == 1) open = close = 0;
    }
    ++m_pos;
  }
}
