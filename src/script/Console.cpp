/*
 * Takes key presses into an edited line, runs that line as Lua and keeps a timed list of output
 * lines. Enter leads from HandleKey through RunLine to QueueCommand, which either runs the command
 * here with ExecuteCommand or, in a network game, hands it to the peer sender; RunPeerCommand is
 * the entry for commands that come from peers. Script code learns whose command is running from
 * one Lua global, which ExecuteCommand sets and restores around each run. Commands use the
 * attached state if there is one, else a state the console makes on first need. The output list
 * has its own lock; the line, history and script state are used without it. The end of the code
 * reads a small configuration of name and type pairs.
 */
#include "script/Console.h"

#include <lua.hpp>

#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "input/InputCodes.h"
#include "input/InputEvent.h"
#include "input/InputManager.h"
#include "platform/Input.h"
#include "resources/File.h"
#include "resources/Rs_Descriptor.h"
#include "script/LuaHostServices.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptState.h"
#include "script/RTTIObjectGlue.h"
#include "world/SessionRules.h"
#include "world/GameSession.h"
#include "script/LuaErrorText.h"
#include "script/LuaScriptLimits.h"

namespace {

// Holds the player index of the running command, with -1 for the local player, and false once the
// outermost command has ended.
constexpr char kCurrentPlayer[] = "__currentPlayer";
// Longer lines are refused rather than cut: a cut command could do something else.
constexpr size_t kMaxLine = 4096;
constexpr float kLongestFrame = 1.f / 30.f;
constexpr uint32_t kClipboardBytes = 4096;

// Key codes the open console acts on.
enum : int32_t {
  kKey_Grave = 41,
  kKey_Backspace = 14,
  kKey_Tab = 15,
  kKey_Enter = 28,
  kKey_Home = 199,
  kKey_End = 207,
  kKey_Left = 203,
  kKey_Right = 205,
  kKey_Up = 200,
  kKey_Down = 208,
  kKey_Delete = 211,
  kKey_A = 30,
  kKey_E = 18,
  kKey_F = 33,
  kKey_B = 48,
  kKey_P = 25,
  kKey_N = 49,
  kKey_K = 37,
  kKey_V = 47,
};

// Case matters, and an empty prefix matches every text, so browsing from an empty line visits the
// whole history.
bool StartsWith(const String& text, const String& prefix) {
  return text.Length() >= prefix.Length() &&
         strncmp(text.CStr(), prefix.CStr(), prefix.Length()) == 0;
}

// The results from `first` to the top as "> a, b", each through tostring.
void FormatResults(lua_State* L, int first, String* out) {
  out->Assign("> ");
  const int top = lua_gettop(L);
  for (int i = first; i <= top; ++i) {
    if (i > first) out->Append(", ");
    // Read raw and called within the limits, since a script can replace tostring or give a value a
    // __tostring that fails or never ends. A failure becomes text in the list, and the remaining
    // results are still shown.
    LuaRawGetGlobal(L, "tostring");
    lua_pushvalue(L, i);
    if (LuaLimitedCall(L, 1, 1, "tostring") != 0) {
      out->Append("[error running tostring: ");
      out->Append(LuaErrorText(L));
      out->Append("]");
    } else if (lua_type(L, -1) != LUA_TSTRING) {
      out->Append("[bad result from tostring]");
    } else {
      out->Append(lua_tostring(L, -1));
    }
    // Removes the converted text or the error value, so the stack is back at `top` before the next
    // result.
    lua_pop(L, 1);
  }
}

}  // namespace

Console& Console::Instance() {
  static Console console;
  return console;
}

void Console::AttachState(lua_State* L) { m_attached = L; }

// The attached state wins over the console's own, which is made at most once until Shutdown. Null
// only when a new state could not be made; the next call then tries again.
lua_State* Console::State() {
  if (m_attached) return m_attached;
  if (m_state) return m_state;
  m_state = LuaNewEngineState();
  if (!m_state) {
    LOG_ERROR(kLogCh_Console, "console script state not made");
    return nullptr;
  }
  LuaOpenMainStateLibraries(m_state);
  // Commands receive objects (rtti.GetEntityNamed, CreateEntity, GetDomain): the
  // console's state needs tables of its own for them.
  RTTIObjectGlue::AddState(m_state);
  return m_state;
}

// Only the console's own state is closed; an attached one is merely forgotten. The object tables
// are removed while the state still exists. A later State() call would make a fresh state.
void Console::Shutdown() {
  m_attached = nullptr;
  if (!m_state) return;
  RTTIObjectGlue::RemoveState(m_state);
  lua_close(m_state);
  m_state = nullptr;
}

// Runs the line at once as the given player and answers whether it compiled and ran without error.
// Slot top + 1 holds the previous player for the whole run, and anything the command leaves starts
// at top + 2. Every path after that slot is filled ends in the same restore, which puts the stack
// back to `top`.
bool Console::ExecuteCommand(const char* line, int player) {
  if (!line) return false;
  // Looks one character past the limit, which is enough to tell a line that is too long without
  // walking all of it.
  const size_t length = strnlen(line, kMaxLine + 1);
  if (length > kMaxLine) {
    LOG_WARN(kLogCh_Lua, "console command of more than %zu characters refused", kMaxLine);
    return false;
  }
  lua_State* L = State();
  if (!L) return false;
  // Told before compiling, so the observer also gets lines that turn out not to compile.
  if (m_observer) m_observer(line, player, m_observerUser);
  const int top = lua_gettop(L);
  // Kept on the stack: a command may run another, which must not take ours away.
  LuaRawGetGlobal(L, kCurrentPlayer);
  lua_pushnumber(L, player);
  LuaRawSetGlobal(L, kCurrentPlayer);
  ++m_commandDepth;
  // Tried first as an expression, so that "1 + 2" becomes "return 1 + 2" and prints "> 3". A
  // statement such as "x = 5" does not compile behind "return" and is loaded again as typed.
  String text("return ");
  text.Append(line, int(length));
  bool compiled = LuaLoadText(L, text.CStr(), text.Length(), "") == 0;
  if (!compiled) {
    // Drops the first attempt's error message; otherwise it would sit at top + 2, where results
    // are expected.
    lua_settop(L, top + 1);
    compiled = LuaLoadText(L, line, length, "") == 0;
  }
  bool ran = false;
  if (!compiled) {
    LOG_WARN(kLogCh_Lua, "console command did not compile: %s", LuaErrorText(L));
  } else if (LuaLimitedCall(L, 0, LUA_MULTRET, "console command") != 0) {
    LOG_WARN(kLogCh_Lua, "console command failed: %s", LuaErrorText(L));
  } else {
    ran = true;
    if (lua_gettop(L) > top + 1) {
      String results;
      FormatResults(L, top + 2, &results);
      LOG_INFO(kLogCh_Console, "%s", results.CStr());
    }
  }
  --m_commandDepth;
  lua_settop(L, top + 1);
  // The outermost command leaves false behind instead of the old value. A nested one puts back its
  // caller's player: if player 2's command runs one for player 0, the global is 2 again when the
  // inner one returns.
  if (m_commandDepth == 0) {
    lua_pop(L, 1);
    lua_pushboolean(L, 0);
  }
  LuaRawSetGlobal(L, kCurrentPlayer);
  lua_settop(L, top);
  return ran;
}

// A command run here uses player -1, the local player. When it goes to the sender, the answer is
// the sender's and tells nothing about how the command itself ended.
bool Console::QueueCommand(const char* line, bool localOnly) {
  if (!line) return false;
  if (localOnly || !SessionManager::Instance().IsNetworkGame()) return ExecuteCommand(line, -1);
  // A lockstep game: the command goes to every peer and runs on one step there.
  if (!m_sender) {
    LOG_WARN(kLogCh_Net, "console command not sent: no peer connection to carry it");
    return false;
  }
  ConsoleCommand command;
  command.player = SessionManager::Instance().GetLocalPlayerIndex();
  // One character over the limit is kept on purpose: a line of 5000 characters travels as 4097 and
  // ExecuteCommand refuses it, where a cut to 4096 would pass and run.
  command.line.Assign(line, int(strnlen(line, kMaxLine + 1)));
  return m_sender(command, m_senderUser);
}

void Console::SetPeerSender(PeerSender sender, void* user) {
  m_sender = sender;
  m_senderUser = user;
}

// Runs as the player named in the command, not as the local one, and only while
// m_peerCommandsAgreed is set.
bool Console::RunPeerCommand(const ConsoleCommand& command) {
  if (!m_peerCommandsAgreed) {
    LOG_WARN(kLogCh_Net, "console command of player %d dropped: development commands not agreed",
             int(command.player));
    return false;
  }
  return ExecuteCommand(command.line.CStr(), command.player);
}

Entity* Console::GetCurrentPlayerEntity() const {
  SessionRules* rules = SessionManager::Instance().GetActiveRules();
  if (!rules) return nullptr;
  const int player = GetCurrentPlayerIndex();
  return player == -1 ? rules->GetLocalPlayerEntity() : rules->GetPlayerEntity(player);
}

// Reads whichever state exists but does not make one. False, with `out` untouched, when the global
// is not a number, as after the outermost command has left false in it.
bool Console::CurrentPlayer(int* out) const {
  lua_State* L = m_attached ? m_attached : m_state;
  if (!L) return false;
  LuaRawGetGlobal(L, kCurrentPlayer);
  bool found = false;
  // lua_isnumber accepts numeric strings too.
  if (lua_isnumber(L, -1)) {
    const double value = std::trunc(double(lua_tonumber(L, -1)));
    // Tested before the conversion because a double outside int's range has no defined int value;
    // NaN fails both comparisons. The text "2.7" passes and gives 2.
    if (value >= -2147483648.0 && value <= 2147483647.0) {
      *out = int(value);
      found = true;
    }
  }
  lua_pop(L, 1);
  return found;
}

// Names the player for script code that runs outside a console command: -1 for the local player,
// or false for none. Does nothing without an active session that has a gateway.
void Console::SetScriptPlayer(bool local) {
  GameSession* session = SessionManager::Instance().GetActiveSession();
  if (!session || !session->GetGateway()) return;
  lua_State* L = State();
  if (!L) return;
  if (local) lua_pushnumber(L, -1);
  else lua_pushboolean(L, 0);
  LuaRawSetGlobal(L, kCurrentPlayer);
}

// Keys

void Console::Toggle() {
  if (m_open) {
    Close();
    return;
  }
  m_open = true;
  InputManager::Instance().RaiseKeyboardCapture();
}

// The early return keeps each lowering of the keyboard capture paired with the raise in Toggle, so
// closing twice is harmless. The history survives; only the line and the browsing state are
// cleared.
void Console::Close() {
  if (!m_open) return;
  m_open = false;
  InputManager::Instance().LowerKeyboardCapture();
  m_cursor = 0;
  m_input.Assign("");
  m_saved.Assign("");
  m_historyPosition = -1;
}

// Builds the new line from the part before the cursor, the text and the rest. With "abd" and the
// cursor at 2, inserting "c" gives "abcd" and cursor 3.
void Console::Insert(const char* text, int length) {
  if (length <= 0) return;
  String line(m_input.CStr(), m_cursor);
  line.Append(text, length);
  line.Append(m_input.CStr() + m_cursor);
  m_input = line;
  m_cursor += length;
}

// True means the console used the key. The grave key is looked at even while closed, since it
// opens the console; other keys are left alone until then.
bool Console::HandleKey(const InputEvent& event) {
  if (event.transition != kTransition_Pressed) return false;
  if (event.code == kKey_Grave) {
    Toggle();
    return true;
  }
  if (!m_open) return false;
  const int length = int(m_input.Length());
  switch (event.code) {
    case kKey_Backspace:
      if (m_cursor > 0) {
        // Erase takes the count first, then the position: one character, the one just before the
        // cursor.
        m_input.Erase(1, uint32_t(m_cursor - 1));
        --m_cursor;
      }
      return true;
    case kKey_Tab:
      TabComplete();
      return true;
    case kKey_Enter:
      RunLine();
      return true;
    case kKey_Home:
      m_cursor = 0;
      return true;
    case kKey_End:
      m_cursor = length;
      return true;
    case kKey_Left:
      if (m_cursor > 0) --m_cursor;
      return true;
    case kKey_Right:
      if (m_cursor < length) ++m_cursor;
      return true;
    case kKey_Up:
      Browse(1);
      return true;
    case kKey_Down:
      Browse(-1);
      return true;
    case kKey_Delete:
      if (m_cursor < length) m_input.Erase(1, uint32_t(m_cursor));
      return true;
    default:
      break;
  }
  if (event.ctrl) {
    switch (event.code) {
      case kKey_A:
        m_cursor = 0;
        return true;
      case kKey_E:
        m_cursor = length;
        return true;
      case kKey_F:
        if (m_cursor < length) ++m_cursor;
        return true;
      case kKey_B:
        if (m_cursor > 0) --m_cursor;
        return true;
      case kKey_P:
        Browse(1);
        return true;
      case kKey_N:
        Browse(-1);
        return true;
      case kKey_K:
        m_input.Assign(m_input.CStr(), m_cursor);
        return true;
      case kKey_V:
        Paste();
        return true;
      default:
        break;
    }
  }
  // Reached with ctrl only when no shortcut above matched; such combinations are left to others
  // and type nothing.
  if (event.alt || event.ctrl) return false;
  const int typed = KeyEventToChar(event);
  if (typed < 0) return false;
  const char c = char(typed);
  Insert(&c, 1);
  return true;
}

// A line already in the history keeps its old place and is not added again; new ones go to index
// 0, so the newest comes first.
void Console::RunLine() {
  if (!m_input.IsEmpty()) {
    bool known = false;
    for (const String& entry : m_history) known |= entry == m_input;
    if (!known) {
      m_history.InsertAt(0, m_input);
      while (int(m_history.Count()) > kHistoryCapacity) m_history.RemoveAt(m_history.Count() - 1);
    }
    m_lastCommand = m_input;
    // A copy, because Close empties m_input before the command is queued.
    String line = m_input;
    bool localOnly = false;
    // A leading "!" is stripped and keeps the command on this machine: "!foo" runs "foo" here even
    // in a network game.
    if (line.CStr()[0] == '!') {
      line.Erase(1, 0);
      localOnly = true;
    }
    // Closed first: the command may open the console again or read the line.
    Close();
    QueueCommand(line.CStr(), localOnly);
    return;
  }
  Close();
}

// Direction 1 goes to older entries, -1 to newer ones, and position -1 is the typed line itself.
// With the history "give b", "load", "give a" and "give" typed, the first step shows entry 0, the
// next skips "load" and shows entry 2, and a further one changes nothing.
void Console::Browse(int direction) {
  // Saved only when leaving the typed line, so the prefix stays what was typed while entries
  // replace m_input.
  if (m_historyPosition == -1) m_saved = m_input;
  int position = m_historyPosition + direction;
  if (position < -1) return;
  if (position == -1) {
    m_historyPosition = -1;
    m_input = m_saved;
    m_cursor = int(m_input.Length());
    return;
  }
  // Only commands that begin with what was typed are visited.
  while (position >= 0 && position < int(m_history.Count()) &&
         !StartsWith(m_history[uint32_t(position)], m_saved))
    position += direction;
  if (position < 0) {
    m_historyPosition = -1;
    m_input = m_saved;
    m_cursor = int(m_input.Length());
    return;
  }
  if (position >= int(m_history.Count())) return;
  m_historyPosition = position;
  m_input = m_history[uint32_t(position)];
  m_cursor = int(m_input.Length());
}

// Passes the line and cursor to the script function TabCompletion and takes its first result as
// the new line and its second as the new cursor. If the call fails, as when no such function
// exists, the line stays as it is.
void Console::TabComplete() {
  lua_State* L = State();
  if (!L) return;
  const int top = lua_gettop(L);
  LuaRawGetGlobal(L, "TabCompletion");
  lua_pushstring(L, m_input.CStr());
  lua_pushnumber(L, m_cursor);
  if (LuaLimitedCall(L, 2, 3, "TabCompletion") == 0) {
    if (lua_type(L, top + 1) == LUA_TSTRING || lua_type(L, top + 1) == LUA_TNUMBER) {
      size_t length = 0;
      const char* text = lua_tolstring(L, top + 1, &length);
      if (length <= kMaxLine) m_input.Assign(text, int(length));
    }
    if (lua_isnumber(L, top + 2)) {
      const double cursor = lua_tonumber(L, top + 2);
      const double length = double(m_input.Length());
      // Clamped as a double before the conversion; NaN, caught by cursor != cursor, becomes 0.
      m_cursor = int(cursor < 0.0 || cursor != cursor ? 0.0 : (cursor > length ? length : cursor));
    }
    // Needed when the script shortened the line but gave no cursor.
    if (m_cursor > int(m_input.Length())) m_cursor = int(m_input.Length());
  }
  lua_settop(L, top);
}

void Console::Paste() {
  char text[kClipboardBytes];
  if (!platform::input::GetClipboardText(text, sizeof text)) return;
  Insert(text, int(strlen(text)));
}

// Output

void Console::Update(float dt) {
  std::lock_guard<std::mutex> lock(m_outputLock);
  // The clock advances by at most a thirtieth of a second per call, while the lines below age by
  // the full dt: a frame of 0.5 adds about 0.033 to the clock and takes 0.5 from each line.
  m_clock += dt < kLongestFrame ? dt : kLongestFrame;
  // Walks from the end so that RemoveAt does not shift lines still to be visited. Lines marked
  // `keep` age too but stay until ClearOutput.
  for (uint32_t i = m_output.Count(); i-- > 0;) {
    OutputLine& line = m_output[i];
    line.seconds -= dt;
    if (line.seconds < 0.f && !line.keep) m_output.RemoveAt(i);
  }
}

void Console::AddOutput(const char* text, float seconds, bool keep) {
  std::lock_guard<std::mutex> lock(m_outputLock);
  m_output.Add(OutputLine{String(text), seconds, keep});
}

void Console::ClearOutput() {
  std::lock_guard<std::mutex> lock(m_outputLock);
  m_output.Clear();
}

int Console::OutputCount() {
  std::lock_guard<std::mutex> lock(m_outputLock);
  return int(m_output.Count());
}

void Console::Reset() {
  Close();
  m_history.Clear();
  m_lastCommand.Assign("");
  m_outputLevel = 1;
  m_clock = 0.f;
  // Takes m_outputLock itself, so Reset must not be called with that lock held; the mutex is not
  // recursive.
  ClearOutput();
}

// Unmunged configuration

void ParseUnmungedConfig(const char* text, size_t length, Array<UnmungedEntry>* out) {
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && text[end] != '\n') ++end;
    size_t stop = start;
    while (stop < end && text[stop] != '#') ++stop;
    // Words split at blanks; empty words skipped.
    const char* words[3] = {};
    size_t lengths[3] = {};
    int count = 0;
    size_t i = start;
    while (i < stop) {
      while (i < stop && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
      if (i >= stop) break;
      const size_t word = i;
      while (i < stop && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') ++i;
      if (count < 3) {
        words[count] = text + word;
        lengths[count] = i - word;
      }
      // Words past the third are counted but not stored, which is enough for the test below to
      // reject the line.
      ++count;
    }
    if (count == 2 && lengths[0] < 1024 && lengths[1] < 1024) {
      String type(words[1], int(lengths[1]));
      if (Rs_DescriptorRegistry::Instance().FindByName(type.CStr())) {
        UnmungedEntry entry;
        entry.name.Assign(words[0], int(lengths[0]));
        entry.type = type;
        out->Add(entry);
      }
    }
    // Steps over the newline; after a last line without one this passes `length` and ends the
    // loop.
    start = end + 1;
  }
}

// Without the file `out` is left as it was; entries are added to what it already holds.
void ReadUnmungedConfig(Array<UnmungedEntry>* out) {
  File* file = File::Open("Data/Config/Unmunged.cfg", File::kRoot_Read, File::kOpen_Read);
  if (!file) return;
  Array<uint8_t> bytes(kMem_TitleMisc);
  ReadWholeFile(&bytes, file);
  delete file;
  ParseUnmungedConfig(reinterpret_cast<const char*>(bytes.Data()), bytes.Count(), out);
}
