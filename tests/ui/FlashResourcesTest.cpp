// The movie and font-configuration records: their text round trips, the bad text
// each refuses, and the English fallback of a language past the font sets.
#include "ui/FlashResources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/flash/FlashKitInternal.h"
#include "reflect/EnumRegistry.h"
#include "ui/GFxRendererKQ.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "support/BuiltPath.h"
#include "support/LogCapture.h"

namespace {

// Binary mode keeps movie bytes unchanged. A file that can't be opened gives an empty string and
// no error here, so the failure shows up later, in whatever reads the text.
std::string ShippedFile(const std::string& path) {
  std::ifstream in(BuiltPath(UI_DATA_DIR) + "/" + path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Resolves paths against the data folder, so the loader can be handed m_flashFile exactly as the
// record holds it. Each call reads the file again into a new GMemoryFile, and the opener keeps no
// pointer to it.
class DataFolderOpener final : public GFxFileOpener {
 public:
  GFile* OpenFile(const char* path) override { return new GMemoryFile(ShippedFile(path)); }
};

class FlashResourcesTest : public ::testing::Test {
 protected:
  // The config text spells languages and styles by name, and those names are looked up among the
  // registered enums, so registration has to come before the first read. It runs again for each
  // test of the fixture, so both calls must stand being repeated.
  void SetUp() override {
    RegisterLanguageEnum();
    RegisterMapFontFlagsEnum();
  }
  // The reader is a template argument, so both record types share one body. Bad text is reported
  // through the returned error count, with 0 meaning a clean read; callers must check it before
  // they rely on the record, which a failed read may leave partly filled.
  template <class T, void (*ReadText)(InputDataStream&, T&)>
  static int Read(const std::string& text, T& out) {
    TextInputDataStream in(text.c_str(), uint32_t(text.size()));
    ReadText(in, out);
    return in.ErrorCount();
  }
  static int ReadMovie(const std::string& text, DUIMovie& out) {
    return Read<DUIMovie, &ReadDUIMovieText>(text, out);
  }
  static int ReadConfig(const std::string& text, FlashConfig& out) {
    return Read<FlashConfig, &ReadFlashConfigText>(text, out);
  }
  static std::string Written(const FlashConfig& config) {
    TextOutputDataStream out;
    WriteFlashConfigText(out, config);
    return out.GetText().CStr();
  }
};

// Two mappers, picked by index: English uses entry 0 and Japanese entry 1. $Menu stands before
// $Fancy in the first map, which lets the round trip show that the writer sorts keys. The second
// mapper leaves out SharedFontFile and has only $Menu.
const char kConfig[] =
    "FlashConfig{FontIndexMap={kLANG_enUS=0;kLANG_jaJP=1;};"
    "FontMapping=[FontMapper{FontMap={$Menu=<\"DejaVu Sans\",MFF_Normal>;"
    "$Fancy=<\"DejaVu Serif\",MFF_BoldItalic>;};SharedFontFile=\"Fonts.gfx\";},"
    "FontMapper{FontMap={$Menu=<\"DejaVu Sans\",MFF_Bold>;};}];}";

TEST_F(FlashResourcesTest, MovieReadsItsFileAndTextures) {
  DUIMovie movie;
  EXPECT_EQ(ReadMovie("DUIMovie{FlashFile=UI/Flash/FrontEnd/FrontEnd.gfx;Textures=[];}", movie), 0);
  EXPECT_STREQ(movie.m_flashFile.CStr(), "UI/Flash/FrontEnd/FrontEnd.gfx");
  EXPECT_TRUE(movie.m_textures.IsEmpty());

  // The written text goes back through the reader, so a path that the writer spelled in a form the
  // reader refuses would fail here.
  TextOutputDataStream out;
  WriteDUIMovieText(out, movie);
  DUIMovie again;
  EXPECT_EQ(ReadMovie(out.GetText().CStr(), again), 0) << out.GetText().CStr();
  EXPECT_STREQ(again.m_flashFile.CStr(), movie.m_flashFile.CStr());
}

TEST_F(FlashResourcesTest, FlashFileOfTwoHundredSixtyIsRefusedNotCut) {
  // The longest path that is still accepted; one more letter below makes it too long.
  const std::string fits(DUIMovie::kMaxFlashFile, 'a');
  DUIMovie movie;
  EXPECT_EQ(ReadMovie("DUIMovie{FlashFile=" + fits + ";}", movie), 0);
  EXPECT_EQ(std::string(movie.m_flashFile.CStr()), fits);

  LogCapture log;
  DUIMovie longer;
  EXPECT_GT(ReadMovie("DUIMovie{FlashFile=" + fits + "b;}", longer), 0);
  // The field stays empty instead of keeping the first kMaxFlashFile letters, since a shortened
  // path would name a different file.
  EXPECT_TRUE(longer.m_flashFile.IsEmpty());
  EXPECT_TRUE(log.Contains("FlashFile 'aaaa")) << "the line names the file";
}

TEST_F(FlashResourcesTest, BadMovieText) {
  const char* cases[] = {
      "Movie{FlashFile=a.gfx;}",              // another type
      "DUIMovie{FlashFile=a.gfx;Frames=3;}",  // unknown attribute
      "DUIMovie{FlashFile=a.gfx;",            // truncated
  };
  // A fresh record for each text keeps one case from affecting the next. Only a count above zero
  // is asked for, because one mistake may be reported more than once.
  for (const char* text : cases) {
    DUIMovie movie;
    EXPECT_GT(ReadMovie(text, movie), 0) << text;
  }
}

TEST_F(FlashResourcesTest, ConfigRoundTripsWithKeysSorted) {
  FlashConfig config;
  ASSERT_EQ(ReadConfig(kConfig, config), 0);
  EXPECT_EQ(config.m_fontIndexMap.index[kLANG_jaJP], 1u);
  // French is absent from the text and keeps index 0, which is the English mapper.
  EXPECT_EQ(config.m_fontIndexMap.index[kLANG_frFR], 0u);
  ASSERT_EQ(config.m_fontMapping.Count(), 2u);
  const FontMapTable& map = config.m_fontMapping[0].m_fontMap;
  ASSERT_NE(map.Find(String("$Fancy")), nullptr);
  EXPECT_STREQ(map.Find(String("$Fancy"))->value.font.CStr(), "DejaVu Serif");
  EXPECT_EQ(map.Find(String("$Fancy"))->value.flags, GFxFontMap::MFF_BoldItalic);
  EXPECT_STREQ(config.m_fontMapping[0].m_sharedFontFile.CStr(), "Fonts.gfx");

  const std::string text = Written(config);
  // The source text has the keys in the other order, so this holds only if the writer sorts them:
  // F comes before M.
  EXPECT_LT(text.find("$Fancy"), text.find("$Menu")) << text;
  FlashConfig again;
  ASSERT_EQ(ReadConfig(text, again), 0) << text;
  // Writing the reread config must give the same text again. That alone would miss a value lost in
  // the first write, so the second mapper's style is also checked directly.
  EXPECT_EQ(Written(again), text);
  EXPECT_EQ(again.m_fontMapping[1].m_fontMap.Find(String("$Menu"))->value.flags,
            GFxFontMap::MFF_Bold);
}

// The first two cases use unknown enum names and must log that. The last two have a malformed font
// entry, one without its angle-bracket pair and one with the pair left open, and are judged by the
// error count.
TEST_F(FlashResourcesTest, BadConfigText) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"FlashConfig{FontIndexMap={kLANG_xxXX=1;};}", "invalid enum value"},
      {"FlashConfig{FontMapping=[FontMapper{FontMap={a=<\"b\",MFF_Wide>;};}];}",
       "invalid enum value"},
      {"FlashConfig{FontMapping=[FontMapper{FontMap={a=\"b\";};}];}", ""},
      {"FlashConfig{FontMapping=[FontMapper{FontMap={a=<\"b\",MFF_Bold;};}];}", ""},
  };
  for (const auto& c : cases) {
    LogCapture log;
    FlashConfig config;
    EXPECT_GT(ReadConfig(c.text, config), 0) << c.text;
    EXPECT_TRUE(log.Contains(c.line)) << c.text;
  }
}

TEST_F(FlashResourcesTest, LanguagePastTheMappingsGetsEnglishOnce) {
  FlashConfig config;
  // With no mappers read yet there is no English entry to fall back on either, so the answer is
  // null and callers must allow for it.
  EXPECT_EQ(config.MapperFor(kLANG_enUS), nullptr);
  ASSERT_EQ(ReadConfig(kConfig, config), 0);
  EXPECT_EQ(config.MapperFor(kLANG_jaJP), &config.m_fontMapping[1]);
  // Index 7 lies past the two mappers, so the lookup falls back to entry 0. The second lookup
  // gives the same mapper without logging again, which is why the count below is 1.
  config.m_fontIndexMap.index[kLANG_deDE] = 7;
  LogCapture log;
  EXPECT_EQ(config.MapperFor(kLANG_deDE), &config.m_fontMapping[0]);
  EXPECT_EQ(config.MapperFor(kLANG_deDE), &config.m_fontMapping[0]);
  EXPECT_EQ(log.Count("English fonts stand in"), 1);
}

TEST_F(FlashResourcesTest, ShippedMoviesOpenThroughTheKit) {
  const struct {
    const char* record;
    size_t bitmaps;
  } cases[] = {
      {"UI/Flash/FrontEnd/FrontEnd.dui", 1u},
      {"UI/Flash/Xbox360_ControllerIcons/Xbox360_ControllerIcons.dui", 16},
  };
  for (const auto& c : cases) {
    DUIMovie movie;
    ASSERT_EQ(ReadMovie(ShippedFile(c.record), movie), 0) << c.record;
    GFxLoader loader;
    auto* opener = new DataFolderOpener;
    loader.SetFileOpener(opener);
    // Drops the creator's reference. The loader still opens files through this object in
    // CreateMovie, so it must hold a reference of its own by now.
    opener->Release();
    GFxRendererKQ* renderer = CreateFlashRenderer();  // makes the embedded bitmaps' textures
    loader.SetRenderConfig(GFxRenderConfig{renderer, 0x10});
    GFxMovieDef* def = loader.CreateMovie(movie.m_flashFile.CStr());
    ASSERT_NE(def, nullptr) << c.record << ": " << loader.LastError();
    // The bitmap count shows that the movie's contents were parsed, which a non-null definition
    // alone would not prove.
    EXPECT_EQ(def->Data().bitmaps.size(), c.bitmaps) << c.record;
    def->Release();
    renderer->Release();
  }
}

TEST_F(FlashResourcesTest, ShippedConfigMapsTheMovieFonts) {
  FlashConfig config;
  ASSERT_EQ(ReadConfig(ShippedFile("UI/FlashConfig.Flcfg"), config), 0);
  // Covers every language value, whether it has fonts of its own or falls back to the English
  // ones; both fonts must be mapped in each case.
  for (int language = 0; language < kLanguageCount; ++language) {
    const FontMapper* mapper = config.MapperFor(Language(language));
    ASSERT_NE(mapper, nullptr);
    EXPECT_STREQ(mapper->m_fontMap.Find(String("$Menu"))->value.font.CStr(), "DejaVu Sans");
    EXPECT_STREQ(mapper->m_fontMap.Find(String("$Fancy"))->value.font.CStr(), "DejaVu Serif");
  }
}

TEST_F(FlashResourcesTest, StyleNamesAreRegistered) {
  const EnumKey key = EnumRegistry::KeyOf<GFxFontMap::MapFontFlags>();
  const char* names[] = {"MFF_Normal", "MFF_Italic", "MFF_Bold", "MFF_BoldItalic", "MFF_Original"};
  // The names must sit at values 0 to 4 in this order. MFF_BoldItalic is 3, the union of
  // MFF_Italic (1) and MFF_Bold (2).
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(EnumRegistry::NameOf(key, i), names[i]);
}

}  // namespace
