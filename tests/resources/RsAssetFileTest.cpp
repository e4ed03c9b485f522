// Munged asset files: names, the header check, loads of munged files and rebuilds
// from sources through the whole loading path, refusals of bad files, the pool
// and the helpers.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <zlib.h>

#include "core/Log.h"
#include "core/SlabPool.h"
#include "core/String.h"
#include "core/Thread.h"
#include "reflect/Attribute.h"
#include "resources/BinaryStreamReader.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/MemFile.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_DataFolders.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/demo/RsDemoTypes.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

const char kSource[] = "RsDemoRecord { Count = 3; Scale = 2.5; Title = \"Main Levels\"; }";

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so a deleted file fails the comparison with its old bytes.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only a dot after the last separator starts an extension, and both slashes count as separators.
// So "a.b/c" keeps its dot, and "x.y.z" loses just ".z".
TEST(RsAssetFileNames, MungedNameDropsTheExtensionOnlyOfTheFileName) {
  const Rs_Descriptor* anim = RegisterRsDemoTypes().anim;
  const struct {
    const char* name;
    const char* munged;
  } cases[] = {
      {"characters/hero", "characters/hero.Anim~c"},
      {"characters/hero.anim", "characters/hero.Anim~c"},
      {"a.b/c", "a.b/c.Anim~c"},
      {"a.b\\c", "a.b\\c.Anim~c"},
      {"x.y.z", "x.y.Anim~c"},
  };
  for (const auto& c : cases) {
    char out[File::kMaxPath];
    ASSERT_TRUE(RsAssetFile::MakeMungedName(c.name, anim, out, sizeof out)) << c.name;
    EXPECT_STREQ(out, c.munged);
  }
  // The full name takes 22 characters and a terminator, so 8 bytes must give false and not a
  // shortened name.
  char tiny[8];
  EXPECT_FALSE(RsAssetFile::MakeMungedName("characters/hero", anim, tiny, sizeof tiny));
}

// Quotes around a name are looked through: the quoted drive path is absolute, but a leading quote
// alone does not make "ab" so.
TEST(RsAssetFileNames, AbsoluteNames) {
  const struct {
    const char* name;
    bool absolute;
  } cases[] = {
      {"/home/x/a.drec", true}, {"//server/a", true}, {"C:/data/a", true}, {"\"C:/data/a\"", true},
      {"levels/main", false},   {"", false},          {"a", false},        {"\"ab", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RsAssetFile::IsAbsoluteName(c.name), c.absolute) << c.name;
}

TEST(RsAssetFileNames, DataFolders) {
  EXPECT_STREQ(Rs_GetDataFolder(0), "Win/Munged");
  EXPECT_STREQ(Rs_GetDataFolder(1), "Win/Cache");
  EXPECT_STREQ(Rs_GetDataFolder(2), "Unmunged");
  EXPECT_STREQ(Rs_GetDataFolder(6), "XPCache");
  // Indexes without a folder, negative ones included, give an empty string and not null, so the
  // result can be used as text without a check.
  EXPECT_STREQ(Rs_GetDataFolder(7), "");
  EXPECT_STREQ(Rs_GetDataFolder(8), "");
  EXPECT_STREQ(Rs_GetDataFolder(-1), "");
}

// The header of the level-list type with one field changed is refused.
TEST(RsAssetFileHeader, EveryFieldThatTiesTheFileToTheTypeIsChecked) {
  const Rs_Descriptor* type = RegisterRsDemoTypes().record;
  uint8_t good[RsMungedHeader::kSize];
  RsMungedHeader::For(type).Serialize(good);
  EXPECT_TRUE(RsAssetFile::CheckHeader(good, type, 0));
  RsMungedHeader zlib = RsMungedHeader::For(type);
  // Compression 2 is accepted next to the value that For sets, while the table below has 0 and 4
  // refused.
  zlib.compression = 2;
  uint8_t zbytes[RsMungedHeader::kSize];
  zlib.Serialize(zbytes);
  EXPECT_TRUE(RsAssetFile::CheckHeader(zbytes, type, 0));
  EXPECT_FALSE(RsAssetFile::CheckHeader(good, type, 1)) << "asked for another platform";

  // The 32-bit fields are big-endian, so from the type version on each offset names the lowest
  // byte of its field. Writing 4 at offset 23, for example, makes the field at 20 to 23 read as 4.
  const struct {
    const char* what;
    int offset;
    uint8_t value;
  } changes[] = {
      {"magic", 0, 'K'},        {"version", 5, 4},        {"platform 1", 7, 1},
      {"type version", 11, 2},  {"type hash", 15, 0x55},  {"schema hash", 19, 0x55},
      {"compression 4", 23, 4}, {"compression 0", 23, 0},
  };
  for (const auto& c : changes) {
    uint8_t bytes[RsMungedHeader::kSize];
    // Every case starts from the good header again, so a refusal can only come from the one byte
    // changed.
    memcpy(bytes, good, sizeof bytes);
    bytes[c.offset] = c.value;
    EXPECT_FALSE(RsAssetFile::CheckHeader(bytes, type, 0)) << c.what;
  }
}

TEST(RsAssetFileHeader, ParseAndSerializeAreBigEndianInverses) {
  RsMungedHeader h;
  h.typeVersion = 0x01020304;
  h.typeHash = 0xA1B2C3D4;
  h.schemaHash = 0x11223344;
  h.compression = 2;
  h.mainSize = 0x00010203;
  h.storedSize = 77;
  h.headerSize = 5;
  h.readInfo[0] = 0xDEADBEEF;
  h.readInfo[3] = 9;
  uint8_t bytes[RsMungedHeader::kSize];
  h.Serialize(bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "kqcf");
  // The values have different bytes in each place so that a swapped order shows: 0x01020304 must
  // start with 0x01 at offset 8, and 0xDEADBEEF with 0xDE at 36.
  EXPECT_EQ(bytes[8], 0x01);
  EXPECT_EQ(bytes[36], 0xDE);
  // Offsets 20 to 22 are the high bytes of the compression field, whose value 2 fits in byte 23.
  // Offsets 52 and 63 lie behind the four readInfo words, which take 36 to 51, and are written as
  // zero.
  for (int i : {20, 21, 22, 52, 63}) EXPECT_EQ(bytes[i], 0) << i;
  const RsMungedHeader back = RsMungedHeader::Parse(bytes);
  EXPECT_EQ(back.typeVersion, h.typeVersion);
  EXPECT_EQ(back.typeHash, h.typeHash);
  EXPECT_EQ(back.schemaHash, h.schemaHash);
  EXPECT_EQ(back.compression, 2);
  EXPECT_EQ(back.mainSize, h.mainSize);
  EXPECT_EQ(back.storedSize, 77u);
  EXPECT_EQ(back.headerSize, 5u);
  EXPECT_EQ(back.readInfo[0], 0xDEADBEEFu);
  EXPECT_EQ(back.readInfo[3], 9u);
}

TEST(RsMungeParamsTest, CompressionIsTheOneAttributeAndDefaultsOn) {
  RegisterRsDemoTypes();
  RegisterResourceClasses();
  RTTIObject* object = RsMungeParams::StaticType()->Create();
  ASSERT_NE(object, nullptr);
  auto* params = static_cast<RsMungeParams*>(object);
  EXPECT_TRUE(params->m_compression);
  EXPECT_TRUE(params->IsMungedFileCurrent("x", 0));
  EXPECT_EQ(object->GetType(), RsMungeParams::StaticType());
  const AttributeList& list = RsMungeParams::GetAttributes();
  EXPECT_NE(FindAttribute("Compression", list), nullptr);
  // The object made by Create belongs to the caller.
  delete object;
}

// A resource system over a temporary read root, with munging on.
class MungedLoadTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the fixture. SetUp calls RegisterRsDemoTypes again to get
  // at the types, so that call has to bear repeating.
  static void SetUpTestSuite() {
    InitMainThread();
    RegisterRsDemoTypes();
    RegisterResourceClasses();
  }
  // The read root and the file pool are in place before there is a manager that could open files.
  // The openers and the munging switch are set before the IO manager and the resource thread
  // start, so no load runs with half the settings.
  void SetUp() override {
    type = RegisterRsDemoTypes().record;
    File::SetReadRoot(dir.Path().c_str());
    Rs_CreateAssetFilePool(true);
    m = new Rs_InstanceMgr;
    m->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
    m->SetMungingEnabled(true);
    m->GetIoMgr()->Start();
    m->StartResourceThread();
  }
  // Goes backwards through SetUp: objects first, then the manager, then the pool. The pool is
  // checked only after the manager is deleted, because until then its entries may still hold
  // files; a block still live at that point is a leaked file.
  void TearDown() override {
    m->UnloadTypes(kRsCat_All, false);
    // Objects the loads left in place go with their instances.
    for (uint32_t i = 0; i < m->GetEntryCount(); ++i) {
      // The exchange empties the entry as it takes the object, so nothing later finds a pointer to
      // a deleted one. The lowest bit of the word is not part of the address and is masked off
      // before the word is used as a pointer.
      const uint64_t w = m->GetEntry(i)->object.exchange(0);
      if (w) type->GetManager()->DeleteObject(type, reinterpret_cast<void*>(w & ~uint64_t(1)));
    }
    m->Shutdown();
    delete m;
    EXPECT_EQ(Rs_GetAssetFilePool()->LiveBlocks(), 0);
    Rs_FreeAssetFilePool();
    File::SetReadRoot("");
  }

  // The munged bytes of the source text.
  std::string Munge(const char* text, bool compress) {
    // The object is only a step between text and bytes. It is deleted through its type's manager
    // once the bytes are made, so a later load cannot be handed this one.
    void* object = Rs_LoadTextResource(text, uint32_t(strlen(text)), type);
    EXPECT_NE(object, nullptr);
    RsMungeParams params;
    params.m_compression = compress;
    Array<uint8_t> bytes(kMem_RsrcSystem);
    EXPECT_TRUE(Rs_MungeObject(type, object, &params, &bytes));
    type->GetManager()->DeleteObject(type, object);
    // The munged bytes contain zeros, so the count is given; building the string from the pointer
    // alone would stop at the first zero.
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count());
  }
  // Puts the bytes where the lookup expects them: "levels/main" becomes
  // Win/Munged/levels/main.DRec~c under the read root.
  void WriteMunged(const std::string& name, const std::string& bytes) {
    dir.Write("Win/Munged/" + name + ".DRec~c", bytes);
  }
  RsHandle Name(const std::string& name) {
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, name.c_str(), type);
    return h;
  }
  // Null can mean an invalid handle or a failed load. Tests that expect a failed load therefore
  // check the handle first.
  const RsDemoRecord* Load(RsHandle h) {
    if (!RsHandleIsValid(h)) return nullptr;
    return static_cast<const RsDemoRecord*>(rs_ref::Load(h, type));
  }

  // The folder outlives TearDown, which deletes the manager and resets the read root before the
  // fixture's members are destroyed.
  TempDir dir;
  // Made in SetUp and deleted in TearDown, so no test sees the entries of another.
  Rs_InstanceMgr* m = nullptr;
  const Rs_Descriptor* type = nullptr;
};

TEST_F(MungedLoadTest, StoredAndCompressedFilesLoadTheSourcesObject) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    const std::string name = compress ? "levels/packed" : "levels/plain";
    const std::string bytes = Munge(kSource, compress);
    // Byte 23 is the low byte of the compression field: 1 for plain bytes, 2 for a zlib stream.
    EXPECT_EQ(bytes[23], compress ? 2 : 1);
    WriteMunged(name, bytes);
    const RsHandle h = Name(name);
    ASSERT_TRUE(RsHandleIsValid(h));
    RsFile* file = rs_ref::GetFile(h);
    ASSERT_NE(file, nullptr);
    // The registered flag and the base index come from the lookup, so they are masked out; any
    // other flag left over fails the check.
    EXPECT_EQ(file->GetFlags() & ~uint32_t(RsFile::kFlag_Registered | RsFile::kBaseIndexMask), 0u)
        << "munged assets are never cacheable";
    EXPECT_EQ(file->GetDevice(), RsFile::kDevice_OpticalDisc);
    const RsDemoRecord* level = Load(h);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->m_count, 3);
    EXPECT_EQ(level->m_scale, 2.5f);
    EXPECT_STREQ(level->m_title.CStr(), "Main Levels");
    String reason;
    EXPECT_TRUE(file->IsUpToDate(0, &reason));
    EXPECT_FALSE(file->IsUpToDate(1, &reason));
    String built;
    EXPECT_TRUE(file->GetBuiltPath(&built));
    EXPECT_EQ(std::string(built.CStr()), dir / ("Win/Munged/" + name + ".DRec~c"));
  }
}

TEST_F(MungedLoadTest, ANameWithoutMungedFileOrSourceOpensNothing) {
  // A relative name needs a munged file here. An absolute name gets a handle from its source
  // alone, as a later test shows.
  EXPECT_FALSE(RsHandleIsValid(Name("levels/none")));
  m->SetMungingEnabled(false);
  WriteMunged("levels/off", Munge(kSource, false));
  EXPECT_FALSE(RsHandleIsValid(Name("levels/off"))) << "munging off: step 3 opens nothing";
}

// Broken files are refused with an error on "Rsrc" and left where they are.
TEST_F(MungedLoadTest, BrokenFilesAreRefusedAndKept) {
  const std::string good = Munge(kSource, true);
  const std::string plain = Munge(kSource, false);
  // The header still gives the old stored size, so these two files differ from it by two bytes
  // more and one byte less.
  std::string longer = good + "xx";
  std::string shorter = good.substr(0, good.size() - 1);
  std::string unreachable = plain;
  // The main size is big-endian at 24 to 27, so byte 26 counts in units of 256 and 0x10 makes the
  // size at least 4096.
  unreachable[26] = 0x10;  // main size far past what 60 stored bytes make
  std::string corrupt = good;
  // The damage starts two bytes after the 64-byte header, which spares the zlib stream's own
  // two-byte header. The stream still looks like zlib, and the error comes up only while its data
  // is inflated.
  for (size_t i = 64 + 2; i < corrupt.size(); ++i) corrupt[i] = char(corrupt[i] ^ 0x5A);
  std::string wrongSchema = good;
  // Flipping a bit makes the hash differ whatever its value is; storing a fixed byte could happen
  // to match.
  wrongSchema[19] ^= 1;
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"under 64 bytes", good.substr(0, 40)},
      {"header alone, stored size not zero", good.substr(0, 64)},
      {"stored size below the rest", longer},
      {"stored size past the end", shorter},
      {"main size out of reach", unreachable},
      {"corrupt zlib stream", corrupt},
      {"schema hash of another build", wrongSchema},
  };
  // Each case gets a name of its own, so none meets the entry that an earlier case left in the
  // manager.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "bad/b" + std::to_string(n++);
    WriteMunged(name, c.bytes);
    LogCapture log;
    const RsHandle h = Name(name);
    // The lookup succeeds even for a broken file. Its contents are judged during the load, so that
    // is where the failure must show.
    ASSERT_TRUE(RsHandleIsValid(h));
    EXPECT_EQ(Load(h), nullptr);
    // One error on the channel is enough; the number and order of other messages are left open.
    bool rsrcError = false;
    for (const LogCapture::Line& line : log.Lines())
      rsrcError = rsrcError || (line.channel == kLogCh_Rsrc && line.level == kLogLevel_Error);
    EXPECT_TRUE(rsrcError);
    EXPECT_EQ(ReadAll(dir / ("Win/Munged/" + name + ".DRec~c")), c.bytes) << "nothing deleted";
  }
}

TEST_F(MungedLoadTest, AnAbsoluteSourceIsRebuiltOnThePump) {
  // A second folder outside the read root, so the source is reached by its absolute path and has
  // no munged file.
  TempDir sources;
  sources.Write("Main.drec", kSource);
  const std::string path = sources / "Main.drec";
  const RsHandle h = Name(path);
  ASSERT_TRUE(RsHandleIsValid(h));
  RsFile* file = rs_ref::GetFile(h);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->IsValid()) << "valid with no munged file";
  String reason;
  // Being valid and being up to date are separate answers. The source alone makes the file valid,
  // but with no munged file there is nothing current and no built path to give.
  EXPECT_FALSE(file->IsUpToDate(0, &reason));
  EXPECT_STREQ(reason.CStr(), "Missing/invalid");
  String built;
  EXPECT_FALSE(file->GetBuiltPath(&built));
  const RsDemoRecord* level = Load(h);
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->m_count, 3);
  EXPECT_FALSE(file->CannotLoad());
  // A missing absolute source opens nothing.
  EXPECT_FALSE(RsHandleIsValid(Name(sources / "Gone.drec")));
}

TEST_F(MungedLoadTest, AnUnlistedExtensionCannotLoadAndLaterLoadsFailAtOnce) {
  TempDir sources;
  // The text is the same one that loads from Main.drec, so the extension is the only cause of the
  // failure.
  sources.Write("Main.txt", kSource);
  const RsHandle h = Name(sources / "Main.txt");
  ASSERT_TRUE(RsHandleIsValid(h));
  RsFile* file = rs_ref::GetFile(h);
  LogCapture log;
  EXPECT_EQ(Load(h), nullptr);
  // The failed load marks the file, and the mark is what lets the next load be turned down early.
  EXPECT_TRUE(file->CannotLoad());
  EXPECT_TRUE(log.Contains("cannot be built"));
  // Refused before anything is queued.
  EXPECT_EQ(m->Load(RsHandleIndex(h), type, 1000, false, false, false), nullptr);
  // A null result alone would also fit a load that was queued and failed again. The empty queue
  // and the clear flag show that this one never got that far.
  EXPECT_EQ(m->GetQueuedReadCount(), 0u);
  EXPECT_FALSE(m->GetEntry(RsHandleIndex(h))->Has(Rs_InstanceEntry::kQueued));
}

TEST_F(MungedLoadTest, TheUnmungedFolderPrefixNamesTheSameAsset) {
  WriteMunged("levels/main", Munge(kSource, false));
  const RsHandle plain = Name("levels/main");
  ASSERT_TRUE(RsHandleIsValid(plain));
  // The handles must be equal, which means one shared entry and not two copies of the asset. The
  // folder prefix and the extension are dropped, and case and slash direction do not count, so the
  // next spelling also comes down to levels/main.
  EXPECT_EQ(Name("Unmunged/levels/main"), plain);
  EXPECT_EQ(Name("unmunged\\Levels\\Main.drec"), plain);
  // Under the read root, the folder prefix is found after the root too.
  EXPECT_EQ(Name(dir / "Unmunged/levels/main"), plain);
}

TEST_F(MungedLoadTest, AssetFilesComeFromThePoolAndGoBack) {
  SlabPool* pool = Rs_GetAssetFilePool();
  ASSERT_NE(pool, nullptr);
  // A block has to hold a whole RsAssetFile, so this fails if the class outgrows the pool.
  EXPECT_GE(pool->BlockSize(), sizeof(RsAssetFile));
  WriteMunged("levels/a", Munge(kSource, false));
  WriteMunged("levels/b", Munge(kSource, false));
  const RsHandle a = Name("levels/a");
  const RsHandle b = Name("levels/b");
  ASSERT_TRUE(RsHandleIsValid(a) && RsHandleIsValid(b));
  EXPECT_TRUE(pool->Owns(rs_ref::GetFile(a)));
  // An exact count works because SetUp makes a new pool for each test.
  EXPECT_EQ(pool->LiveBlocks(), 2);
  RsHandle handle;
  static_cast<RsAssetFile*>(rs_ref::GetFile(b))->GetHandle(&handle);
  EXPECT_EQ(handle, b);
  // A file made outside the lookup is unregistered and answers the null handle.
  auto* loose = new RsAssetFile("levels/c", type);
  loose->GetHandle(&handle);
  EXPECT_EQ(handle, kRsNullHandle);
  delete loose;
  // The count is that of the two registered files again, so the extra file left no block behind.
  EXPECT_EQ(pool->LiveBlocks(), 2);
}

TEST_F(MungedLoadTest, ReferencesAreWrittenAsNamesAndReadBack) {
  WriteMunged("levels/main", Munge(kSource, false));
  const RsHandle h = Name("levels/main");
  ASSERT_TRUE(RsHandleIsValid(h));
  MemFile* out = MemFile::Create("refs");
  BinaryStreamWriter writer(out, ByteOrder::kLittleEndian);
  RsCacheHelper helper(RsHandleIndex(h));
  // The reads below follow the order of these writes: the handle first, then the null reference.
  helper.WriteReference(h, &writer);
  helper.WriteReference(kRsNullHandle, &writer);
  // A second file over the same bytes reads from the start without moving the position of out. It
  // is built from out's data pointer, so out is deleted last.
  MemFile in("refs", out->Data(), uint32_t(out->GetSize()), true);
  BinaryStreamReader reader(&in, ByteOrder::kLittleEndian);
  RsHandle back = kRsNullHandle;
  helper.ReadReference(&back, type, &reader);
  EXPECT_EQ(back, h);
  // Before each read, back holds something other than the expected result, so a read that leaves
  // it untouched fails the test.
  back = h;
  helper.ReadReference(&back, type, &reader);
  EXPECT_EQ(back, kRsNullHandle);
  delete out;
}

}  // namespace
