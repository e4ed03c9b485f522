/*
 * Supplies the default reload and construction steps of type managers, and the stored text form of
 * reflected types. ConstructObject hands the first read buffer to LoadObject, which passes the
 * bytes from the current position on to LoadText. SaveText writes the layout that LoadText reads,
 * so the two must change together.
 */
#include "resources/RsManager.h"

#include <atomic>
#include <cstring>

#include "core/Log.h"
#include "core/String.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/MemFile.h"
#include "resources/RsHandle.h"
#include "resources/Rs_InstanceMgr.h"

bool RsManager::Reload(const Rs_Descriptor* descriptor, uint32_t index) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr || !mgr->IsValidIndex(index)) return false;
  Rs_InstanceEntry* entry = mgr->GetEntry(index);
  mgr->UnloadInstance(index, descriptor, entry->Holders() != 0, false, false);
  const uint64_t w = entry->object.load(std::memory_order_acquire);
  // A nonzero word with bit 0 clear counts as a present object, so 0x1000 ends here while 0 or
  // 0x1001 goes on to a synchronous load.
  if (w != 0 && !(w & 1)) return true;
  return mgr->Load(index, descriptor, kRsPriority_Sync, false, true, false) != nullptr;
}

void* RsManager::LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*,
                            MemFile*, RsFile*) {
  return nullptr;
}

void* RsManager::ConstructObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                                 const uint32_t* readInfo, uint32_t* outValue,
                                 const Array<MemFile*>& data, RsFile* source, MemFile*) {
  return LoadObject(cache, descriptor, readInfo, outValue, data.IsEmpty() ? nullptr : data[0],
                    source);
}

void* Rs_ObjectManagerBase::LoadText(RsManager* manager, const Rs_Descriptor* descriptor,
                                     const uint8_t* bytes, uint32_t size) {
  if (size < 4) {
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error, "%s: stored text has no length word",
                      descriptor->GetName());
    return nullptr;
  }
  // Joining single bytes works at any alignment and on any byte order: 05 01 00 00 gives 261.
  const uint32_t n = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                     uint32_t(bytes[3]) << 24;
  // Subtracting from size, known to be at least 4, cannot wrap as n + 4 could. With size 10, n = 6
  // passes and n = 7 is refused; bytes beyond the text are ignored.
  if (n > size - 4) {
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error,
                      "%s: stored text claims %u bytes, only %u follow", descriptor->GetName(), n,
                      size - 4);
    return nullptr;
  }
  // A zero length would make the stream look for a terminator: give it an empty text.
  static const char kEmpty[1] = {0};
  const char* text = n ? reinterpret_cast<const char*>(bytes + 4) : kEmpty;
  TextInputDataStream stream(text, n);
  uint32_t ignored = 0;
  // Steps over the integer that SaveText puts before the object; its value is not checked.
  stream.ReadUInt32(ignored);
  void* created = nullptr;
  // With the flag set the slot starts null, and the read function has to make the object itself.
  if (!(descriptor->GetFlags() & kRsFlag_NoDefaultObject))
    created = manager->CreateObject(descriptor);
  void* object = created;
  if (RsReadFn read = descriptor->GetReadFn()) read(&object, stream);
  // A read that gave up (or swapped the object) leaves the default one to us.
  if (created && object != created) manager->DeleteObject(descriptor, created);
  return object;
}

void* Rs_ObjectManagerBase::LoadObject(RsCacheHelper*, const Rs_Descriptor* descriptor,
                                       const uint32_t*, uint32_t*, MemFile* data, RsFile*) {
  if (!data) return nullptr;
  const int64_t pos = data->Tell();
  const int64_t size = data->GetSize();
  // A position equal to the size passes with 0 bytes left, which LoadText then logs and refuses.
  if (pos < 0 || pos > size) return nullptr;
  return LoadText(this, descriptor, data->Data() + pos, uint32_t(size - pos));
}

void Rs_ObjectManagerBase::SaveText(const Rs_Descriptor* descriptor, const void* object,
                                    Array<uint8_t>* out) {
  TextOutputDataStream* stream = TextOutputDataStream::Create();
  stream->WriteInt32(1);
  if (RsWriteFn write = descriptor->GetWriteFn()) write(object, *stream);
  // This refers to text held by the stream, so the stream is deleted only after the bytes are
  // appended.
  const String& text = stream->GetText();
  const uint32_t n = text.Length();
  const uint8_t length[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  out->Append(length, 4);
  out->Append(reinterpret_cast<const uint8_t*>(text.CStr()), n);
  delete stream;
}

void Rs_ObjectManagerBase::SaveObject(RsCacheHelper*, const Rs_Descriptor* descriptor,
                                      const RsMungeParams*, void* object, uint32_t* outReadInfo,
                                      File*, File* main) {
  // Only the first word is written; the others keep what the caller put there.
  if (outReadInfo) outReadInfo[0] = 0;
  Array<uint8_t> bytes(kMem_RsrcSystem);
  SaveText(descriptor, object, &bytes);
  // Without a main file the text is built and dropped. A short write is logged, and the caller
  // gets no result to test.
  if (main && main->Write(bytes.Data(), bytes.Count()) != int32_t(bytes.Count()))
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error, "%s: writing the stored text failed",
                      descriptor->GetName());
}
