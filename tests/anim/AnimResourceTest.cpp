/*
 * Checks that an animation record survives being stored as a header part and a data part, and that
 * damaged parts are refused or repaired with a message naming the resource. Record builds a full
 * record over an uncompressed clip and CompressedStored a small one over a compressed clip. Store
 * turns a record into bytes, which go back in through LoadAnimResource or the resource manager.
 * Tests of damage change either the record before storing or the bytes afterwards, depending on
 * whether a record can express the fault.
 */
#include "anim/AnimResource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "anim/CompressedClipWriter.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/MemFile.h"
#include "support/LogCapture.h"

namespace {

// The joint name and position are set so that a lost event field shows after a round trip. The
// record that receives the event takes it over.
AnimEvent* LoopEvent(const char* joint) {
  auto* e = new (kMem_Object) AnimEvent_LoopWindow;
  e->m_jointName = Name(joint);
  e->m_position = {1, 2, 3};
  return e;
}

// A record over a key-list clip of 17 joints and 3 float channels.
AnimResource* Record() {
  auto* clip = new (kMem_AnimData) UncompressedSkeletalAnimation;
  clip->m_duration = 1.0f;
  clip->m_tracks.Resize(17);
  clip->m_floatTracks.Resize(3);
  auto* r = new (kMem_AnimData) AnimResource;
  r->m_clip = clip;
  // Eight different bytes, so a stamp cut to half its width would not compare equal.
  r->m_stamp = 0x0102030405060708ull;
  // Must come before the two loops, which write into the tables allocated here. The counts match
  // the clip's 17 joints and 3 float channels, as the loader demands.
  EXPECT_TRUE(r->AllocSideTables(17, 3));
  // Gives 0, 2, 4 up to 32, strictly ascending as the loader requires. The values differ from
  // their indices after the first, so a table rebuilt as 0, 1, 2 would be noticed.
  for (uint8_t i = 0; i < 17; ++i) r->m_trackJoints[i] = uint8_t(2 * i);
  for (uint8_t i = 0; i < 3; ++i) r->m_channelMap[i] = uint8_t(i + 4);
  r->m_duration = 1.0f;
  r->m_inverseDuration = 1.0f;
  r->m_rootVelocity = {0, 0, 1.4f};
  r->m_motionSpeed = 1.4f;
  r->m_turnRate = 0.25f;
  r->m_loopRanges.Add({0.25f, 0.75f});
  const float times[] = {0.1f, 0.5f, 0.9f};
  for (float t : times) r->m_events.Add({LoopEvent("Head"), t});
  return r;
}

// The two parts of a stored record as plain copies. They use temporary memory, so they don't
// disturb the kMem_AnimData count that a test compares.
struct Stored {
  Array<uint8_t> header{kMem_Temp1}, data{kMem_Temp1};
};

Stored Store(const AnimResource& r) {
  MemFile* h = MemFile::Create("h");
  MemFile* d = MemFile::Create("d");
  BinaryStreamWriter hw(h, ByteOrder::kLittleEndian), dw(d, ByteOrder::kLittleEndian);
  EXPECT_TRUE(r.Write(hw, dw));
  Stored s;
  // Copied out because the memory files are deleted before the function returns.
  s.header.Append(h->Data(), uint32_t(h->GetSize()));
  s.data.Append(d->Data(), uint32_t(d->GetSize()));
  delete h;
  delete d;
  return s;
}

// Built with an explicit length, so zero bytes don't end the string and a position found in it is
// also the byte offset in the array.
std::string Text(const Array<uint8_t>& b) {
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Count());
}

TEST(AnimResourceTest, SideTablesShareOneBlock) {
  AnimResource r;
  ASSERT_TRUE(r.AllocSideTables(17, 3));
  EXPECT_EQ(r.m_trackJoints, r.m_sideTables);
  // The 17 joint bytes take up 32 in the shared block, so the channel map starts at 32 and not at
  // 17.
  EXPECT_EQ(r.m_channelMap - r.m_sideTables, 32);
}

TEST(AnimResourceTest, EventsInsideTheWindow) {
  AnimResource* r = Record();
  // A key at the start of the window counts and one at its end does not: 0 to 0.5 gives 0.1, and
  // 0.5 to 1.0 gives 0.5 and 0.9, so adjoining windows report a key once. The window from 0.95 to
  // 0.2 gives nothing, as the query does not wrap around the loop. An end past the clip is
  // allowed.
  struct Case {
    float t0, t1;
    std::vector<float> times;
  } cases[] = {{0.0f, 0.5f, {0.1f}},
               {0.5f, 1.0f, {0.5f, 0.9f}},
               {0.9f, 0.9f, {}},
               {0.95f, 0.2f, {}},
               {0.0f, 2.0f, {0.1f, 0.5f, 0.9f}}};
  for (const Case& c : cases) {
    Array<AnimEvent*> out(kMem_Temp1);
    r->CollectEvents(out, c.t0, c.t1);
    std::vector<float> got;
    // The query returns events without their times, so each pointer is looked up in the record's
    // keys to get the time back.
    for (AnimEvent* e : out)
      for (const AnimEventKey& k : r->m_events)
        if (k.m_event == e) got.push_back(k.m_time);
    EXPECT_EQ(got, c.times) << c.t0 << " " << c.t1;
  }
  delete r;
}

TEST(AnimResourceTest, RoundTripKeepsEveryField) {
  AnimResource* r = Record();
  const Stored s = Store(*r);
  const std::string text = Text(s.header);
  EXPECT_EQ(text.substr(text.size() - 4), "mina");
  EXPECT_NE(text.find("vena"), std::string::npos);
  EXPECT_NE(text.find("AnimEvent_LoopWindow"), std::string::npos);
  AnimResource* back =
      LoadAnimResource(s.header.Data(), s.header.Count(), s.data.Data(), s.data.Count(), "rt");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_stamp, r->m_stamp);
  EXPECT_EQ(back->m_trackJointCount, 17);
  // The last joint entry is 2 * 16 = 32, and the last channel entry below is 2 + 4 = 6.
  EXPECT_EQ(back->m_trackJoints[16], 32);
  EXPECT_EQ(back->m_channelMap[2], 6);
  EXPECT_EQ(back->m_rootVelocity, (vec3{0, 0, 1.4f}));
  EXPECT_EQ(back->m_turnRate, 0.25f);
  ASSERT_EQ(back->m_loopRanges.Count(), 1u);
  EXPECT_EQ(back->m_loopRanges[0].end, 0.75f);
  ASSERT_EQ(back->m_events.Count(), 3u);
  EXPECT_EQ(back->m_events[2].m_time, 0.9f);
  EXPECT_EQ(back->m_events[1].m_event->m_jointName, Name("Head"));
  EXPECT_EQ(back->m_events[1].m_event->m_position, (vec3{1, 2, 3}));
  EXPECT_EQ(back->m_clip->GetJointCount(), 17u);
  // Storing the loaded record must give the same header bytes, which also covers fields not
  // checked above. The data part is not compared here.
  EXPECT_EQ(Text(Store(*back).header), text);
  delete back;
  delete r;
}

TEST(AnimResourceTest, CompressionParamsByName) {
  AnimCompressionParams params;
  TextOutputDataStream* out = TextOutputDataStream::Create();
  WriteObject(*out, &params);
  const std::string text = out->GetText().CStr();
  delete out;
  // Searched one by one, so the order of the fields in the text is left open.
  for (const char* pair :
       {"CompressionType=kDelta;", "RotationCompression=kOptimal;", "ScaleCompression=kHalf;",
        "TranslationCompression=kOptimal;", "MorphCompression=kHalf;", "Compression=1;"})
    EXPECT_NE(text.find(pair), std::string::npos) << pair << " in " << text;
  EXPECT_TRUE(params.m_compression);
  const char kText[] = "AnimCompressionParams{CompressionType=kWavelet;}";
  // sizeof counts the terminating zero, which is not part of the text.
  TextInputDataStream in(kText, sizeof kText - 1);
  RTTIObject* object = nullptr;
  // Creates an object of the class named in the text; the test owns it and deletes it below.
  ASSERT_TRUE(ReadObject(in, object));
  EXPECT_EQ(static_cast<AnimCompressionParams*>(object)->m_compressionType, kWavelet);
  delete object;
  EXPECT_STREQ(EnumRegistry::NameOf(EnumRegistry::KeyOf<AnimationPriority>(), 25), "kAP_Gib");
  EXPECT_STREQ(EnumRegistry::NameOf(EnumRegistry::KeyOf<Anim::CompressionType>(), 2),
               "Anim::kACT_Smallest3_48");
}

// A compressed record: its data part is the clip's block.
Stored CompressedStored() {
  // Three frames at 1 fps make two steps, so the clip lasts 2 s. The float values 0, 1, 2 equal
  // the time in seconds, which makes a sample easy to predict.
  CompressedClipSource s;
  s.frameCount = 3;
  s.duration = 2.0f;
  s.fps = 1.0f;
  s.floatCount = 1;
  CompressedClipSource::Channel f;
  f.values.Add(0);
  f.values.Add(1);
  f.values.Add(2);
  s.channels[CompressedClipSource::kFloat].Add(f);
  Array<uint8_t> block(kMem_Temp1);
  EXPECT_TRUE(WriteCompressedClip(s, block));
  AnimResource r;
  r.m_clip = CompressedSkeletalAnimation::Load(block.Data(), block.Count(), "c");
  EXPECT_NE(r.m_clip, nullptr);
  // The clip has no joints and one float channel, and the tables must agree with that.
  r.AllocSideTables(0, 1);
  r.m_duration = 2.0f;
  return Store(r);
}

TEST(AnimResourceTest, ManagerFreesEveryReadBufferOnce) {
  AnimResourceRsMgr manager;
  const Stored good = CompressedStored();
  ASSERT_GT(good.data.Count(), 96u);
  // Runs once with a good header and once with its end tag damaged, because a buffer has to be
  // freed both when a clip adopts it and when loading fails.
  for (bool damaged : {false, true}) {
    Array<uint8_t> header = good.header;
    if (damaged) header[header.Count() - 1] ^= 1;
    // Taken before the read buffer is allocated, so the buffer and the record must both be gone
    // for the count to match at the end.
    const int64_t before = MemoryManager::Instance().Stats(kMem_AnimData).count;
    RsReadBuffers buffers;
    manager.AllocReadBuffers(nullptr, nullptr, int32_t(good.data.Count()), &buffers);
    ASSERT_EQ(buffers.count, 1);
    memcpy(buffers.buffers[0].data, good.data.Data(), good.data.Count());
    // A view of the read buffer itself, not a copy, so the address check below can show that the
    // clip uses the same memory.
    MemFile view("data", buffers.buffers[0].data, good.data.Count(), true);
    MemFile headerView("header", header.Data(), header.Count(), true);
    Array<MemFile*> parts(kMem_Temp1);
    parts.Add(&view);
    LogCapture log;
    void* object =
        manager.ConstructObject(nullptr, nullptr, nullptr, nullptr, parts, nullptr, &headerView);
    // In the good round the clip goes on using the buffer after this call, so the call must leave
    // it alone. In the damaged round no object is left to free it later.
    manager.ReleaseReadData(&buffers);
    ASSERT_EQ(object == nullptr, damaged);
    if (object) {
      auto* r = static_cast<AnimResource*>(object);
      // The clip decodes the read buffer in place.
      EXPECT_EQ(static_cast<CompressedSkeletalAnimation*>(r->m_clip)->Header(), view.Data());
      float v = 0.0f;
      // 1.5 s lies between the values 1 and 2, so the result is 1.5. It is read after
      // ReleaseReadData, when the buffer must still be valid.
      r->m_clip->SampleFloatChannels(&v, 1.5f, 1);
      EXPECT_NEAR(v, 1.5f, 1e-6f);
      // The adopted read buffer counts towards the object's size, so the data part's size is one
      // of the terms.
      EXPECT_EQ(manager.GetObjectMemory(nullptr, object), 116 + good.data.Count() + 0 + 1 + 0);
      manager.DeleteObject(nullptr, object);
    }
    EXPECT_EQ(MemoryManager::Instance().Stats(kMem_AnimData).count, before) << damaged;
  }
}

TEST(AnimResourceTest, RefusesMalformedRecords) {
  using Change = std::function<void(AnimResource&)>;
  // The change is made on the record before it is stored, and Write stores it unchecked. Copying
  // joint entry 4 into entry 5 makes both 8, and equal neighbours already break the strict order.
  // A loop end of 1.5 lies past the 1.0 s clip, and an end of 0.25 equals the start, so the range
  // is empty.
  struct Case {
    const char* what;
    Change change;
    const char* message;
    bool loads;
  } cases[] = {
      {"joints not ascending", [](AnimResource& r) { r.m_trackJoints[5] = r.m_trackJoints[4]; },
       "track joints: not strictly ascending at entry 5", false},
      {"joint count", [](AnimResource& r) { r.m_trackJointCount = 16; },
       "track joints: count differs from the clip's joints: 16", false},
      {"channel count", [](AnimResource& r) { r.m_channelCount = 2; },
       "channel map: count differs from the clip's float channels: 2", false},
      {"loop past the end", [](AnimResource& r) { r.m_loopRanges[0].end = 1.5f; },
       "loop ranges: range outside the clip", false},
      {"empty loop", [](AnimResource& r) { r.m_loopRanges[0].end = 0.25f; },
       "loop ranges: range outside the clip", false},
      {"events out of order", [](AnimResource& r) { r.m_events[0].m_time = 0.7f; },
       "keys out of time order, sorted", true},
  };
  for (const Case& c : cases) {
    // A new record per case, since the change spoils it for the next one.
    AnimResource* r = Record();
    c.change(*r);
    const Stored s = Store(*r);
    delete r;
    LogCapture log;
    AnimResource* back = LoadAnimResource(s.header.Data(), s.header.Count(), s.data.Data(),
                                          s.data.Count(), "Wave.Anim");
    EXPECT_EQ(back != nullptr, c.loads) << c.what;
    EXPECT_TRUE(log.Contains(c.message))
        << c.what << ": " << (log.Count() ? log.Lines()[0].text : "nothing logged");
    EXPECT_TRUE(log.Contains("\"Wave.Anim\"")) << c.what;
    // Events out of order are repaired and not refused: moving the first key from 0.1 to 0.7
    // stores 0.7, 0.5, 0.9.
    if (back && c.loads) {
      // Sorted stably: 0.5, 0.7, 0.9.
      EXPECT_EQ(back->m_events[0].m_time, 0.5f);
      EXPECT_EQ(back->m_events[1].m_time, 0.7f);
    }
    delete back;
  }
  // Damaged bytes: an unknown event class (that key alone is refused), a tag.
  const Stored good = Store(*std::unique_ptr<AnimResource>(Record()));
  // Overwrites the class name of the key-th event still carrying the known name. The new name is
  // also 20 characters long, so the lengths stored in the header stay right.
  auto rename = [](Array<uint8_t>& h, uint32_t key) {
    const std::string t = Text(h);
    size_t at = t.find("AnimEvent_LoopWindow");
    for (uint32_t k = 0; k < key; ++k) at = t.find("AnimEvent_LoopWindow", at + 1);
    memcpy(h.Data() + at, "AnimEvent_LoopWindoz", 20);
  };
  struct Bytes {
    const char* what;
    std::function<void(Array<uint8_t>&)> change;
    const char* message;
    bool loads;
    std::vector<float> times;  // of the keys kept
  } bytes[] = {
      {"unknown class",
       [&](Array<uint8_t>& h) { rename(h, 0); },
       "event text: key 0 at 0.1 names \"AnimEvent_LoopWindoz\", no event class: key dropped",
       true,
       {0.5f, 0.9f}},
      {"unknown class in the middle",
       [&](Array<uint8_t>& h) { rename(h, 1); },
       "key 1 at 0.5 names \"AnimEvent_LoopWindoz\"",
       true,
       {0.1f, 0.9f}},
      {"every class unknown",
       [&](Array<uint8_t>& h) {
         // Index 0 three times reaches all three events, because a renamed one no longer matches
         // the search.
         for (uint32_t k = 0; k < 3; ++k) rename(h, 0);
       },
       "key 2 at 0.9 names",
       true,
       {}},
      {"end tag", [](Array<uint8_t>& h) { h[h.Count() - 1] ^= 1; }, "end tag: missing", false, {}},
      {"event tag",
       [](Array<uint8_t>& h) {
         const size_t at = Text(h).find("vena");
         // Spoils the first byte of the tag and keeps the header's length.
         h[uint32_t(at)] = 'x';
       },
       "event tag: missing",
       false,
       {}},
      {"no kind",
       [](Array<uint8_t>& h) { h.Resize(2); },
       "kind: cut short in a header of 2 bytes",
       false,
       {}},
      {"event text length",
       [](Array<uint8_t>& h) {
         // The text's length follows the four bytes of the tag. 100000 is far more than the header
         // holds, so the loader must check it before reading on.
         const uint32_t at = uint32_t(Text(h).find("vena")) + 4, length = 100000;
         memcpy(h.Data() + at, &length, 4);
       },
       "event text: length runs past the header's end: 100000",
       false,
       {}},
  };
  for (const Bytes& c : bytes) {
    // Each case damages its own copy of the header; the data part stays whole, so the refusal
    // comes from the header.
    Array<uint8_t> header = good.header;
    c.change(header);
    LogCapture log;
    AnimResource* back = LoadAnimResource(header.Data(), header.Count(), good.data.Data(),
                                          good.data.Count(), "Wave.Anim");
    EXPECT_EQ(back != nullptr, c.loads) << c.what;
    if (back) {
      std::vector<float> times;
      for (const AnimEventKey& k : back->m_events) times.push_back(k.m_time);
      EXPECT_EQ(times, c.times) << c.what;
      // Dropping an event key must not cost the record its other parts, such as the loop range.
      EXPECT_EQ(back->m_loopRanges.Count(), 1u) << c.what;
    }
    delete back;
    EXPECT_TRUE(log.Contains(c.message))
        << c.what << ": " << (log.Count() ? log.Lines()[0].text : "nothing logged");
    EXPECT_TRUE(log.Contains("\"Wave.Anim\"")) << c.what;
  }
}

}  // namespace
