// Any bytes as a Flash movie record and as the font configuration: read, then,
// when the text was whole, written and read again to the same text, and every
// language's font set looked up. Must end and leak nothing.
#include <string>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/Log.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "ui/FlashResources.h"

namespace {

bool Setup() {
  RegisterLanguageEnum();
  RegisterMapFontFlagsEnum();
  Log::Get().SetThreshold(kLogCh_AllSettable, -1);
  return true;
}

template <class T, void (*ReadText)(InputDataStream&, T&),
          void (*WriteText)(OutputDataStream&, const T&)>
void RoundTrip(const char* text, uint32_t size, T& out) {
  TextInputDataStream in(text, size);
  ReadText(in, out);
  if (in.HasError()) return;
  TextOutputDataStream first;
  WriteText(first, out);
  const String written = first.GetText();
  T again;
  TextInputDataStream back(written.CStr(), uint32_t(written.Length()));
  ReadText(back, again);
  if (back.HasError()) abort();
  TextOutputDataStream second;
  WriteText(second, again);
  if (!(second.GetText() == written)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  if (size > (1u << 16)) return 0;
  // The stream reads an empty length as "up to the NUL", so the bytes get one.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const char* text = bytes.c_str();
  DUIMovie movie;
  RoundTrip<DUIMovie, &ReadDUIMovieText, &WriteDUIMovieText>(text, uint32_t(size), movie);
  if (movie.m_flashFile.CStr() && strlen(movie.m_flashFile.CStr()) > DUIMovie::kMaxFlashFile)
    abort();
  FlashConfig config;
  RoundTrip<FlashConfig, &ReadFlashConfigText, &WriteFlashConfigText>(text, uint32_t(size), config);
  for (int language = 0; language < kLanguageCount; ++language)
    if (const FontMapper* mapper = config.MapperFor(Language(language)))
      if (mapper < config.m_fontMapping.begin() || mapper >= config.m_fontMapping.end()) abort();
  return 0;
}
