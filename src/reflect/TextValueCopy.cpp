#include "reflect/TextValueCopy.h"

#include "core/Name.h"
#include "core/String.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"

namespace {

// Deeper values are skipped and counted, so hostile nesting cannot exhaust the stack.
constexpr int kMaxDepth = 200;

// Consumes one character when a read step made no progress.
void SkipStuck(TextInputDataStream& in, uint32_t before) {
  if (in.GetPosition() != before || in.AtEnd()) return;
  char c;
  in.ReadChar(c);
  in.ReportError(String::Formatted("Unexpected '%c'", c));
}

void CopyValue(TextInputDataStream& in, OutputDataStream& out, int depth);

// The values of a list or tuple up to its closing token.
void CopyElements(TextInputDataStream& in, OutputDataStream& out, DataStreamToken close,
                  int depth) {
  out.WriteToken(DataStreamToken(close - 1));
  while (!in.ExpectToken(close, true)) {
    if (in.AtEnd()) {
      in.ExpectToken(close);  // counted: the text ended inside the group
      break;
    }
    const uint32_t before = in.GetPosition();
    CopyValue(in, out, depth + 1);
    SkipStuck(in, before);
  }
  out.WriteToken(close);
}

// The type name, when given, was read already and the brace comes next.
void CopyObject(TextInputDataStream& in, OutputDataStream& out, int depth, const String* readType) {
  if (readType) {
    in.ExpectToken(kToken_OpenBrace);
    out.BeginObject(readType->CStr());
  } else {
    Name type;
    in.BeginObject(type);
    out.BeginObject(type.IsEmpty() ? nullptr : type.CStr());
  }
  String key;
  while (!in.AtObjectEnd()) {
    if (in.AtEnd()) break;
    const uint32_t before = in.GetPosition();
    in.ReadKeyString(key);
    out.WriteString(key);
    out.WriteToken(kToken_Equals);
    CopyValue(in, out, depth + 1);
    SkipStuck(in, before);
  }
  in.EndObject();
  out.EndObject();
}

void CopyValue(TextInputDataStream& in, OutputDataStream& out, int depth) {
  if (depth > kMaxDepth) {
    // An empty value nests nothing: it is where the copy of a too-deep text was
    // cut, and that copy must read back to itself without errors.
    const char c = in.PeekChar();
    if (!in.AtEnd() && c != ';' && c != ',' && c != '}' && c != ']' && c != '>')
      in.ReportError(String("Values nested too deeply"));
    in.SkipValue();
    out.WriteNull();
    return;
  }
  const char c = in.PeekChar();
  if (c == '[') {
    in.ExpectToken(kToken_OpenBracket);
    CopyElements(in, out, kToken_CloseBracket, depth);
  } else if (c == '<') {
    in.ExpectToken(kToken_OpenAngle);
    CopyElements(in, out, kToken_CloseAngle, depth);
  } else if (c == '@') {  // before class names, which may start with it
    // An empty target is written null, so at the top level it keeps its ";".
    String name;
    in.ExpectToken(kToken_At);
    in.ReadString(name);
    out.WriteReference(name.IsEmpty() ? nullptr : name.CStr());
  } else if (c == '{' || in.PeekTypedObject()) {
    CopyObject(in, out, depth, nullptr);
  } else {
    const char* text;
    uint32_t length;
    if (!in.ReadText(text, length)) {
      out.WriteNull();
      return;
    }
    const String word(text, int(length));
    // At the top level nothing separates a text from a following object, so the
    // copy would read back as a typed object: read it as one now.
    if (depth == 0 && in.PeekChar() == '{') CopyObject(in, out, depth, &word);
    else out.WriteString(word);
  }
}

}  // namespace

void CopyTextValue(TextInputDataStream& in, OutputDataStream& out) { CopyValue(in, out, 0); }

int CopyTextValues(TextInputDataStream& in, TextOutputDataStream& out) {
  // Each value is copied on its own first: a text followed by an untyped object
  // would read back as one typed object, so those two are joined.
  TextOutputDataStream value;
  value.m_pretty = out.m_pretty;
  bool any = false, lastWasText = false, overflowed = false;
  while (!in.AtEnd()) {
    const uint32_t before = in.GetPosition();
    const char c = in.PeekChar();
    const bool text =
        c != '{' && c != '[' && c != '<' && c != '@' && c != ';' && !in.PeekTypedObject();
    value.Reset();
    CopyValue(in, value, 0);
    overflowed = overflowed || value.Overflowed();
    if (value.Size()) {
      if (any && !(lastWasText && value.Data()[0] == '{')) out.WriteRaw("\n", 1);
      out.WriteRaw(value.Data(), int(value.Size()));
      any = true;
      lastWasText = text;
    }
    SkipStuck(in, before);
  }
  if (any) out.WriteRaw("\n", 1);
  // Never a cut text passed off as the copy: the error makes callers drop it.
  if (overflowed || out.Overflowed())
    in.ReportError(String("The text written back is longer than the limit of a text"));
  return in.ErrorCount();
}
