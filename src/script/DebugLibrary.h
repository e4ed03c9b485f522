#pragma once
// The "debug" library's functions of the script module and the "global_debug"
// trace functions, with the library's own state: debug-render groups and tags,
// terrain debug switches, wasted memory, the test entity. Script thread only.
#include <cstdint>

#include "core/String.h"

// The tool protocol's separators: between an attribute's fields, after each
// metadata item, between attributes.
inline constexpr char kAttrFieldSeparator = '\x01';
inline constexpr char kAttrMetadataEnd = '\x02';
inline constexpr char kAttrRecordSeparator = '\x03';

// The attribute records of the resource instance (ListAttributes); false, with
// `out` empty, for "-1" and for an index that is no instance.
bool ListResourceAttributes(const char* instanceText, String* out);

// The terrain debug level scripts set and cycle (-1 to 3); the terrain view reads it.
int TerrainDebugLevel();

// The tags scripts switch debug drawing by; a tag not held counts as enabled.
struct DebugRenderTags {
  // Every tag let go (their names' references with them); at exit.
  static void Release();
};

// The library's state back at its start values (tests); frees wasted memory.
void ResetDebugLibraryState();

// Binds the functions. Run once, by the script start-up.
void BindDebugLibraryFunctions();
