#pragma once
// A Flash manager over movies served as loose files of a temporary folder: the
// shipped fonts, configuration and front end copied in, and any movie a test
// writes. The manager starts with the fixture and shuts down with it.
#include <fstream>
#include <sstream>
#include <string>

#include "core/Thread.h"
#include "resources/Blob.h"
#include "resources/File.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "support/TempDir.h"
#include "ui/FlashManager.h"
#include "ui/FlashResources.h"

class FlashTestData {
 public:
  // `shipped` is the data folder the shipped files are copied from.
  explicit FlashTestData(const std::string& shipped) {
    if (MainThreadId() == 0) InitMainThread();
    RegisterBlobType();
    RegisterDUIMovieType();
    RegisterFlashConfigType();
    RegisterMapFontFlagsEnum();
    for (const char* file : {"Data/UI/Fonts/Opt/EnglishFonts.gfx", "UI/FlashConfig.Flcfg",
                             "UI/Flash/FrontEnd/FrontEnd.dui", "UI/Flash/FrontEnd/FrontEnd.gfx",
                             "UI/Flash/Xbox360_ControllerIcons/Xbox360_ControllerIcons.dui",
                             "Data/UI/Xbox360_ControllerIcons/Opt/Xbox360_ControllerIcons.gfx"})
      m_dir.Write(file, Read(shipped + "/" + file));
  }
  ~FlashTestData() { Stop(); }
  FlashTestData(const FlashTestData&) = delete;
  FlashTestData& operator=(const FlashTestData&) = delete;

  // A movie "UI/Flash/Test/NAME" of that text, its record beside it.
  void WriteMovie(const std::string& name, const std::string& gfx) const {
    const std::string base = "UI/Flash/Test/" + name;
    m_dir.Write(base + ".gfx", gfx);
    m_dir.Write(base + ".dui", "DUIMovie{FlashFile=\"" + base + ".gfx\";Textures=[];}");
  }
  // The resources and the manager (after the test's movies are written).
  FlashManager* Start() {
    File::SetReadRoot(m_dir.Path().c_str());
    m_resources = new Rs_InstanceMgr;
    m_resources->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
    m_resources->GetIoMgr()->Start();
    m_resources->StartResourceThread();
    return FlashManager::Startup(nullptr);
  }
  void Stop() {
    FlashManager::Shutdown();
    if (m_resources) {
      m_resources->Shutdown();
      delete m_resources;
      m_resources = nullptr;
      File::SetReadRoot("");
    }
  }
  static RsHandle Movie(const char* name) { return FindFlashResource(name, DUIMovieDescriptor()); }
  const TempDir& Dir() const { return m_dir; }

 private:
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  TempDir m_dir;
  Rs_InstanceMgr* m_resources = nullptr;
};
