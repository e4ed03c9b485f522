// Arbitrary bytes as the stored text form of a reflected resource, for a type
// with a default object and for an abstract one; and as a text file's contents,
// for the demo record, the navigation graph, the level list, the tutorial-card
// set and mesh event data. Nothing may be read outside the bytes, and every
// object made must be freed. A graph, a level list, a card set or a mesh event
// that loads must write a text that loads again and writes the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Log.h"
#include "game/GameLevelList.h"
#include "nav/NavigationSystemGraph.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/RsManager.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/TextureType.h"
#include "resources/demo/RsDemoTypes.h"
#include "scene/MeshEventData.h"
#include "cutscene/TutorialCardSet.h"

namespace {

String WriteText(const Rs_Descriptor* d, const void* object) {
  TextOutputDataStream* stream = TextOutputDataStream::Create();
  d->GetWriteFn()(object, *stream);
  String text = stream->GetText();
  delete stream;
  return text;
}

void* ReadText(const Rs_Descriptor* d, const char* text, uint32_t size) {
  return Rs_LoadTextResource(text, size, d);
}

// Reads, and when an object comes back, checks that its text reads and writes
// back the same.
void ReadAndRoundTrip(const Rs_Descriptor* type, const char* text, uint32_t size) {
  void* object = ReadText(type, text, size);
  if (!object) return;
  const String first = WriteText(type, object);
  type->GetManager()->DeleteObject(type, object);
  void* again = ReadText(type, first.CStr(), first.Length());
  if (!again) abort();  // accepted, but its own text is refused
  const String second = WriteText(type, again);
  type->GetManager()->DeleteObject(type, again);
  if (strcmp(first.CStr(), second.CStr()) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const RsDemoTypes& types = [&]() -> const RsDemoTypes& {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    // Texture names are looked up in a registry that opens no files.
    new Rs_InstanceMgr;
    RegisterTextureResourceType();
    RegisterNavigationSystemGraphType();
    RegisterLevelListType();
    RegisterTutorialCardSetType();
    RegisterMeshEventDataType();
    return RegisterRsDemoTypes();
  }();
  if (size > (1 << 16)) return 0;
  // An exact-size copy so ASan sees any read past the end.
  std::vector<uint8_t> bytes(data, data + size);
  for (Rs_Descriptor* d : {types.record, types.mission}) {
    void* object =
        Rs_ObjectManagerBase::LoadText(d->GetManager(), d, bytes.data(), uint32_t(bytes.size()));
    d->GetManager()->DeleteObject(d, object);
  }
  const char* text = reinterpret_cast<const char*>(bytes.data());
  void* object = ReadText(types.record, text, uint32_t(bytes.size()));
  types.record->GetManager()->DeleteObject(types.record, object);

  ReadAndRoundTrip(NavigationSystemGraphDescriptor(), text, uint32_t(bytes.size()));
  ReadAndRoundTrip(LevelListDescriptor(), text, uint32_t(bytes.size()));
  ReadAndRoundTrip(TutorialCardSetDescriptor(), text, uint32_t(bytes.size()));
  ReadAndRoundTrip(MeshEventDataDescriptor(), text, uint32_t(bytes.size()));
  return 0;
}
