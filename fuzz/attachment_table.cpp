// Attachment point table text from arbitrary bytes, read whole through the
// type's reader; an accepted table is asked for every group and row it names,
// written back, and must read back alike.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "anim/AnimStartup.h"
#include "anim/AttachmentPoints.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"

namespace {

std::string Written(const AttachmentPointTable& table) {
  TextOutputDataStream* out = TextOutputDataStream::Create();
  out->Reset();
  RegisterAttachmentPointTableType()->GetWriteFn()(&table, *out);
  std::string text = out->GetText().CStr();
  delete out;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    InitMainThread();
    InitAnimGlobals();
    Log::Get().SetThreshold(kLogCh_Anim, -1);
    Log::Get().SetThreshold(kLogCh_Rsrc, -1);
    return true;
  }();
  (void)ready;
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  TextInputDataStream in(text.data(), uint32_t(size));
  void* slot = nullptr;
  RegisterAttachmentPointTableType()->GetReadFn()(&slot, in);
  auto* table = static_cast<AttachmentPointTable*>(slot);
  if (!table) return 0;
  if (!in.HasError()) {
    Name group;
    int32_t index = 0;
    // Accepted tables name only their own rows.
    if (!table->CheckIndices(&group, &index)) abort();
    for (int32_t s = table->m_groups.NextIndex(-1); s >= 0; s = table->m_groups.NextIndex(s))
      for (int32_t i : table->m_groups.EntryAt(uint32_t(s)).value)
        if (!table->Row(i)) abort();
    const std::string once = Written(*table);
    TextInputDataStream again(once.c_str(), uint32_t(once.size()));
    void* second = nullptr;
    RegisterAttachmentPointTableType()->GetReadFn()(&second, again);
    if (!second || again.HasError()) abort();
    auto* reread = static_cast<AttachmentPointTable*>(second);
    if (Written(*reread) != once) abort();
    delete reread;
  }
  delete table;
  return 0;
}
