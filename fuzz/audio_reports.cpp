// Any bytes as the stored text of the three audio bank metadata types. Nothing is
// read outside the bytes, every object made is freed, and a programmer report that
// loads is one the audio manager can use, writing a text that reads back the same.
#include <cstdint>
#include <vector>

#include "audio/AudioBankData.h"
#include "core/Log.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/RsManager.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

String WriteText(const Rs_Descriptor* d, const void* object) {
  TextOutputDataStream* stream = TextOutputDataStream::Create();
  d->GetWriteFn()(object, *stream);
  String text = stream->GetText();
  delete stream;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    new Rs_InstanceMgr;
    RegisterAudioBankDataTypes();
    return true;
  }();
  (void)registered;
  if (size > (1 << 16)) return 0;
  // An exact-size copy so ASan sees any read past the end.
  std::vector<uint8_t> bytes(data, data + size);
  const char* text = reinterpret_cast<const char*>(bytes.data());
  for (Rs_Descriptor* d : {AudioProgrammerReportDescriptor(), AudioWavbankMarkersDescriptor(),
                           AudioWavebankDataDescriptor()}) {
    void* stored =
        Rs_ObjectManagerBase::LoadText(d->GetManager(), d, bytes.data(), uint32_t(bytes.size()));
    d->GetManager()->DeleteObject(d, stored);
  }
  for (const Rs_Descriptor* type :
       {AudioProgrammerReportDescriptor(), AudioWavbankMarkersDescriptor(),
        AudioWavebankDataDescriptor()}) {
    void* object = Rs_LoadTextResource(text, uint32_t(bytes.size()), type);
    if (!object) continue;
    if (type == AudioProgrammerReportDescriptor() &&
        !CheckProgrammerReport(*static_cast<AudioProgrammerReport*>(object)).IsEmpty())
      __builtin_trap();
    const String once = WriteText(type, object);
    void* again = Rs_LoadTextResource(once.CStr(), once.Length(), type);
    if (!again) __builtin_trap();
    if (WriteText(type, again) != once) __builtin_trap();
    type->GetManager()->DeleteObject(type, again);
    type->GetManager()->DeleteObject(type, object);
  }
  return 0;
}
