#pragma once
// Resources that are one reflected record stored as its text (tile data, saved
// state): the stored form is the text itself, read and written by the record's
// own text functions. Include only where a record type registers its manager.
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/RsFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/RsManager.h"

template <class T, void (*ReadText)(InputDataStream&, T&),
          void (*WriteText)(OutputDataStream&, const T&)>
class TextRecordRsManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor*) override { return new (kMem_Object) T; }
  void DeleteObject(const Rs_Descriptor*, void* object) override { delete static_cast<T*>(object); }
  // Null, with an error naming the file, when the text holds no record or
  // cannot be read as one.
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor* descriptor, const uint32_t*, uint32_t*,
                   MemFile* data, RsFile*) override {
    if (!data) return nullptr;
    const char* type = descriptor ? descriptor->GetName() : "record";
    const char* name = ResourceName();
    const int64_t position = data->Tell();
    const int64_t size = data->GetSize();
    // (A stream of length 0 would read up to a NUL instead.)
    if (position < 0 || position >= size) {
      LOG_ERROR(kLogCh_Rsrc, "%s '%s' not loaded: the file is empty", type, name);
      return nullptr;
    }
    TextInputDataStream stream(reinterpret_cast<const char*>(data->Data() + position),
                               uint32_t(size - position));
    if (stream.AtEnd()) {
      LOG_ERROR(kLogCh_Rsrc, "%s '%s' not loaded: the file holds no record", type, name);
      return nullptr;
    }
    auto* record = new (kMem_Object) T;
    ReadText(stream, *record);
    if (stream.HasError()) {
      // The stream has logged the first with its line.
      LOG_ERROR(kLogCh_Rsrc, "%s '%s' not loaded: %d errors in its text", type, name,
                stream.ErrorCount());
      delete record;
      return nullptr;
    }
    return record;
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void* object,
                  uint32_t* outReadInfo, File*, File* main) override {
    if (outReadInfo) outReadInfo[0] = 0;
    if (!object || !main) return;
    TextOutputDataStream stream;
    WriteText(stream, *static_cast<const T*>(object));
    const String& text = stream.GetText();
    main->Write(text.CStr(), text.Length());
  }
  uint32_t GetObjectMemory(const Rs_Descriptor*, const void*) override { return sizeof(T); }

 private:
  // The resource being built, for messages.
  static const char* ResourceName() {
    Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
    const uint32_t index = Rs_ConstructingIndex();
    const char* name =
        instances && instances->IsValidIndex(index) ? instances->GetInstanceName(index) : nullptr;
    return name && *name ? name : "(unnamed)";
  }

 public:
  // The type registry's text forms of a resource slot.
  static void WriteResource(const void* object, TextOutputDataStream& stream) {
    if (object) WriteText(stream, *static_cast<const T*>(object));
    else stream.WriteNull();
  }
  static void ReadResource(void** slot, InputDataStream& stream) {
    auto* record = static_cast<T*>(*slot);
    if (!record) record = new (kMem_Object) T;
    ReadText(stream, *record);
    *slot = record;
  }
};
