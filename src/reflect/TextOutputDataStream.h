#pragma once
// The canonical text form of reflected data, appended to a growing buffer:
//   Foo{A=1;L=[1,2];V=<0,1,2>;Sub=Bar{X=1;};S="a b";N=;}
// Each value is followed by the separator of its level (";" in an object, "," in
// a list or tuple, nothing at the top level). Numbers are written in the "C"
// locale whatever the process locale. One thread at a time.
#include "core/Array.h"
#include "core/String.h"
#include "reflect/DataStream.h"

class TextOutputDataStream : public OutputDataStream {
 public:
  static constexpr int kMaxIndent = 14;
  static constexpr uint32_t kReserve = 4096;
  // Escaped texts this long or longer are quoted.
  static constexpr uint32_t kQuoteLength = 255;

  TextOutputDataStream();
  ~TextOutputDataStream() override = default;
  // A stream in the Rsrc System category; the caller deletes it.
  static TextOutputDataStream* Create();

  void Reset() override;
  const String& GetText() override;
  void WriteWString(const WString& text) override;
  void WriteString(const String& text) override;
  void WriteName(const Name& name) override;
  void WriteCString(const char* text) override;
  void WriteDouble(double value) override;
  void WriteFloat(float value) override;
  void WriteUInt64(uint64_t value) override;
  void WriteUInt32(uint32_t value) override;
  void WriteUInt16(uint16_t value) override;
  void WriteInt64(int64_t value) override;
  void WriteInt32(int32_t value) override;
  void WriteInt16(int16_t value) override;
  void WriteUInt8(uint8_t value) override;
  void WriteInt8(int8_t value) override;
  void WriteChar(char value) override;
  void WriteBool(bool value) override;
  void WriteRaw(const char* text, int length = -1) override;
  void WriteNull() override;
  void WriteReference(const char* text) override;
  void BeginObject(const char* typeName) override;
  void EndObject() override;
  void WriteToken(DataStreamToken token) override;
  bool IsText() const override { return true; }

  // Takes back the separator the last write appended (with its line break when
  // pretty); nothing when the output does not end with it.
  void DropSeparator(char separator);
  void PushSeparator(char separator);

  // Longest text the stream holds: a String takes it with its terminator.
  static constexpr uint32_t kMaxTextLength = Array<char>::kMaxCount - 1;
  // True once a write would have passed kMaxTextLength; such writes are dropped
  // whole and the text is incomplete. Reset clears it.
  bool Overflowed() const { return m_overflowed; }

  // The text so far without copying; valid until the next write.
  const char* Data() const { return m_output.Data(); }
  uint32_t Size() const { return m_output.Count(); }

  // Line breaks and tabs; set before writing.
  bool m_pretty = false;

 private:
  void PopSeparator();
  // The separator of the level and, when it is ";" and pretty, the line break.
  void EndValue();
  void LineBreak();
  void WriteText(const char* text, uint32_t length);
  void WriteNumber(const char* digits, uint32_t length);
  // False (and the text marked overflowed) when `length` more would not fit.
  bool Fits(uint64_t length) {
    if (!m_overflowed && m_output.Count() + length <= kMaxTextLength) return true;
    m_overflowed = true;
    return false;
  }
  void Put(char c) {
    if (Fits(1)) m_output.Add(c);
  }
  void Put(const char* text, uint32_t length) {
    if (Fits(length)) m_output.Append(text, length);
  }

  InlineArray<char, 16> m_separators{kMem_RsrcSystem};
  char m_separator = 0;
  Array<char> m_output{kMem_RsrcSystem};
  String m_result{kMem_RsrcSystem};
  int m_indent = 0;
  bool m_overflowed = false;
};
