// Animation map text from arbitrary bytes, read whole and its table compiled;
// accepted maps are asked for every animation the text may name and written back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "anim/AnimMap.h"
#include "anim/AnimResource.h"
#include "anim/AnimStartup.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsFakeContainer.h"

namespace {

// Filled once, on the first input, by the static initializer in the entry point, then read by
// Exercise for every later one.
RsHandle g_anims[3];

void Exercise(const AnimMap& map) {
  for (RsHandle anim : g_anims) {
    const RsHandle target = AnimMap::Remap(&map, anim);
    // A valid target must come from an entry that Find also sees. An invalid target passes either
    // way, so an entry that leads nowhere is accepted.
    if (RsHandleIsValid(target) && !map.Find(anim)) abort();
  }
  TextOutputDataStream* out = TextOutputDataStream::Create();
  out->Reset();
  // The written text is dropped unread; this only runs the writer over whatever the map holds.
  RegisterAnimMapType()->GetWriteFn()(&map, *out);
  delete out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    InitMainThread();
    InitAnimGlobals();
    Log::Get().SetThreshold(kLogCh_Anim, -1);
    Log::Get().SetThreshold(kLogCh_Rsrc, -1);
    new Rs_InstanceMgr;
    auto* names = new RsFakeContainer("anims", {{"Walk", RegisterAnimResourceType()},
                                                {"Idle", RegisterAnimResourceType()},
                                                {"Ride", RegisterAnimResourceType()}});
    names->EnsureRegistered();
    Rs_RegisterFileNames(0, names);
    for (int i = 0; i < 3; ++i) g_anims[i] = names->Handle(i);
    return true;
  }();
  (void)ready;
  std::vector<char> text(data, data + size);
  // The terminator lies one past the length given to the streams, so an empty input still has a
  // byte to point at while its length stays 0.
  text.push_back('\0');
  const uint32_t length = uint32_t(size);

  TextInputDataStream in(text.data(), length);
  void* slot = nullptr;
  RegisterAnimMapType()->GetReadFn()(&slot, in);
  // The slot stays null when the reader makes no map; otherwise the map belongs to this function.
  if (auto* map = static_cast<AnimMap*>(slot)) {
    Exercise(*map);
    delete map;
  }

  AnimMap compiled;
  CompiledWords words;
  Array<uint8_t> bytes;
  // A second stream over the same text, since the first has already been read from.
  TextInputDataStream tableIn(text.data(), length);
  if (ValueCodec<AnimMapTable>::Compile(words, bytes, tableIn))
    ValueCodec<AnimMapTable>::Apply(compiled.m_map, words.Data(), bytes.Data());
  // Runs even when Compile refuses the text, and then the map is as its constructor left it.
  Exercise(compiled);
  return 0;
}
