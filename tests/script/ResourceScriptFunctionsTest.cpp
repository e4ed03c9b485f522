// The resource functions scripts reach: a loaded resource written back to its
// loose file, bulk unloading and preloading, textures by name, and packs mounted
// while the resource threads run.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <filesystem>
#include <string>

#include "ScriptTestObjects.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "platform/File.h"
#include "reflect/ReflectRegistration.h"
#include "resources/File.h"
#include "resources/RsIndieFile.h"
#include "resources/RsManager.h"
#include "resources/RsPackImage.h"
#include "resources/RsRef.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "script/ScriptArgs.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "world/level/LevelPlaceholders.h"

// A reflected text resource with one value to tell versions apart.
class ScriptNote : public RTTIObject {
  RTTI_DECLARE_CLASS(ScriptNote)

 public:
  int m_value = 0;
};

RTTI_DEFINE_CLASS(ScriptNote, RTTIObject, kMem_Object)
void ScriptNote::DeclareAttributes(AttributeList& list) {
  // m_value reaches the stored text through this attribute. Stored(7) and Stored(42) differ
  // because of it, which is how the tests tell from a file's bytes which version was written.
  REFLECT_MEMBER(list, ScriptNote, m_value, "Value");
}

namespace {

// Writes nothing, as managers of types without a stored form do.
class MuteNoteManager : public RsObjectManager<ScriptNote> {
 public:
  // The "wrote nothing" case of the refusal test rests on this empty body: the instance loads and
  // has a loose file, yet saving it must answer 0 and leave the old bytes in place.
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void*, uint32_t*,
                  File*, File*) override {}
};

// One manager serves both g_noteType and g_scrapType. The two types differ in name, category and
// flags, which is what the bulk calls select on, while loading and saving work the same for both.
RsObjectManager<ScriptNote> g_noteManager;
MuteNoteManager g_muteManager;
// Kept while unreferenced, in the game category.
Rs_Descriptor g_noteType("ScriptNote", "note", "script test note", sizeof(ScriptNote), kRsCat_Game,
                         kRsFlag_KeepExtension, 1, 0, &g_noteManager);
// Unloaded once unreferenced, in the world category.
Rs_Descriptor g_scrapType("ScriptScrap", "scrap", "script test scrap", sizeof(ScriptNote),
                          kRsCat_World, kRsFlag_KeepExtension | kRsFlag_UnloadUnreferenced, 1, 0,
                          &g_noteManager);
// Loads as a note does, since only SaveObject is overridden in its manager.
Rs_Descriptor g_muteType("ScriptMute", "mute", "script test mute", sizeof(ScriptNote), kRsCat_Game,
                         kRsFlag_KeepExtension, 1, 0, &g_muteManager);

const RTTIClassEntry kNoteClasses[] = {RTTI_CLASS_ENTRY(ScriptNote)};

// The stored form of a note holding `value`.
std::string Stored(int value) {
  // Builds the expected bytes with the type's own text writer, so a test can put a file on disk
  // and later compare a saved file with it byte for byte. The string is made from pointer and
  // count and doesn't depend on a terminating zero.
  ScriptNote note;
  note.m_value = value;
  Array<uint8_t> bytes(kMem_RsrcSystem);
  Rs_ObjectManagerBase::SaveText(&g_noteType, &note, &bytes);
  return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count());
}

// Each test gets its own temporary folder, Lua state and resource manager, while the three types
// are registered once for the process. Tests act through script calls and then look at the
// manager, the disk and the log.
class ResourceScriptFunctionsTest : public ScriptObjectTest {
 protected:
  void SetUp() override {
    ScriptObjectTest::SetUp();
    // Misuse is logged once per function, so the tests that count those lines need the record
    // cleared. Otherwise a bad call in an earlier test would use up the line a later one expects.
    ResetScriptMisuseReports();
    // Reads are finished by the pump, which runs on the main thread.
    InitMainThread();
    // The static's initializer runs for the first test only, because the descriptors are globals
    // that outlive any one manager. Later tests reuse the stored result, so a failed registration
    // shows up in each of them.
    static const bool registered = [] {
      RegisterClasses("resource script tests", kNoteClasses);
      RegisterLevelPlaceholderTypes();
      for (Rs_Descriptor* d : {&g_noteType, &g_scrapType, &g_muteType})
        if (!Rs_Descriptor::Register(d, &ScriptNote::GetAttributes,
                                     &RsTextFunctions<ScriptNote>::Write,
                                     &RsTextFunctions<ScriptNote>::Read))
          return false;
      return true;
    }();
    ASSERT_TRUE(registered);
    // Both roots point at the data subfolder and not at the temporary folder itself. That leaves
    // room beside it for files such as outside.note and Escape.~p, which exist on disk but lie
    // outside both roots.
    std::filesystem::create_directories(dir / "data");
    File::SetReadRoot((dir / "data").c_str());
    File::SetWriteRoot((dir / "data").c_str());
    manager = new Rs_InstanceMgr;
    ASSERT_EQ(Rs_InstanceMgr::Get(), manager);
    // The opener is set before the two start calls below, so no read can begin without it.
    manager->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
    manager->GetIoMgr()->Start();
    manager->StartResourceThread();
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: the manager is shut down and deleted while the
    // roots are still set, then the roots are cleared, and the base fixture goes last.
    manager->Shutdown();
    delete manager;
    File::SetReadRoot("");
    File::SetWriteRoot("");
    ScriptObjectTest::TearDown();
  }

  // The values a chunk returns, as text ("nil" for none), joined by ",".
  std::string Call(const std::string& chunk) {
    // Results leaves the chunk's values on the stack from index 1. A chunk returning true and nil
    // gives "true,nil", and one returning no value gives "nothing", so tests can tell a refused
    // call from one that answered nil.
    const int n = Results(chunk);
    std::string out;
    for (int i = 1; i <= n; ++i) {
      if (i > 1) out += ",";
      // Booleans are tested first because lua_tostring gives null for them and they would read as
      // "nil". Numbers are converted to text, so a returned 1 compares equal to "1".
      const char* text =
          lua_isboolean(L, i) ? (lua_toboolean(L, i) ? "true" : "false") : lua_tostring(L, i);
      out += text ? text : "nil";
    }
    // Clears the results so that those of the next call start at index 1 again.
    lua_settop(L, 0);
    return n ? out : "nothing";
  }
  // The instance a name resolves to, loaded through the script functions.
  std::string Load(const std::string& name, const char* type) {
    // The name is pasted between single quotes in Lua source, so it must hold no quote or
    // backslash. The index comes back before the data does, and the wait below brings the load to
    // its end.
    const std::string index =
        Call("return debug.LoadResource('" + name + "', '" + std::string(type) + "')");
    Run("debug.WaitForAllPending(true)");
    return index;
  }
  // Takes an index in decimal text, as Load returns it; std::stoul throws on text such as "nil".
  // The result is null while the instance isn't loaded, and the cast holds only for types whose
  // objects are ScriptNote.
  ScriptNote* Note(const std::string& index) {
    return static_cast<ScriptNote*>(manager->GetEntry(uint32_t(std::stoul(index)))->Loaded());
  }
  // Names in the data folder's `folder`, in order.
  std::string Listing(const std::string& folder) {
    std::string out;
    for (const auto& e : std::filesystem::directory_iterator(dir / ("data/" + folder)))
      out += (out.empty() ? "" : " ") + e.path().filename().string();
    return out;
  }

  TempDir dir;
  Rs_InstanceMgr* manager = nullptr;
};

TEST_F(ResourceScriptFunctionsTest, SaveResourceReplacesTheLooseFileWhole) {
  dir.Write("data/Notes/a.note", Stored(7));
  const std::string a = Load("Notes/a.note", "ScriptNote");
  ASSERT_NE(Note(a), nullptr);
  EXPECT_EQ(Note(a)->m_value, 7);
  // Memory now holds 42 and the file still 7, so the comparison below can pass only if the save
  // wrote the changed object.
  Note(a)->m_value = 42;
  EXPECT_EQ(Call("return debug.SaveResource('" + a + "')"), "1");
  EXPECT_EQ(TempDir::ReadAll(dir / "data/Notes/a.note"), Stored(42));
  EXPECT_EQ(Listing("Notes"), "a.note");  // nothing left beside it
  // Read back from the file just written.
  Note(a)->m_value = 0;
  // The value was set to 0 just before, so the 42 expected next must come from the file and can't
  // be left over in memory.
  ASSERT_TRUE(g_noteType.GetManager()->Reload(&g_noteType, uint32_t(std::stoul(a))));
  EXPECT_EQ(Note(a)->m_value, 42);

  // A disk that takes nothing: the old file stays whole, no partial file is left.
  LogCapture log;
  Note(a)->m_value = 5;
  // Only the one save runs with the disk full. The injection is ended before the checks, which
  // expect the 42 of the earlier save on disk and not the 5 now in memory.
  platform::file::InjectDiskFull(0);
  EXPECT_EQ(Call("return debug.SaveResource('" + a + "')"), "0");
  platform::file::InjectDiskFull(-1);
  EXPECT_EQ(TempDir::ReadAll(dir / "data/Notes/a.note"), Stored(42));
  EXPECT_EQ(Listing("Notes"), "a.note");
  EXPECT_TRUE(log.Contains("could not be written"));
}

TEST_F(ResourceScriptFunctionsTest, SaveResourceRefusesWhatIsNoLooseFileInTheDataFolder) {
  dir.Write("outside.note", Stored(1));
  dir.Write("data/Notes/b.note", Stored(2));
  dir.Write("data/Notes/c.mute", Stored(3));
  dir.Write("data/Notes/unloaded.note", Stored(4));
  WriteRsPack(dir, "data/Win/Packs/Extra.~p",
              {{"packed/one", &g_noteType, Stored(5)}, {"packed/two", &g_noteType, Stored(6)}});
  // The pack has to be mounted before "packed/one" is loaded below, as no loose file of that name
  // exists.
  ASSERT_EQ(Call("return rs.RegisterPackfile('Win/Packs/Extra.~p')"), "true");
  // FromName creates the instance without requesting its data. This index is therefore known to
  // the manager but has no object to save, although its file is on disk.
  RsHandle unloaded = kRsNullHandle;
  rs_ref::FromName(&unloaded, "Notes/unloaded.note", &g_noteType);
  ASSERT_TRUE(RsHandleIsValid(unloaded));

  struct Case {
    std::string index;
    const char* line;  // the one warning on the Lua channel
  };
  // The Load calls run while this array is built, before the loop creates its LogCapture. Whatever
  // loading logs is thus kept out of the count of one warning per save.
  const Case cases[] = {
      {"99999", "no resource instance 99999"},
      {"-3", "no resource instance -3"},
      {"nonsense", "no resource instance nonsense"},
      {"", "no resource instance"},
      {"1x", "no resource instance 1x"},
      {std::to_string(RsHandleIndex(unloaded)), "it is not loaded"},
      {Load("packed/one", "ScriptNote"), "it lives only in a pack"},
      // A name above the read root does not even load.
      {Load("../outside.note", "ScriptNote"), "no resource instance"},
      {Load(dir / "outside.note", "ScriptNote"), "absolute"},
      {Load("Notes/c.mute", "ScriptMute"), "wrote nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    LogCapture log;
    EXPECT_EQ(Call("return debug.SaveResource('" + c.index + "')"), "0");
    // Fatal on purpose: the next two lines read the first log line, which must exist.
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Lines()[0].channel, kLogCh_Lua);
    EXPECT_NE(log.Lines()[0].text.find(c.line), std::string::npos) << log.Lines()[0].text;
  }
  EXPECT_EQ(TempDir::ReadAll(dir / "outside.note"), Stored(1));
  EXPECT_EQ(TempDir::ReadAll(dir / "data/Notes/c.mute"), Stored(3));

  // Without a write folder nothing is written relative to the working folder.
  const std::string b = Load("Notes/b.note", "ScriptNote");
  // The same instance saves with "1" once the root is back, so the "0" in between comes from the
  // write root and not from the resource.
  File::SetWriteRoot("");
  EXPECT_EQ(Call("return debug.SaveResource('" + b + "')"), "0");
  File::SetWriteRoot((dir / "data").c_str());
  EXPECT_EQ(Call("return debug.SaveResource('" + b + "')"), "1");

  // Arguments of the wrong count or kind: nothing back, one line a function.
  LogCapture log;
  EXPECT_EQ(Call("return debug.SaveResource()"), "nothing");
  EXPECT_EQ(Call("return debug.SaveResource('1', '2')"), "nothing");
  EXPECT_EQ(Call("return debug.SaveResource({})"), "nothing");
  EXPECT_EQ(log.Count(), 1u);
  EXPECT_TRUE(log.Contains("debug.SaveResource"));
}

TEST_F(ResourceScriptFunctionsTest, BulkUnloadAndPreloadFollowTypeMaskAndPattern) {
  for (const char* name : {"n1.note", "n2.note", "s1.scrap", "s2.scrap", "s3.scrap"})
    dir.Write(std::string("data/Bulk/") + name, Stored(1));
  // Slots 0 and 1 are the notes, 2 to 4 the scraps. The strings built below have one character per
  // slot in this order, so "LL---" means both notes are loaded and no scrap is.
  RsHandle h[5];
  int i = 0;
  for (const char* name : {"Bulk/n1.note", "Bulk/n2.note"})
    rs_ref::FromName(&h[i++], name, &g_noteType);
  for (const char* name : {"Bulk/s1.scrap", "Bulk/s2.scrap", "Bulk/s3.scrap"})
    rs_ref::FromName(&h[i++], name, &g_scrapType);
  auto loaded = [&] {
    std::string out;
    for (RsHandle handle : h) out += rs_ref::Loaded(handle) ? "L" : "-";
    return out;
  };
  // Reads the entry's request flag and not its data. The flag stays set after the load is done and
  // is cleared by unloading, as the checks below show.
  auto requested = [&] {
    std::string out;
    for (RsHandle handle : h)
      out +=
          manager->GetEntry(RsHandleIndex(handle))->Has(Rs_InstanceEntry::kRequested) ? "R" : "-";
    return out;
  };

  // Counts only; what each call leaves requested is checked below.
  struct Case {
    const char* call;
    const char* result;
  };
  // The rows run in order on the same instances. 'Note' and 'Scrap' match as parts of the type
  // names, nil matches all types, and the second argument is a category mask: 2 picks the two
  // notes, 0 picks nothing, -1 sets all bits. Asking again for notes already requested still
  // answers 2, so matches are counted, not new requests.
  const Case counts[] = {
      {"debug.PreloadAsset('NoSuchType')", "0"},
      {"debug.PreloadAsset('Scrap', nil, true)", "0"},  // the only match unloads
      {"debug.PreloadAsset(nil, 2)", "2"},              // the game category
      {"debug.PreloadAsset('Note', 0)", "0"},
      {"debug.PreloadAsset('Note', -1)", "2"},
      {"debug.UnloadAssets('ScriptNote')", "2"},  // counted, kept: the type stays loaded
  };
  for (const Case& c : counts) EXPECT_EQ(Call(std::string("return ") + c.call), c.result) << c.call;
  Run("debug.WaitForAllPending(true)");
  EXPECT_EQ(requested(), "RR---");
  EXPECT_EQ(loaded(), "LL---");

  EXPECT_EQ(Call("return debug.PreloadAsset('Scrap')"), "3");
  Run("debug.WaitForAllPending(true)");
  EXPECT_EQ(loaded(), "LLLLL");
  // A holder keeps its scrap; the other two go, unreferenced.
  ASSERT_NE(manager->TryAcquire(RsHandleIndex(h[2])), nullptr);
  EXPECT_EQ(Call("return debug.UnloadAssets('ScriptScrap')"), "2");
  EXPECT_EQ(loaded(), "LLL--");
  // Unloading took the request flag from s2 and s3 as well, while s1 keeps both flag and data
  // through its holder.
  EXPECT_EQ(requested(), "RRR--");
  // An unknown type name counts every instance without a holder.
  EXPECT_EQ(Call("return debug.UnloadAssets('nothing of that name')"), "4");
  // The 4 above is made up of both notes and the unloaded s2 and s3; s1 was left out because it
  // was still held. Releasing it here lets its type unload it, so no scrap is loaded when the next
  // step starts.
  manager->Release(RsHandleIndex(h[2]), &g_scrapType);

  // Everything that is not skipped comes in before the call returns.
  EXPECT_EQ(Call("return debug.PreloadAllAssets()"), "2");
  EXPECT_EQ(loaded(), "LL---");
  // Mask 4 picks the world category, and false lets in types that unload once unreferenced, so the
  // three scraps are counted. The call without arguments had left them out and answered 2.
  EXPECT_EQ(Call("return debug.PreloadAllAssets(4, false)"), "3");
  EXPECT_EQ(loaded(), "LLLLL");

  LogCapture log;
  for (const char* call :
       {"debug.PreloadAsset(1, 2, 3, 4)", "debug.PreloadAsset({})", "debug.PreloadAsset(nil, 0/0)",
        "debug.PreloadAllAssets(1, 2, 3)", "debug.PreloadAllAssets(1e30)", "debug.UnloadAssets()",
        "debug.UnloadAssets(7)"})
    EXPECT_EQ(Call(std::string("return ") + call), "nothing") << call;
  for (const char* function :
       {"debug.PreloadAsset", "debug.PreloadAllAssets", "debug.UnloadAssets"})
    EXPECT_TRUE(log.Contains(function)) << function;
  // Seven refused calls give three lines: three calls of PreloadAsset, two of PreloadAllAssets and
  // two of UnloadAssets, with one line for each function.
  EXPECT_EQ(log.Count(), 3u);
}

TEST_F(ResourceScriptFunctionsTest, TexturesLoadByName) {
  dir.Write("data/Tex/stone.Texture", "texels");
  LogCapture log;
  // select('#', ...) counts results, which separates the two negative answers: false for a texture
  // that exists but isn't loaded, and no value at all for a name without a file.
  Run(R"(
    assert(debug.IsTextureLoaded('Tex/stone.Texture') == false)
    debug.LoadTexture('Tex/stone.Texture')
    debug.WaitForAllPending(true)
    assert(debug.IsTextureLoaded('Tex/stone.Texture') == true)
    -- Textures stay until their type lets them go.
    debug.UnloadTexture('Tex/stone.Texture')
    assert(debug.IsTextureLoaded('Tex/stone.Texture') == true)
    assert(select('#', debug.IsTextureLoaded('Tex/none.Texture')) == 0)
    assert(select('#', debug.LoadTexture()) == 0)
  )");
  EXPECT_TRUE(log.Contains("debug.IsTextureLoaded"));
  EXPECT_TRUE(log.Contains("debug.LoadTexture"));
}

TEST_F(ResourceScriptFunctionsTest, PacksRegisterFromTheDataFolderOnly) {
  WriteRsPack(dir, "data/Win/Packs/Extra.~p",
              {{"extra/one", &g_noteType, Stored(11)}, {"extra/two", &g_noteType, Stored(12)}});
  WriteRsPack(dir, "data/Win/Packs/Bad.~p",
              {{"bad/one", &g_noteType, Stored(1)}, {"bad/two", &g_noteType, Stored(2)}});
  // Bad is a complete pack with a single header byte changed, so its refusal can't be blamed on
  // missing files or entries.
  std::string header = TempDir::ReadAll(dir / "data/Win/Packs/Bad.~h");
  header[4] = 4;  // a version no reader knows
  dir.Write("data/Win/Packs/Bad.~h", header);
  dir.Write("data/Win/Packs/Junk.~p", "not a pack");
  dir.Write("data/Win/Packs/Junk.~h", "nor a header");
  dir.Write("Escape.~p", "outside the data folder");

  struct Case {
    const char* path;
    const char* result;
    int channel;  // of the one line expected; -1 for none
    const char* line;
  };
  // Order matters: the second row names the pack the first one mounted, with other case and
  // separators, and must be recognised as the same one.
  const Case cases[] = {
      {"Win/Packs/Extra.~p", "true", -1, nullptr},
      {"win\\packs\\extra.~p", "false", kLogCh_Rsrc, "was not registered"},  // mounted already
      {"Win/Packs/Missing.~p", "false", kLogCh_Rsrc, "no pack"},
      {"Win/Packs/Bad.~p", "false", kLogCh_Rsrc, "Bad.~p"},
      {"Win/Packs/Junk.~p", "false", kLogCh_Rsrc, "Junk.~p"},
      {"../Escape.~p", "false", kLogCh_Lua, "refuses"},
      {"Win/../../Escape.~p", "false", kLogCh_Lua, "refuses"},
      {"/etc/hostname", "false", kLogCh_Lua, "refuses"},
      {"C:/Escape.~p", "false", kLogCh_Lua, "refuses"},
      {"", "false", kLogCh_Lua, "refuses"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LogCapture log;
    // The path travels as a global and not as Lua source, where the backslashes of the second row
    // would be read as escapes.
    lua_pushstring(L, c.path);
    lua_setglobal(L, "path");
    EXPECT_EQ(Call("return rs.RegisterPackfile(path)"), c.result);
    // A row with channel -1 expects no line, so it starts as seen and the count below must be 0.
    // For the others one matching line is enough, and further lines are allowed.
    bool seen = c.channel < 0;
    for (const LogCapture::Line& line : log.Lines())
      seen |= line.channel == c.channel && line.text.find(c.line) != std::string::npos;
    EXPECT_TRUE(seen);
    if (c.channel < 0) {
      EXPECT_EQ(log.Count(), 0u);
    }
  }
  // Of all the rows only Extra was mounted, and its second entry loads with its own value, 12.
  EXPECT_EQ(manager->GetMountedFileCount(), 1u);
  EXPECT_EQ(Note(Load("extra/two", "ScriptNote"))->m_value, 12);
  EXPECT_EQ(Call("return debug.LoadResource('bad/one', 'ScriptNote')"), "268435455");

  LogCapture log;
  EXPECT_EQ(Call("return rs.RegisterPackfile()"), "nothing");
  EXPECT_EQ(Call("return rs.RegisterPackfile({})"), "nothing");
  EXPECT_EQ(Call("return rs.SetLocalizedPackFile()"), "nothing");
  // Three refused calls but two functions, hence two lines.
  EXPECT_EQ(log.Count(), 2u);
}

TEST_F(ResourceScriptFunctionsTest, SetLocalizedPackFileSwapsTheLanguageOfLoadedText) {
  WriteRsPack(dir, "data/Win/Packs/Loc_enUS.~p",
              {{"ui/title", &g_noteType, Stored(1)}, {"ui/other", &g_noteType, Stored(10)}});
  WriteRsPack(dir, "data/Win/Packs/Loc_frFR.~p",
              {{"ui/title", &g_noteType, Stored(2)}, {"ui/other", &g_noteType, Stored(20)}});
  // Makes a global whose value is a light userdata holding 1, the same language as the plain
  // number 1 in the next call.
  lua_pushlightuserdata(L, reinterpret_cast<void*>(intptr_t(1)));
  lua_setglobal(L, "french");
  Run("rs.SetLocalizedPackFile(1)");
  const std::string title = Load("ui/title", "ScriptNote");
  ASSERT_NE(Note(title), nullptr);
  EXPECT_EQ(Note(title)->m_value, 2);
  struct Case {
    const char* language;
    int value;
  };
  // The rows run in order and title keeps its index throughout, so each swap must replace the data
  // behind an instance that is already loaded. Value 1 comes from the English pack and 2 from the
  // French one.
  const Case cases[] = {
      {"0", 1},  {"french", 2},  // as the enumeration's light userdata
      {"4", 1},                  // no Spanish pack: English
      {"4", 1},                  // and again: nothing changes
      {"-7", 1},                 // no such language: English
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // The language is pasted in as source, so "french" is read as the global set above and "-7" as
    // a number.
    Run(std::string("rs.SetLocalizedPackFile(") + c.language + ") debug.WaitForAllPending(true)");
    ASSERT_NE(Note(title), nullptr);
    EXPECT_EQ(Note(title)->m_value, c.value);
  }
  // Still one after all the swaps: the pack of the old language is unmounted when another takes
  // its place.
  EXPECT_EQ(manager->GetMountedFileCount(), 1u);
}

}  // namespace
