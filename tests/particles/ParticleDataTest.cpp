/*
 * Reads particle system descriptions from text and checks the values derived from them, the
 * compiled binary form, the flags and the record capacity. A typical test passes a short body to
 * Read, whose result is null when the text is refused. The binary tests write a good form with
 * Compiled, patch or cut its bytes and hand it to a reader. The byte offsets used for patching are
 * worked out by hand and must follow any change of the written layout. LogCapture has to exist
 * before the read whose messages it should hold.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "particles/ParticleSizing.h"
#include "particles/ParticleSystemData.h"
#include "reflect/EnumRegistry.h"
#include "particles/ParticleTestData.h"
#include "support/LogCapture.h"

namespace {

using particle_test::Constant;
using particle_test::Read;

std::vector<uint8_t> Compiled(const ParticleSystemData& d, bool swap = false) {
  std::vector<uint8_t> bytes;
  WriteParticleSystemCompiled(d, swap, &bytes);
  return bytes;
}

std::unique_ptr<ParticleSystemData> ReadCompiled(const std::vector<uint8_t>& bytes) {
  return std::unique_ptr<ParticleSystemData>(
      ReadParticleSystemCompiled(bytes.data(), bytes.size(), "test.Prtcl~c"));
}

// Copies in native byte order, which matches Compiled without swap, and through memcpy because the
// offsets need not be aligned: kShaderAt is 377. The four bytes from at must lie inside the
// vector.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }

// Offsets in the compiled form of a system whose texture references and shader
// name are as constructed ("RenderParticleAdvanced").
constexpr size_t kTechniqueBytes = 4 + 5 + 7 * 4 + 2 * 4 + 4 * 8 + 2 * 12 + 16 + 3 * 4;
// A size word of 4 bytes and the 112 bytes it announces.
constexpr size_t kCurveBytes = 116;
// 4 + 129 + 232 + 12 = 377, the position of the name's length word; the name then takes 23 bytes
// with its terminator, so kAfterShader is 404.
constexpr size_t kShaderAt = 4 + kTechniqueBytes + 2 * kCurveBytes + 3 * 4;
constexpr size_t kAfterShader = kShaderAt + 4 + sizeof("RenderParticleAdvanced");
constexpr size_t kDurationAt = kAfterShader + 8;
constexpr size_t kDurationTypeAt = kAfterShader + 12;
constexpr size_t kEmitterTypeAt = kAfterShader + 16;
// The emitter type's word ends at 424 and one more byte lies before this curve, at 425.
constexpr size_t kEmitterLengthAt = kAfterShader + 21;

class ParticleDataTest : public ::testing::Test {
 protected:
  // Runs before each test, so registration is repeated within one process and must not add
  // duplicates: a doubled enumeration would break the count of 9 emitter types below.
  void SetUp() override { RegisterParticleSystemResource(); }
};

TEST_F(ParticleDataTest, EvaluateClampsTimeAndScalesVariance) {
  const AttributeCurve c = AttributeCurve::MakeLinear(vec2{1.f, 3.f}, vec2{0.5f, 0.5f});
  struct Case {
    float t, r, expected;
  };
  // The mean runs from 1 to 3 and the second argument scales the variance of 0.5: t = 0.5, r = -1
  // gives 2 - 0.5 = 1.5. Times outside 0 to 1 are clamped, so t = -4 counts as 0, and a NaN time
  // counts as 1.
  const Case cases[] = {{0.f, 0.f, 1.f},    {0.5f, 0.f, 2.f}, {1.f, 1.f, 3.5f},
                        {-4.f, -1.f, 0.5f}, {7.f, 0.f, 3.f},  {std::nanf(""), 0.f, 3.f},
                        {0.5f, -1.f, 1.5f}};
  for (const Case& k : cases)
    EXPECT_FLOAT_EQ(c.Evaluate(k.t, k.r), k.expected) << k.t << " " << k.r;
  // The one-argument form stays value plus variance.
  EXPECT_FLOAT_EQ(c.Evaluate(0.5f), c.Evaluate(0.5f, 1.f));
}

TEST_F(ParticleDataTest, DerivedValues) {
  struct Case {
    std::string body;
    float spawnCount, avgLifetime;
    uint32_t samples;
  };
  const std::string rate10 = "ParticleRate = " + Constant(10) + ";";
  // The spawn count is 0.5 plus the rate summed over steps of 1/30 s: 30 steps at 10 a second give
  // 0.5 + 10 = 10.5. A negative duration takes no sample and leaves the bare 0.5.
  const std::vector<Case> cases = {
      {"Duration = 1; " + rate10, 10.5f, 0.f, 30},
      // Duration 0: one spawn sample at t = 1, one lifetime sample at t = 0.
      {"Duration = 0; " + rate10, 0.5f + 10 * 0.033333335f, 0.f, 1},
      {"Duration = -1;", 0.5f, 0.f, 0},
  };
  for (const Case& k : cases) {
    auto d = Read(k.body);
    ASSERT_TRUE(d) << k.body;
    EXPECT_FLOAT_EQ(d->_SpawnCount, k.spawnCount) << k.body;
    EXPECT_FLOAT_EQ(d->_AvgLifetime, k.avgLifetime) << k.body;
    EXPECT_EQ(d->LifetimeSamples(), k.samples) << k.body;
    EXPECT_TRUE(d->_Cached);
  }
  auto life = Read("Duration = 1; ParticleLifetime = " + Constant(2, 0.5f) + ";");
  ASSERT_TRUE(life);
  EXPECT_FLOAT_EQ(life->_AvgLifetime, 2.5f);
}

TEST_F(ParticleDataTest, ConeCosinesAndBloomFlags) {
  auto d = Read(
      "DirectionCone = <90, 0>; TechniqueProperties = ParticleTechniqueProperties { "
      "SceneImageStrength = 0; LightBloomStrength = 0.5; InkBloomStrength = 0.000001; };");
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->ConeCosX(), 0.f, 1e-6f);
  EXPECT_FLOAT_EQ(d->ConeCosY(), 1.f);
  EXPECT_FALSE(d->TechniqueProperties.sceneImageUsed);
  EXPECT_TRUE(d->TechniqueProperties.lightBloomUsed);
  // A strength has to exceed a small threshold to count as used; 0.000001 is not enough.
  EXPECT_FALSE(d->TechniqueProperties.inkBloomUsed);
}

TEST_F(ParticleDataTest, OmittedFieldsAreZeroAndCachedTextIsIgnored) {
  auto d = Read("_Cached = true; _SpawnCount = 99; ParticleRate = " + Constant(10) + ";");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Duration, 0.f);
  EXPECT_EQ(d->emitterType, kEMITTER_Point);
  EXPECT_EQ(d->DirectionCone.x, 0.f);
  EXPECT_EQ(d->DirectionCone.y, 0.f);
  EXPECT_FLOAT_EQ(d->ConeCosX(), 1.f);
  // The 99 from the text is replaced by the derived value. The omitted duration is 0, so a single
  // sample counts: 0.5 + 0.333 = 0.833.
  EXPECT_FLOAT_EQ(d->_SpawnCount, 0.5f + 10 * 0.033333335f);
}

TEST_F(ParticleDataTest, BadDurationsAreRefused) {
  // The bound applies to the magnitude: 524287 passes, 524288 and -600000 do not, while a small
  // negative such as the -1 in DerivedValues is accepted.
  for (const char* duration : {"1e30", "524288", "-600000"}) {
    LogCapture log;
    EXPECT_FALSE(Read(std::string("Duration = ") + duration + ";")) << duration;
    EXPECT_TRUE(log.Contains("test.Prtcl")) << duration;
  }
  EXPECT_TRUE(Read("Duration = 524287;"));
}

TEST_F(ParticleDataTest, ShaderNameFallsBackAndMarksAdvanced) {
  struct Case {
    const char* body;
    const char* name;
    bool advanced;
  };
  const Case cases[] = {
      {"", "RenderParticleAdvanced", true},
      {"ShaderName = \"\";", "RenderParticleAdvanced", true},
      {"ShaderName = \"RenderRibbonAdvanced\";", "RenderRibbonAdvanced", true},
      {"ShaderName = \"RenderParticleNormalAdvanced\";", "RenderParticleNormalAdvanced", true},
      {"ShaderName = \"RenderParticleAlpha\";", "RenderParticleAlpha", false},
      {"ShaderName = \"MyOwnParticles\";", "MyOwnParticles", false},
  };
  // A missing and an empty name both give the default. An unknown name is kept as written and
  // counts as not advanced.
  for (const Case& k : cases) {
    auto d = Read(k.body);
    ASSERT_TRUE(d) << k.body;
    EXPECT_STREQ(d->GetShaderName().CStr(), k.name) << k.body;
    EXPECT_EQ(d->IsAdvancedShader(), k.advanced) << k.body;
  }
}

TEST_F(ParticleDataTest, EnumerationsKeepTheirOrderAndValues) {
  // Names of one enumeration appear in registration order.
  Array<const char*> names;
  Array<int> values;
  EnumRegistry::GetAll(names, values);
  // Position and value differ: TopDownMix has the value 3 wherever it stands in the list. Starting
  // from -1 lets the assertion below stop the test before a missing name is used as an index.
  int topDownMix = -1, standard = -1;
  for (uint32_t i = 0; i < names.Count(); ++i) {
    if (!std::strcmp(names[i], "LIGHTINGMODEL_TopDownMix")) topDownMix = int(i);
    if (!std::strcmp(names[i], "LIGHTINGMODEL_Standard")) standard = int(i);
  }
  ASSERT_GE(topDownMix, 0);
  EXPECT_EQ(standard, topDownMix + 1);
  EXPECT_EQ(values[uint32_t(topDownMix)], 3);
  EXPECT_EQ(EnumRegistry::CountOf(EnumRegistry::KeyOf<EmitterType>()), 9u);
  auto d = Read(
      "TechniqueProperties = ParticleTechniqueProperties { LightingModel = "
      "LIGHTINGMODEL_TopDownMix; };");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->TechniqueProperties.LightingModel, ShaderVars::LIGHTINGMODEL_TopDownMix);
  const std::string text = WriteParticleSystemText(*d);
  EXPECT_NE(text.find("LIGHTINGMODEL_TopDownMix"), std::string::npos);
}

TEST_F(ParticleDataTest, CompiledFormRoundTripsInBothOrders) {
  auto d = Read(
      "Duration = 2; DurationType = kDURATION_Infinite; EmitterType = kEMITTER_Sphere; "
      "DirectionCone = <10, 40>; ParticleRate = " +
      Constant(8) + "; ParticleLifetime = " + Constant(3, 0.25f) +
      "; ShaderName = \"RenderParticleAlpha\"; Ribbon = true; RibbonLength = 7;");
  ASSERT_TRUE(d);
  const std::vector<uint8_t> bytes = Compiled(*d);
  auto back = ReadCompiled(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(Compiled(*back), bytes);
  EXPECT_EQ(back->_SpawnCount, d->_SpawnCount);
  EXPECT_EQ(back->ConeCosX(), d->ConeCosX());
  EXPECT_STREQ(back->GetShaderName().CStr(), "RenderParticleAlpha");
  // The swapped form is the native one with every value reversed.
  const std::vector<uint8_t> swapped = Compiled(*d, true);
  ASSERT_EQ(swapped.size(), bytes.size());
  EXPECT_EQ(swapped[0], bytes[3]);
  EXPECT_EQ(swapped[kDurationAt], bytes[kDurationAt + 3]);
}

TEST_F(ParticleDataTest, CompiledRefusals) {
  auto d = Read("Duration = 1;");
  ASSERT_TRUE(d);
  const std::vector<uint8_t> good = Compiled(*d);
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    const char* field;
  };
  const float inf = std::numeric_limits<float>::infinity();
  uint32_t infBits;
  std::memcpy(&infBits, &inf, 4);
  const Case cases[] = {
      {"version", 0, 1, "field 1"},
      {"shader name longer than the data", kShaderAt, 100000, "field 5"},
      {"shader name above 256", kShaderAt, 257, "field 5"},
      {"duration not finite", kDurationAt, infBits, "field 6"},
      {"duration type", kDurationTypeAt, 3, "field 7"},
      {"end tag", good.size() - 4, 0x63747270, "field 38"},
  };
  // Each case damages one word of a good form, so the field number in the log tells which check
  // refused it. Length 257 is one over the limit of 256. An unknown duration type refuses the
  // data, whereas CompiledSoftFailures shows an unknown emitter type being replaced.
  for (const Case& k : cases) {
    std::vector<uint8_t> bytes = good;
    PutU32(bytes, k.at, k.value);
    LogCapture log;
    EXPECT_FALSE(ReadCompiled(bytes)) << k.what;
    EXPECT_TRUE(log.Contains(k.field)) << k.what;
    EXPECT_TRUE(log.Contains("test.Prtcl~c")) << k.what;
  }
  // Cut at every byte: refused, never read past the end (ASan watches the copy).
  for (size_t n = 0; n < good.size(); ++n) {
    // The first cut is empty: its size is 0 and data() may be null, which must be refused too.
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
    EXPECT_FALSE(ReadParticleSystemCompiled(cut.data(), cut.size(), "cut")) << n;
  }
  // A trailing end tag one word late is misplaced as well.
  std::vector<uint8_t> late = good;
  late.insert(late.end() - 4, {0, 0, 0, 0});
  EXPECT_FALSE(ReadCompiled(late));
}

TEST_F(ParticleDataTest, CompiledSoftFailures) {
  auto d = Read("Duration = 1; EmitterLength = " + Constant(4) + ";");
  ASSERT_TRUE(d);
  const std::vector<uint8_t> good = Compiled(*d);
  {
    // An unknown emitter kind reads as a point emitter, with a warning.
    std::vector<uint8_t> bytes = good;
    PutU32(bytes, kEmitterTypeAt, 9);
    LogCapture log;
    auto back = ReadCompiled(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->emitterType, kEMITTER_Point);
    EXPECT_EQ(log.Count(), 1u);
  }
  {
    // A curve whose size word is not 112 keeps its constructed value; the 112
    // bytes after the word are then read as what follows, so a form written that
    // way carries the curve's bytes no more. Here the word alone is replaced and
    // the curve's bytes removed.
    std::vector<uint8_t> bytes = good;
    PutU32(bytes, kEmitterLengthAt, 0);
    // Removes bytes 429 to 540, so the next field follows the size word directly. Left in, they
    // would be read as the following fields and shift the rest by 112 bytes.
    bytes.erase(bytes.begin() + long(kEmitterLengthAt + 4),
                bytes.begin() + long(kEmitterLengthAt + 4 + 112));
    LogCapture log;
    auto back = ReadCompiled(bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(CurveIsZero(back->EmitterLength));
    EXPECT_TRUE(log.Contains("size word"));
  }
}

TEST_F(ParticleDataTest, NonFiniteCurvesNeverReachTheSystem) {
  // Stored coefficients that are not finite are repaired by the curve, which
  // reports it as an error of the text: the system is refused, naming the file.
  LogCapture log;
  EXPECT_FALSE(
      Read("ScaleX = AttributeCurve { _C = [<nan, 0, 0, 1>, <0, 0, 0, 1>, "
           "<0, 0, 0, 0>, <0, 0, 0, 0>, <0, 0, 0, 0>]; };"));
  EXPECT_TRUE(log.Contains("test.Prtcl"));
}

TEST_F(ParticleDataTest, FlagsAndCapacity) {
  struct Case {
    const char* name;
    std::string body;
    uint32_t flags;
    uint16_t capacity;
  };
  const Case cases[] = {
      {"burst 10", "DurationType = kDURATION_Burst; ParticleRate = " + Constant(10) + ";", 0x20000,
       14},
      {"estimate 3",
       "Duration = 1; ParticleRate = " + Constant(3) + "; ParticleLifetime = " + Constant(1) + ";",
       0x20000, 8},
      {"ribbon to emitter", "Ribbon = true; RibbonToEmitter = true;", 0x20060, 8},
      {"skeleton", "EmitterType = kEMITTER_Skeleton;", 0, 8},
      {"turbulence", "NoiseMagnitude = " + Constant(1) + ";", 0x20008, 8},
      {"turbulence without strength", "NoiseMagnitude = " + Constant(1) + "; NoiseForce = 0;",
       0x20000, 8},
      {"goal", "GoalSeekOri = " + Constant(0.5f) + ";", 0x20001, 8},
      {"goal spline", "GoalSplineY = " + Constant(2) + ";", 0x20004, 8},
      {"huge burst", "DurationType = kDURATION_Burst; ParticleRate = " + Constant(1e30f) + ";",
       0x20000, 5461 + 4},
  };
  // A burst needs its particle count plus 4, as 10 gives 14, and the huge rate is held to 5461
  // before the same 4 is added; small estimates end at 8. Turbulence needs both a noise magnitude
  // and a noise force. The force is non-zero when omitted, since it takes the explicit 0 to remove
  // 0x8.
  for (const Case& k : cases) {
    auto d = Read(k.body);
    ASSERT_TRUE(d) << k.name;
    EXPECT_EQ(ParticleDataFlags(*d), k.flags) << k.name;
    const ParticleCycle cycle = ParticleCycleOf(*d, 1.f);
    EXPECT_EQ(ComputeParticleCapacity(*d, cycle.duration, 1.f, 48), k.capacity) << k.name;
  }
}

TEST_F(ParticleDataTest, Durations) {
  auto limited = Read("Duration = 3;");
  auto infinite = Read("Duration = 3; DurationType = kDURATION_Infinite;");
  ASSERT_TRUE(limited && infinite);
  // The second argument stretches the duration, 3 * 2 = 6. A limited system ends at that time and
  // has no cycle; an infinite one repeats it as its cycle and has no end. kParticleNoTime marks
  // the absent value.
  const ParticleCycle a = ParticleCycleOf(*limited, 2.f), b = ParticleCycleOf(*infinite, 2.f);
  EXPECT_EQ(a.endTime, 6.f);
  EXPECT_EQ(a.duration, 6.f);
  EXPECT_EQ(a.cycleLength, kParticleNoTime);
  EXPECT_EQ(b.endTime, kParticleNoTime);
  EXPECT_EQ(b.cycleLength, 6.f);
  EXPECT_EQ(b.duration, 6.f);
}

TEST_F(ParticleDataTest, CopyForFrameIsPlain) {
  auto d = Read("Duration = 1.5; ParticleRate = " + Constant(4) + ";");
  ASSERT_TRUE(d);
  // Raw aligned storage: no destructor runs on the copy, so it must not own anything that needs
  // releasing.
  alignas(ParticleSystemData) unsigned char frame[sizeof(ParticleSystemData)];
  ParticleSystemData::CopyForFrame(frame, *d);
  const auto* copy = reinterpret_cast<const ParticleSystemData*>(frame);
  EXPECT_EQ(copy->Duration, 1.5f);
  EXPECT_EQ(copy->_SpawnCount, d->_SpawnCount);
  EXPECT_EQ(copy->Shader(), d->Shader());
}

}  // namespace
