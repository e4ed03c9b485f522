#pragma once
// PrototypeRsMgr: the manager of "PrototypeResource", the prototype files
// ("Data/All.proto", "Data/Update.proto", "*.proto" under "Data/Prototypes"). A
// loaded file is the list of prototypes it defined or redefined, one reference
// each. Files are read through the resource system when one runs (mounted packs,
// then loose files), else straight from the data folder. LoadAllPrototypes runs
// on the "Prototype Init" thread while nothing else reads the prototype registry,
// and every other operation on the main thread after it.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"
#include "resources/RsManager.h"

class RTTIPrototype;
class Rs_Descriptor;
class Thread;

// The prototypes one file defined or redefined, in file order, one reference each.
using PrototypeFileList = Array<RTTIPrototype*>;

class PrototypeRsMgr : public RsManager {
 public:
  static constexpr uint32_t kMaxRequirePath = 260;

  static PrototypeRsMgr& Instance();

  void* CreateObject(const Rs_Descriptor* descriptor) override;
  // DeleteList.
  void DeleteObject(const Rs_Descriptor* descriptor, void* object) override;
  // Parses the text into a new list; a file that fails keeps what it defined first.
  void* LoadObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor, const uint32_t* readInfo,
                   uint32_t* outValue, MemFile* data, RsFile* source) override;
  // WriteList.
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  // Drops the compiled records; the files stay.
  bool Reload(const Rs_Descriptor* descriptor, uint32_t index) override;

  // "Data/All.proto" then "Data/Update.proto" (redefinitions allowed); without
  // All.proto every prototype file the resource system knows, then every file
  // FindPrototypeFiles lists.
  static void LoadAllPrototypes();
  // The prototype files under "Data/Prototypes": breadth first, each folder's
  // entries in byte order of their names, entries starting with "." skipped, no
  // symbolic link followed; names ending ".proto" in any case, as listed.
  static void FindPrototypeFiles(Array<String>& out);
  // The "Require" of a prototype file: "Data/<name>", loaded unless it is loaded
  // or being loaded. Refuses absolute paths, ".." and names past 260 characters.
  static bool RequireFile(const char* name);
  // Loads one file by its data path unless it is loaded or being loaded; true when
  // it is (or was already) loaded. With a resource system, blocking at priority
  // 1000 through it.
  static bool LoadFile(const char* path, bool allowRedefinition = false);
  static bool IsLoaded(const char* path);
  // Every prototype of every loaded file, files in load order (a redefined one
  // comes once per file that lists it).
  static void ForEachLoaded(void (*visit)(RTTIPrototype* prototype, void* user), void* user);
  // Releases every loaded file's list, newest first (their prototypes leave the
  // registry); lists the resource system loaded are unloaded through it. Tools
  // and tests; the program keeps its prototypes for its run.
  static void UnloadAll();
  // Frees every compiled prototype record.
  static void DestroyCompiledPrototypes();
  // Starts LoadAllPrototypes on the "Prototype Init" thread; null (after loading
  // on the calling thread) when no thread could be made.
  static Thread* StartLoadThread();
  // Raises the thread's priority, waits for it and deletes it; null does nothing.
  static void JoinLoadThread(Thread* thread);

  // Unregisters the list's named prototypes, releases the list's references and
  // frees the list.
  static void DeleteList(PrototypeFileList* list);
  // "Prototype NAME [: PARENT] BODY\n" per prototype.
  static void WriteList(const PrototypeFileList& list, String& out);
  // Parses a file's text into a new list (never null).
  static PrototypeFileList* ParseList(const char* text, uint32_t length, const char* fileName,
                                      bool allowRedefinition);
};

// The "PrototypeResource" type; registered at start-up with the world's classes.
Rs_Descriptor* PrototypeResourceDescriptor();
void RegisterPrototypeResourceType();
