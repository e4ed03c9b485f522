#pragma once
// The interfaces through which every reflected value is written and read. A
// serialiser emits or consumes typed values and structural tokens; the stream
// decides how they look. A stream belongs to one thread at a time.
#include <cstdint>

class String;
class WString;
class Name;

// Structural tokens; each value is the index of its character in
// kDataStreamTokenText.
enum DataStreamToken : int {
  kToken_Blank = 0,
  kToken_Equals = 1,     // key = value
  kToken_Semicolon = 2,  // ends a value inside an object
  kToken_Comma = 3,      // ends a value inside a list or tuple
  kToken_OpenBrace = 4,  // object
  kToken_CloseBrace = 5,
  kToken_OpenBracket = 6,  // list: any number of values of one kind
  kToken_CloseBracket = 7,
  kToken_OpenAngle = 8,  // tuple: a fixed number of components
  kToken_CloseAngle = 9,
  kToken_At = 10,  // prefixes a reference
  kTokenCount = 11,
};

inline constexpr char kDataStreamTokenText[] = " =;,{}[]<>@";

class DataStream {
 public:
  virtual ~DataStream() = default;

  // When false, attribute writers leave out omissible attributes that hold their
  // default. Set by the caller before writing.
  bool m_writeDefaults = false;
};

// Calling patterns: an object is BeginObject, then per field WriteName(key),
// WriteToken(kToken_Equals) and the value, then EndObject; a list is "[" values "]"
// (WriteNull for a null element); a tuple is "<" components ">".
class OutputDataStream : public DataStream {
 public:
  // Empties the output and returns to the top level.
  virtual void Reset() = 0;
  // The text written so far; owned by the stream, valid until the next call.
  virtual const String& GetText() = 0;
  virtual void WriteWString(const WString& text) = 0;
  // The empty string writes an empty value.
  virtual void WriteString(const String& text) = 0;
  // The empty name writes a null value.
  virtual void WriteName(const Name& name) = 0;
  // Null writes a null value.
  virtual void WriteCString(const char* text) = 0;
  virtual void WriteDouble(double value) = 0;
  virtual void WriteFloat(float value) = 0;
  virtual void WriteUInt64(uint64_t value) = 0;
  virtual void WriteUInt32(uint32_t value) = 0;
  virtual void WriteUInt16(uint16_t value) = 0;
  virtual void WriteInt64(int64_t value) = 0;
  virtual void WriteInt32(int32_t value) = 0;
  virtual void WriteInt16(int16_t value) = 0;
  virtual void WriteUInt8(uint8_t value) = 0;
  virtual void WriteInt8(int8_t value) = 0;
  // The character itself, unquoted.
  virtual void WriteChar(char value) = 0;
  virtual void WriteBool(bool value) = 0;
  // Appends the characters unchanged, no separator; length -1: up to the terminator.
  virtual void WriteRaw(const char* text, int length = -1) = 0;
  virtual void WriteNull() = 0;
  // "@" and the text.
  virtual void WriteReference(const char* text) = 0;
  // Writes the type name (when not null) and opens an object.
  virtual void BeginObject(const char* typeName) = 0;
  virtual void EndObject() = 0;
  // Writes a structural token and follows the nesting it opens or closes.
  virtual void WriteToken(DataStreamToken token) = 0;
  virtual bool IsText() const = 0;
};

// Reads never stop the caller: bad input is counted in the stream's error state and
// every output is left defined (0, false, empty, null). Boolean results are false
// when the value is absent or null.
class InputDataStream : public DataStream {
 public:
  // Back to the start of the text, top level, no errors.
  virtual void Reset() = 0;
  // Records a caller's error, counted.
  virtual void ReportError(const String& message) = 0;
  virtual bool HasError() const = 0;
  virtual uint32_t GetPosition() const = 0;
  virtual const char* GetData() const = 0;
  virtual uint32_t GetSize() const = 0;
  // Line of the read position, from 1.
  virtual int GetLine() const = 0;
  // Skips blanks and comments; true when nothing else remains.
  virtual bool AtEnd() = 0;
  // Skips one value of any shape.
  virtual void SkipValue() = 0;
  // "@" and a name; false and empty when no "@" follows (nothing consumed).
  virtual bool ReadReferenceName(Name& out) = 0;
  virtual bool ReadReference(String& out) = 0;
  // A bare word: no quotes, no separator consumed.
  virtual void ReadTokenName(Name& out) = 0;
  virtual void ReadTokenString(String& out) = 0;
  virtual bool ReadWString(WString& out) = 0;
  virtual bool ReadString(String& out) = 0;
  virtual bool ReadName(Name& out) = 0;
  // A new block (category Title Misc) the caller frees with MemoryManager::Free;
  // null for a null value.
  virtual bool ReadCStringAlloc(char*& out) = 0;
  // Cut to fit and terminated (nothing when size is 0).
  virtual bool ReadCString(char* buffer, uint32_t size) = 0;
  virtual bool ReadDouble(double& out) = 0;
  virtual bool ReadFloat(float& out) = 0;
  virtual bool ReadUInt64(uint64_t& out) = 0;
  virtual bool ReadUInt32(uint32_t& out) = 0;
  virtual bool ReadUInt16(uint16_t& out) = 0;
  virtual bool ReadInt64(int64_t& out) = 0;
  virtual bool ReadInt32(int32_t& out) = 0;
  virtual bool ReadInt16(int16_t& out) = 0;
  virtual bool ReadUInt8(uint8_t& out) = 0;
  virtual bool ReadInt8(int8_t& out) = 0;
  virtual bool ReadChar(char& out) = 0;
  virtual bool ReadBool(bool& out) = 0;
  // True (and the empty value consumed) when the next value is null.
  virtual bool ReadNull() = 0;
  virtual bool ExpectOpenAngle() = 0;
  virtual bool ExpectCloseAngle() = 0;
  // Peeks consume nothing.
  virtual bool PeekOpenBracket() = 0;
  virtual bool ExpectOpenBracket() = 0;
  virtual bool PeekCloseBracket() = 0;
  virtual bool ExpectCloseBracket() = 0;
  virtual bool PeekOpenBrace() = 0;
  // Opens an object with or without a type name before the brace.
  virtual bool BeginObject(Name& typeName) = 0;
  virtual bool AtObjectEnd() = 0;
  virtual bool EndObject() = 0;
  // A key then "=".
  virtual bool ReadKeyCString(char*& out) = 0;
  virtual bool ReadKeyString(String& out) = 0;
  virtual bool ReadKeyName(Name& out) = 0;
  // Consumes the token when it is next; otherwise false, reported unless quiet.
  virtual bool ExpectToken(DataStreamToken token, bool quiet = false) = 0;
  virtual bool IsText() const = 0;
};
