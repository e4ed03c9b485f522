// Encoding and decoding 100,000 message frames (60 % inputs of 40 bytes, 30 %
// checksums of 12 words, 10 % messages of five 8-word arrays) through the frame
// codec and the registry, beside a straightforward codec: std::vector appends,
// memcpy reads and a switch on the id, decoding into structs it allocates as the
// registry's factories do.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "net/NetMessage.h"
#include "world/sync/SyncMessages.h"

namespace {

// Shared by the message class, its registry entry and both switches of the plain codec. It has to
// differ from kNetMsg_Input and kNetMsg_Checksum, which are cases of the same switches.
constexpr uint8_t kArraysId = 240;
constexpr int kFrames = 100000;

// The body is the five arrays one after another with no count in front, so writer and reader must
// agree on the number and the order.
class BenchArrays : public NetMessage {
 public:
  BenchArrays() : NetMessage(kArraysId, NetDelivery::Immediate) {}
  const char* GetName() const override { return "BenchArrays"; }
  void WriteBody(NetWriter& writer) const override {
    for (const Array<uint32_t>& a : m_arrays) SerializeArray32(writer, a);
  }
  // Stops at the first array that cannot be read; the arrays before it keep what was read into
  // them.
  bool ReadBody(NetReader& reader) override {
    for (Array<uint32_t>& a : m_arrays)
      if (!SerializeArray32(reader, a)) return false;
    return true;
  }
  Array<uint32_t> m_arrays[5] = {Array<uint32_t>(kMem_Network), Array<uint32_t>(kMem_Network),
                                 Array<uint32_t>(kMem_Network), Array<uint32_t>(kMem_Network),
                                 Array<uint32_t>(kMem_Network)};
};

// The kind of frame i: 6 inputs, 3 checksums, 1 array message in each ten.
int KindOf(int i) {
  // Frame 5 is an input, frames 6 to 8 are checksums and frame 9 is an array message. The result
  // indexes byKind in both benchmarks, so those tables must keep this order.
  const int r = i % 10;
  return r < 6 ? 0 : r < 9 ? 1 : 2;
}

// Constructing this registers the message types as well as filling the samples, so it has to
// happen before the first Decode.
struct Messages {
  NetMsgInput input;
  NetMsgChecksum checksum;
  BenchArrays arrays;
  Messages() {
    RegisterSyncMessages();
    NetMessageRegistry::Register(
        kArraysId, [] { return static_cast<NetMessage*>(new (kMem_Network) BenchArrays); });
    // The cast keeps the low eight bits, so i = 37 gives 259 and is stored as 3.
    for (int i = 0; i < 40; ++i) input.m_bytes.Add(uint8_t(i * 7));
    // The product wraps modulo 2^32: for i = 2 it is 0x3C6EF372.
    for (uint32_t i = 0; i < 12; ++i) checksum.m_words.Add(i * 0x9E3779B9u);
    for (Array<uint32_t>& a : arrays.m_arrays)
      for (uint32_t i = 0; i < 8; ++i) a.Add(i + 1);
  }
};

Messages& Get() {
  // The local static is built on the first call and reused afterwards, so registration runs once
  // however often the benchmark function is entered.
  static Messages messages;
  return messages;
}

void BM_NetFrameCodec_Ours(benchmark::State& state) {
  Messages& m = Get();
  const NetMessage* byKind[3] = {&m.input, &m.checksum, &m.arrays};
  Array<uint8_t> frame(kMem_Network);
  frame.SetKeepCapacity(true);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int i = 0; i < kFrames; ++i) {
      frame.Clear();
      NetMessage::Encode(*byKind[KindOf(i)], frame);
      NetMessage* back = NetMessage::Decode(frame.Data(), frame.Count(), 0, nullptr);
      sum += back->GetId();
      // The decoded message belongs to the caller, and freeing it is part of the measured cost, as
      // in the peer.
      delete back;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// The plain codec's messages.
struct PlainMessage {
  uint8_t id = 0, relay = 255;
  virtual ~PlainMessage() = default;
};
struct PlainInput : PlainMessage {
  std::vector<uint8_t> bytes;
};
struct PlainWords : PlainMessage {
  std::vector<uint32_t> words;
};
struct PlainArrays : PlainMessage {
  std::vector<uint32_t> arrays[5];
};

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  // Low byte first, whatever the host: 0x01020304 is written as 04 03 02 01.
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  out.insert(out.end(), b, b + 4);
}
void PutWords(std::vector<uint8_t>& out, const std::vector<uint32_t>& words) {
  PutU32(out, uint32_t(words.size()));
  for (uint32_t w : words) PutU32(out, w);
}
// Needs at <= size, since the subtraction is unsigned. On failure neither the position nor the
// value changes. The bytes are copied in host order, which matches PutU32 on a little-endian
// machine.
bool GetU32(const uint8_t* p, size_t size, size_t& at, uint32_t& v) {
  if (size - at < 4) return false;
  memcpy(&v, p + at, 4);
  at += 4;
  return true;
}
bool GetWords(const uint8_t* p, size_t size, size_t& at, std::vector<uint32_t>& words) {
  uint32_t n;
  // The count is checked against the bytes left before anything is resized, so a large count
  // cannot cause a large allocation. Dividing the remainder avoids overflow in n * 4: with 8 bytes
  // left, a count of 3 is refused because 3 > 2.
  if (!GetU32(p, size, at, n) || n > (size - at) / 4) return false;
  words.resize(n);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) memcpy(words.data(), p + at, size_t(n) * 4);
  at += size_t(n) * 4;
  return true;
}

// Appends to the frame, so the caller clears it first. The id selects the cast and must match the
// object's real type. With the sample messages an input takes 2 + 4 + 40 = 46 bytes, a checksum 2
// + 4 + 48 = 54 and the arrays 2 + 5 * 36 = 182.
void PlainEncode(const PlainMessage& m, std::vector<uint8_t>& out) {
  out.push_back(m.id);
  out.push_back(m.relay);
  switch (m.id) {
    case kNetMsg_Input: {
      const auto& input = static_cast<const PlainInput&>(m);
      PutU32(out, uint32_t(input.bytes.size()));
      out.insert(out.end(), input.bytes.begin(), input.bytes.end());
      break;
    }
    case kNetMsg_Checksum:
      PutWords(out, static_cast<const PlainWords&>(m).words);
      break;
    case kArraysId:
      for (const auto& a : static_cast<const PlainArrays&>(m).arrays) PutWords(out, a);
      break;
  }
}

// Returns a message the caller must delete, or null for a frame that is too short, has an unknown
// id, is cut off or has bytes left over.
PlainMessage* PlainDecode(const uint8_t* p, size_t size) {
  if (size < 2) return nullptr;
  size_t at = 2;
  PlainMessage* m = nullptr;
  bool ok = false;
  switch (p[0]) {
    case kNetMsg_Input: {
      auto* input = new PlainInput;
      uint32_t n;
      // The order of the two tests matters: n has a value only once GetU32 has succeeded.
      ok = GetU32(p, size, at, n) && n <= size - at;
      if (ok) {
        input->bytes.assign(p + at, p + at + n);
        at += n;
      }
      m = input;
      break;
    }
    case kNetMsg_Checksum: {
      auto* words = new PlainWords;
      ok = GetWords(p, size, at, words->words);
      m = words;
      break;
    }
    case kArraysId: {
      auto* arrays = new PlainArrays;
      ok = true;
      // After one failure the short circuit skips the remaining arrays and ok stays false.
      for (auto& a : arrays->arrays) ok = ok && GetWords(p, size, at, a);
      m = arrays;
      break;
    }
    default:
      return nullptr;
  }
  // A body must use up the frame exactly. The message was allocated before its body was read, so
  // it is freed here on failure.
  if (!ok || at != size) {
    delete m;
    return nullptr;
  }
  m->id = p[0];
  m->relay = p[1];
  return m;
}

void BM_NetFrameCodec_PeerPlain(benchmark::State& state) {
  PlainInput input;
  // The plain structs do not set their own id, and both switches choose by it.
  input.id = kNetMsg_Input;
  for (int i = 0; i < 40; ++i) input.bytes.push_back(uint8_t(i * 7));
  PlainWords checksum;
  checksum.id = kNetMsg_Checksum;
  for (uint32_t i = 0; i < 12; ++i) checksum.words.push_back(i * 0x9E3779B9u);
  PlainArrays arrays;
  arrays.id = kArraysId;
  for (auto& a : arrays.arrays)
    for (uint32_t i = 0; i < 8; ++i) a.push_back(i + 1);
  const PlainMessage* byKind[3] = {&input, &checksum, &arrays};
  std::vector<uint8_t> frame;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int i = 0; i < kFrames; ++i) {
      frame.clear();
      PlainEncode(*byKind[KindOf(i)], frame);
      PlainMessage* back = PlainDecode(frame.data(), frame.size());
      sum += back->id;
      delete back;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

}  // namespace

BENCHMARK(BM_NetFrameCodec_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetFrameCodec_PeerPlain)->Unit(benchmark::kMillisecond);
