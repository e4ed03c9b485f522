// Rig and clip texts from arbitrary bytes: the first byte picks which parser reads
// the rest. A clip that parses is compiled for a small fixed rig when it is short,
// written, and must load back.
#include <cstdint>

#include "anim/AnimSource.h"
#include "anim/AnimStartup.h"
#include "anim/Rig.h"
#include "core/Log.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/MemFile.h"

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
  AnimResource* compiled = CompileClip(source, *rig, params, (data[0] & 2) != 0, "fuzz");
  if (!compiled) return 0;
  // What the compiler makes, the loader takes: a clip that munges must load.
  MemFile* header = MemFile::Create("fuzz header");
  MemFile* body = MemFile::Create("fuzz data");
  BinaryStreamWriter headerWriter(header, ByteOrder::kLittleEndian),
      bodyWriter(body, ByteOrder::kLittleEndian);
  if (!compiled->Write(headerWriter, bodyWriter)) __builtin_trap();
  AnimResource* loaded = LoadAnimResource(header->Data(), uint32_t(header->GetSize()), body->Data(),
                                          uint32_t(body->GetSize()), "fuzz");
  if (!loaded) __builtin_trap();
  delete loaded;
  delete header;
  delete body;
  delete compiled;
  return 0;
}
