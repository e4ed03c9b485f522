// Encoding and decoding one run of lockstep input: 100,000 input messages (70%
// heartbeats, 20% checksums, 10% debug commands of 40 bytes) written one after the
// other into one buffer and read back into new messages, beside msgpack-cxx
// packing the same fields (the type, then the pad bytes, the two words or the
// line) and unpacking them into new records of the same shape.
#define MSGPACK_NO_BOOST
#include <benchmark/benchmark.h>

#include <msgpack.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/math/Random.h"
#include "world/InputMessage.h"
#include "world/WorldRegistration.h"

namespace {

// Times a full encode and decode of the same planned messages through the engine's codec and
// through msgpack. Plan builds the run once and both benchmarks read it; MakeMessages turns it
// into engine objects before timing starts, while the peer packs straight from the plan. Each
// iteration empties the buffer, writes all the messages, then reads until the bytes run out,
// allocating and deleting one object per message. A count that falls short of kMessages marks the
// run as failed.
constexpr int kMessages = 100000;
constexpr uint32_t kLineBytes = 40;

// The same run every time: kind and contents from a fixed seed.
struct Planned {
  // Selects which of the fields below are used; all of them are filled whatever the type.
  uint8_t type;
  uint8_t pad[16];
  uint32_t tick;
  uint32_t checksum;
  std::string line;
};

// The static local keeps one plan for the whole process, so both codecs see identical contents.
const std::vector<Planned>& Plan() {
  static const std::vector<Planned> plan = [] {
    std::vector<Planned> out(kMessages);
    Random random(7);
    for (Planned& p : out) {
      // Rolls 0-6 make heartbeats, 7-8 checksums and 9 a debug command, giving shares near 70, 20
      // and 10 percent.
      const uint32_t roll = random.NextUInt32() % 10;
      p.type = roll < 7   ? kInputMessage_Heartbeat
               : roll < 9 ? kInputMessage_Checksum
                          : kInputMessage_DebugCommand;
      for (uint8_t& b : p.pad) b = uint8_t(random.NextUInt32());
      p.tick = random.NextUInt32();
      p.checksum = random.NextUInt32();
      p.line.assign(kLineBytes, 'a');
      // Letters only, so the line holds no zero byte and its C string is as long as its size.
      for (char& c : p.line) c = char('a' + random.NextUInt32() % 26);
    }
    return out;
  }();
  return plan;
}

// The caller owns the returned messages and deletes them.
std::vector<InputMessage*> MakeMessages() {
  InitWorldGlobals();
  std::vector<InputMessage*> out;
  for (const Planned& p : Plan()) {
    if (p.type == kInputMessage_Heartbeat) {
      auto* m = new InputMessage_Heartbeat;
      memcpy(m->m_pad, p.pad, 16);
      out.push_back(m);
    } else if (p.type == kInputMessage_Checksum) {
      auto* m = new InputMessage_Checksum;
      m->m_tick = p.tick;
      m->m_checksum = p.checksum;
      out.push_back(m);
    } else {
      auto* m = new InputMessage_DebugCommand;
      m->m_command.Assign(p.line.c_str(), int(p.line.size()));
      out.push_back(m);
    }
  }
  return out;
}

void BM_InputMessageCodec_Ours(benchmark::State& state) {
  std::vector<InputMessage*> messages = MakeMessages();
  Array<uint8_t> buffer(kMem_Network);
  for (auto _ : state) {
    buffer.Clear();
    // Messages are written back to back with nothing added between them, so Read has to consume
    // exactly what Write produced.
    for (InputMessage* message : messages) message->Write(buffer);
    // Reads over the buffer's own bytes, so the buffer is left alone until the loop below ends.
    InputTransfer in(buffer.Data(), buffer.Count());
    int read = 0;
    while (in.Remaining() > 0) {
      InputMessage* message = InputMessage::Read(in);
      // A failed read ends the loop early, and the count check below then reports it.
      if (!message) break;
      benchmark::DoNotOptimize(message);
      // Deleted at once, so each message's allocation and release are both in the measured time.
      delete message;
      ++read;
    }
    if (read != kMessages) state.SkipWithError("a message did not read back");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
  for (InputMessage* message : messages) delete message;
}

// The peer's records, as plain as ours.
struct PeerMessage {
  // Virtual because the decoder deletes every record through this base.
  virtual ~PeerMessage() = default;
  uint8_t type = 0;
};
struct PeerHeartbeat : PeerMessage {
  uint8_t pad[16];
};
struct PeerChecksum : PeerMessage {
  uint32_t tick = 0;
  uint32_t checksum = 0;
};
struct PeerCommand : PeerMessage {
  std::string line;
};

void BM_InputMessageCodec_PeerMsgpack(benchmark::State& state) {
  const std::vector<Planned>& plan = Plan();
  msgpack::sbuffer buffer;
  for (auto _ : state) {
    // Resets the size but keeps the storage, so later iterations reuse the memory.
    buffer.clear();
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    for (const Planned& p : plan) {
      // The type goes first because the reader needs it to know how many values follow: one for a
      // heartbeat or a command, two for a checksum.
      packer.pack_uint8(p.type);
      if (p.type == kInputMessage_Heartbeat) {
        // The bin header takes 2 bytes, so the pad occupies 18 in the buffer.
        packer.pack_bin(16);
        packer.pack_bin_body(reinterpret_cast<const char*>(p.pad), 16);
      } else if (p.type == kInputMessage_Checksum) {
        packer.pack_uint32(p.tick);
        packer.pack_uint32(p.checksum);
      } else {
        packer.pack_str(uint32_t(p.line.size()));
        packer.pack_str_body(p.line.data(), uint32_t(p.line.size()));
      }
    }
    size_t offset = 0;
    int read = 0;
    msgpack::object_handle handle;
    while (offset < buffer.size()) {
      // Each call decodes one value and moves offset past it. The handle is reused, so a value has
      // to be taken out before the next unpack.
      msgpack::unpack(handle, buffer.data(), buffer.size(), offset);
      const uint8_t type = handle.get().as<uint8_t>();
      PeerMessage* message = nullptr;
      if (type == kInputMessage_Heartbeat) {
        msgpack::unpack(handle, buffer.data(), buffer.size(), offset);
        auto* m = new PeerHeartbeat;
        const msgpack::object& o = handle.get();
        if (o.type != msgpack::type::BIN || o.via.bin.size != 16) break;
        // Copies the bytes out while the handle still holds this value.
        memcpy(m->pad, o.via.bin.ptr, 16);
        message = m;
      } else if (type == kInputMessage_Checksum) {
        auto* m = new PeerChecksum;
        msgpack::unpack(handle, buffer.data(), buffer.size(), offset);
        m->tick = handle.get().as<uint32_t>();
        msgpack::unpack(handle, buffer.data(), buffer.size(), offset);
        m->checksum = handle.get().as<uint32_t>();
        message = m;
      } else {
        auto* m = new PeerCommand;
        msgpack::unpack(handle, buffer.data(), buffer.size(), offset);
        m->line = handle.get().as<std::string>();
        message = m;
      }
      // Set once here for all three kinds, since the field lives in the base.
      message->type = type;
      benchmark::DoNotOptimize(message);
      delete message;
      ++read;
    }
    if (read != kMessages) state.SkipWithError("a message did not read back");
  }
  // Items are messages, so the rate counts one encode plus one decode as a single item.
  state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
}

}  // namespace

BENCHMARK(BM_InputMessageCodec_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputMessageCodec_PeerMsgpack)->Unit(benchmark::kMillisecond);
