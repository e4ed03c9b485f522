/*
 * Checks joint lookups and bind transforms of a rig, its binary round trip, the refusal of damaged
 * data and the resource manager's handling of the body buffer. The tests start from one five-joint
 * builder, which either builds a rig directly or writes a header and a body for loading. The
 * damage cases patch those bytes before the load and expect a null rig and one log line. Counts of
 * live memory blocks taken before and after a load show whether anything leaked. A rig obtained
 * from Build or Load belongs to the test, which deletes it.
 */
#include "anim/Rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "anim/RigBuilder.h"
#include "core/MemoryManager.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/MemFile.h"
#include "support/LogCapture.h"

namespace {

// Root, Pelvis under it, Spine and LThigh under Pelvis, LShin under LThigh; the
// coarse level keeps the first three.
RigBuilder SmallRig() {
  RigBuilder b;
  // A joint's index is the order of the calls, so a parent must be added before its children;
  // loading refuses any other order. Summing the translations down the chain puts LShin at (0.2, 1
  // - 0.5) = (0.2, 0.5) in model space.
  auto joint = [&](const char* name, int16_t parent, vec4 t) {
    RigBuilder::Joint j;
    j.name.Assign(name);
    j.parent = parent;
    j.bind = JointTransform::kIdentity;
    j.bind.translation = t;
    b.joints.Add(j);
  };
  joint("Root", -1, {0, 0, 0, 0});
  joint("Pelvis", 0, {0, 1, 0, 0});
  joint("Spine", 1, {0, 0.5f, 0, 0});
  joint("LThigh", 1, {0.2f, 0, 0, 0});
  joint("LShin", 3, {0, -0.5f, 0, 0});
  // The channel name follows the joint names in the name block. With terminators the joints take 5
  // + 7 + 6 + 7 + 6 = 31 bytes, so Jaw starts at 31 and the block is 35 bytes long, numbers the
  // damage cases rely on.
  String jaw;
  jaw.Assign("Jaw");
  b.channels.Add(jaw);
  // Each level keeps a leading run of the joints, so the counts must not rise from one level to
  // the next nor exceed the joint count.
  b.levelCount = 2;
  b.levels[0] = 5;
  b.levels[1] = 3;
  return b;
}

// Meaningful as a difference: tests compare the count before and after an operation, not with
// zero.
int64_t LiveBlocks(MemoryCategory c) { return MemoryManager::Instance().Stats(c).count; }

TEST(RigTest, FindsJointsByNameWrappingPastTheStart) {
  Rig* rig = SmallRig().Build("small");
  ASSERT_NE(rig, nullptr);
  EXPECT_EQ(rig->m_jointCount, 5u);
  EXPECT_STREQ(rig->JointName(3), "LThigh");
  EXPECT_STREQ(rig->ChannelName(0), "Jaw");
  EXPECT_EQ(rig->FindJoint(Name("Pelvis"), 0), 1);
  // The second argument is where the search starts. From 3 it passes 3 and 4, wraps to 0 and finds
  // Pelvis at 1.
  EXPECT_EQ(rig->FindJoint(Name("Pelvis"), 3), 1);
  // A start beyond the last joint is accepted and still finds the name.
  EXPECT_EQ(rig->FindJoint(Name("LShin"), 200), 4);
  EXPECT_EQ(rig->FindJoint(Name("Tail"), 0), kNoJoint);
  // Takes the joint first and the possible ancestor second: 4 goes up through 3 to 1. A joint
  // counts as its own ancestor.
  EXPECT_TRUE(rig->IsAncestorJoint(4, 1));
  EXPECT_TRUE(rig->IsAncestorJoint(4, 4));
  EXPECT_FALSE(rig->IsAncestorJoint(2, 3));
  EXPECT_FALSE(rig->IsAncestorJoint(kNoJoint, 0));
  // The form with names takes the ancestor first, the reverse of the form with indices.
  EXPECT_TRUE(rig->IsAncestorJointByName(Name("Pelvis"), Name("LShin")));
  EXPECT_FALSE(rig->IsAncestorJointByName(Name("Pelvis"), Name("Tail")));
  EXPECT_EQ(rig->m_extension, nullptr);
  delete rig;
}

TEST(RigTest, SubtreesKeepWhatTheListHeld) {
  Rig* rig = SmallRig().Build("small");
  ASSERT_NE(rig, nullptr);
  // Found joints are appended to what the list held, but the subtree of Root replaces it: the two
  // 9s are gone afterwards. An unknown name leaves the list as it was.
  struct Case {
    const char* name;
    std::vector<uint8_t> before, after;
  } cases[] = {
      {"Pelvis", {7}, {7, 1, 2, 3, 4}},
      {"LThigh", {}, {3, 4}},
      {"Root", {9, 9}, {0, 1, 2, 3, 4}},
      {"Tail", {7}, {7}},
  };
  for (const Case& c : cases) {
    Array<uint8_t> list(kMem_Temp1);
    for (uint8_t v : c.before) list.Add(v);
    rig->GetSubtree(list, Name(c.name));
    EXPECT_EQ(std::vector<uint8_t>(list.begin(), list.end()), c.after) << c.name;
  }
  delete rig;
}

TEST(RigTest, BindTransformsWalkTheParents) {
  Rig* rig = SmallRig().Build("small");
  ASSERT_NE(rig, nullptr);
  JointTransform model;
  // Joint 4 adds up LShin, LThigh, Pelvis and Root: x is 0.2 and y is -0.5 + 0 + 1 + 0 = 0.5.
  rig->GetBindModelTransform(model, 4);
  EXPECT_NEAR(model.translation.x, 0.2f, 1e-6f);
  EXPECT_NEAR(model.translation.y, 0.5f, 1e-6f);
  // Under a given pose of Pelvis, LShin sits at Pelvis + LThigh + LShin.
  Transform out;
  // The given pose stands in for Pelvis's own bind, so its height of 1 is not added: x is 10 + 0.2
  // and y is 0 + 0 - 0.5.
  rig->GetBindTransformUnder(4, Transform{{10, 0, 0}, quat::kIdentity}, out, 1);
  EXPECT_NEAR(out.position.x, 10.2f, 1e-5f);
  EXPECT_NEAR(out.position.y, -0.5f, 1e-5f);
  // Joint 0 answers its own bind whatever is given.
  rig->GetBindTransformUnder(0, Transform{{10, 0, 0}, quat::kIdentity}, out, 1);
  EXPECT_EQ(out.position.x, 0.0f);
  // The inverse bind matrix undoes the model transform.
  vec3 p;
  // The point is the model position of joint 4, which its inverse bind matrix must bring to the
  // origin.
  mat4::TransformPoint(p, {0.2f, 0.5f, 0}, rig->m_inverseBind[4]);
  EXPECT_NEAR(p.x, 0.0f, 1e-5f);
  EXPECT_NEAR(p.y, 0.0f, 1e-5f);
  delete rig;
}

TEST(RigTest, WritesWhatItReadsWithAndWithoutExtension) {
  for (bool extension : {false, true}) {
    RigBuilder b = SmallRig();
    b.hasExtension = extension;
    b.extensionValue = 0.25f;
    // Sixteen words fill two records of eight, so the last word of record 1 is 15.
    for (uint32_t i = 0; i < 16; ++i) b.extensionWords.Add(i);
    Array<uint8_t> header(kMem_Temp1), body(kMem_Temp1);
    b.Write(header, body);
    // The body is padded to a multiple of 128 bytes.
    EXPECT_EQ(body.Count() % 128, 0u);
    Rig* rig = Rig::Load(header.Data(), header.Count(), body.Data(), body.Count(), "rt");
    ASSERT_NE(rig, nullptr);
    ASSERT_EQ(rig->m_extension != nullptr, extension);
    if (extension) {
      EXPECT_EQ(rig->m_extension->value, 0.25f);
      ASSERT_EQ(rig->m_extension->records.Count(), 2u);
      EXPECT_EQ(rig->m_extension->records[1].words[7], 15u);
    }
    MemFile* h = MemFile::Create("h");
    MemFile* bd = MemFile::Create("b");
    BinaryStreamWriter hw(h, ByteOrder::kLittleEndian), bw(bd, ByteOrder::kLittleEndian);
    ASSERT_TRUE(rig->Write(hw, bw));
    // Strings built with an explicit length compare zero bytes too, and a difference in size fails
    // as well.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h->Data()), size_t(h->GetSize())),
              std::string(reinterpret_cast<char*>(header.Data()), header.Count()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bd->Data()), size_t(bd->GetSize())),
              std::string(reinterpret_cast<char*>(body.Data()), body.Count()));
    delete h;
    delete bd;
    delete rig;
  }
}

// Copies the bytes because a position in the array need not be aligned for a 32-bit access.
void PutU32(Array<uint8_t>& bytes, uint32_t at, uint32_t v) { memcpy(bytes.Data() + at, &v, 4); }
uint32_t GetU32(const Array<uint8_t>& bytes, uint32_t at) {
  uint32_t v;
  memcpy(&v, bytes.Data() + at, 4);
  return v;
}

// Header offsets of the fields the cases damage.
constexpr uint32_t kJointCountAt = 16, kLevelCountAt = 28, kLevelsAt = 32, kOffsetsAt = 72;

TEST(RigTest, RefusesMalformedRigsWithoutLeaking) {
  using Fix = std::function<void(Array<uint8_t> & header, Array<uint8_t> & body)>;
  // Reads the table of section offsets in the header, one 32-bit value each. The cases use 0 for
  // names, 1 joints, 2 parents, 5 bind pose, 6 inverse bind and 7 the end.
  auto offset = [](const Array<uint8_t>& h, int s) { return GetU32(h, kOffsetsAt + 4 * s); };
  // The message is the start of the expected text after the rig's name; some cases leave out the
  // numbers that follow.
  struct Case {
    const char* what;
    Fix fix;
    const char* message;
  } cases[] = {
      {"version", [](auto& h, auto&) { PutU32(h, 0, 1); }, "header: version 1 is not 0"},
      {"joints", [](auto& h, auto&) { PutU32(h, kJointCountAt, 256); },
       "header: joint count 256 outside 1-255"},
      {"no levels", [](auto& h, auto&) { PutU32(h, kLevelCountAt, 0); },
       "header: level count 0 outside 1-8"},
      {"nine levels", [](auto& h, auto&) { PutU32(h, kLevelCountAt, 9); },
       "header: level count 9 outside 1-8"},
      {"rising levels", [](auto& h, auto&) { h[kLevelsAt + 1] = 5, h[kLevelsAt] = 4; },
       "levels: level 1 counts 5 joints, more than the level before"},
      {"level past joints", [](auto& h, auto&) { h[kLevelsAt] = 6; },
       "levels: level 0 counts 6 joints of 5"},
      {"parent not before",
       [&](auto& h, auto& b) {
         // Parents are 16-bit, so joint 2 is at byte 4. Naming itself is already refused, since a
         // parent must come strictly before.
         int16_t p = 2;
         memcpy(b.Data() + offset(h, 2) + 4, &p, 2);
       },
       "parents: parent of joint 2 is 2, not a joint before it"},
      {"joint 0 not a root",
       [&](auto& h, auto& b) {
         int16_t p = 0;
         memcpy(b.Data() + offset(h, 2), &p, 2);
       },
       "parents: parent of joint 0 is 0, not -1 (the root)"},
      {"name outside",
       [&](auto& h, auto& b) {
         uint16_t o = 0xFFFF;
         memcpy(b.Data() + offset(h, 1) + 8, &o, 2);
       },
       "joints: name of joint 1 at offset 65535 is not a text inside the 35-byte names"},
      {"unterminated name",
       [&](auto& h, auto& b) {
         // The header word at 12 is the length of the names, 35, so this overwrites byte 34, the
         // terminator of Jaw.
         b[GetU32(h, 12) - 1] = 'x';  // the channel's name is last
       },
       "channels: name of channel 0 at offset 31 is not a text"},
      {"section outside", [&](auto& h, auto& b) { PutU32(h, kOffsetsAt, b.Count()); },
       "names: section at"},
      {"misaligned section", [&](auto& h, auto&) { PutU32(h, kOffsetsAt + 4, offset(h, 1) + 2); },
       "joints: offset"},
      {"end offset", [&](auto& h, auto&) { PutU32(h, kOffsetsAt + 28, offset(h, 7) + 16); },
       "end: offset"},
      {"end tag", [](auto& h, auto&) { h[h.Count() - 1] ^= 1; }, "end tag: missing at byte"},
      {"bind not finite",
       [&](auto& h, auto& b) {
         // A bind transform takes 48 bytes, three vectors of four floats; 48 * 2 + 4 is the y of
         // joint 2's translation.
         const float nan = NAN;
         memcpy(b.Data() + offset(h, 5) + 48 * 2 + 4, &nan, 4);
       },
       "bind pose: joint 2 holds nan"},
      {"inverse not finite",
       [&](auto& h, auto& b) {
         // An inverse bind matrix takes 64 bytes, so this is the first float of joint 3's.
         const float inf = INFINITY;
         memcpy(b.Data() + offset(h, 6) + 64 * 3, &inf, 4);
       },
       "inverse bind: joint 3 holds inf"},
      {"cut header", [](auto& h, auto&) { h.Resize(60); }, "header: cut short at byte 60 of 60"},
      {"cut extension", [](auto& h, auto&) { h.Resize(106); }, "extension: cut short at byte"},
  };
  RigBuilder source = SmallRig();
  for (const Case& c : cases) {
    Array<uint8_t> header(kMem_Temp1), body(kMem_Temp1);
    // Written anew for each case, so the damage of one never reaches the next.
    source.Write(header, body);
    c.fix(header, body);
    // The byte arrays live in another memory category and do not disturb this count.
    const int64_t before = LiveBlocks(kMem_AnimRuntime) + LiveBlocks(kMem_AnimData);
    LogCapture log;
    Rig* rig = Rig::Load(header.Data(), header.Count(), body.Data(), body.Count(), "Walker.Rig");
    EXPECT_EQ(rig, nullptr) << c.what;
    // Does nothing in the expected null case, and frees the rig should a damaged one load after
    // all.
    delete rig;
    EXPECT_TRUE(log.Contains(std::string("Rig \"Walker.Rig\": ") + c.message))
        << c.what << ": " << (log.Count() ? log.Lines()[0].text : "nothing logged");
    // Loading must stop at the first fault, with a single line logged.
    EXPECT_EQ(log.Count(), 1u) << c.what;
    EXPECT_EQ(LiveBlocks(kMem_AnimRuntime) + LiveBlocks(kMem_AnimData), before) << c.what;
  }
}

TEST(RigTest, ManagerAdoptsTheBodyOrFreesIt) {
  RigRsManager manager;
  Array<uint8_t> header(kMem_Temp1), body(kMem_Temp1);
  SmallRig().Write(header, body);
  for (bool damaged : {false, true}) {
    // Breaks the end tag, so construction fails although the body is intact.
    if (damaged) header[header.Count() - 1] ^= 1;
    // Counted before the read buffer is allocated, so a buffer that nobody frees shows up at the
    // end.
    const int64_t before = LiveBlocks(kMem_AnimRuntime);
    RsReadBuffers buffers;
    manager.AllocReadBuffers(nullptr, nullptr, int32_t(body.Count()), &buffers);
    ASSERT_EQ(buffers.count, 1);
    memcpy(buffers.buffers[0].data, body.Data(), body.Count());
    MemFile view("body", buffers.buffers[0].data, body.Count(), true);
    MemFile headerView("header", header.Data(), header.Count(), true);
    Array<MemFile*> parts(kMem_Temp1);
    parts.Add(&view);
    LogCapture log;
    void* rig =
        manager.ConstructObject(nullptr, nullptr, nullptr, nullptr, parts, nullptr, &headerView);
    // Called in both passes, after construction. It must leave an adopted body alone, as the rig
    // is still used and deleted below.
    manager.ReleaseReadData(&buffers);
    EXPECT_EQ(rig == nullptr, damaged);
    if (rig) {
      // The sum is 781 bytes, in which 35 is the length of the names.
      EXPECT_EQ(manager.GetObjectMemory(nullptr, rig), 122u * 5 + 8 + 0 + 35 + 128);
      manager.DeleteObject(nullptr, rig);
    }
    EXPECT_EQ(LiveBlocks(kMem_AnimRuntime), before) << damaged;
  }
}

}  // namespace
