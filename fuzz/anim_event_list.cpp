// Event list text from arbitrary bytes, read as a whole list and compiled entry
// list and table apart; accepted lists are sorted again and asked for the events
// of each animation over windows the input chooses, and over windows that are
// not numbers, far out or backwards. The weapons' activation event is known too.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "anim/AnimEventList.h"
#include "anim/AnimResource.h"
#include "anim/AnimStartup.h"
#include "combat/CombatStartup.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "reflect/TextInputDataStream.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsFakeContainer.h"

namespace {

// Names the text may refer to ("@Walk", "@Idle", "@Wave"), set up once.
RsHandle g_anims[3];

void Query(const AnimEventList& list, float t0, float t1) {
  for (RsHandle anim : g_anims) {
    Array<AnimEvent*> out(kMem_Temp1);
    list.CollectEvents(anim, t0, t1, out);
    for (AnimEvent* e : out)
      if (!e) abort();
  }
}

void Exercise(AnimEventList& list, float t0, float t1) {
  list.DropBadEntries("fuzz");
  const float windows[4][2] = {{t0, t1}, {0.0f, 1e30f}, {NAN, 1.0f}, {1.0f, -1.0f}};
  for (const auto& w : windows) Query(list, w[0], w[1]);
  // Sorting again keeps what the events are; the list still owns them.
  Array<AnimEventList::EventData> copy = list.GetEvents();
  list.SetEvents(copy);
  Query(list, t0, t1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    InitMainThread();
    InitAnimGlobals();
    InitCombatGlobals();
    Log::Get().SetThreshold(kLogCh_Anim, -1);
    Log::Get().SetThreshold(kLogCh_Rsrc, -1);
    new Rs_InstanceMgr;
    auto* names = new RsFakeContainer("anims", {{"Walk", RegisterAnimResourceType()},
                                                {"Idle", RegisterAnimResourceType()},
                                                {"Wave", RegisterAnimResourceType()}});
    names->EnsureRegistered();
    Rs_RegisterFileNames(0, names);
    for (int i = 0; i < 3; ++i) g_anims[i] = names->Handle(i);
    return true;
  }();
  (void)ready;
  if (size < 8) return 0;
  float t0, t1;
  memcpy(&t0, data, 4);
  memcpy(&t1, data + 4, 4);
  std::vector<char> text(data + 8, data + size);
  text.push_back('\0');
  const uint32_t length = uint32_t(text.size() - 1);

  TextInputDataStream in(text.data(), length);
  void* slot = nullptr;
  AnimEventListDescriptor()->GetReadFn()(&slot, in);
  if (auto* list = static_cast<AnimEventList*>(slot)) {
    Exercise(*list, t0, t1);
    delete list;
  }

  // The compiled forms of the two stored attributes, from the same text.
  AnimEventList compiled;
  CompiledWords words;
  Array<uint8_t> bytes;
  TextInputDataStream entriesIn(text.data(), length);
  if (ValueCodec<Array<AnimEventList::EventData>>::Compile(words, bytes, entriesIn))
    ValueCodec<Array<AnimEventList::EventData>>::Apply(compiled.m_sortedEvents, words.Data(),
                                                       bytes.Data());
  CompiledWords tableWords;
  Array<uint8_t> tableBytes;
  TextInputDataStream tableIn(text.data(), length);
  if (ValueCodec<AnimEventLUT>::Compile(tableWords, tableBytes, tableIn))
    ValueCodec<AnimEventLUT>::Apply(compiled.m_lookup, tableWords.Data(), tableBytes.Data());
  Exercise(compiled, t0, t1);
  return 0;
}
