/*
 * Feeds a fixed table of names to the typed EnumRegistry::Register, which also records how to
 * reach a Language inside an Any.
 */
#include "reflect/Language.h"

#include "reflect/EnumRegistry.h"

void RegisterLanguageEnum() {
  static const struct {
    const char* name;
    Language value;
  } kNames[] = {{"kLANG_enUS", kLANG_enUS}, {"kLANG_frFR", kLANG_frFR}, {"kLANG_itIT", kLANG_itIT},
                {"kLANG_deDE", kLANG_deDE}, {"kLANG_esES", kLANG_esES}, {"kLANG_jaJP", kLANG_jaJP}};
  for (const auto& n : kNames) EnumRegistry::Register(n.name, n.value);
}
