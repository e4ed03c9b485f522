#pragma once
// String (8-bit) and WString (UTF-16) on the Array layout: the count includes the
// terminator, the category rides in the count word, and the storage may be a
// stack buffer or a constant literal that is never freed. Literals are read-only:
// the first change copies them to owned storage. Not synchronised: one owner.
// Around them: formatting, splitting, replacing, number parsing and paths.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/Array.h"
#include "core/PrintfFormat.h"

// What String and WString share, over characters C.
template <class C>
class TextArray : protected Array<C> {
 public:
  using Base = Array<C>;
  using Base::Capacity;
  using Base::CapacityWord;
  using Base::Category;
  using Base::Count;
  using Base::IsOwned;

  explicit TextArray(MemoryCategory category) : Base(category) {}
  TextArray(C* buffer, uint32_t capacity, MemoryCategory category)
      : Base(buffer, capacity, category) {}
  TextArray(const TextArray& other) : Base(other.Category()) { CopyText(other); }
  TextArray(TextArray&& other) noexcept : Base(other.Category()) { TakeText(other); }
  TextArray& operator=(const TextArray& other) {
    if (this != &other) CopyText(other);
    return *this;
  }
  TextArray& operator=(TextArray&& other) noexcept {
    if (this != &other) TakeText(other);
    return *this;
  }

  // The zero-terminated text; an empty text when there is none.
  const C* CStr() const;
  uint32_t Length() const { return Count() ? Count() - 1 : 0; }
  bool IsEmpty() const { return Count() < 2; }
  // Both flags: constant text that must never be written.
  bool IsLiteral() const {
    return (this->m_capacityWord & (Base::kNotOwned | Base::kKeepCapacity)) ==
           (Base::kNotOwned | Base::kKeepCapacity);
  }
  C* Data() { return this->m_data; }
  // Owned storage is released; a stack buffer is kept, emptied.
  void Free();
  void SetCapacityExact(uint32_t n);
  void Compact() { Base::Compact(); }

 protected:
  // Copies a literal's text to owned storage before any write.
  void MakeWritable();
  // Sets the text (length characters, no terminator needed in `text`); `exact`
  // also shrinks owned storage to fit.
  void AssignChars(const C* text, uint32_t length, bool exact);
  void AppendChars(const C* text, uint32_t length);
  void CopyText(const TextArray& other);
  void TakeText(TextArray& other);
};

class String : public TextArray<char> {
 public:
  String() : TextArray(kMem_String) {}
  explicit String(MemoryCategory category) : TextArray(category) {}
  // A copy of the text (length −1: up to its terminator).
  String(const char* text, int length = -1) : TextArray(kMem_String) { Assign(text, length); }
  String(const String& other) = default;
  String(String&& other) noexcept = default;
  String& operator=(const String& other) = default;
  String& operator=(String&& other) noexcept = default;
  String& operator=(const char* text) {
    Assign(text);
    return *this;
  }

  // A string over constant text, never copied nor freed (both flags set).
  static void FromLiteral(String& out, const char* text);
  static String Literal(const char* text) {
    String s;
    FromLiteral(s, text);
    return s;
  }
  static String Formatted(const char* format, ...) KQ_PRINTF(1, 2);

  // Null or empty text frees the string; storage grows exactly when too small.
  void Assign(const char* text, int length = -1) {
    // Owned storage that fits, or none yet: most assignments, without a call.
    if (text && length != 0 && IsOwned()) {
      const uint32_t n = length < 0 ? uint32_t(__builtin_strlen(text)) : uint32_t(length);
      const uint32_t need = n + 1;
      if (n != 0 && need <= Capacity() && m_data) {
        __builtin_memmove(m_data, text, n);  // the text may be our own
        m_data[n] = 0;
        SetCount(need);
        return;
      }
      if (n != 0 && Capacity() == 0 && need <= kMaxCount) {
        m_data = static_cast<char*>(array_detail::AllocStorage(need, 1, 1, Category()));
        m_capacityWord = (m_capacityWord & kKeepCapacity) | need;
        __builtin_memcpy(m_data, text, n);
        m_data[n] = 0;
        SetCount(need);
        return;
      }
    }
    AssignSlow(text, length);
  }
  // Grows by the array rule.
  void Append(const char* text, int length = -1);
  void Append(const String& other) { Append(other.CStr(), int(other.Length())); }
  String& operator+=(const char* text) {
    Append(text);
    return *this;
  }
  void Format(const char* format, ...) KQ_PRINTF(2, 3);
  void FormatV(const char* format, va_list args);

  // Removes up to count characters at position (both clamped), then compacts.
  void Erase(uint32_t count, uint32_t position);
  void ToLower();  // ASCII only
  void ToForwardSlashes();

  bool operator==(const char* text) const;
  // The same element count and text; two empty strings are equal whatever their
  // count (0, or 1 for the terminator alone).
  bool operator==(const String& other) const;
  bool operator!=(const String& other) const { return !(*this == other); }
  bool operator!=(const char* text) const { return !(*this == text); }

 protected:
  String(char* buffer, uint32_t capacity) : TextArray(buffer, capacity, kMem_String) {}

 private:
  void AssignSlow(const char* text, int length);
};

// A String that lives in its own N-byte buffer until a longer text arrives.
template <uint32_t N>
class StackString : public String {
 public:
  StackString() : String(m_buffer, N) {}
  StackString(const char* text) : StackString() { Assign(text); }
  StackString(const StackString& other) : StackString() {
    Assign(other.CStr(), int(other.Length()));
  }
  StackString& operator=(const StackString& other) {
    if (this != &other) Assign(other.CStr(), int(other.Length()));
    return *this;
  }
  using String::operator=;

 private:
  char m_buffer[N];
};

// UTF-16 text; wchar_t is 32 bits here, so units are char16_t.
class WString : public TextArray<char16_t> {
 public:
  WString() : TextArray(kMem_String) {}
  explicit WString(MemoryCategory category) : TextArray(category) {}
  WString(const char16_t* text, int length = -1) : TextArray(kMem_String) { Assign(text, length); }
  WString(const WString& other) = default;
  WString(WString&& other) noexcept = default;
  WString& operator=(const WString& other) = default;
  WString& operator=(WString&& other) noexcept = default;

  // Null or empty text frees; owned storage is set to exactly length + 1.
  void Assign(const char16_t* text, int length = -1);
  // Appends bytes widened one to one.
  void AppendAscii(const char* text);
  // Appends UTF-8 text (byteCount −1: up to its terminator). Malformed bytes become
  // U+FFFD and give false.
  bool FromUtf8(const char* text, int byteCount = -1);
  // The text as UTF-8 (category String); unpaired surrogates become U+FFFD.
  void ToString(String& out) const;

  bool operator==(const char16_t* text) const;
};

struct StringKeyValue {
  String key;
  uint32_t value;
};
// Stable sort by key, ignoring ASCII case.
void StableSort(StringKeyValue* elements, uint32_t count);

// Removes leading and trailing spaces, tabs, line feeds and carriage returns.
void Trim(String& s);
// One element per delimiter-terminated field (empty ones too); a non-empty rest
// after the last delimiter is a last element. `out` is replaced.
void Split(Array<String>& out, const char* text, char delimiter);
// Splits at any character of `delimiters`; after maxSplits splits (when positive)
// the rest is the last element. A trailing empty rest adds nothing.
void SplitAny(Array<String>& out, const char* text, const char* delimiters, int maxSplits);
// Space-separated arguments; a double-quoted one runs to the next quote.
void SplitCommandLine(Array<String>& out, const char* text);
// Replaces every occurrence in a buffer of `size` bytes, scanning on after each
// replacement; text that does not fit is cut and terminated. True when any was found.
bool StrReplaceAll(char* buffer, size_t size, const char* pattern, const char* replacement);
bool StartsWith(const char* prefix, const char* text);
// Splits at the last '/' or '\\' into folder and file (each optional, cut to its
// buffer size); false (and the whole path as the file) when there is none.
bool SplitPath(const char* path, char* folder, size_t folderSize, char* file, size_t fileSize);
// Copies at most size − 1 bytes and terminates (nothing for size 0).
void StrCopyTruncate(const char* source, char* destination, size_t size);
// Decimal digits after white space, no sign; saturates at the largest value.
uint64_t StrToUInt64(const char* text, const char** end);
// Decimal float: sign, digits with one '.', optional exponent. No digits: 0 and
// *end = text.
float StrToFloat(const char* text, const char** end);
// The one decimal number reader behind StrToFloat and the text streams, for
// [text, end): optional sign, digits with at most one '.' (a digit first or right
// after it), optional exponent; no hexadecimal, "inf" or "nan", no leading blanks.
// Correctly rounded, locale-independent; beyond range: infinity or zero with the
// sign. Returns the characters used, 0 (and out 0) when there is no number.
uint32_t ParseDecimalNumber(const char* text, const char* end, float& out);
uint32_t ParseDecimalNumber(const char* text, const char* end, double& out);
// ASCII case-insensitive comparison, <0, 0 or >0.
int StrICmp(const char* a, const char* b);
