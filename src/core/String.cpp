/*
 * Implements narrow and wide text on a shared TextArray base, plus free functions that compare,
 * split, edit and parse C strings. A text's count includes its terminator, so counts of 0 and 1
 * both mean empty. Storage is owned, a stack buffer, or a constant that is merely pointed at;
 * changes to a constant first copy or drop it. Assignments and appends meet in AssignChars and
 * AppendChars, which accept a source inside the text itself. Decimal parsing tries a quick path
 * and then std::from_chars.
 */
#include "core/String.h"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/DecimalDigits.h"
#include "core/Log.h"
#include "core/Sort.h"

namespace {

template <class C>
uint32_t TextLength(const C* text) {
  const C* p = text;
  while (*p) ++p;
  return uint32_t(p - text);
}

constexpr char16_t kEmptyWide[1] = {0};

// Narrower than IsParseSpace: Trim leaves vertical tabs and form feeds in place.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The characters 9 to 13 and the space, which number parsing skips.
bool IsParseSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes outside A to Z pass unchanged, so UTF-8 sequences survive.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

// ---- TextArray

template <class C>
const C* TextArray<C>::CStr() const {
  // A count of 1 is only a terminator. Below 2 a static empty text is returned, so callers get a
  // terminated string even without storage.
  if (Count() >= 2) return this->m_data;
  if constexpr (sizeof(C) == 1) return "";
  else return kEmptyWide;
}

template <class C>
void TextArray<C>::Free() {
  if (IsLiteral()) {
    // The text is someone else's constant: forget it, flags and all.
    this->m_data = nullptr;
    this->m_capacityWord = 0;
    this->SetCount(0);
    return;
  }
  Base::Free();
}

template <class C>
void TextArray<C>::SetCapacityExact(uint32_t n) {
  // Copies a constant out first, as the terminator store below would otherwise write into it.
  MakeWritable();
  Base::SetCapacityExact(n);
  // A cut text stays terminated.
  if (n && Count() == n && this->m_data[n - 1] != 0) this->m_data[n - 1] = 0;
}

// Turns a constant into an owned copy, terminator included; other storage is left alone. The
// fields are reset before SetCapacityExact so that the base class does not take the constant for
// its own buffer.
template <class C>
void TextArray<C>::MakeWritable() {
  if (!IsLiteral()) return;
  const C* text = this->m_data;
  const uint32_t count = Count();
  this->m_data = nullptr;
  this->m_capacityWord = 0;
  this->SetCount(0);
  if (count) {
    Base::SetCapacityExact(count);
    memcpy(this->m_data, text, count * sizeof(C));
    this->SetCount(count);
  }
}

// Replaces the text; null or zero length frees it. With exact, owned storage is refitted to the
// new size, except when the source lies inside it and would be lost. Without exact, larger storage
// is kept for reuse.
template <class C>
void TextArray<C>::AssignChars(const C* text, uint32_t length, bool exact) {
  if (!text || length == 0) {
    Free();
    return;
  }
  // In 64 bits a length of 0xFFFFFFFF gives 0x100000000 and fails the check instead of wrapping to
  // 0.
  const uint64_t need = uint64_t(length) + 1;
  if (need > Base::kMaxCount) array_detail::CountOverflow(need);
  if (IsLiteral()) {
    // No need to copy the old text first: it is replaced.
    this->m_data = nullptr;
    this->m_capacityWord = 0;
    this->SetCount(0);
  }
  const bool inside = text >= this->m_data && text < this->m_data + Capacity();
  if (Capacity() < need || (exact && IsOwned() && Capacity() != need && !inside)) {
    this->SetCount(0);  // nothing worth copying
    Base::SetCapacityExact(uint32_t(need));
  }
  memmove(this->m_data, text, length * sizeof(C));  // the text may be our own
  // Comes after the move: assigning "bcd" from inside "abcd" puts the terminator where the
  // source's d stood.
  this->m_data[length] = 0;
  this->SetCount(uint32_t(need));
}

template <class C>
void TextArray<C>::AppendChars(const C* text, uint32_t length) {
  if (!text || length == 0) return;
  MakeWritable();
  // New characters start on the old terminator: "ab" has count 3, so base is 2, and appending "cd"
  // needs 2 + 2 + 1 = 5.
  const uint32_t base = Count() ? Count() - 1 : 0;
  const uint64_t need = uint64_t(base) + length + 1;
  if (need > Base::kMaxCount) array_detail::CountOverflow(need);
  if (need > Capacity()) {
    // Appending part of ourselves: keep the offset across the move.
    const bool inside = text >= this->m_data && text < this->m_data + Capacity();
    const size_t offset = inside ? size_t(text - this->m_data) : 0;
    Base::SetCapacity(uint32_t(need), false);
    if (inside) text = this->m_data + offset;
  }
  memmove(this->m_data + base, text, length * sizeof(C));
  this->m_data[base + length] = 0;
  this->SetCount(uint32_t(need));
}

template <class C>
void TextArray<C>::CopyText(const TextArray& other) {
  AssignChars(other.Count() ? other.m_data : nullptr, other.Length(), true);
}

template <class C>
void TextArray<C>::TakeText(TextArray& other) {
  if (other.IsOwned() || other.IsLiteral()) {
    // Owned storage moves; a literal's pointer is shared, it is constant.
    Free();
    // The low 6 bits hold the memory category and stay this text's own; the count above them comes
    // from other.
    this->m_countWord = (other.m_countWord & ~63u) | Category();
    this->m_capacityWord = other.m_capacityWord;
    this->m_data = other.m_data;
    // other keeps its category but gets count 0. Of its capacity word only kKeepCapacity can
    // survive, and for a constant nothing does.
    other.m_countWord &= 63;
    other.m_capacityWord &= other.IsLiteral() ? 0 : Base::kKeepCapacity;
    other.m_data = nullptr;
    return;
  }
  CopyText(other);  // a stack buffer stays with its owner
  other.SetCount(0);
}

template class TextArray<char>;
template class TextArray<char16_t>;

// ---- String

void String::FromLiteral(String& out, const char* text) {
  out.Free();
  if (!text) return;
  const uint32_t n = uint32_t(strlen(text)) + 1;
  // Only the pointer is kept, so the characters must outlive out and any text that later takes
  // them over.
  out.m_data = const_cast<char*>(text);  // never written: IsLiteral guards every change
  out.m_capacityWord = kNotOwned | kKeepCapacity | n;
  // The count sits above the category bits: "abc" has n = 4, stored as 4 << 6 = 256 plus the
  // category.
  out.m_countWord = n << 6 | kMem_String;
}

String String::Formatted(const char* format, ...) {
  String s;
  va_list args;
  va_start(args, format);
  s.FormatV(format, args);
  va_end(args);
  return s;
}

void String::AssignSlow(const char* text, int length) {
  if (!text) {
    Free();
    return;
  }
  // A negative length means up to the terminator. Passing false for exact lets repeated
  // assignments reuse a larger buffer.
  AssignChars(text, length < 0 ? uint32_t(strlen(text)) : uint32_t(length), false);
}

void String::Append(const char* text, int length) {
  if (!text) return;
  AppendChars(text, length < 0 ? uint32_t(strlen(text)) : uint32_t(length));
}

void String::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void String::FormatV(const char* format, va_list args) {
  // The arguments may point into this string, so the text is formatted elsewhere
  // first: a stack scratch, or a block of exactly the size vsnprintf asks for.
  char scratch[256];
  // vsnprintf uses up its va_list, so the first try gets a copy and args stays usable for the
  // second.
  va_list first;
  va_copy(first, args);
  const int n = vsnprintf(scratch, sizeof scratch, format, first);
  va_end(first);
  if (n < 0) {
    LOG_ERROR(kLogCh_Default, "String::Format: bad format \"%s\"", format);
    Free();
    return;
  }
  // n excludes the terminator: 255 characters need 256 bytes and still fit the scratch.
  const uint32_t need = uint32_t(n) + 1;
  if (need <= sizeof scratch) {
    MakeWritable();
    // Small owned buffers start at 128 so repeated formatting does not regrow.
    if (Capacity() < need) {
      SetCount(0);  // nothing worth copying
      Base::SetCapacityExact(need < 128 ? 128 : need);
    }
    memcpy(m_data, scratch, need);
    SetCount(need);
    return;
  }
  if (need > kMaxCount) array_detail::CountOverflow(need);
  String text(Category());
  text.Base::SetCapacityExact(need);
  va_list second;
  va_copy(second, args);
  vsnprintf(text.m_data, need, format, second);
  va_end(second);
  text.SetCount(need);
  if (!IsOwned() && !IsLiteral() && Capacity() >= need) {
    memcpy(m_data, text.m_data, need);  // the stack buffer is big enough
    SetCount(need);
  } else {
    TakeText(text);
  }
}

void String::Erase(uint32_t count, uint32_t position) {
  const uint32_t length = Length();
  if (position >= length || count == 0) return;
  MakeWritable();
  // Without this limit the byte count of the move below could drop below zero and wrap.
  if (count > length - position) count = length - position;
  // The + 1 carries the terminator: erasing 2 at position 1 of "abcde" moves 5 - 1 - 2 + 1 = 3
  // bytes, "de" and the zero.
  memmove(m_data + position, m_data + position + count, length - position - count + 1);
  SetCount(Count() - count);
  Compact();
}

void String::ToLower() {
  if (IsEmpty()) return;
  MakeWritable();
  for (uint32_t i = 0; i + 1 < Count(); ++i) m_data[i] = LowerAscii(m_data[i]);
}

void String::ToForwardSlashes() {
  if (IsEmpty()) return;
  MakeWritable();
  // Pattern and replacement are equally long, so the text cannot outgrow its buffer.
  StrReplaceAll(m_data, Capacity(), "\\", "/");
  SetCount(uint32_t(strlen(m_data)) + 1);
}

bool String::operator==(const char* text) const { return strcmp(CStr(), text ? text : "") == 0; }

bool String::operator==(const String& other) const {
  // Empty texts may have count 0 or 1, so they are matched by length before counts are compared.
  if (Length() == 0 && other.Length() == 0) return true;
  return Count() == other.Count() && strcmp(CStr(), other.CStr()) == 0;
}

// ---- WString

void WString::Assign(const char16_t* text, int length) {
  if (!text) {
    Free();
    return;
  }
  AssignChars(text, length < 0 ? TextLength(text) : uint32_t(length), true);
}

void WString::AppendAscii(const char* text) {
  if (!text) return;
  const uint32_t n = uint32_t(strlen(text));
  if (!n) return;
  const uint32_t base = Length();
  const uint64_t need = uint64_t(base) + n + 1;
  if (need > kMaxCount) array_detail::CountOverflow(need);
  MakeWritable();
  Base::Reserve(uint32_t(need));
  // Plain char may be signed: through uint8_t, byte 0xE9 becomes 0x00E9 and not 0xFFE9.
  for (uint32_t i = 0; i < n; ++i) m_data[base + i] = char16_t(uint8_t(text[i]));
  m_data[base + n] = 0;
  SetCount(uint32_t(need));
}

namespace {

// Decodes one UTF-8 sequence at p (n bytes left); 0xFFFFFFFF when malformed, with
// *used the bytes to skip.
uint32_t DecodeUtf8(const uint8_t* p, size_t n, size_t* used) {
  *used = 1;
  const uint8_t b = p[0];
  if (b < 0x80) return b;
  int extra;
  // min is the smallest code point that needs this many bytes. C0 80 decodes to 0, below 0x80, and
  // is refused as overlong.
  uint32_t cp, min;
  if ((b & 0xE0) == 0xC0) {
    extra = 1, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, cp = b & 0x07, min = 0x10000;
  } else {
    return 0xFFFFFFFFu;
  }
  for (int i = 1; i <= extra; ++i) {
    // The bound is tested before the byte is read. Only the bytes before a bad one are skipped:
    // for E2 82 41 used is 2, and 41 is decoded next on its own.
    if (size_t(i) >= n || (p[i] & 0xC0) != 0x80) {
      *used = size_t(i);
      return 0xFFFFFFFFu;
    }
    cp = cp << 6 | (p[i] & 0x3F);
  }
  *used = size_t(extra) + 1;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFFFFFFu;
  return cp;
}

}  // namespace

bool WString::FromUtf8(const char* text, int byteCount) {
  // Decoded text is appended; null or empty input changes nothing and counts as valid.
  if (!text || byteCount == 0) return true;
  const size_t n = byteCount < 0 ? strlen(text) : size_t(byteCount);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  // First pass sizes, second converts.
  uint32_t units = 0;
  bool valid = true;
  for (size_t i = 0, used; i < n; i += used) {
    const uint32_t cp = DecodeUtf8(p + i, n - i, &used);
    // A malformed sequence takes one unit, as it becomes U+FFFD; code points from 0x10000 take
    // two. The sum must match what the second pass writes, or that pass would run past the
    // reserved space.
    units += cp != 0xFFFFFFFFu && cp >= 0x10000 ? 2 : 1;
    if (cp == 0xFFFFFFFFu) valid = false;
  }
  const uint32_t base = Length();
  const uint64_t need = uint64_t(base) + units + 1;
  if (need > kMaxCount) array_detail::CountOverflow(need);
  MakeWritable();
  Base::Reserve(uint32_t(need));
  // Taken after Reserve, which may move the buffer.
  char16_t* out = m_data + base;
  for (size_t i = 0, used; i < n; i += used) {
    uint32_t cp = DecodeUtf8(p + i, n - i, &used);
    if (cp == 0xFFFFFFFFu) cp = 0xFFFD;
    if (cp >= 0x10000) {
      // U+1F600 becomes 0xF600 here, then 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      cp -= 0x10000;
      *out++ = char16_t(0xD800 + (cp >> 10));
      *out++ = char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      *out++ = char16_t(cp);
    }
  }
  *out = 0;
  SetCount(uint32_t(need));
  return valid;
}

void WString::ToString(String& out) const {
  const uint32_t n = Length();
  const char16_t* s = CStr();
  // Code points of the text, pairs joined, lone surrogates replaced.
  auto next = [&](uint32_t& i) -> uint32_t {
    const uint32_t u = s[i++];
    // A high half counts only with a low half after it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. Testing i < n first keeps the look-ahead inside the text.
    if (u >= 0xD800 && u <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
      return 0x10000 + ((u - 0xD800) << 10) + (s[i++] - 0xDC00);
    if (u >= 0xD800 && u <= 0xDFFF) return 0xFFFD;
    return u;
  };
  // Sizing uses the same decoder as the writing loop, so the block is filled exactly.
  uint32_t bytes = 0;
  for (uint32_t i = 0; i < n;) {
    const uint32_t cp = next(i);
    bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  String text(kMem_String);
  if (bytes) {
    text.SetCapacityExact(bytes + 1);
    char* o = text.Data();
    for (uint32_t i = 0; i < n;) {
      const uint32_t cp = next(i);
      if (cp < 0x80) {
        *o++ = char(cp);
      } else if (cp < 0x800) {
        *o++ = char(0xC0 | cp >> 6);
        *o++ = char(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        *o++ = char(0xE0 | cp >> 12);
        *o++ = char(0x80 | ((cp >> 6) & 0x3F));
        *o++ = char(0x80 | (cp & 0x3F));
      } else {
        *o++ = char(0xF0 | cp >> 18);
        *o++ = char(0x80 | ((cp >> 12) & 0x3F));
        *o++ = char(0x80 | ((cp >> 6) & 0x3F));
        *o++ = char(0x80 | (cp & 0x3F));
      }
    }
    *o = 0;
  }
  out.Assign(text.Data(), int(bytes));
}

bool WString::operator==(const char16_t* text) const {
  const char16_t* a = CStr();
  if (!text) text = kEmptyWide;
  while (*a && *a == *text) ++a, ++text;
  return *a == *text;
}

// ---- Free functions

int StrICmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Compared as unsigned bytes, so non-ASCII characters order after ASCII ones. The loop ends at
    // the first difference or at a shared terminator.
    const int ca = uint8_t(LowerAscii(*a)), cb = uint8_t(LowerAscii(*b));
    if (ca != cb || !ca) return ca - cb;
  }
}

// Orders by key without regard to ASCII case; keys that differ only in case keep their input
// order.
void StableSort(StringKeyValue* elements, uint32_t count) {
  StableSort(elements, count, [](const StringKeyValue& a, const StringKeyValue& b) {
    return StrICmp(a.key.CStr(), b.key.CStr()) < 0;
  });
}

void Trim(String& s) {
  if (s.IsEmpty()) return;
  const char* text = s.CStr();
  uint32_t begin = 0, end = s.Length();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  if (begin == 0 && end == s.Length()) return;
  // The tail goes first, while end is still a valid offset. For two spaces, "ab" and one space,
  // begin is 2 and end 4: erase 1 at 4, then 2 at 0.
  s.Erase(s.Length() - end, end);
  s.Erase(begin, 0);
  s.Compact();
}

namespace {
void AddField(Array<String>& out, const char* text, size_t length) {
  String* s = out.AddDefault();
  s->Assign(text, int(length));
}
}  // namespace

// Empty fields are kept, except one at the very end: "a,,b," gives "a", "" and "b".
void Split(Array<String>& out, const char* text, char delimiter) {
  out.Clear();
  if (!text) return;
  const char* start = text;
  for (const char* p = text; *p; ++p) {
    if (*p == delimiter) {
      AddField(out, start, size_t(p - start));
      start = p + 1;
    }
  }
  if (*start) AddField(out, start, strlen(start));
}

// Once maxSplits cuts are made the rest stays one field: "a b c" split once at spaces gives "a"
// and "b c". Zero or less means no limit.
void SplitAny(Array<String>& out, const char* text, const char* delimiters, int maxSplits) {
  out.Clear();
  if (!text) return;
  if (!delimiters) delimiters = "";
  const char* start = text;
  int splits = 0;
  for (const char* p = text; *p && (maxSplits <= 0 || splits < maxSplits); ++p) {
    if (strchr(delimiters, *p)) {
      AddField(out, start, size_t(p - start));
      start = p + 1;
      ++splits;
    }
  }
  if (*start) AddField(out, start, strlen(start));
}

// Splits at spaces. A quote groups words only when it opens an argument, and is then not kept;
// elsewhere it is an ordinary character. Two quotes in a row give an empty argument.
void SplitCommandLine(Array<String>& out, const char* text) {
  out.Clear();
  if (!text) return;
  const char* p = text;
  for (;;) {
    while (*p == ' ') ++p;
    if (!*p) return;
    const char* start;
    const char* end;
    if (*p == '"') {
      start = ++p;
      end = strchr(p, '"');
      if (!end) end = p + strlen(p);  // unterminated: to the end
      // Steps over the closing quote, but stays on the terminator when there is none, so that the
      // loop can end.
      p = *end ? end + 1 : end;
    } else {
      start = p;
      while (*p && *p != ' ') ++p;
      end = p;
    }
    AddField(out, start, size_t(end - start));
  }
}

// Works in place and cuts the result to size bytes, terminator included. True means a match was
// found, even if the result was cut; a null replacement deletes the matches.
bool StrReplaceAll(char* buffer, size_t size, const char* pattern, const char* replacement) {
  if (!buffer || size == 0 || !pattern || !*pattern) return false;
  if (!replacement) replacement = "";
  const size_t pLen = strlen(pattern), rLen = strlen(replacement);
  size_t len = strnlen(buffer, size);
  if (len == size) buffer[--len] = 0;  // an unterminated buffer is cut to fit
  char* hit = strstr(buffer, pattern);
  if (!hit) return false;
  while (hit) {
    const size_t pos = size_t(hit - buffer);
    if (rLen != pLen) {
      // The tail moves before the replacement is written, or a longer replacement would overwrite
      // characters not yet moved.
      const size_t from = pos + pLen, to = pos + rLen;
      const size_t tail = len - from + 1;  // with its terminator
      if (to < size) {
        const size_t room = size - to;
        // Replacing "b" by "xyz" in "abcd" with size 6 gives to = 4 and room for 2 of the 3 tail
        // bytes: c and a terminator, so "axyzc".
        if (tail > room) {
          memmove(buffer + to, buffer + from, room - 1);
          buffer[size - 1] = 0;
        } else {
          memmove(buffer + to, buffer + from, tail);
        }
      }
    }
    if (pos + rLen >= size) {
      // Not even the replacement fits: what fits, then the terminator.
      memcpy(buffer + pos, replacement, size - 1 - pos);
      buffer[size - 1] = 0;
      return true;
    }
    memcpy(buffer + pos, replacement, rLen);
    len = strlen(buffer);
    const size_t next = pos + rLen;  // never rescan the replacement
    hit = next < len ? strstr(buffer + next, pattern) : nullptr;
  }
  return true;
}

bool StartsWith(const char* prefix, const char* text) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Cuts at the last slash of either kind and drops it: "a/b/c.txt" gives "a/b" and "c.txt". Without
// a slash the folder is empty, the file is the whole path and the result false. Either output may
// be null.
bool SplitPath(const char* path, char* folder, size_t folderSize, char* file, size_t fileSize) {
  const char* slash = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') slash = p;
  if (!slash) {
    if (folder) StrCopyTruncate("", folder, folderSize);
    if (file) StrCopyTruncate(path, file, fileSize);
    return false;
  }
  if (folder && folderSize) {
    const size_t n = size_t(slash - path) < folderSize - 1 ? size_t(slash - path) : folderSize - 1;
    memcpy(folder, path, n);
    folder[n] = 0;
  }
  if (file) StrCopyTruncate(slash + 1, file, fileSize);
  return true;
}

// Copies at most size - 1 characters and terminates them; a null source gives an empty text.
void StrCopyTruncate(const char* source, char* destination, size_t size) {
  if (!destination || size == 0) return;
  const size_t n = source ? strnlen(source, size - 1) : 0;
  memcpy(destination, source, n);
  destination[n] = 0;
}

// Takes no sign. Without a digit the result is 0 and *end is text itself, before any skipped
// space.
uint64_t StrToUInt64(const char* text, const char** end) {
  const char* p = text;
  while (IsParseSpace(*p)) ++p;
  uint64_t value = 0;
  bool overflow = false;
  const char* digits = p;
  for (; IsDigit(*p); ++p) {
    const uint64_t d = uint64_t(*p - '0');
    // Tested before multiplying: 1844674407370955161 still takes a 5, reaching UINT64_MAX, but not
    // a 6. Scanning goes on after an overflow so that *end lands past the last digit.
    if (value > (UINT64_MAX - d) / 10) overflow = true;
    value = value * 10 + d;
  }
  if (end) *end = p == digits ? text : p;
  return overflow ? UINT64_MAX : value;
}

namespace {

// Length of "digits [. digits] [e [sign] digits]" with at least one mantissa
// digit (0 when none), and a rough decimal exponent to tell overflow from underflow.
uint32_t ScanDecimal(const char* p, const char* end, int& magnitude) {
  const char* s = p;
  int intDigits = 0, leadingZeros = 0, mantissaDigits = 0;
  bool nonZero = false;
  for (; s < end && IsDigit(*s); ++s, ++mantissaDigits) {
    if (*s != '0') nonZero = true;
    if (nonZero) ++intDigits;
  }
  if (s < end && *s == '.') {
    for (++s; s < end && IsDigit(*s); ++s, ++mantissaDigits) {
      if (*s != '0') nonZero = true;
      if (!nonZero) ++leadingZeros;
    }
  }
  if (!mantissaDigits) return 0;
  long exponent = 0;
  if (s < end && (*s | 0x20) == 'e') {
    const char* e = s + 1;
    bool negative = false;
    if (e < end && (*e == '+' || *e == '-')) negative = *e++ == '-';
    // An e without digits after it is not part of the number: of "1e+" only the 1 counts.
    if (e < end && IsDigit(*e)) {
      // Growth stops at 100000, so a long run of exponent digits cannot overflow; the largest
      // value is 999999.
      for (; e < end && IsDigit(*e); ++e)
        if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
      s = e;
      if (negative) exponent = -exponent;
    }
  }
  // 12.5e3 gives 2 + 3 = 5, and 0.001e-50 gives -50 - 2 = -52. ParseDecimal looks only at whether
  // this is above zero.
  magnitude = int(intDigits ? intDigits + exponent : exponent - leadingZeros);
  return uint32_t(s - p);
}

// The general path is std::from_chars: exact for any length, and unlike strtod
// blind to the process locale (a "," decimal point would misread every float).
template <class F>
uint32_t ParseDecimal(const char* p, const char* end, F& out) {
  // Set at once, so a parse that fails and returns 0 leaves 0 in out.
  out = 0;
  const char* s = p;
  bool negative = false;
  if (s < end && (*s == '+' || *s == '-')) negative = *s++ == '-';
  // from_chars would also take a second sign, "inf" and "nan": only a digit or a
  // point and a digit may start the number.
  if (s >= end || !(IsDigit(*s) || (*s == '.' && s + 1 < end && IsDigit(s[1])))) return 0;
  F value = 0;
  if (const uint32_t used = decimal::FastDecimal(s, end, value)) {
    out = negative ? -value : value;
    return uint32_t(s + used - p);
  }
  const auto r = std::from_chars(s, end, value);
  // from_chars leaves value unchanged when out of range, so the estimate decides: 1e999 becomes
  // infinity, 1e-999 zero. r.ptr still marks the end of the number.
  if (r.ec == std::errc::result_out_of_range) {
    int magnitude = 0;
    ScanDecimal(s, end, magnitude);
    value = magnitude > 0 ? std::numeric_limits<F>::infinity() : F(0);
  } else if (r.ec != std::errc()) {
    return 0;
  }
  out = negative ? -value : value;
  return uint32_t(r.ptr - p);
}

}  // namespace

uint32_t ParseDecimalNumber(const char* text, const char* end, float& out) {
  return ParseDecimal(text, end, out);
}

uint32_t ParseDecimalNumber(const char* text, const char* end, double& out) {
  return ParseDecimal(text, end, out);
}

float StrToFloat(const char* text, const char** end) {
  const char* p = text;
  while (IsParseSpace(*p)) ++p;
  float value;
  const uint32_t used = ParseDecimalNumber(p, p + strlen(p), value);
  // When nothing parses, end goes back to text, before the skipped space, and the result is 0.
  if (end) *end = used ? p + used : text;
  return value;
}
