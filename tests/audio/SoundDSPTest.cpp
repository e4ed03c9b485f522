// Filter objects as text, their kit parameters, clones and refused chains.
#include "audio/SoundDSP.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/SoundManager.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/FileSystem.h"
#include "support/TempDir.h"

namespace {

class SoundDSPTest : public ::testing::Test {
 protected:
  // The class names in the texts can be resolved only after registration, so it runs before each
  // test.
  void SetUp() override { RegisterSoundDSPClasses(); }
  // The caller owns the filter and, through it, the rest of its chain. A refused text gives null,
  // with the reason in why when one is passed.
  SoundDSP* Read(const std::string& text, String* why = nullptr) {
    return ReadSoundDSPText(text.c_str(), uint32_t(text.size()), why);
  }
};

TEST_F(SoundDSPTest, AFilterReadWithOneParameterKeepsTheFactoryDefaults) {
  SoundDSP* dsp = Read("CompressorDSP { Threshold = -12; }");
  ASSERT_NE(dsp, nullptr);
  auto* c = static_cast<CompressorDSP*>(dsp);
  EXPECT_FLOAT_EQ(c->threshold, -12.f);
  EXPECT_FLOAT_EQ(c->attack, 50.f);
  EXPECT_FLOAT_EQ(c->release, 50.f);
  EXPECT_FLOAT_EQ(c->makeUpGain, 0.f);
  EXPECT_EQ(c->KitType(), 17);
  // Threshold is the kit's parameter 0.
  for (int i = 0; i < c->ParameterCount(); ++i)
    if (c->KitIndex(i) == 0) {
      EXPECT_FLOAT_EQ(c->ParameterValue(i), -12.f);
    }
  delete dsp;
  // The expected values stand in the kit's order. In the NormalizeDSP row MaxAmp has kit index 2,
  // so its 4 is the third value.
  const struct {
    const char* text;
    int type;
    std::vector<float> kitParameters;  // by kit index
  } cases[] = {
      {"LowpassDSP { }", 3, {5000.f, 1.f}},
      {"HighpassDSP { Resonance = 2; }", 5, {5000.f, 2.f}},
      {"NormalizeDSP { MaxAmp = 4; }", 9, {0.f, 0.f, 4.f}},
      {"PitchShiftDSP { }", 11, {1.f, 256.f}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    SoundDSP* d = Read(k.text);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->KitType(), k.type);
    // Asserted before the loop, because the expected values are indexed by what KitIndex returns.
    ASSERT_EQ(size_t(d->ParameterCount()), k.kitParameters.size());
    for (int i = 0; i < d->ParameterCount(); ++i)
      EXPECT_FLOAT_EQ(d->ParameterValue(i), k.kitParameters[size_t(d->KitIndex(i))]);
    delete d;
  }
}

TEST_F(SoundDSPTest, AChainWritesAndReadsBackAndClonesOwnTheirOwnRest) {
  SoundDSP* chain = Read(
      "LowpassDSP { CutoffFrequency = 800; NextDSP = HighpassDSP { CutoffFrequency = 90; "
      "NextDSP = PitchShiftDSP { Pitch = 1.5; }; }; }");
  ASSERT_NE(chain, nullptr);
  ASSERT_NE(chain->next, nullptr);
  ASSERT_NE(chain->next->next, nullptr);
  EXPECT_FLOAT_EQ(static_cast<PitchShiftDSP*>(chain->next->next)->pitch, 1.5f);
  TextOutputDataStream out;
  WriteObject(out, chain);
  const std::string text = out.GetText().CStr();
  SoundDSP* back = Read(text);
  ASSERT_NE(back, nullptr);
  EXPECT_FLOAT_EQ(static_cast<HighpassDSP*>(back->next)->cutoffFrequency, 90.f);
  delete back;
  SoundDSP* clone = chain->Clone();
  ASSERT_NE(clone, nullptr);
  // A clone has to copy the rest of the chain too. With a shared next, deleting both chains would
  // free the same filter twice.
  EXPECT_NE(clone->next, chain->next);
  EXPECT_STREQ(clone->next->GetType()->GetName().CStr(), "HighpassDSP");
  // Both deleted: each frees its own chain once.
  delete chain;
  delete clone;
}

TEST_F(SoundDSPTest, UnknownClassesDeepChainsAndNonFiniteParametersAreRefusedByName) {
  String why;
  EXPECT_EQ(Read("ReverbDSP { }", &why), nullptr);
  EXPECT_FALSE(why.IsEmpty());
  std::string deep;
  // Builds 17 nested filters, one more than the 16 that the message has to mention. The innermost
  // NextDSP is null, and the second loop closes as many braces as were opened.
  for (int i = 0; i < 17; ++i) deep += "LowpassDSP { NextDSP = ";
  deep += "null";
  for (int i = 0; i < 17; ++i) deep += "; }";
  EXPECT_EQ(Read(deep, &why), nullptr);
  EXPECT_NE(std::string(why.CStr()).find("16"), std::string::npos) << why.CStr();
  // Too large for a float, so it is refused as non-finite, and the reason has to name the class.
  EXPECT_EQ(Read("CompressorDSP { Attack = 1e39; }", &why), nullptr);
  EXPECT_NE(std::string(why.CStr()).find("CompressorDSP"), std::string::npos) << why.CStr();
  // A cycle made in code is refused by the check and by Clone.
  auto* a = static_cast<SoundDSP*>(LowpassDSP::StaticType()->Create());
  auto* b = static_cast<SoundDSP*>(HighpassDSP::StaticType()->Create());
  a->next = b;
  b->next = a;
  // The check answers with a text that is empty for a good chain, so a filled one means refusal.
  // Following next without a limit would never end on these two.
  EXPECT_FALSE(CheckSoundDSPChain(a).IsEmpty());
  EXPECT_EQ(a->Clone(), nullptr);
  delete a;  // cuts the cycle: b goes with it
}

TEST_F(SoundDSPTest, AttachingPutsTheFiltersOwnEffectOnTheChannel) {
  SoundManager& sound = SoundManager::Instance();
  SoundConfig config;
  config.memoryMB = 1;
  paudio::KitOptions options;
  options.backend = paudio::Backend::Recording;
  // Without a kit nothing attaches.
  SoundDSP* dsp = Read("CompressorDSP { Threshold = -6; NextDSP = LowpassDSP { }; }");
  ASSERT_NE(dsp, nullptr);
  // 0 means not attached. On success the channel's own id comes back, as checked further down.
  EXPECT_EQ(dsp->AttachTo(5), 0u);
  TempDir dir;
  dir.Write("Win/Audio/readme", "");
  const std::string oldRoot = FileSystem::ReadRoot();
  FileSystem::SetReadRoot(dir.Path().c_str());
  // The result is kept and asserted only after the read root has been put back; an assertion here
  // would leave the test with the temporary root still set.
  const bool started = sound.Init(config, options);
  FileSystem::SetReadRoot(oldRoot.c_str());
  ASSERT_TRUE(started);
  paudio::EventSystem* kit = sound.Kit();
  paudio::SoundExInfo info;
  info.length = 48000 * 2;
  info.channels = 1;
  info.rate = 48000;
  paudio::SoundId user = 0;
  ASSERT_EQ(kit->CreateSound(nullptr, paudio::kSoundMode_OpenUser, &info, &user), paudio::kOk);
  paudio::ChannelId channel = 0;
  ASSERT_EQ(kit->PlaySound(paudio::kFreeChannel, user, false, &channel), paudio::kOk);
  // Drops the lines from creating and playing the sound, so the trace taken next holds only what
  // attaching did.
  kit->TakeTrace();
  EXPECT_EQ(dsp->AttachTo(channel), channel);
  const std::vector<std::string> trace = kit->TakeTrace();
  int created = 0;
  bool threshold = false;
  for (const std::string& line : trace) {
    created += line.rfind("create dsp", 0) == 0;
    // Looks for parameter 0 set to -6. The space in front of the 0 keeps a line for a parameter
    // such as 10 from matching.
    threshold = threshold ||
                (line.rfind("dsp parameter", 0) == 0 && line.find(" 0 -6") != std::string::npos);
  }
  // Its own effect only: the chain's lowpass is not made.
  EXPECT_EQ(created, 1);
  EXPECT_TRUE(threshold);
  // An id that belongs to no channel gives 0, the same answer as having no kit.
  EXPECT_EQ(dsp->AttachTo(999999), 0u);
  delete dsp;
  sound.Shutdown();
}

}  // namespace
