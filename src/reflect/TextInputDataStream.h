#pragma once
// Reads the text form of reflected data in place (the text is never copied nor
// freed and must outlive the stream). Accepts comments ("#" and "//" to the end of
// the line, "/* */"), quoted or bare words, several spellings of booleans and
// numbers in C syntax, always in the "C" locale. Problems are counted (errors) or
// only reported (warnings) on the Rsrc log channel; reading goes on, resynchronising
// on the next separator; two counted errors in a row at one position step over the
// character there, so a reading loop always moves on (at the end of the text it
// must check AtEnd). Never reads beyond the given length. One thread at a time.
#include "core/Array.h"
#include "core/DecimalDigits.h"
#include "core/Name.h"
#include "reflect/DataStream.h"

// Final: readers holding the concrete type call it without the virtual table.
class TextInputDataStream final : public InputDataStream {
 public:
  // Length 0: the text ends at its terminator.
  TextInputDataStream(const char* text, uint32_t length);
  ~TextInputDataStream() override;
  TextInputDataStream(const TextInputDataStream&) = delete;
  TextInputDataStream& operator=(const TextInputDataStream&) = delete;

  void Reset() override;
  void ReportError(const String& message) override;
  bool HasError() const override { return m_errorCount != 0; }
  uint32_t GetPosition() const override { return uint32_t(m_pos - m_start); }
  const char* GetData() const override { return m_start; }
  uint32_t GetSize() const override { return uint32_t(m_end - m_start); }
  int GetLine() const override { return m_line; }
  bool AtEnd() override {
    if (m_pos >= m_end) return true;
    if (!MayBeBlank(*m_pos)) return false;
    SkipBlanksSlow();
    return m_pos >= m_end;
  }
  void SkipValue() override;
  bool ReadReferenceName(Name& out) override;
  bool ReadReference(String& out) override;
  void ReadTokenName(Name& out) override;
  void ReadTokenString(String& out) override;
  bool ReadWString(WString& out) override;
  bool ReadString(String& out) override;
  bool ReadName(Name& out) override;
  bool ReadCStringAlloc(char*& out) override;
  bool ReadCString(char* buffer, uint32_t size) override;
  bool ReadDouble(double& out) override;
  bool ReadFloat(float& out) override {
    // A plain decimal right at the position, nearly every float, stays inline.
    if (const uint32_t used = decimal::FastSignedDecimal(m_pos, m_end, out)) {
      const char* after = m_pos + used;
      if (after >= m_end || *after != 'f') {
        ExpectSeparator(after);
        return true;
      }
    }
    return ReadFloatSlow(out);
  }
  bool ReadUInt64(uint64_t& out) override;
  bool ReadUInt32(uint32_t& out) override;
  bool ReadUInt16(uint16_t& out) override;
  bool ReadInt64(int64_t& out) override;
  bool ReadInt32(int32_t& out) override;
  bool ReadInt16(int16_t& out) override;
  bool ReadUInt8(uint8_t& out) override;
  bool ReadInt8(int8_t& out) override;
  bool ReadChar(char& out) override;
  bool ReadBool(bool& out) override;
  bool ReadNull() override;
  bool ExpectOpenAngle() override { return ExpectToken(kToken_OpenAngle); }
  bool ExpectCloseAngle() override { return ExpectToken(kToken_CloseAngle); }
  bool PeekOpenBracket() override { return PeekIs('['); }
  bool ExpectOpenBracket() override { return ExpectToken(kToken_OpenBracket); }
  bool PeekCloseBracket() override { return PeekIs(']'); }
  bool ExpectCloseBracket() override { return ExpectToken(kToken_CloseBracket); }
  bool PeekOpenBrace() override { return PeekIs('{'); }
  bool BeginObject(Name& typeName) override;
  bool AtObjectEnd() override { return PeekIs('}'); }
  bool EndObject() override { return ExpectToken(kToken_CloseBrace); }
  bool ReadKeyCString(char*& out) override;
  bool ReadKeyString(String& out) override;
  bool ReadKeyName(Name& out) override;
  bool ExpectToken(DataStreamToken token, bool quiet = false) override {
    // A character right at the position (no blanks, no end to report) decides
    // inline, but for a report.
    if (m_pos < m_end && !MayBeBlank(*m_pos) && unsigned(token) < kTokenCount) {
      if (*m_pos == kDataStreamTokenText[token]) {
        ++m_pos;
        TookToken(token);
        return true;
      }
      if (quiet) return false;
    }
    return ExpectTokenSlow(token, quiet);
  }
  bool IsText() const override { return true; }

  // Counted errors so far, saturating at 255.
  int ErrorCount() const { return m_errorCount; }
  // The next character after blanks and comments, 0 at the end; reports nothing.
  char PeekChar();
  // True when a text (a class name) and then "{" come next; consumes nothing.
  bool PeekTypedObject();
  // Any text value: false for a null value (text null, length 0). A bare word
  // points into the stream's text, a quoted one into a buffer that the next quoted
  // string overwrites.
  bool ReadText(const char*& text, uint32_t& length);

  // Longest text value taken: a String holds it with its terminator. A longer one
  // is a counted error and reads as empty.
  static constexpr uint32_t kMaxTextLength = Array<char>::kMaxCount - 1;

 private:
  static constexpr uint32_t kNameCacheSize = 16;
  // References a cached name takes at once to hand out one by one.
  static constexpr uint32_t kSpareRefs = 1024;

  // A recent word and its interned entry. The slot holds one reference to the
  // entry and `spare` more, which ReadName hands out (and takes back) without
  // touching the shared count: keys repeat, and each count change is a locked add.
  struct CachedName {
    NameEntry* entry = nullptr;  // null: an empty slot
    uint64_t word = 0;           // KeyWord of the text
    uint32_t length = 0;
    uint32_t spare = 0;
  };

  void Init();
  // out becomes the interned name of the text, from the cache where it can.
  void AssignName(Name& out, const char* text, uint32_t length);
  CachedName* FindCached(const char* text, uint32_t length, uint64_t word);
  // Drops a reference, into its cache slot's spares when the entry is cached.
  void TakeBack(NameEntry* entry);
  char Next() const { return m_pos < m_end ? *m_pos : 0; }
  // Most values follow their separator directly: the common case stays inline.
  // Blanks and the characters that may start a comment.
  static bool MayBeBlank(char c) { return uint8_t(c) <= ' ' || c == '#' || c == '/'; }
  void SkipBlanks() {
    if (m_pos < m_end && !MayBeBlank(*m_pos)) return;
    SkipBlanksSlow();
  }
  void SkipBlanksSlow();
  // Reports "Unexpected end of file" (counted) at the end; true there.
  bool CheckEnd(bool quiet = false);
  void Report(bool quiet, bool counted, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // False for a null value; otherwise the position is at the value's first character.
  bool BeginValue();
  void ExpectSeparator(const char* after) {
    if (m_separator && after < m_end) {
      const char c = *after;
      if (c == m_separator) {
        m_pos = after + 1;
        return;
      }
      // A key before its "=", a class name before its "{", the last element of a
      // list or tuple: nothing to consume.
      if (c == '{' || (m_separator == ';' ? c == '=' : c == ']' || c == '>')) {
        m_pos = after;
        return;
      }
    }
    ExpectSeparatorSlow(after);
  }
  void ExpectSeparatorSlow(const char* after);
  bool TryToken(DataStreamToken token, bool quiet);
  bool ExpectTokenSlow(DataStreamToken token, bool quiet);
  // The levels change for a token just consumed.
  void TookToken(DataStreamToken token) {
    switch (token) {
      case kToken_OpenBrace:
        Push(';', '}');
        break;
      case kToken_OpenBracket:
        Push(',', ']');
        break;
      case kToken_OpenAngle:
        Push(',', '>');
        break;
      case kToken_CloseBrace:
      case kToken_CloseBracket:
      case kToken_CloseAngle:
        Pop();
        ExpectSeparator(m_pos);
        break;
      default:
        break;
    }
  }
  bool ReadFloatSlow(float& out);
  bool PeekIs(char c) {
    if (m_pos < m_end && !MayBeBlank(*m_pos)) return *m_pos == c;
    return PeekIsSlow(c);
  }
  bool PeekIsSlow(char c);
  void Push(char separator, char closer) {
    m_separators.Add(separator);
    m_closers.Add(closer);
    m_separator = separator;
    m_closer = closer;
  }
  void Pop() {
    // The top-level entries stay: a stray closing token cannot empty the stacks.
    const uint32_t count = m_separators.Count();
    if (count > 1) {
      m_separators.RemoveAt(count - 1);
      m_closers.RemoveAt(count - 1);
    }
    m_separator = m_separators.Last();
    m_closer = m_closers.Last();
  }
  const char* WordEnd(const char* p) const;
  // The word from m_pos to end, or empty with a counted error when it is too long.
  uint32_t WordLength(const char* end);
  bool RequireEquals();
  template <class T, class Convert>
  bool ReadInteger(T& out, Convert convert);
  template <class T>
  bool ReadNarrowSigned(T& out, const char* warning);
  template <class T>
  bool ReadNarrowUnsigned(T& out, const char* warning);

  InlineArray<char, 128> m_decoded{kMem_String};
  const char* m_start;
  const char* m_pos;
  const char* m_end;
  int m_line = 1;
  InlineArray<char, 16> m_separators{kMem_RsrcSystem};
  InlineArray<char, 16> m_closers{kMem_RsrcSystem};
  char m_separator = 0;
  char m_closer = 0;
  uint8_t m_errorCount = 0;
  const char* m_lastErrorPos = nullptr;
  CachedName m_names[kNameCacheSize];
  // Slot + 1 of an entry, by its address (0: none; checked against the slot).
  uint8_t m_slotOfEntry[kNameCacheSize] = {};
};
