#include "resources/Rs_Descriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/String.h"
#include "reflect/Attribute.h"
#include "resources/RsAssetFile.h"
#include "resources/RsHandle.h"
#include "resources/demo/RsDemoTypes.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// Hashes worked out by hand from the definitions (h*31 + c; FNV-1a over signed
// bytes and the finishing mix; MurmurHash2), not by this code.
TEST(RsTypeHash, Goldens) {
  struct Case {
    const char* name;
    uint32_t size;
    bool gated;
    uint32_t hash;
  } cases[] = {
      {"Blob", 8, true, 0x001FA3BD},
      {"Blob", 4096, true, 0x001FA3BD},  // a gated type's hash ignores its size
      {"LevelList", 12, false, 0x8827CB96},
      {"DemoAnim", 96, true, 0x36E0EEB4},
      {"MissionData", 128, false, 0x8EA796B6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rs_Descriptor::ComputeTypeHash(c.name, c.size, c.gated), c.hash) << c.name;
  EXPECT_NE(Rs_Descriptor::ComputeTypeHash("LevelList", 12, false),
            Rs_Descriptor::ComputeTypeHash("LevelList", 16, false));
}

TEST(RsNameKey, Goldens) {
  const RsDemoTypes& t = RegisterRsDemoTypes();
  ASSERT_EQ(t.anim->GetTypeHash(), 0x36E0EEB4u);
  struct Case {
    const Rs_Descriptor* type;
    const char* name;
    uint32_t fnv, murmur;
  } cases[] = {
      {t.anim, "Characters\\Hero.Anim", 0x1DF19DFF, 0x84955F8A},
      {t.anim, "characters/hero", 0x1DF19DFF, 0x84955F8A},
      {t.loose, "UI\\A.txt", 0x74A2C26B, 0x4F7675C5},   // 0x400 keeps ".txt"
      {t.anim, "\xE9/x.anim", 0xF59846A7, 0x0F875AF8},  // a byte above 0x7F hashes sign-extended
  };
  for (const Case& c : cases) {
    const RsNameKey key = RsNameKey::Make(c.name, c.type);
    EXPECT_EQ(key.fnv, c.fnv) << c.name;
    EXPECT_EQ(key.murmur, c.murmur) << c.name;
  }
}

TEST(RsNameKey, Normalisation) {
  struct Case {
    const char* name;
    bool keepExtension;
    const char* normalized;
  } cases[] = {
      {"Characters\\Hero.Anim", false, "characters/hero"},
      {"Characters\\Hero.Anim", true, "characters/hero.anim"},
      {"a.b/c", false, "a.b/c"},  // the dot belongs to a folder
      {"a.b\\c", false, "a.b/c"},
      {"a.b/c.d.e", false, "a.b/c.d"},  // only the last extension goes
      {"noext", false, "noext"},
      {".hidden", false, ""},
      {"", false, ""},
      {"MiXeD\xC4Z", false, "mixed\xC4z"},  // only ASCII letters fold
  };
  for (const Case& c : cases) {
    char out[RsNameKey::kBufferSize];
    const size_t n = RsNameKey::Normalize(c.name, c.keepExtension, out);
    EXPECT_STREQ(out, c.normalized) << c.name;
    EXPECT_EQ(n, strlen(c.normalized)) << c.name;
  }
}

// Names of every length around the sixteen-character steps, of every byte value,
// against the rule one character at a time.
TEST(RsNameKey, NormalisationOfEveryByteAtEveryPlace) {
  std::mt19937 rng(5);
  for (size_t length = 0; length < 300; ++length) {
    for (const bool keepExtension : {false, true}) {
      std::string name(length, ' ');
      for (char& c : name) c = char(1 + rng() % 255);
      if (length > 3 && rng() % 2) name[length - 1 - rng() % 3] = '.';
      std::string expect;
      for (size_t i = 0; i < length && i < RsNameKey::kBufferSize - 1; ++i) {
        const char c = name[i];
        expect += c == '\\' ? '/' : c >= 'A' && c <= 'Z' ? char(c + 32) : c;
      }
      if (!keepExtension) {
        const size_t dot = expect.find_last_of("./");
        if (dot != std::string::npos && expect[dot] == '.') expect.resize(dot);
      }
      char out[RsNameKey::kBufferSize];
      ASSERT_EQ(RsNameKey::Normalize(name.c_str(), keepExtension, out), expect.size()) << length;
      ASSERT_EQ(std::string(out), expect) << length;
    }
  }
}

TEST(RsNameKey, FormsAndTypes) {
  const RsDemoTypes& t = RegisterRsDemoTypes();
  const auto same = [](const Rs_Descriptor* d, const char* a, const char* b) {
    return RsNameKey::Make(a, d) == RsNameKey::Make(b, d);
  };
  EXPECT_TRUE(same(t.anim, "A\\B\\Walk.Anim", "a/b/walk"));
  EXPECT_TRUE(same(t.anim, "a/b/walk.anim", "a/b/walk"));
  EXPECT_FALSE(same(t.loose, "a/b/walk.txt", "a/b/walk"));
  EXPECT_TRUE(same(t.loose, "A\\B\\Walk.TXT", "a/b/walk.txt"));
  EXPECT_FALSE(RsNameKey::Make("a/b", t.anim) == RsNameKey::Make("a/b", t.blob));
}

TEST(RsNameKey, LongNamesKeyOnTheirFirst259Characters) {
  const RsDemoTypes& t = RegisterRsDemoTypes();
  const std::string first259(259, 'q');
  const std::string longName = first259 + std::string(41, 'z');  // 300 characters
  char out[RsNameKey::kBufferSize];
  EXPECT_EQ(RsNameKey::Normalize(longName.c_str(), true, out), 259u);
  EXPECT_TRUE(RsNameKey::Make(longName.c_str(), t.loose) ==
              RsNameKey::Make(first259.c_str(), t.loose));
  EXPECT_FALSE(RsNameKey::Make(longName.c_str(), t.loose) ==
               RsNameKey::Make(first259.substr(0, 258).c_str(), t.loose));
}

// Keys made eight at a time must be the keys Make gives one at a time, bit for
// bit: packs, saves and recordings hold them. Each batch mixes lengths (so lanes
// end at different places, inside and on word and sixteen-byte edges), types
// that keep and cut extensions, bytes past ASCII and requests that name nothing.
TEST(RsNameKey, BatchesMakeTheKeysOfSingleNames) {
  const RsDemoTypes& t = RegisterRsDemoTypes();
  std::vector<std::string> names = {
      "Characters\\Hero.Anim",
      "characters/hero",
      "UI\\A.txt",
      "\xE9/x.anim",
      "MiXeD\xC4Z.\xFF\x80",
      "a.b/c",
      "a.b\\c.d.e",
      ".hidden",
      "x",
      "AB",
      "abc",
      "abcd",
      "Levels\\Zone12\\Props\\Item_12345.Anim",
      "no_extension_but_exactly_32_char",
      std::string(259, 'Q'),
      std::string(300, 'w') + ".anim",                     // past the kept length
      std::string(250, 'd') + "." + std::string(20, 'E'),  // the dot kept, its extension cut
      std::string(15, '/') + "." + std::string(16, '\\'),
  };
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    std::string name(rng() % 70, ' ');
    for (char& c : name) {
      const uint32_t pick = rng() % 8;
      c = pick == 0 ? '.' : pick == 1 ? '\\' : pick == 2 ? '/' : char(1 + rng() % 255);
    }
    names.push_back(name);
  }
  const Rs_Descriptor* types[] = {t.anim, t.loose, t.blob};
  std::vector<RsNameRequest> requests;
  for (size_t i = 0; i < names.size(); ++i)
    requests.push_back({names[i].c_str(), types[i * 7 % 3]});
  // Requests that name nothing, among the others.
  requests.insert(requests.begin() + 3, RsNameRequest{"", t.anim});
  requests.insert(requests.begin() + 10, RsNameRequest{nullptr, t.anim});
  requests.insert(requests.begin() + 12, RsNameRequest{"named/but/no/type", nullptr});

  for (const bool wide : {true, false}) {
    for (uint32_t batch = 1; batch <= RsNameKey::kBatch; ++batch) {
      for (size_t first = 0; first < requests.size(); first += batch) {
        const uint32_t count = uint32_t(std::min<size_t>(batch, requests.size() - first));
        RsNameKey keys[RsNameKey::kBatch];
        bool named[RsNameKey::kBatch];
        RsNameKey::MakeBatch(requests.data() + first, count, keys, named, wide);
        for (uint32_t l = 0; l < count; ++l) {
          const RsNameRequest& r = requests[first + l];
          const bool expectNamed = r.name && *r.name && r.descriptor;
          ASSERT_EQ(named[l], expectNamed) << first + l;
          if (!expectNamed) continue;
          const RsNameKey single = RsNameKey::Make(r.name, r.descriptor);
          ASSERT_EQ(keys[l].fnv, single.fnv) << first + l << " wide " << wide << " batch " << batch;
          ASSERT_EQ(keys[l].murmur, single.murmur) << first + l << " wide " << wide;
        }
      }
    }
  }
  // And the worked-out keys above, through a batch.
  const RsNameRequest golden[] = {
      {"Characters\\Hero.Anim", t.anim}, {"UI\\A.txt", t.loose}, {"\xE9/x.anim", t.anim}};
  for (const bool wide : {true, false}) {
    RsNameKey keys[3];
    bool named[3];
    RsNameKey::MakeBatch(golden, 3, keys, named, wide);
    EXPECT_EQ(keys[0].fnv, 0x1DF19DFFu);
    EXPECT_EQ(keys[0].murmur, 0x84955F8Au);
    EXPECT_EQ(keys[1].fnv, 0x74A2C26Bu);
    EXPECT_EQ(keys[1].murmur, 0x4F7675C5u);
    EXPECT_EQ(keys[2].fnv, 0xF59846A7u);
    EXPECT_EQ(keys[2].murmur, 0x0F875AF8u);
  }
}

// A registry of its own, so the program's registry keeps its room.
TEST(RsDescriptorRegistry, A256thTypeIsRefused) {
  LogCapture log;
  std::vector<std::string> names;
  std::vector<Rs_Descriptor*> descriptors;
  Rs_DescriptorRegistry registry;
  for (int i = 0; i < 256; ++i) names.push_back("T" + std::to_string(i));
  for (int i = 0; i < 256; ++i)
    descriptors.push_back(
        new Rs_Descriptor(names[size_t(i)].c_str(), "x", "", 4, 1, 0x40, 0, 0, nullptr));
  for (int i = 0; i < 255; ++i) {
    ASSERT_EQ(registry.Add(descriptors[size_t(i)], nullptr, nullptr, nullptr),
              descriptors[size_t(i)]);
    EXPECT_EQ(descriptors[size_t(i)]->GetTypeIndex(), i);
  }
  EXPECT_EQ(registry.Add(descriptors[255], nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(descriptors[255]->GetTypeIndex(), Rs_Descriptor::kNoTypeIndex);
  EXPECT_EQ(registry.Count(), 255u);
  EXPECT_EQ(registry.FindByName("T255"), nullptr);
  EXPECT_EQ(registry.FindByName("T254"), descriptors[254]);
  bool onRsrc = false;
  for (const LogCapture::Line& l : log.Lines())
    onRsrc |= l.channel == kLogCh_Rsrc && l.level == kLogLevel_Error;
  EXPECT_TRUE(onRsrc);
  for (Rs_Descriptor* d : descriptors) delete d;
}

void NoRead(void** slot, InputDataStream&) { *slot = nullptr; }

TEST(RsDescriptorRegistry, RegistrationFillsTheDescriptor) {
  Rs_DescriptorRegistry registry;
  Rs_Descriptor gated("Blob", "*", "", 8, kRsCat_Interface, 0x557, 0, 1, nullptr);
  Rs_Descriptor text("Story", ".Stry,Tale", "", 196, kRsCat_Interface, 0, 0, 0, nullptr);
  Rs_Descriptor quiet("Quiet", "Qt", "", 4, kRsCat_Game, kRsFlag_NoExtensionLoaders, 0, 0, nullptr);
  Rs_Descriptor twin("Twin", "stry", "", 4, kRsCat_Game, 0, 0, 0, nullptr);
  registry.Add(&gated, nullptr, nullptr, nullptr);
  registry.Add(&text, nullptr, nullptr, &NoRead);
  registry.Add(&quiet, nullptr, nullptr, &NoRead);
  registry.Add(&twin, nullptr, nullptr, &NoRead);

  EXPECT_FALSE(gated.IsManagerReady());  // gated types wait for their manager
  EXPECT_TRUE(text.IsManagerReady());
  EXPECT_EQ(gated.GetOwnerThread(), Rs_Descriptor::kNoOwner);
  String joined;
  Rs_Descriptor::JoinExtensions(&gated, &joined);
  EXPECT_STREQ(joined.CStr(), "");  // no read function: "*" never becomes an extension
  Rs_Descriptor::JoinExtensions(&text, &joined);
  EXPECT_STREQ(joined.CStr(), "Story,Tale,Stry");  // the name first, the leading "." dropped
  Rs_Descriptor::JoinExtensions(&quiet, &joined);
  EXPECT_STREQ(joined.CStr(), "");

  Array<Rs_Descriptor*> found;
  registry.FindTypesByExtension("STRY", &found);
  ASSERT_EQ(found.Count(), 2u);
  EXPECT_EQ(found[0], &text);  // type-index order
  EXPECT_EQ(found[1], &twin);
  found.Clear();
  registry.FindTypesByExtension("*", &found);
  EXPECT_EQ(found.Count(), 0u);
  EXPECT_EQ(registry.FindByName("Story"), &text);
  EXPECT_EQ(registry.Get(3), &twin);
  EXPECT_EQ(registry.Get(4), nullptr);

  EXPECT_FALSE(text.IsSchemaFinal());
  registry.FinalizeSchemas();
  EXPECT_TRUE(text.IsSchemaFinal());
  EXPECT_EQ(text.GetSchemaHash(), 0u);
  registry.FreeExtensionLists();
}

// Schema hashes over hand-built lists.
struct SchemaHost {
  int32_t a = 0;
  float b = 0.f;
  int32_t c = 0;
};

AttributeList MakeList(std::initializer_list<Attribute*> attributes) {
  AttributeList list(kMem_Attribute);
  for (Attribute* a : attributes) list.Add(a);
  return list;
}

TEST(RsDescriptorRegistry, SchemaHashFollowsNamesAndTypesNotOrder) {
  auto* count = new (kMem_Attribute) ReferenceAttribute<int32_t>("Count", 0);
  auto* scale = new (kMem_Attribute) ReferenceAttribute<float>("Scale", 4);
  auto* level = new (kMem_Attribute) ReferenceAttribute<int32_t>("Level", 8);
  auto* scaleAsInt = new (kMem_Attribute) ReferenceAttribute<int32_t>("Scale", 4);
  auto* renamed = new (kMem_Attribute) ReferenceAttribute<float>("Scalar", 4);

  const uint32_t base = Rs_DescriptorRegistry::ComputeSchemaHash(MakeList({count, scale}));
  EXPECT_EQ(Rs_DescriptorRegistry::ComputeSchemaHash(MakeList({scale, count})), base);
  EXPECT_NE(Rs_DescriptorRegistry::ComputeSchemaHash(MakeList({count, scale, level})), base);
  EXPECT_NE(Rs_DescriptorRegistry::ComputeSchemaHash(MakeList({count})), base);
  EXPECT_NE(Rs_DescriptorRegistry::ComputeSchemaHash(MakeList({count, renamed})), base);
  EXPECT_NE(Rs_DescriptorRegistry::ComputeSchemaHash(MakeList({count, scaleAsInt})), base);

  // Worked by hand: names sorted by h31 ("Count" < "Scale"), folding "int", "Count",
  // "float", "Scale" with h*31 + c from 0.
  uint32_t h = 0;
  for (const char* s : {"int", "Count", "float", "Scale"})
    for (const char* p = s; *p; ++p) h = h * 31u + uint8_t(*p);
  EXPECT_EQ(base, h);
}

// A munging tool writes headers without finalising the registry; the program finalises
// before it reads. Both must agree on the hash, or every munged type with attributes
// is refused by the program.
TEST(RsDescriptorRegistry, HeadersWrittenBeforeFinalisingMatchAfterIt) {
  Rs_DescriptorRegistry registry;
  Rs_Descriptor record("Record", "Rcrd", "", 64, kRsCat_Game, 0, 0, 0, nullptr);
  Rs_Descriptor plain("Plain", "Pln", "", 8, kRsCat_Game, 0, 0, 0, nullptr);
  registry.Add(&record, &RsDemoRecord::GetAttributes, nullptr, &NoRead);
  registry.Add(&plain, nullptr, nullptr, &NoRead);
  const uint32_t expected = Rs_DescriptorRegistry::ComputeSchemaHash(RsDemoRecord::GetAttributes());
  ASSERT_NE(expected, 0u);
  EXPECT_EQ(record.GetFinalSchemaHash(), expected);
  uint8_t written[RsMungedHeader::kSize];
  RsMungedHeader::For(&record).Serialize(written);
  EXPECT_TRUE(RsAssetFile::CheckHeader(written, &record, RsMungedHeader::kPlatformWin));
  uint8_t plainWritten[RsMungedHeader::kSize];
  RsMungedHeader::For(&plain).Serialize(plainWritten);

  registry.FinalizeSchemas();
  EXPECT_EQ(record.GetSchemaHash(), expected);
  EXPECT_TRUE(RsAssetFile::CheckHeader(written, &record, RsMungedHeader::kPlatformWin));
  EXPECT_TRUE(RsAssetFile::CheckHeader(plainWritten, &plain, RsMungedHeader::kPlatformWin))
      << "a type without attributes hashes 0 either way";
  // A header of the old kind, with no hash, is refused for a type with attributes.
  RsMungedHeader old = RsMungedHeader::For(&record);
  old.schemaHash = 0;
  uint8_t oldBytes[RsMungedHeader::kSize];
  old.Serialize(oldBytes);
  EXPECT_FALSE(RsAssetFile::CheckHeader(oldBytes, &record, RsMungedHeader::kPlatformWin));
  registry.FreeExtensionLists();
}

// A placeholder type registered without attributes, then given the real type's
// settings after the hashes were fixed (a tool registering its loaders late): what
// it writes carries the real schema, which the program checks.
TEST(RsDescriptorRegistry, ATypeGivenAttributesAfterFinalisingHashesThem) {
  Rs_DescriptorRegistry registry;
  Rs_Descriptor placeholder("Record", "Rcrd", "", 16, kRsCat_Game, 0, 0, 1, nullptr);
  const Rs_Descriptor real("Record", "Rcrd", "", 64, kRsCat_Game, 0, 0, 1, nullptr);
  registry.Add(&placeholder, nullptr, nullptr, nullptr);
  registry.FinalizeSchemas();
  EXPECT_EQ(placeholder.GetFinalSchemaHash(), 0u);
  ASSERT_TRUE(placeholder.TakeSettingsFrom(real, &RsDemoRecord::GetAttributes, nullptr, &NoRead));
  const uint32_t expected = Rs_DescriptorRegistry::ComputeSchemaHash(RsDemoRecord::GetAttributes());
  EXPECT_EQ(placeholder.GetFinalSchemaHash(), expected);
  uint8_t written[RsMungedHeader::kSize];
  RsMungedHeader::For(&placeholder).Serialize(written);
  RsMungedHeader old = RsMungedHeader::For(&placeholder);
  old.schemaHash = 0;
  uint8_t oldBytes[RsMungedHeader::kSize];
  old.Serialize(oldBytes);
  EXPECT_TRUE(RsAssetFile::CheckHeader(written, &placeholder, RsMungedHeader::kPlatformWin));
  EXPECT_FALSE(RsAssetFile::CheckHeader(oldBytes, &placeholder, RsMungedHeader::kPlatformWin));
  registry.FreeExtensionLists();
}

TEST(RsLoadTextResourceFile, MissingEmptyAndBrokenFiles) {
  const RsDemoTypes& t = RegisterRsDemoTypes();
  TempDir dir;
  dir.Write("empty.DRec", "");
  dir.Write("good.DRec", "RsDemoRecord { Count = 3; Title = \"x y\"; }");
  dir.Write("broken.DRec", "RsDemoRecord { Count = ; Scale = [");
  dir.Write("other.DRec", "NoSuchClass { }");

  LogCapture log;
  EXPECT_EQ(Rs_LoadTextResourceFile((dir / "missing.DRec").c_str(), t.record), nullptr);
  EXPECT_EQ(Rs_LoadTextResourceFile((dir / "empty.DRec").c_str(), t.record), nullptr);
  EXPECT_EQ(Rs_LoadTextResourceFile((dir / "other.DRec").c_str(), t.record), nullptr);
  dir.Write("folder.DRec/inside", "x");  // a folder opens but cannot be read
  EXPECT_EQ(Rs_LoadTextResourceFile((dir / "folder.DRec").c_str(), t.record), nullptr);

  auto* good =
      static_cast<RsDemoRecord*>(Rs_LoadTextResourceFile((dir / "good.DRec").c_str(), t.record));
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->m_count, 3);
  EXPECT_STREQ(good->m_title.CStr(), "x y");
  delete good;

  // Broken text: whatever the reader makes of it, it stays inside the file.
  void* broken = Rs_LoadTextResourceFile((dir / "broken.DRec").c_str(), t.record);
  delete static_cast<RsDemoRecord*>(broken);
  EXPECT_GT(log.Count(), 0u);
}

int g_reads = 0;
bool g_sawEmpty = false;
void CountingRead(void** slot, InputDataStream& stream) {
  ++g_reads;
  g_sawEmpty = stream.AtEnd();
  *slot = nullptr;
}

TEST(RsLoadTextResourceFile, TheReadFunctionSeesEmptyFilesButNotMissingOnes) {
  Rs_DescriptorRegistry registry;
  Rs_Descriptor counted("Counted", "cnt", "", 4, kRsCat_Game, 0, 0, 0, nullptr);
  registry.Add(&counted, nullptr, nullptr, &CountingRead);
  TempDir dir;
  dir.Write("empty.cnt", "");
  g_reads = 0;
  EXPECT_EQ(Rs_LoadTextResourceFile((dir / "missing.cnt").c_str(), &counted), nullptr);
  EXPECT_EQ(g_reads, 0);
  EXPECT_EQ(Rs_LoadTextResourceFile((dir / "empty.cnt").c_str(), &counted), nullptr);
  EXPECT_EQ(g_reads, 1);
  EXPECT_TRUE(g_sawEmpty);
  registry.FreeExtensionLists();
}

// The text reader must see exactly the bytes of the file, also past the stack buffer.
TEST(RsLoadTextResourceFile, LargeFileIsReadWhole) {
  const RsDemoTypes& t = RegisterRsDemoTypes();
  TempDir dir;
  std::string text = "RsDemoRecord { ";
  for (int i = 0; i < 400; ++i) text += "Scale = 2.5; ";
  text += "Count = 9; }";
  ASSERT_GT(text.size(), 2048u);
  dir.Write("big.DRec", text);
  auto* object =
      static_cast<RsDemoRecord*>(Rs_LoadTextResourceFile((dir / "big.DRec").c_str(), t.record));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->m_count, 9);
  EXPECT_FLOAT_EQ(object->m_scale, 2.5f);
  delete object;
}

}  // namespace
