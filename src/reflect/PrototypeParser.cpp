/*
 * Turns prototype text into registered prototypes, and later runs their stored bodies against an
 * object being built. Loading goes from ParsePrototypeFile through ParseDefinitions to Define,
 * with bodies kept as compacted text; a definition whose parent is unknown waits for ResolveHeld.
 * Building enters at ApplyBody, which handles overrides first and then each Add or Apply entry,
 * and an Apply leads into another prototype's chain. One word of lookahead, m_token, sits between
 * the parser and its stream, so code that reads the stream directly must know that no word is
 * pending. Thread-local counters bound how deep and how often bodies are applied.
 */
#include "reflect/PrototypeParser.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "reflect/DataStream.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"

namespace {

// Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return. The test does not
// depend on the locale.
inline bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Compacts [p, end) into `out` and gives the brace depth left open at the end
// (outside quotes and comments), which tells a cut body from a whole one.
int CompactText(const char* p, const char* end, String& out) {
  // Line feeds outside quotes are kept one for one and quoted text is copied whole, so a line
  // counted in the compacted text is the same line of the original body. For example "{ a = 1; //
  // note", a line feed, then "  b = 2; }" becomes "{ a = 1; ", the line feed, "b = 2; }".
  String result;
  result.SetCapacityExact(uint32_t(end - p) + 1);
  int depth = 0;
  while (p < end) {
    const char c = *p;
    // The line feed that ends a line comment is not consumed here; the next round handles it as a
    // blank, so it survives.
    if (c == '#' || (c == '/' && p + 1 < end && p[1] == '/')) {
      while (p < end && *p != '\n') ++p;
    } else if (c == '/' && p + 1 < end && p[1] == '*') {
      const char* q = p + 2;
      bool feeds = false;
      while (q < end && !(*q == '*' && q + 1 < end && q[1] == '/')) {
        if (*q == '\n') result.Append("\n", 1), feeds = true;
        ++q;
      }
      if (!feeds) result.Append(" ", 1);
      p = q < end ? q + 2 : end;
      if (q >= end) ++depth;  // an unclosed comment is a cut text too
    } else if (IsBlank(c)) {
      bool feeds = false;
      for (; p < end && IsBlank(*p); ++p)
        if (*p == '\n') result.Append("\n", 1), feeds = true;
      if (!feeds) result.Append(" ", 1);
    } else if (c == '"') {
      // A backslash escapes the character after it, as the text reader reads it.
      const char* q = p + 1;
      while (q < end && *q != '"') q += (*q == '\\' && q + 1 < end) ? 2 : 1;
      // The scan steps over two characters only when the second lies before `end`, so q can reach
      // `end` but not pass it.
      if (q >= end) ++depth;  // an unclosed quote is a cut text too
      q = q < end ? q + 1 : end;
      result.Append(p, int(q - p));
      p = q;
    } else {
      // Braces inside quotes and comments do not reach this line. "{ a = { b = 1; }" ends at depth
      // 1, which ReadBody takes as a cut body.
      depth += c == '{' ? 1 : c == '}' ? -1 : 0;
      result.Append(p, 1);
      ++p;
    }
  }
  out = result;
  return depth;
}

// Longer messages are cut to fit, because Report formats with snprintf and vsnprintf into buffers
// of this size.
constexpr size_t kMessageSize = 1024;

// Prototypes whose chains this thread is applying through "Apply", innermost last:
// a prototype that applies itself, directly or through others, would never end.
constexpr int kMaxApplyDepth = 64;
// Entries below t_applyDepth are in use; the rest are stale and must not be read.
thread_local const RTTIPrototype* t_applying[kMaxApplyDepth];
thread_local int t_applyDepth = 0;
// The build this thread is in: nested scopes share the outermost one's count.
thread_local int t_buildScopes = 0;
thread_local int t_bodiesApplied = 0;
// Set at the first refused body. It keeps the log to one message per outermost scope, and it is
// also what tells a refused build from one that used exactly kMaxBodies.
thread_local bool t_budgetReported = false;
// The quoted text starts up to 32 characters before the error and runs for at most 64: position
// 100 shows 68 to 131, position 10 shows 0 to 63.
constexpr uint32_t kNearBefore = 32;
constexpr uint32_t kNearLength = 64;

}  // namespace

// The counters are cleared on entering the outermost scope, not on leaving it, so Exhausted keeps
// its answer until the next outermost scope opens.
PrototypeBuildScope::PrototypeBuildScope() {
  if (t_buildScopes++ == 0) {
    t_bodiesApplied = 0;
    t_budgetReported = false;
  }
}

PrototypeBuildScope::~PrototypeBuildScope() { --t_buildScopes; }

// With kMaxBodies at 4096, the 4096th call still succeeds and the 4097th is the first refused.
// Every later call in the same outermost scope is refused too, without another log line.
bool PrototypeBuildScope::TakeBody(const RTTIPrototype* building) {
  if (t_bodiesApplied < kMaxBodies) {
    ++t_bodiesApplied;
    return true;
  }
  if (!t_budgetReported) {
    const Name name = building ? building->GetClassName() : Name();
    LOG_ERROR(kLogCh_Rsrc, "Building prototype '%s' applies more than %d prototype bodies",
              name.IsEmpty() ? "(anonymous)" : name.CStr(), kMaxBodies);
    t_budgetReported = true;
  }
  return false;
}

// The count alone is not enough: a build that took exactly 4096 bodies and asked for no more has
// succeeded.
bool PrototypeBuildScope::Exhausted() { return t_bodiesApplied >= kMaxBodies && t_budgetReported; }

// A definition whose parent was not registered yet when it was read.
struct PrototypeParser::HeldDefinition {
  String name;
  String parent;
  String body;
  int line = 0;
  uint32_t position = 0;
  // Set when ParseDefinition has already logged the duplicate name, so ResolveHeld fails the load
  // without logging it twice.
  bool duplicateReported = false;
};

PrototypeParser::PrototypeParser(PrototypeRequireCheck requireCheck, RTTIPrototype* context,
                                 InputDataStream& stream, bool allowRedefinition,
                                 const char* fileName)
    : m_requireCheck(requireCheck),
      m_stream(stream),
      m_allowRedefinition(allowRedefinition),
      m_fileName(fileName) {
  if (context) m_context.Add(context);
}

// Each push needs a matching call with null. Popping an empty stack does nothing.
void PrototypeParser::PushContext(RTTIPrototype* prototype) {
  if (prototype) m_context.Add(prototype);
  else if (m_context.Count()) m_context.Resize(m_context.Count() - 1);
}

// Takes the line and position as arguments, because a held definition is reported long after the
// stream has moved past it. The context comes from the top of m_context.
void PrototypeParser::Report(int line, uint32_t position, const char* format, va_list args) {
  if (!format || !*format) return;
  char message[kMessageSize];
  vsnprintf(message, sizeof message, format, args);

  char context[kMessageSize];
  if (m_context.IsEmpty()) {
    snprintf(context, sizeof context, "at top-level");
  } else {
    const RTTIPrototype* p = m_context.Last();
    const Name own = p->GetClassName();
    Name ancestor;
    // An anonymous prototype is described by its nearest named ancestor; if the whole chain is
    // unnamed, the message falls back to the class name.
    for (const RTTIPrototype* a = p->Parent(); a && ancestor.IsEmpty(); a = a->Parent())
      ancestor = a->GetClassName();
    if (!own.IsEmpty()) snprintf(context, sizeof context, "parsing prototype %s", own.CStr());
    else if (!ancestor.IsEmpty())
      snprintf(context, sizeof context, "parsing anonymous prototype (:%s)", ancestor.CStr());
    else
      snprintf(context, sizeof context, "parsing anonymous %s prototype",
               p->GetType()->GetName().CStr());
  }

  const char* data = m_stream.GetData();
  const uint32_t size = m_stream.GetSize();
  // Clamped so that the copy below starts and stays inside the stream's data. Line breaks become
  // blanks to keep the excerpt on one line.
  if (position > size) position = size;
  const uint32_t from = position > kNearBefore ? position - kNearBefore : 0;
  char near[kNearLength + 1];
  uint32_t n = 0;
  for (uint32_t i = from; i < size && n < kNearLength; ++i, ++n)
    near[n] = data[i] == '\n' || data[i] == '\r' ? ' ' : data[i];
  near[n] = 0;

  LOG_ERROR(kLogCh_Rsrc, "Error while %s: %s\n\tline %i of %s, near '%s'", context, message, line,
            m_fileName ? m_fileName : "<unknown>", near);
}

void PrototypeParser::Error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(m_stream.GetLine(), m_stream.GetPosition(), format, args);
  va_end(args);
}

void PrototypeParser::ErrorAt(int line, uint32_t position, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(line, position, format, args);
  va_end(args);
}

// A true result can still come with an empty word, when the stream stands before something that is
// not a word, such as "{". Callers must test the word itself and not only the result.
bool PrototypeParser::TakeWord(String& out) {
  if (m_tokenPending) {
    m_tokenPending = false;
    out = m_token;
    return true;
  }
  if (m_stream.AtEnd()) {
    out.Free();
    return false;
  }
  m_stream.ReadTokenString(out);
  return true;
}

bool PrototypeParser::ReadIdentifier(String& out, const char* message) {
  // The pending word comes first because the stream already stands behind it; looking at the
  // stream's next character would skip that word.
  if (m_tokenPending) {
    m_tokenPending = false;
    out = m_token;
  } else if (m_stream.AtEnd() || m_stream.PeekOpenBrace()) {
    out.Free();
  } else {
    m_stream.ReadTokenString(out);
  }
  if (out.IsEmpty()) {
    Error("%s", message);
    return false;
  }
  return true;
}

// A word that does not match stays in m_token for the next TakeWord, ReadIdentifier or
// MatchKeyword. This lets callers try an optional keyword such as "Override" and then read the
// same word as something else.
bool PrototypeParser::MatchKeyword(const char* keyword, const char* message) {
  if (!m_tokenPending) {
    TakeWord(m_token);
    // An empty word consumed nothing: nothing is left pending.
    m_tokenPending = !m_token.IsEmpty();
  }
  if (m_tokenPending && m_token == keyword) {
    m_tokenPending = false;
    return true;
  }
  if (message) Error("%s", message);
  return false;
}

bool PrototypeParser::ExpectCloseBrace(const char* message) {
  // A pending word stands before the brace in the text, so it counts as unexpected content even if
  // the stream itself is at "}".
  if (!m_tokenPending && !m_stream.AtEnd() && m_stream.AtObjectEnd()) return m_stream.EndObject();
  Error("%s", message);
  return false;
}

void PrototypeParser::CompactBody(String& text) {
  String copy(text);
  // The brace depth is dropped here, so a cut text is compacted without a report; ReadBody is the
  // one that checks it.
  CompactText(copy.CStr(), copy.CStr() + copy.Length(), text);
}

// Lets the stream skip one value and takes the raw text between the two positions, so nothing in
// the body is interpreted at load time. Mistakes inside a well-nested body therefore show up only
// when it is applied.
bool PrototypeParser::ReadBody(String& out) {
  const uint32_t start = m_stream.GetPosition();
  const bool atEnd = m_stream.AtEnd();
  if (!atEnd) m_stream.SkipValue();
  const char* data = m_stream.GetData();
  const char* from = data + start;
  const char* to = data + m_stream.GetPosition();
  const int depth = CompactText(from, to, out);
  if (!out.IsEmpty() && out.CStr()[out.Length() - 1] != ';') out.Append(";", 1);
  // Takes the optional ";" after the body, so that the next word read is the start of the next
  // definition.
  if (!m_stream.AtEnd()) m_stream.ReadNull();
  if (!atEnd && depth == 0) return true;
  Error("Unexpected end of file in the body of a prototype");
  return false;
}

bool PrototypeParser::SkimBody(RTTIPrototype* prototype, bool keepPlain) {
  String body;
  if (!ReadBody(body)) return false;
  prototype->SetBody(body.CStr(), body.Length(), keepPlain);
  return true;
}

// An error has two strengths here. A syntax error ends the loop, since the place of the next
// definition is no longer known; a bad definition whose body was read whole only clears `result`,
// and reading goes on.
bool PrototypeParser::ParseDefinitions(Array<RTTIPrototype*>& out) {
  bool result = true;
  Array<HeldDefinition> held(kMem_Prototype);
  String word;
  while (m_tokenPending || !m_stream.AtEnd()) {
    TakeWord(word);
    if (word == "Prototype") {
      if (!ParseDefinition(out, held, result)) {
        result = false;
        break;
      }
      continue;
    }
    if (word != "Require") {
      Error("Expected 'Prototype' or 'Require'");
      result = false;
      break;
    }
    String file;
    m_stream.ReadString(file);
    if (file.IsEmpty() || !m_stream.ReadNull()) {
      Error("Expected 'file;'");
      result = false;
      break;
    }
    if (!m_requireCheck || !m_requireCheck(file.CStr())) {
      Error("Require of '%s' failed", file.CStr());
      result = false;
      break;
    }
  }
  // Definitions read before an error still count, held ones included.
  ResolveHeld(held, out, result);
  return result;
}

// Returns false only when reading must stop. A duplicate name or a failed Define clears `result`
// but returns true, because the stream already stands behind the body.
bool PrototypeParser::ParseDefinition(Array<RTTIPrototype*>& out, Array<HeldDefinition>& held,
                                      bool& result) {
  const int line = m_stream.GetLine();
  const uint32_t position = m_stream.GetPosition();
  String name;
  if (!ReadIdentifier(name, "Expected prototype name")) return false;
  // The body of a duplicate is still read, to move the stream past it; Define then drops the
  // definition without a second message.
  const bool duplicate = RTTIPrototype::Find(name.CStr()) && !m_allowRedefinition;
  if (duplicate) {
    Error("Prototype '%s' is already defined", name.CStr());
    result = false;
  }
  String word;
  RTTIPrototype* parent = nullptr;
  TakeWord(word);
  if (word == ":") {
    String parentName;
    if (!ReadIdentifier(parentName, "Expected parent prototype name")) return false;
    parent = RTTIPrototype::Find(parentName.CStr());
    if (!parent) {
      // Its parent may come later in the file: keep the body and try again at the end.
      HeldDefinition* h = held.AddDefault();
      h->name = name;
      h->parent = parentName;
      h->line = line;
      h->position = position;
      h->duplicateReported = duplicate;
      // An entry whose body was cut is taken back out, so ResolveHeld cannot register a partial
      // definition.
      if (!ReadBody(h->body)) {
        held.Resize(held.Count() - 1);
        return false;
      }
      return true;
    }
  } else if (!word.IsEmpty()) {
    m_token = word;
    m_tokenPending = true;
  }
  String body;
  if (!ReadBody(body)) return false;
  Define(name, parent, body, line, position, out, result);
  return true;
}

// Builds a complete prototype first and only then looks up the name, so a failed creation leaves
// an existing registration untouched. It owns one reference to the new object and must release it
// on every path after the creation.
bool PrototypeParser::Define(const String& name, RTTIPrototype* parent, const String& body,
                             int line, uint32_t position, Array<RTTIPrototype*>& out,
                             bool& result) {
  const RTTIType* type = parent ? parent->GetType() : RTTIPrototype::GetPrototypeClass();
  // A definition without a parent uses the default prototype class, one with a parent the parent's
  // class. The IsA test is what makes the static_cast below valid.
  RTTIObject* made = type && type->IsA(RTTIPrototype::StaticType()) ? type->Create() : nullptr;
  if (!made) {
    ErrorAt(line, position, "Cannot create prototype '%s': class '%s' makes no prototypes",
            name.CStr(), type ? type->GetName().CStr() : "");
    result = false;
    return false;
  }
  auto* prototype = static_cast<RTTIPrototype*>(made);
  if (parent) {
    // The copy comes first, so that the parent link, the concrete settings and the body set
    // afterwards are the ones that remain.
    prototype->CopyFrom(*parent, false);
    prototype->SetParent(parent);
    prototype->SetConcreteClass(nullptr);
    prototype->SetConcrete(true);
  }
  prototype->SetBody(body.CStr(), body.Length(), false);

  RTTIPrototype* registered = RTTIPrototype::Find(name.CStr());
  if (!registered) {
    const bool ok = RTTIPrototype::RegisterClass(name.CStr(), prototype);
    if (ok) out.Add(prototype);
    else ErrorAt(line, position, "Cannot define prototype '%s'", name.CStr());
    prototype->Release();  // the registry holds it now
    result = result && ok;
    return ok;
  }
  // Reached for a duplicate that ParseDefinition has already reported, with `result` already
  // false; hence no message here.
  if (!m_allowRedefinition) {
    prototype->Release();
    return false;
  }
  // A prototype may not end up among its own ancestors (nor hold itself alive).
  if (parent && parent->DependsOn(registered)) {
    ErrorAt(line, position, "Prototype '%s' cannot derive from itself", name.CStr());
    prototype->Release();
    result = false;
    return false;
  }
  // Redefined in place, so every reference to it sees the new definition.
  registered->CopyFrom(*prototype, true);
  // The new object only carried the definition over; `out` receives the registered one, whose
  // address has not changed.
  prototype->Release();
  out.Add(registered);
  return true;
}

void PrototypeParser::ResolveHeld(Array<HeldDefinition>& held, Array<RTTIPrototype*>& out,
                                  bool& result) {
  // Repeats until a pass resolves nothing, as each new definition may be the parent of another.
  // For "C : B", "B : A", "A" in that order, C and B are held; the first pass defines B, the
  // second C. Every further pass needs at least one removal before it, so the loop ends.
  for (bool progress = true; progress && held.Count();) {
    progress = false;
    for (uint32_t i = 0; i < held.Count();) {
      RTTIPrototype* parent = RTTIPrototype::Find(held[i].parent.CStr());
      if (!parent) {
        ++i;
        continue;
      }
      const HeldDefinition& h = held[i];
      if (RTTIPrototype::Find(h.name.CStr()) && !m_allowRedefinition) {
        if (!h.duplicateReported)
          ErrorAt(h.line, h.position, "Prototype '%s' is already defined", h.name.CStr());
        result = false;
      } else {
        Define(h.name, parent, h.body, h.line, h.position, out, result);
      }
      // The entry goes even if Define failed, so its error is logged once. The index stays,
      // because another entry may now fill slot i, and `h` must not be used after this point.
      held.RemoveAt(i);
      progress = true;
    }
  }
  // What remains has a parent that was not defined anywhere, or belongs to a loop such as "A : B"
  // with "B : A", where neither can come first.
  for (const HeldDefinition& h : held) {
    ErrorAt(h.line, h.position, "Unknown prototype '%s'", h.parent.CStr());
    result = false;
  }
  held.Free();
}

// The parent must already be registered: unlike a named definition, an inline one is not held for
// later. Its body is stored in plain form too, through keepPlain.
RTTIPrototype* PrototypeParser::ParseAnonymous() {
  if (!MatchKeyword(":", "Expected ':' after 'Prototype'")) return nullptr;
  String parentName;
  if (!ReadIdentifier(parentName, "Expected prototype name after ':'")) return nullptr;
  RTTIPrototype* parent = RTTIPrototype::Find(parentName.CStr());
  if (!parent) {
    Error("Unknown prototype name '%s'", parentName.CStr());
    return nullptr;
  }
  RTTIObject* made = parent->GetType()->Create();
  if (!made) {
    Error("Cannot create an anonymous prototype: class '%s' makes no prototypes",
          parent->GetType()->GetName().CStr());
    return nullptr;
  }
  auto* prototype = static_cast<RTTIPrototype*>(made);
  prototype->CopyFrom(*parent, false);
  prototype->SetParent(parent);
  // An anonymous prototype takes over its parent's concrete state, whereas Define sets it to true
  // for a named one with a parent.
  prototype->SetConcrete(parent->IsConcrete());
  if (!SkimBody(prototype, true)) {
    prototype->Release();
    return nullptr;
  }
  return prototype;
}

bool PrototypeParser::ApplyBody(RTTIObject* instance, RTTIPrototype* target,
                                PrototypePartList& parts) {
  if (m_stream.AtEnd() || !m_stream.PeekOpenBrace()) {
    Error("Expected '{' after Prototype");
    return false;
  }
  Name ignored;
  m_stream.BeginObject(ignored);
  // Override is accepted only as the first entry; further on, ApplyEntry rejects the word. If
  // another word is found, it stays pending and becomes the first entry's keyword. The target
  // serves as its own settings object here.
  if (MatchKeyword("Override", nullptr) && !ApplyOverrideBlock(target, instance, target, parts))
    return false;
  while (true) {
    // The pending word is tested first, since it belongs to an entry that still has to be handled
    // before any "}".
    if (!m_tokenPending && !m_stream.AtEnd() && m_stream.AtObjectEnd()) {
      m_stream.EndObject();
      return true;
    }
    if (!ApplyEntry(instance, target, parts)) return false;
  }
}

bool PrototypeParser::ApplyEntry(RTTIObject* instance, RTTIPrototype* target,
                                 PrototypePartList& parts) {
  String word;
  TakeWord(word);
  if (word == "Add") {
    if (m_stream.ReadNull()) {
      // "Add;" puts a null into the list, so code that walks `parts` must test each element, as
      // the search in ApplyPathOverride does.
      parts.Add(nullptr);
      return true;
    }
    RTTIObject* part = nullptr;
    ReadObject(m_stream, part);
    parts.Add(part);
    return true;
  }
  if (word != "Apply") {
    Error("Expected 'Add' or 'Apply'");
    return false;
  }
  String name;
  if (!ReadIdentifier(name, "Expected Prototype name")) return false;
  RTTIPrototype* named = RTTIPrototype::Find(name.CStr());
  if (!named) {
    Error("Unknown prototype '%s'", name.CStr());
    return false;
  }
  // If A's body applies B and B's applies A, building A enters B, then A; the next "Apply B" finds
  // B in the list and fails. The prototype being built is not in the list itself, so the loop is
  // found one round later.
  for (int i = 0; i < t_applyDepth; ++i) {
    if (t_applying[i] == named) {
      Error("Prototype '%s' applies itself", name.CStr());
      return false;
    }
  }
  // Also keeps the index below inside t_applying, whose last slot is 63.
  if (t_applyDepth == kMaxApplyDepth) {
    Error("Apply of '%s' is nested too deep", name.CStr());
    return false;
  }
  t_applying[t_applyDepth++] = named;
  // The named chain runs before the braces that follow are read, so path overrides in them replace
  // values the chain has set. No return may come between the push and the pop of t_applyDepth.
  named->ApplyChain(instance, target, parts);
  --t_applyDepth;
  // A refused body deeper down must fail this entry too; otherwise the outer bodies would go on
  // with a half-built object.
  if (PrototypeBuildScope::Exhausted()) return false;
  // Overrides of single names go to this private copy, so the registered prototype keeps its own
  // settings for other builds. Without an Override block the registered one finishes the instance
  // itself.
  RTTIPrototype* copy = nullptr;
  if (!m_stream.AtEnd() && m_stream.PeekOpenBrace()) {
    Name ignored;
    m_stream.BeginObject(ignored);
    if (MatchKeyword("Override", nullptr)) {
      RTTIObject* made = named->GetType()->Create();
      if (made) {
        copy = static_cast<RTTIPrototype*>(made);
        copy->CopyFrom(*named, true);
      }
      if (!copy || !ApplyOverrideBlock(copy, instance, target, parts)) {
        if (copy) copy->Release();
        return false;
      }
    } else if (m_tokenPending || m_stream.AtEnd() || !m_stream.AtObjectEnd()) {
      Error("Expected 'Override' after Apply");
      return false;
    }
    if (!ExpectCloseBrace("Expected '}' after Apply")) {
      if (copy) copy->Release();
      return false;
    }
  } else if (!m_stream.ReadNull()) {
    Error("Expected '{' or ';' after Apply");
    return false;
  }
  (copy ? copy : named)->FinishInstance(instance);
  if (copy) copy->Release();
  return true;
}

bool PrototypeParser::ApplyOverrideBlock(RTTIPrototype* settings, RTTIObject* instance,
                                         RTTIPrototype* target, PrototypePartList& parts) {
  if (m_tokenPending || m_stream.AtEnd() || !m_stream.PeekOpenBrace()) {
    Error("Expected '{' after Override");
    return false;
  }
  Name ignored;
  m_stream.BeginObject(ignored);
  // From here errors name the settings prototype. Failures inside the loop use break or `ok`
  // instead of return, so that the pop at the end is reached.
  PushContext(settings);
  bool ok = true;
  InlineArray<const char*, 8> path(kMem_Prototype);
  String key;
  while (ok) {
    if (m_stream.AtEnd()) {
      Error("Expected '}' to close Override");
      ok = false;
      break;
    }
    if (m_stream.AtObjectEnd()) {
      m_stream.EndObject();
      break;
    }
    m_stream.ReadString(key);
    m_stream.ExpectToken(kToken_Equals);
    if (key.IsEmpty()) {
      Error("Expected override property name");
      ok = false;
      break;
    }
    // Names between colons, cut in place; empty ones are dropped, except the last.
    path.Clear();
    // `path` holds pointers into the buffer of `key`, so `key` must not change while the path is
    // in use. "A::b" gives "A" and "b"; ":b" gives just "b" and so counts as a single name; "A:"
    // gives "A" and an empty last name.
    char* k = key.Data();
    for (char* colon; (colon = std::strchr(k, ':')) != nullptr; k = colon + 1) {
      *colon = 0;
      if (colon != k) path.Add(k);
    }
    path.Add(k);

    if (path.Count() == 1) {
      const RTTIType* type = settings->GetType();
      Attribute* attribute = type->FindAttributeByName(Name::Find(path[0]));
      if (!attribute) {
        Error("Cannot find property '%s' on Prototype '%s'", path[0], type->GetName().CStr());
        ok = false;
        break;
      }
      if (attribute->GetFlags() & kAF_ReadOnly) {
        Error("bad override path '%s': attribute '%s' is read-only", path[0], path[0]);
        ok = false;
        break;
      }
      // "name = ;" puts the attribute back to its default; an attribute without a default keeps
      // its value.
      if (m_stream.ReadNull()) {
        if (!attribute->GetDefault().IsEmpty())
          attribute->SetValue(settings, attribute->GetDefault());
      } else {
        attribute->Read(settings, m_stream);
      }
      continue;
    }

    // A path may begin with the class of the instance or one of its ancestors. If the instance's
    // class derives from Actor, "Actor:speed" starts at "speed". Paths here have at least two
    // names, so index 1 exists.
    uint32_t start = 0;
    for (const RTTIType* t = instance->GetType(); t; t = t->Parent()) {
      if (std::strcmp(t->GetName().CStr(), path[0]) == 0) {
        start = 1;
        break;
      }
    }
    if (!ApplyPathOverride(instance, instance, instance->GetType()->Attributes(), target, parts,
                           path, start)) {
      // Puts the colons back where the cutting wrote zeros, so that the message shows the whole
      // path.
      for (uint32_t i = 0; i < key.Length(); ++i)
        if (!key.Data()[i]) key.Data()[i] = ':';
      Error("Unable to apply override '%s'", key.CStr());
      ok = false;
    }
  }
  PushContext(nullptr);
  return ok;
}

// `object` is set while the walk is on a reflected object and null inside a plain structure, where
// names can match attributes only and not parts. Each step uses up one name, so the recursion is
// no deeper than the path is long.
bool PrototypeParser::ApplyPathOverride(RTTIObject* object, Object* data,
                                        const AttributeList& attributes, RTTIPrototype* target,
                                        PrototypePartList& parts, const Array<const char*>& path,
                                        uint32_t index) {
  if (index >= path.Count()) return false;
  const char* name = path[index];
  const bool last = index + 1 == path.Count();
  Attribute* attribute = FindAttribute(name, attributes);
  const RTTIType* type = RTTITypeRegistry::FindByName(name);

  // An attribute wins over a class of the same name. Only if there is no such attribute does the
  // name select the first part of that class or a derived one, with null parts passed over.
  if (object && type && !attribute) {
    uint32_t found = 0;
    while (found < parts.Count() && !(parts[found] && parts[found]->GetType()->IsA(type))) ++found;
    if (!last) {
      if (found == parts.Count()) return false;
      RTTIObject* part = parts[found];
      return ApplyPathOverride(part, part, part->GetType()->Attributes(), target, parts, path,
                               index + 1);
    }
    // A path that ends in a part's class removes that part, and the assigned value is skipped
    // unread. If there is no such part, nothing is left to remove and the override still succeeds.
    if (found < parts.Count()) {
      RTTIObject* part = parts[found];
      parts.RemoveAt(found);
      target->RemovePart(object, part);
    }
    if (!m_stream.ReadNull()) m_stream.SkipValue();
    return true;
  }
  if (!attribute) return false;
  // Neither set nor walked through: a walk writes the value back.
  if (attribute->GetFlags() & kAF_ReadOnly) {
    String joined;
    for (uint32_t i = 0; i < path.Count(); ++i) {
      if (i) joined += ":";
      joined += path[i];
    }
    Error("bad override path '%s': attribute '%s' is read-only", joined.CStr(), name);
    return false;
  }

  if (last) {
    if (m_stream.ReadNull()) {
      if (!attribute->GetDefault().IsEmpty()) attribute->SetValue(data, attribute->GetDefault());
    } else {
      attribute->Read(data, m_stream);
    }
    target->OnOverrideApplied(data, attribute);
    return true;
  }

  // Only composite values (objects, structures) can be walked into.
  if (!(attribute->GetFlags() & kAF_Composite)) return false;
  // The pointed-to object is changed directly, so nothing is written back. Passing it on as
  // `object` lets the following names select parts again.
  if (attribute->GetFlags() & kAF_Pointer) {
    Any value;
    attribute->GetValue(value, data);
    auto* inner = value.IsEmpty() ? nullptr : static_cast<RTTIObject*>(value.GetValuePointer());
    if (!inner) return false;
    return ApplyPathOverride(inner, inner, inner->GetType()->Attributes(), target, parts, path,
                             index + 1);
  }
  const AttributeListRegistry::Entry* entry =
      AttributeListRegistry::Find(attribute->GetValueType());
  if (!entry || !entry->list) return false;
  if (attribute->GetFlags() & kAF_Member) {
    // Held in place: the walk changes the member itself.
    auto* inner = static_cast<Object*>(attribute->GetMemberAddress(data, false));
    return ApplyPathOverride(nullptr, inner, *entry->list, target, parts, path, index + 1);
  }
  // A structure that is not a plain member is fetched, changed and stored again through SetValue.
  // If a later name fails, SetValue is not called, and otherwise its result decides whether the
  // override succeeded.
  Any value;
  attribute->GetValue(value, data);
  if (value.IsEmpty()) return false;
  auto* inner = static_cast<Object*>(value.GetValuePointer());
  if (!ApplyPathOverride(nullptr, inner, *entry->list, target, parts, path, index + 1))
    return false;
  return attribute->SetValue(data, value);
}

bool ParsePrototypeFile(uint32_t length, Array<RTTIPrototype*>& out, const char* text,
                        bool allowRedefinition, const char* fileName,
                        PrototypeRequireCheck requireCheck) {
  // Empty input counts as a file without definitions: it succeeds and leaves `out` as it was.
  if (!text || !length) return true;
  TextInputDataStream stream(text, length);
  PrototypeParser parser(requireCheck, nullptr, stream, allowRedefinition, fileName);
  return parser.ParseDefinitions(out);
}
