// Rigs and animation resources loaded from munged files through the resource
// system's reader threads: the header part reaches the managers, a compressed clip
// decodes its read buffer in place, and every buffer is freed once.
#include <gtest/gtest.h>

#include <string>

#include "anim/AnimResource.h"
#include "anim/AnimStartup.h"
#include "anim/CompressedClipWriter.h"
#include "anim/Rig.h"
#include "anim/RigBuilder.h"
#include "core/Thread.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// Runs a manager with its reader and resource threads over files in a temporary directory. A test
// builds an object, stores it with WriteMunged and gets it back with Load, so the object it
// examines has gone through a file. Leaks are found by comparing a memory category's count before
// and after loading.
class AnimLoadingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitMainThread();
    InitAnimGlobals();
  }
  void SetUp() override {
    File::SetReadRoot(dir.Path().c_str());
    // The pool is made before the manager and freed after the manager is deleted.
    Rs_CreateAssetFilePool(true);
    m = new Rs_InstanceMgr;
    m->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
    m->SetMungingEnabled(true);
    // The file openers and the munging switch are set before the threads start, so the threads
    // don't see them change.
    m->GetIoMgr()->Start();
    m->StartResourceThread();
  }
  void TearDown() override {
    m->UnloadTypes(kRsCat_All, false);
    // Takes out what the unload left behind, so that shutdown meets empty entries.
    for (uint32_t i = 0; i < m->GetEntryCount(); ++i) {
      const uint64_t w = m->GetEntry(i)->object.exchange(0);
      if (!w) continue;
      const Rs_Descriptor* t = Rs_DescriptorRegistry::Instance().Get(m->GetEntry(i)->TypeIndex());
      if (t) t->GetManager()->DeleteObject(t, reinterpret_cast<void*>(w & ~uint64_t(1)));
    }
    m->Shutdown();
    delete m;
    Rs_FreeAssetFilePool();
    File::SetReadRoot("");
  }
  // Takes over the object: the type's manager deletes it once its bytes exist, and the caller must
  // not use it afterwards. The file "chars/two.Rig~c" stored here is later loaded as "chars/two".
  void WriteMunged(const Rs_Descriptor* type, void* object, const std::string& file) {
    Array<uint8_t> bytes(kMem_RsrcSystem);
    RsMungeParams params;
    ASSERT_TRUE(Rs_MungeObject(type, object, &params, &bytes));
    type->GetManager()->DeleteObject(type, object);
    dir.Write("Win/Munged/" + file,
              std::string(reinterpret_cast<char*>(bytes.Data()), bytes.Count()));
  }
  // Null means either that the name gave no valid handle or that the load failed. A test that
  // expects null needs a second check, such as the log, to tell the two apart.
  void* Load(const Rs_Descriptor* type, const char* name) {
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, name, type);
    return RsHandleIsValid(h) ? rs_ref::Load(h, type) : nullptr;
  }

  TempDir dir;
  Rs_InstanceMgr* m = nullptr;
};

RigBuilder TwoJoints() {
  RigBuilder b;
  // One joint value is filled and added twice, so Head keeps Root's identity rotation and scale
  // and changes just its name, parent and translation.
  RigBuilder::Joint j;
  j.name.Assign("Root");
  j.parent = -1;
  j.bind = JointTransform::kIdentity;
  b.joints.Add(j);
  j.name.Assign("Head");
  j.parent = 0;
  j.bind.translation = {0, 1.5f, 0, 0};
  b.joints.Add(j);
  b.levelCount = 1;
  b.levels[0] = 2;
  return b;
}

TEST_F(AnimLoadingTest, MungedRigsAndClipsLoadThroughTheReaders) {
  const Rs_Descriptor* rigType = RegisterRigResourceType();
  const Rs_Descriptor* animType = RegisterAnimResourceType();
  WriteMunged(rigType, TwoJoints().Build("two"), "chars/two.Rig~c");

  CompressedClipSource s;
  // Eleven frames make ten steps of 0.1 s at 10 fps, which gives the duration of 1.0 s.
  s.frameCount = 11;
  s.fps = 10.0f;
  s.duration = 1.0f;
  s.jointCount = 2;
  CompressedClipSource::Channel c;
  c.target = 1;
  // Adds x, y and z for each frame. Only z moves, by 0.1 per frame, so z equals the time in
  // seconds.
  for (uint32_t f = 0; f < 11; ++f)
    for (float v : {0.0f, 1.5f, 0.1f * float(f)}) c.values.Add(v);
  s.channels[CompressedClipSource::kTranslation].Add(c);
  ChooseKeys(s, CompressedClipSource::kTranslation, Anim::kACT_None, 0.001f,
             s.channels[CompressedClipSource::kTranslation][0]);
  Array<uint8_t> block(kMem_Temp1);
  ASSERT_TRUE(WriteCompressedClip(s, block));
  auto* record = new (kMem_AnimData) AnimResource;
  record->m_clip = CompressedSkeletalAnimation::Load(block.Data(), block.Count(), "walk");
  ASSERT_NE(record->m_clip, nullptr);
  record->AllocSideTables(2, 0);
  record->m_trackJoints[1] = 1;
  record->m_duration = 1.0f;
  WriteMunged(animType, record, "chars/walk.Anim~c");

  // Counted after WriteMunged has deleted the source record, so the difference comes from the
  // loaded one alone.
  const int64_t before = MemoryManager::Instance().Stats(kMem_AnimData).count;
  auto* rig = static_cast<Rig*>(Load(rigType, "chars/two"));
  ASSERT_NE(rig, nullptr);
  EXPECT_EQ(rig->m_jointCount, 2u);
  EXPECT_EQ(rig->FindJoint(Name("Head")), 1);
  auto* anim = static_cast<AnimResource*>(Load(animType, "chars/walk"));
  ASSERT_NE(anim, nullptr);
  ASSERT_EQ(anim->m_clip->GetKind(), kAnimKind_Compressed);
  JointTransform pose[2] = {JointTransform::kIdentity, JointTransform::kIdentity};
  // 0.55 s lies halfway between frame 5 at z 0.5 and frame 6 at z 0.6, so this also tests the
  // blend between frames.
  anim->m_clip->SamplePose(pose, 0.55f, 2);
  EXPECT_NEAR(pose[1].translation.z, 0.55f, 1e-3f);
  // Deletes the loaded rig and clip, so neither pointer may be used after this.
  m->UnloadTypes(kRsCat_All, false);
  // The record, its side tables and the adopted read buffer all went.
  EXPECT_EQ(MemoryManager::Instance().Stats(kMem_AnimData).count, before);
}

TEST_F(AnimLoadingTest, ABrokenMungedRigLoadsNothing) {
  const Rs_Descriptor* rigType = RegisterRigResourceType();
  RigBuilder b = TwoJoints();
  b.joints[1].parent = 0;
  Rig* rig = b.Build("two");
  // Changed after Build, so the builder does not see the bad count and the reader is what has to
  // refuse it.
  rig->m_levelCount = 0;  // written as is, refused when read
  WriteMunged(rigType, rig, "chars/broken.Rig~c");
  const int64_t before = MemoryManager::Instance().Stats(kMem_AnimRuntime).count;
  LogCapture log;
  EXPECT_EQ(Load(rigType, "chars/broken"), nullptr);
  // The message proves that the file was found and its contents were refused; a wrong name would
  // have given null as well.
  EXPECT_TRUE(log.Contains("level count 0 outside 1-8"));
  // A refused rig must give back whatever was allocated while reading it.
  EXPECT_EQ(MemoryManager::Instance().Stats(kMem_AnimRuntime).count, before);
}

}  // namespace
