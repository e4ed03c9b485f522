// Rig and clip texts from arbitrary bytes: the first byte picks which parser reads
// the rest. A clip that parses is compiled for a small fixed rig when it is short.
#include <cstdint>

#include "anim/AnimSource.h"
#include "anim/AnimStartup.h"
#include "anim/Rig.h"
#include "core/Log.h"

namespace {

Rig* SmallRig() {
  static const char kText[] =
      "joint Root - t 0 0 0\njoint Pelvis Root t 0 1 0\njoint Head Pelvis t 0 0.5 0\n"
      "levels 3 2\nchannel Jaw\n";
  RigBuilder builder;
  ParseRigSource(kText, sizeof kText - 1, builder, "fuzz rig");
  return builder.Build("fuzz rig");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig* rig = [] {
    InitAnimGlobals();
    Log::Get().SetThreshold(kLogCh_Anim, -1);
    return SmallRig();
  }();
  if (size < 1) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  if (data[0] & 1) {
    RigBuilder builder;
    if (ParseRigSource(text, length, builder, "fuzz")) delete builder.Build("fuzz");
    return 0;
  }
  ClipSource source;
  if (!ParseClipSource(text, length, source, "fuzz") || source.FrameCount() > 90) return 0;
  AnimCompressionParams params;
  delete CompileClip(source, *rig, params, (data[0] & 2) != 0, "fuzz");
  return 0;
}
