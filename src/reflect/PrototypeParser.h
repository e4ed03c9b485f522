#pragma once
// The prototype text parser. Loading a file only registers definitions (name,
// parent, the raw body, compacted); building an object hands a stored body back
// to a parser that interprets it: overrides, added parts, applied prototypes.
// Inline anonymous prototypes are read by the same parser. Diagnostics go to the
// Rsrc log channel. A parser and its stream belong to one thread; loading
// registers prototypes without locks, so no lookups may overlap it.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"
#include "reflect/RTTIPrototype.h"

class InputDataStream;

// One object build: bounds the prototype bodies it applies, so bodies that apply
// one another over and over fail the build instead of stalling it. Scopes nest;
// the outermost one starts the count.
class PrototypeBuildScope {
 public:
  static constexpr int kMaxBodies = 4096;
  PrototypeBuildScope();
  ~PrototypeBuildScope();
  PrototypeBuildScope(const PrototypeBuildScope&) = delete;
  PrototypeBuildScope& operator=(const PrototypeBuildScope&) = delete;
  // Counts one body; false past the bound, when the build fails (the first refusal
  // logs an error naming the prototype being built).
  static bool TakeBody(const RTTIPrototype* building);
  // True once the build has been refused a body.
  static bool Exhausted();
};

// Decides whether a "Require" of a file is satisfied (may load it first).
using PrototypeRequireCheck = bool (*)(const char* fileName);

class PrototypeParser {
 public:
  // A given context prototype is pushed (it names the text in diagnostics).
  PrototypeParser(PrototypeRequireCheck requireCheck, RTTIPrototype* context,
                  InputDataStream& stream, bool allowRedefinition, const char* fileName);
  PrototypeParser(const PrototypeParser&) = delete;
  PrototypeParser& operator=(const PrototypeParser&) = delete;

  // Registers every definition of the text; `out` receives each prototype defined
  // or redefined (the registry holds them). A definition whose parent is not yet
  // known is retried after the rest of the text. False after any error; the
  // definitions registered before it stay.
  bool ParseDefinitions(Array<RTTIPrototype*>& out);
  // Reads the next value as the prototype's body, stored compacted (and plain with
  // `keepPlain`). False, with a report, when the text ends inside the body.
  bool SkimBody(RTTIPrototype* prototype, bool keepPlain);
  // After the word "Prototype" of an inline value: ": Parent {body}". A new
  // prototype with one reference, or null after a report.
  RTTIPrototype* ParseAnonymous();
  // Interprets a stored body against the instance.
  bool ApplyBody(RTTIObject* instance, RTTIPrototype* target, PrototypePartList& parts);
  // "{ key = value; ... }": single names set the settings prototype, paths the instance.
  bool ApplyOverrideBlock(RTTIPrototype* settings, RTTIObject* instance, RTTIPrototype* target,
                          PrototypePartList& parts);
  // Resolves path[index] against the current object (or plain value at `data`) and
  // sets the last name from the stream.
  bool ApplyPathOverride(RTTIObject* object, Object* data, const AttributeList& attributes,
                         RTTIPrototype* target, PrototypePartList& parts,
                         const Array<const char*>& path, uint32_t index);

  // The pending word or the next one; fails with `message` at the end, before "{"
  // or on an empty word.
  bool ReadIdentifier(String& out, const char* message);
  // Consumes the keyword when it is next; otherwise leaves the word pending and
  // reports `message` (when not null).
  bool MatchKeyword(const char* keyword, const char* message);
  // Closes the object when "}" is next, else reports `message`.
  bool ExpectCloseBrace(const char* message);
  // Pushes a context prototype, or pops for null.
  void PushContext(RTTIPrototype* prototype);
  // Drops comments, folds blank runs to their line feeds (or one blank), keeps
  // quoted strings as written.
  static void CompactBody(String& text);
  // Composes and logs a diagnostic with context, line, file and nearby text.
  void Error(const char* format, ...) KQ_PRINTF(2, 3);

 private:
  struct HeldDefinition;

  bool TakeWord(String& out);
  bool ParseDefinition(Array<RTTIPrototype*>& out, Array<HeldDefinition>& held, bool& result);
  // The next value's text, compacted, ending in ";"; false (reported) when the
  // text ends inside it.
  bool ReadBody(String& out);
  // Creates, fills and registers one definition; errors name its line.
  bool Define(const String& name, RTTIPrototype* parent, const String& body, int line,
              uint32_t position, Array<RTTIPrototype*>& out, bool& result);
  void ResolveHeld(Array<HeldDefinition>& held, Array<RTTIPrototype*>& out, bool& result);
  bool ApplyEntry(RTTIObject* instance, RTTIPrototype* target, PrototypePartList& parts);
  void Report(int line, uint32_t position, const char* format, va_list args);
  void ErrorAt(int line, uint32_t position, const char* format, ...) KQ_PRINTF(4, 5);

  InlineArray<RTTIPrototype*, 32> m_context{kMem_Container};
  PrototypeRequireCheck m_requireCheck;
  InputDataStream& m_stream;
  bool m_allowRedefinition;
  bool m_tokenPending = false;
  StackString<128> m_token;
  const char* m_fileName;
};

// Parses one prototype file of `length` bytes: see PrototypeParser::ParseDefinitions.
// Without a require check every "Require" fails.
bool ParsePrototypeFile(uint32_t length, Array<RTTIPrototype*>& out, const char* text,
                        bool allowRedefinition, const char* fileName,
                        PrototypeRequireCheck requireCheck = nullptr);
