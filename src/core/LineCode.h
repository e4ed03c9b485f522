#pragma once
// The line-code name table: localised line names, upper-cased, mapped to dense
// indices in the order they are first seen. Thread-safe (one lock).
#include <cstdint>

class LineCode {
 public:
  static constexpr uint32_t kReservedCount = 36500;

  // The index of the upper-cased name, added when new; -1 for a null or empty name.
  static void FromText(int& outCode, const char* name);
  // The upper-cased name of a code; "" for -1 or a code beyond the table. Valid
  // until ReleaseNames.
  static const char* GetName(int code);
  // Room for kReservedCount codes, so loading the string tables does not regrow.
  static void ReserveNames();
  // Frees every name; codes handed out before are meaningless afterwards.
  static void ReleaseNames();
  static uint32_t Count();

  // The line's text in the current language, from the text table the language
  // manager installs: "<unknown linecode>" for a code outside it (none, -1,
  // included) or while none is installed, "" for a line without text. No lock:
  // the table changes on the main thread only, where its readers run.
  static const char* GetText(int code);
  using TextSource = const char* (*)(int code);
  static void SetTextSource(TextSource source);
  static constexpr const char* kUnknownText = "<unknown linecode>";
};
