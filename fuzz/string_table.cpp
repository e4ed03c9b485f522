// Any bytes as a string table's text. Nothing is read outside the bytes, every
// text is freed with its table, an accepted table is sorted by code with each
// code once and reads back from its own text as the same lines, and the
// compiled form of the same bytes gives no other lines.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/StringTable.h"
#include "core/LineCode.h"
#include "core/Log.h"
#include "reflect/TextInputDataStream.h"

namespace {

void CheckStringTableLines(const StringTableLines& lines) {
  for (uint32_t i = 1; i < lines.Count(); ++i)
    if (uint32_t(lines[i - 1].code) >= uint32_t(lines[i].code)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    RegisterStringTableType();
    return true;
  }();
  (void)started;
  if (size > (1 << 16)) return 0;
  std::vector<char> bytes(data, data + size);  // exact size, for ASan
  std::unique_ptr<StringTable> table(
      ReadStringTableText(bytes.data(), uint32_t(bytes.size()), "fuzz"));
  if (table) {
    CheckStringTableLines(table->lines);
    const String text = WriteStringTableText(*table);
    std::unique_ptr<StringTable> back(ReadStringTableText(text.CStr(), text.Length(), "fuzz"));
    if (!back || back->lines.Count() != table->lines.Count()) __builtin_trap();
    for (uint32_t i = 0; i < table->lines.Count(); ++i) {
      const LineCodeData& a = table->lines[i].data;
      const LineCodeData& b = back->lines[i].data;
      if (back->lines[i].code != table->lines[i].code ||
          strcmp(a.GetText().CStr(), b.GetText().CStr()) != 0 ||
          a.GetSoundCueIndex() != b.GetSoundCueIndex() ||
          a.GetLoadIntoMemory() != b.GetLoadIntoMemory())
        __builtin_trap();
    }
  }
  // The attribute's value alone, compiled.
  CompiledWords words;
  Array<uint8_t> compiled(kMem_Temp1);
  TextInputDataStream in(bytes.data(), uint32_t(bytes.size()));
  if (ValueCodec<StringTableLines>::Compile(words, compiled, in)) {
    StringTableLines lines;
    const CompiledUse use =
        ValueCodec<StringTableLines>::Apply(lines, words.Data(), compiled.Data());
    if (use.bytes != compiled.Count() || use.words != words.Count()) __builtin_trap();
    CheckStringTableLines(lines);
  }
  // Names pile up across runs; a bound keeps the search cost flat.
  if (LineCode::Count() > 100000) LineCode::ReleaseNames();
  return 0;
}
