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
};
