// info: a session description built from the options, printed as its text form
// and its binary form, each read back and compared. params: the same for the
// parameters alone. lan: one copy advertising on the local network or one
// searching it. online: the same through the lobby service.
#include "LobbyDemo.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "net/NetINetLobby.h"
#include "net/NetLANLobby.h"
#include "net/NetMessage.h"
#include "net/NetSessionInfo.h"
#include "platform/Time.h"
#include "platform/online/LobbyClient.h"
#include "platform/online/OnlineTransport.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"

namespace {

// Accepts decimal, 0x hex and leading-zero octal through base 0, so "0x10" gives 16 and "010"
// gives 8. On failure *out keeps its old value, which lets callers leave a default in place.
bool ParseNumber(const char* text, uint64_t* out) {
  // The minus sign is refused by hand because strtoull accepts it and wraps the result: "-1" would
  // come back as the largest 64-bit value.
  if (!text || !*text || *text == '-') return false;
  char* end = nullptr;
  const unsigned long long value = strtoull(text, &end, 0);
  // Text left over after the digits makes the whole argument bad, so "12x" is refused instead of
  // being read as 12.
  if (*end) return false;
  *out = value;
  return true;
}

bool ParseU32(const char* text, uint32_t* out) {
  uint64_t v = 0;
  // The range is checked while the value is still 64 bits wide: 4294967296 is refused here, where
  // a plain cast would turn it into 0.
  if (!ParseNumber(text, &v) || v > UINT32_MAX) return false;
  *out = uint32_t(v);
  return true;
}

// "K=V".
bool ParseEnum(const char* text, NetSessionParams& params) {
  const char* eq = text ? strchr(text, '=') : nullptr;
  if (!eq) return false;
  uint32_t key = 0, value = 0;
  // For "5=2" the key is the copy of the text before the sign, "5", and the value is the rest,
  // "2". An empty key or value fails in ParseNumber, and nothing is stored unless both halves
  // parse.
  if (!ParseU32(std::string(text, eq).c_str(), &key) || !ParseU32(eq + 1, &value)) return false;
  params.SetEnum(key, value);
  return true;
}

// "K=TYPE:VALUE[:OP]", TYPE one of int8 int16 int32 int64 double wstring float.
bool ParseTyped(const char* text, NetSessionParams& params) {
  // Traced for "7=int16:-2:1": key 7, type "int16", value "-2:1", which is then split into value
  // "-2" and op 1. The bytes stored are fe ff, length 2.
  const char* eq = text ? strchr(text, '=') : nullptr;
  if (!eq) return false;
  uint32_t key = 0;
  if (!ParseU32(std::string(text, eq).c_str(), &key)) return false;
  std::string rest = eq + 1;
  const size_t colon = rest.find(':');
  if (colon == std::string::npos) return false;
  const std::string type = rest.substr(0, colon);
  std::string value = rest.substr(colon + 1);
  uint32_t op = 0;
  const size_t opColon = value.rfind(':');
  // The op is cut off at the last colon. A wstring is left whole because a colon may belong to its
  // text, so its op stays 0.
  if (type != "wstring" && opColon != std::string::npos) {
    if (!ParseU32(value.substr(opColon + 1).c_str(), &op)) return false;
    value = value.substr(0, opColon);
  }
  char* end = nullptr;
  uint8_t bytes[512];
  uint32_t length = 0;
  uint32_t typeId = 0;
  // Turns the decimal, hex or octal value into width bytes, lowest byte first, whatever the byte
  // order of the machine. The cast to unsigned before the shift keeps negative numbers in two's
  // complement form: -2 as int32 becomes fe ff ff ff.
  auto integer = [&](int width, uint32_t id) {
    const long long v = strtoll(value.c_str(), &end, 0);
    // strtoll reports an empty string as fully consumed, so emptiness needs its own test beside
    // the check for leftover characters.
    if (value.empty() || *end) return false;
    for (int i = 0; i < width; ++i) bytes[i] = uint8_t(uint64_t(v) >> (8 * i));
    length = uint32_t(width);
    typeId = id;
    return true;
  };
  if (type == "int8") {
    if (!integer(1, kTP_Int8)) return false;
  } else if (type == "int16") {
    if (!integer(2, kTP_Int16)) return false;
  } else if (type == "int32") {
    if (!integer(4, kTP_Int32)) return false;
  } else if (type == "int64") {
    if (!integer(8, kTP_Int64)) return false;
  } else if (type == "double" || type == "float") {
    const double v = strtod(value.c_str(), &end);
    if (value.empty() || *end) return false;
    if (type == "double") {
      memcpy(bytes, &v, 8);
      length = 8;
      typeId = kTP_Double;
    } else {
      const float f = float(v);
      memcpy(bytes, &f, 4);
      length = 4;
      typeId = kTP_Float;
    }
  } else if (type == "wstring") {
    WString wide;
    wide.FromUtf8(value.c_str());
    // Each character is written as two bytes, low byte first. Text past 256 bytes, that is 128
    // characters, is dropped without an error.
    for (uint32_t i = 0; i < wide.Length() && length + 2 <= 256; ++i) {
      bytes[length++] = uint8_t(wide.CStr()[i]);
      bytes[length++] = uint8_t(wide.CStr()[i] >> 8);
    }
    typeId = kTP_WString;
  } else {
    return false;
  }
  // The op is written into the stored entry, so SetTyped must run first for GetTyped to find it. A
  // repeated key goes through the same two calls again.
  params.SetTyped(key, typeId, bytes, length);
  params.GetTyped(key)->m_op = op;
  return true;
}

// What the command line asked for. The lobbyd and lobbyType fields matter to the online verb and
// broadcast to the lan verb. A seconds value of 0 means the option was not given, and each user
// then picks its own default.
struct InfoOptions {
  NetSessionInfo info;
  std::string lobbyd;
  std::string lobbyType = "public";
  std::string broadcast;
  double seconds = 0;
  bool hasType = false;
};

// The options every verb shares; false (after a usage line) on a bad one.
bool ParseInfoOptions(int argc, char** argv, int first, InfoOptions& o, std::string& bad) {
  NetSessionInfo& info = o.info;
  // Every option takes exactly one value, so the loop looks at argv in pairs. The caller passes
  // the index after its verb and mode words: 2 for info and params, 3 for lan and online.
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    uint64_t v = 0;
    // A last option without a value starts out as not ok, and the tests below that need a value
    // fall through to the final else, so it is reported as a bad option.
    bool ok = value != nullptr;
    if (arg == "--name" && value) {
      info.m_gameName.Assign(nullptr);
      info.m_gameName.FromUtf8(value);
    } else if (arg == "--players") {
      ok = ok && ParseU32(value, &info.m_maxPlayers);
    } else if (arg == "--teams") {
      // A value starting with a digit is a numeric host type for the description; any other value
      // must be one of the three lobby words below and goes to lobbyType instead.
      ok = ok && ParseU32(value, &info.m_maxTeams);
    } else if (arg == "--type" && value && (isdigit(uint8_t(value[0])))) {
      ok = ParseU32(value, &info.m_hostType);
      o.hasType = true;
    } else if (arg == "--type" && value) {
      o.lobbyType = value;
      o.hasType = true;
      ok = o.lobbyType == "public" || o.lobbyType == "friends" || o.lobbyType == "private";
    } else if (arg == "--lobby") {
      ok = ok && ParseNumber(value, &v);
      info.m_regInfo.SetGUID(v);
    } else if (arg == "--host") {
      // One number fills both the host id and the address, so the two agree in the description.
      ok = ok && ParseNumber(value, &v);
      info.m_hostGUID.SetGUID(v);
      info.m_address.SetGUID(v);
    } else if (arg == "--join") {
      ok = ok && ParseU32(value, &info.m_joinType);
    } else if (arg == "--hostnat") {
      ok = ok && ParseU32(value, &info.m_hostNAT);
    } else if (arg == "--enum") {
      ok = ok && ParseEnum(value, info.m_params);
    } else if (arg == "--typed") {
      ok = ok && ParseTyped(value, info.m_params);
    } else if (arg == "--lobbyd" && value) {
      o.lobbyd = value;
    } else if (arg == "--broadcast" && value) {
      // Only a positive number matches, so "--seconds 0" ends as a bad option and 0 stays free to
      // mean not given.
      o.broadcast = value;
    } else if (arg == "--seconds" && value && atof(value) > 0) {
      o.seconds = atof(value);
    } else {
      ok = false;
    }
    if (!ok) {
      bad = "bad option " + arg;
      return false;
    }
    // Steps over the value just used; the loop's own increment then moves to the next option name.
    ++i;
  }
  return true;
}

void PrintBinary(const Array<uint8_t>& bytes) {
  printf("binary %u bytes", bytes.Count());
  for (uint8_t b : bytes) printf(" %02x", b);
  printf("\n");
}

}  // namespace

// Exit code 0 means both round trips matched and 1 that one did not. Comparison is by writing
// again, not field by field: the copy read from text is judged by its text, the copy read from
// binary by its bytes.
int LobbyDemoInfo(int argc, char** argv) {
  InfoOptions o;
  std::string bad;
  if (!ParseInfoOptions(argc, argv, 2, o, bad)) return tool::BadUsage(bad.c_str());
  String text;
  o.info.ToText(text);
  printf("text %s\n", text.CStr());
  Array<uint8_t> bytes(kMem_Temp1);
  NetWriter writer(bytes);
  o.info.WriteBinary(writer);
  PrintBinary(bytes);
  // Both forms read back into fresh descriptions and written again.
  NetSessionInfo fromText, fromBinary;
  const bool textRead = fromText.ReadTextChecked(text.CStr(), text.Length());
  NetReader reader(bytes.Data(), bytes.Count());
  // Bytes left unread count as a failure, which catches a reader that stops short of what the
  // writer produced.
  const bool binaryRead = fromBinary.ReadBinary(reader) && reader.Remaining() == 0;
  String again;
  fromText.ToText(again);
  Array<uint8_t> bytesAgain(kMem_Temp1);
  NetWriter writerAgain(bytesAgain);
  fromBinary.WriteBinary(writerAgain);
  // The counts are compared before memcmp, so it never reads past the shorter array.
  const bool alike = textRead && binaryRead && again == text.CStr() &&
                     bytesAgain.Count() == bytes.Count() &&
                     memcmp(bytesAgain.Data(), bytes.Data(), bytes.Count()) == 0;
  printf("read back %s\n", alike ? "alike" : "different");
  return alike ? 0 : 1;
}

int LobbyDemoParams(int argc, char** argv) {
  InfoOptions o;
  std::string bad;
  if (!ParseInfoOptions(argc, argv, 2, o, bad)) return tool::BadUsage(bad.c_str());
  TextOutputDataStream out;
  o.info.m_params.WriteText(out);
  // A reference into out, which is why the second pass writes to a separate stream: the first text
  // must stay unchanged until the comparison.
  const String& text = out.GetText();
  printf("text %s\n", text.CStr());
  Array<uint8_t> bytes(kMem_Temp1);
  NetWriter writer(bytes);
  o.info.m_params.WriteBinary(writer);
  PrintBinary(bytes);
  NetSessionParams fromText, fromBinary;
  TextInputDataStream in(text.CStr(), text.Length());
  const bool textRead = fromText.ReadText(in);
  NetReader reader(bytes.Data(), bytes.Count());
  const bool binaryRead = fromBinary.ReadBinary(reader) && reader.Remaining() == 0;
  TextOutputDataStream outAgain;
  fromText.WriteText(outAgain);
  Array<uint8_t> bytesAgain(kMem_Temp1);
  NetWriter writerAgain(bytesAgain);
  fromBinary.WriteBinary(writerAgain);
  const bool alike = textRead && binaryRead && outAgain.GetText() == text.CStr() &&
                     bytesAgain.Count() == bytes.Count() &&
                     memcmp(bytesAgain.Data(), bytes.Data(), bytes.Count()) == 0;
  printf("read back %s\n", alike ? "alike" : "different");
  return alike ? 0 : 1;
}

namespace {

// Turns the end-of-search event into a flag that the find loops poll; other events are ignored.
struct PrintingCallbacks : NetLobbyCallbacks {
  void OnLobbyEvent(int32_t event, int32_t) override {
    if (event == kLE_SearchDone) done = true;
  }
  bool done = false;
};

// Returns a copy that owns its characters, so callers can use c_str() on the result within one
// printf call.
std::string NameOf(const NetSessionInfo& info) {
  String name;
  info.m_gameName.ToString(name);
  return name.CStr();
}

}  // namespace

int LobbyDemoLan(int argc, char** argv) {
  if (argc < 3) return tool::BadUsage("lan needs advertise or find");
  const std::string what = argv[2];
  if (what != "advertise" && what != "find") return tool::BadUsage("lan needs advertise or find");
  InfoOptions o;
  std::string bad;
  if (!ParseInfoOptions(argc, argv, 3, o, bad)) return tool::BadUsage(bad.c_str());
  // Loopback alone unless told otherwise, so that runs stay on this machine.
  const char* broadcast = o.broadcast.empty()    ? "127.255.255.255"
                          : o.broadcast == "all" ? ""
                                                 : o.broadcast.c_str();
  // The setting belongs to the class, not to an object, and is made before the lobby is
  // constructed and starts to advertise or search.
  if (!NetLANLobby::SetBroadcastSetting(broadcast))
    return tool::BadUsage("--broadcast takes all or IPv4 addresses separated by commas");
  PrintingCallbacks callbacks;
  NetLANLobby lobby(kHT_LAN, &callbacks);
  if (what == "advertise") {
    o.info.m_hostType = kHT_LAN;
    if (!lobby.Advertise(o.info))
      return tool::Fail(lobby.FoundNoFreePort() ? "no free port 2100-2104" : "advertise failed");
    printf("advertising \"%s\" on port %u\n", NameOf(o.info).c_str(), unsigned(lobby.GetPort()));
    // Flushed before the timed loop, so that a program reading this output through a pipe sees the
    // line while the advertising is still running.
    fflush(stdout);
    const double seconds = o.seconds > 0 ? o.seconds : 10;
    const double start = platform::time::Seconds();
    double last = start;
    while (platform::time::Seconds() - start < seconds) {
      const double now = platform::time::Seconds();
      // Update is given the seconds passed since the previous call. The difference is taken in
      // double and only then narrowed, so a large clock value costs no precision.
      lobby.Update(float(now - last));
      last = now;
      platform::time::SleepMs(5);
    }
    return 0;
  }
  if (!lobby.FindSessions(o.info, 0)) {
    if (lobby.FoundNoFreePort()) return tool::Fail("no free port 2100-2104");
    return tool::Fail("the search reached no broadcast address");
  }
  double last = platform::time::Seconds();
  uint32_t printed = 0;
  NetSessionInfoList& found = lobby.GetSessions();
  // Ends when the search-done event sets the flag; --seconds plays no part here. Printing follows
  // Update within the same round, so sessions that arrive together with that event are still
  // shown.
  while (!callbacks.done) {
    platform::time::SleepMs(5);
    const double now = platform::time::Seconds();
    lobby.Update(float(now - last));
    last = now;
    // printed carries over between rounds, so each session is shown once. This relies on new
    // sessions being added at the end of the list.
    for (; printed < found.Count(); ++printed) {
      const NetSessionInfo* info = found.Get(found.HandleAt(printed));
      char address[INET_ADDRSTRLEN];
      in_addr a;
      // s_addr holds network byte order and inet_ntop expects it, so GetIPv4 has to deliver the
      // address in that order.
      a.s_addr = info->m_address.GetIPv4();
      inet_ntop(AF_INET, &a, address, sizeof address);
      printf("found \"%s\" host type %u players %u teams %u from %s\n", NameOf(*info).c_str(),
             info->m_hostType, info->m_maxPlayers, info->m_maxTeams, address);
      fflush(stdout);
    }
  }
  printf("search done, %u found\n", found.Count());
  return 0;
}

namespace {

bool ParseService(const std::string& text, std::string& address, uint16_t& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  uint64_t p = 0;
  if (!ParseNumber(text.c_str() + colon + 1, &p) || p == 0 || p > 65535) return false;
  address = text.substr(0, colon);
  port = uint16_t(p);
  return true;
}

// Keeps the answer to CreateLobby. done is set for a refusal as well, so the wait ends at once,
// and ok then tells success from failure; lobbyId means something only when both are true.
struct CreateWaiter : lobby::ClientListener {
  void OnLobbyCallback(const lobby::ClientEvent& event) override {
    if (event.callback != lobby::kLobbyCreated) return;
    done = true;
    ok = event.ok;
    lobbyId = event.lobby;
  }
  bool done = false, ok = false;
  uint64_t lobbyId = 0;
};

// Pumps the client's callbacks until `done` or the time runs out.
template <class Done>
bool PumpUntil(lobby::Client& client, double seconds, Done done) {
  // The condition is tested before the clock, so an answer delivered by the last round of
  // callbacks still counts. Losing the login also ends the wait with false.
  const double start = platform::time::Seconds();
  while (!done()) {
    if (platform::time::Seconds() - start > seconds || !client.IsLoggedOn()) return false;
    client.RunCallbacks();
    platform::time::SleepMs(2);
  }
  return true;
}

}  // namespace

int LobbyDemoOnline(int argc, char** argv) {
  if (argc < 3) return tool::BadUsage("online needs advertise or find");
  const std::string what = argv[2];
  if (what != "advertise" && what != "find")
    return tool::BadUsage("online needs advertise or find");
  InfoOptions o;
  std::string bad;
  if (!ParseInfoOptions(argc, argv, 3, o, bad)) return tool::BadUsage(bad.c_str());
  std::string address;
  uint16_t port = 0;
  if (!ParseService(o.lobbyd, address, port))
    return tool::BadUsage("online needs --lobbyd ADDR:PORT");
  // The user is this copy's transport id.
  OnlineTransport* transport = CreateEnetTransport(0, OnlineImpairment{});
  if (!transport) return tool::Fail("the online layer did not start");
  // The same id logs in to the lobby service and is later advertised as the host id.
  const uint64_t user = transport->GetLocalId();
  lobby::Client client;
  if (!client.Connect(address.c_str(), port, user)) {
    // The transport is a raw pointer, so this early return has to delete it; later failures set
    // status instead and run through the shared cleanup at the end.
    delete transport;
    return tool::Fail("no lobby service at %s", o.lobbyd.c_str());
  }
  lobby::SetClient(&client);
  int status = 0;
  if (what == "advertise") {
    // The lobby word decides three values together: public gives join type 1, friends 2 and
    // private 0, the last two sharing the private host type. Values from --join or a numeric
    // --type are overwritten.
    uint8_t type = lobby::kPublic;
    o.info.m_hostType = kHT_Public;
    o.info.m_joinType = 1;
    if (o.lobbyType == "friends") {
      type = lobby::kFriendsOnly;
      o.info.m_hostType = kHT_Private;
      o.info.m_joinType = 2;
    } else if (o.lobbyType == "private") {
      type = lobby::kPrivate;
      o.info.m_hostType = kHT_Private;
      o.info.m_joinType = 0;
    }
    CreateWaiter waiter;
    // Registered before the request, so the answer cannot be missed.
    client.AddListener(&waiter);
    client.CreateLobby(type, o.info.m_maxPlayers);
    // ok is read only once done is known to be true, since a timeout leaves it at its default.
    if (!PumpUntil(client, 5, [&] { return waiter.done; }) || !waiter.ok) {
      status = tool::Fail("the lobby was not created");
    } else {
      NetRegistrationInfo id;
      id.SetGUID(waiter.lobbyId);
      // The lobby id exists only after creation, so the description is completed here, before it
      // is advertised.
      o.info.SetRegistrationId(id);
      o.info.m_hostGUID.SetGUID(user);
      printf("lobby %" PRIu64 " owner %" PRIu64 "\n", waiter.lobbyId,
             client.GetLobbyOwner(waiter.lobbyId));
      fflush(stdout);
      NetINetLobby advertiser(o.info.m_hostType, nullptr);
      if (!advertiser.Advertise(o.info)) {
        status = tool::Fail("advertise failed");
      } else {
        const double seconds = o.seconds > 0 ? o.seconds : 10;
        // The condition never holds, so this keeps the callbacks running for the whole time, or
        // until the login is lost. The result is ignored because running out of time is the normal
        // end.
        PumpUntil(client, seconds, [] { return false; });
      }
    }
    // The waiter lives on this block's stack, so it must be removed on every path, including a
    // timeout, before it goes away.
    client.RemoveListener(&waiter);
  } else {
    PrintingCallbacks callbacks;
    NetLobby* finder = NetLobby::Create(kHT_Public, &callbacks);
    if (!finder->FindSessions(o.info, 0)) {
      status = tool::Fail("the search did not start");
    } else if (!PumpUntil(client, o.seconds > 0 ? o.seconds : 5, [&] { return callbacks.done; })) {
      status = tool::Fail("the search did not end");
    } else {
      // The list belongs to the finder, so it is read and printed before the finder is deleted.
      NetSessionInfoList& found = finder->GetSessions();
      for (uint32_t i = 0; i < found.Count(); ++i) {
        const NetSessionInfo* info = found.Get(found.HandleAt(i));
        printf("found \"%s\" host type %u members %u/%u lobby %" PRIu64 " owner %" PRIu64 "\n",
               NameOf(*info).c_str(), info->m_hostType, info->m_numMembers, info->m_maxPlayers,
               info->m_regInfo.GetGUID(), info->m_address.GetGUID());
      }
      printf("search done, %u found\n", found.Count());
    }
    // Deleted while its callbacks object still exists and the client is still set and connected.
    delete finder;
  }
  // The client is a local, so the shared pointer to it is cleared before it disconnects and goes
  // out of scope. By now the advertiser or finder is already gone, and the transport is deleted
  // last.
  lobby::SetClient(nullptr);
  client.Disconnect();
  delete transport;
  return status;
}
