// The texture munge parameters in the text form: defaults, tweaks, the flat
// settings beside "DefaultParams", and the list's opening bracket.
#include "gfx/TextureMungeParams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "gfx/GraphicsManager.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "gfx/InstanceVertexData.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "support/LogCapture.h"

namespace {

using Params = TextureRsMgr::MungeParams;
using Tweak = TextureRsMgr::Tweak;

struct TextureMungeParamsTest : ::testing::Test {
  void SetUp() override {
    // Reading and writing both look classes up by name, so registration comes before every test
    // body.
    InitReflectGlobals();
    RegisterGraphicsTypes();
  }

  // Reads text into a fresh object of whatever class it names; null on errors.
  static Params* Read(const std::string& text, bool* ok = nullptr) {
    LogCapture log;
    TextInputDataStream in(text.c_str(), uint32_t(text.size()));
    RTTIObject* object = nullptr;
    // Both checks are needed: the read must report success and the stream must have recorded no
    // error.
    const bool read = ReadObject(in, object) && !in.HasError();
    if (ok) *ok = read;
    for (const LogCapture::Line& line : log.Lines()) printf("%s\n", line.text.c_str());  // context
    // An object created before an error is still returned, with ok set to false, and the caller
    // has to delete it. The cast is unchecked, so the text must name the munge parameter class.
    return object ? static_cast<Params*>(object) : nullptr;
  }
  static std::string Written(const Params& params) {
    TextOutputDataStream out;
    WriteObject(out, &params);
    return out.GetText().CStr();
  }
};

TEST_F(TextureMungeParamsTest, NewValuesCarryTheirDefaults) {
  Params params;
  const TextureRsMgr::TextureParams& d = params.defaults;
  EXPECT_EQ(int32_t(d.compressedFormat), -1);
  EXPECT_EQ(d.gammaToLinearThreshold, 1.0f);
  EXPECT_EQ(d.mipMapSharpen, 0.0f);
  EXPECT_EQ(d.maxSize + d.maxMips + d.reduceLevels + d.autoReduceMaxLevels, 0u);
  EXPECT_FALSE(d.splitHighMips || d.dontCompress || d.useMempool || d.smoothBinaryAlpha ||
               d.enableGamma || d.convertGammaToPWL);
  EXPECT_EQ(d.autoReduceTolerance, 0.0f);
  EXPECT_TRUE(params.tweakParams.IsEmpty());
  EXPECT_TRUE(params.m_compression);
  EXPECT_STREQ(params.GetType()->GetName().CStr(), "TextureRsMgr::MungeParams");

  Tweak t;
  // A fresh tweak holds -1 even in its on/off settings, which is why they are integers here: an
  // unset value stays distinct from both 0 and 1.
  for (int32_t v : {int32_t(t.compressedFormat), t.maxSize, t.maxMips, t.splitHighMips,
                    t.autoReduceMaxLevels, t.smoothBinaryAlpha, t.enableGamma, t.convertGammaToPWL,
                    t.reduceLevels, t.matchSize.first, t.matchSize.second})
    EXPECT_EQ(v, -1);
  EXPECT_EQ(t.mipMapSharpen, -1.0f);
  EXPECT_EQ(t.autoReduceTolerance, -1.0f);
  EXPECT_EQ(t.matchDir.Length() + t.matchName.Length() + t.matchPath.Length(), 0u);
}

TEST_F(TextureMungeParamsTest, TextFormRoundTripsFlat) {
  bool ok = false;
  // The four backslashes in this source are two in the text, which the text form reads as one.
  // MatchPath therefore arrives with single backslashes, and these are then turned forward.
  Params* p = Read(
      "TextureRsMgr::MungeParams{Compression=false;CompressedFormat=kTEXFMT_DXT1;MaxSize=512;"
      "EnableGamma=true;MipMapSharpen=0.5;"
      "TweakParams=[TextureRsMgr::Tweak{MatchName=\"*_n\";CompressedFormat=kTEXFMT_DXT5;"
      "MatchPath=\"Demo\\\\Textures\\\\Stones\";MatchSize=<64,48>;Unknown=3;},"
      "TextureRsMgr::Tweak{MaxSize=128;}];}",
      &ok);
  ASSERT_NE(p, nullptr);
  // The tweak's Unknown=3 matches no setting, yet it does not fail the read.
  EXPECT_TRUE(ok);
  EXPECT_FALSE(p->m_compression);
  EXPECT_EQ(p->defaults.compressedFormat, kTEXFMT_DXT1);
  EXPECT_EQ(p->defaults.maxSize, 512u);
  EXPECT_TRUE(p->defaults.enableGamma);
  EXPECT_EQ(p->defaults.mipMapSharpen, 0.5f);
  ASSERT_EQ(p->tweakParams.Count(), 2u);
  const Tweak& first = p->tweakParams[0];
  EXPECT_STREQ(first.matchName.CStr(), "*_n");
  EXPECT_EQ(first.compressedFormat, kTEXFMT_DXT5);
  EXPECT_STREQ(first.matchPath.CStr(), "Demo/Textures/Stones");  // slashes turned forward
  EXPECT_EQ(first.matchSize.first, 64);
  EXPECT_EQ(first.matchSize.second, 48);
  // A tweak does not take over the outer settings: MaxSize=512 above leaves this one at -1.
  EXPECT_EQ(first.maxSize, -1);
  EXPECT_EQ(p->tweakParams[1].maxSize, 128);
  EXPECT_EQ(int32_t(p->tweakParams[1].compressedFormat), -1);

  // Written flat, never with "DefaultParams"; read back to the same text.
  const std::string text = Written(*p);
  EXPECT_EQ(text.find("DefaultParams"), std::string::npos) << text;
  EXPECT_NE(text.find("MaxSize"), std::string::npos);
  Params* again = Read(text, &ok);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(ok) << text;
  // Comparing the second text with the first covers every written setting at once, without a
  // field-by-field comparison.
  EXPECT_EQ(Written(*again), text);
  // The value -1 names no texture format, but it must survive being written and read back.
  EXPECT_EQ(int32_t(again->tweakParams[1].compressedFormat), -1);
  delete p;
  delete again;
}

TEST_F(TextureMungeParamsTest, DefaultParamsAndFlatSettingsShareStorage) {
  // Whichever comes later wins; the block starts from the defaults.
  Params* p = Read(
      "TextureRsMgr::MungeParams{MaxMips=3;DefaultParams=TextureRsMgr::TextureParams{"
      "MaxSize=256;DontCompress=true;GammaToLinearThreshold=0.25;};MaxSize=1024;}");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->defaults.maxSize, 1024u);
  EXPECT_TRUE(p->defaults.dontCompress);
  EXPECT_EQ(p->defaults.gammaToLinearThreshold, 0.25f);
  EXPECT_EQ(p->defaults.maxMips, 0u);
  delete p;
}

TEST_F(TextureMungeParamsTest, TweakListWithoutBracketFails) {
  // Read opens a capture of its own, and this outer one is still expected to see the message.
  LogCapture log;
  bool ok = true;
  Params* p = Read("TextureRsMgr::MungeParams{TweakParams=TextureRsMgr::Tweak{MaxSize=1;};}", &ok);
  EXPECT_FALSE(ok);
  // The first letter is left out so that either capitalisation of the message matches.
  EXPECT_TRUE(log.Contains("xpected token '['"));
  // The failed read may or may not have produced an object. If it did, the list must not hold a
  // half-read tweak.
  if (p) {
    EXPECT_TRUE(p->tweakParams.IsEmpty());
  }
  delete p;
}

// Munge texts naming an enumerator that does not exist, or giving more sample
// tolerances than there are levels, fail naming the key, its value and the limit.
TEST_F(TextureMungeParamsTest, OutOfRangeNamesAndIndicesFailTheRead) {
  // The sixth element is made from the type's own output, so the test does not have to spell out
  // how an element is written.
  InstanceVertexDataRsMgr::MungeParams tolerances;
  std::string six;
  {
    TextOutputDataStream out;
    WriteObject(out, &tolerances);
    six = out.GetText().CStr();
    const size_t open = six.find("SampleTolerances=[");
    ASSERT_NE(open, std::string::npos) << six;
    // Copies the first element, from its opening quote to its closing brace, and inserts it before
    // itself with a comma. This relies on the element having no inner braces.
    const size_t first = six.find('"', open);
    const size_t end = six.find('}', first);
    ASSERT_TRUE(first != std::string::npos && end != std::string::npos) << six;
    six.insert(first, six.substr(first, end - first + 1) + ",");  // a sixth element
  }
  // The first message is cut off before the limit, so adding a texture format does not break the
  // row. In the second, the valid positions are 0 to 4, so the sixth element has position 5 and
  // reaches the limit of 5.
  struct Row {
    const char* what;
    std::string text;
    const char* message;
  } rows[] = {
      {"unknown format name", "TextureRsMgr::MungeParams{CompressedFormat=kTEXFMT_Nothing;}",
       "invalid enum value (kTEXFMT_Nothing = -1, limit "},
      {"a sixth sample tolerance", six, "invalid enum value (5 = 5, limit 5)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    LogCapture log;
    TextInputDataStream in(r.text.c_str(), uint32_t(r.text.size()));
    RTTIObject* object = nullptr;
    const bool read = ReadObject(in, object) && !in.HasError();
    EXPECT_FALSE(read);
    EXPECT_TRUE(log.Contains(r.message)) << r.text;
    // A failed read can still leave an object behind, and deleting null does nothing.
    delete object;
  }
}

TEST_F(TextureMungeParamsTest, CopiesKeepEachStringsCategory) {
  Tweak a;
  // The setter turns the backslash forward, so the copy below receives the path already converted.
  a.SetMatchDir(String("Demo\\Textures"));
  a.maxSize = 64;
  a.matchSize = Pair<int>{1, 2};
  Tweak b(a);
  EXPECT_STREQ(b.matchDir.CStr(), "Demo/Textures");
  EXPECT_EQ(b.maxSize, 64);
  EXPECT_EQ(b.matchSize.second, 2);
  EXPECT_EQ(b.matchDir.Category(), kMem_Texture);
  // Different addresses show that the copy has its own characters, so changing or destroying one
  // tweak leaves the other's text alone.
  EXPECT_NE(b.matchDir.CStr(), a.matchDir.CStr());
}

TEST_F(TextureMungeParamsTest, TexturePtrDataReadsAndWritesItsThreeAttributes) {
  TextureRsMgr::TexturePtrData data;
  EXPECT_EQ(data.desiredMip, 0);
  EXPECT_FALSE(data.asRectangle);
  const AttributeList& list = TextureRsMgr::TexturePtrData::GetAttributes();
  // The loop streams the name into the failure message, since the line alone would not tell which
  // attribute is absent.
  for (const char* name : {"TextureFiles", "DesiredMip", "AsRectangle"})
    EXPECT_NE(FindAttribute(name, list), nullptr) << name;
}

}  // namespace
