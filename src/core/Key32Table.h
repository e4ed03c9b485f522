#pragma once
// The process-wide table from 32-bit keys to records of four 32-bit words that the
// serialisation of collision shapes uses. Built with one bucket on first use,
// emptied at exit. Not synchronised: the owner's thread only.
#include <cstdint>

#include "core/HashTable.h"

struct Key32Record {
  uint32_t words[4];
};

using Key32Table = HashTable<uint32_t, Key32Record>;

Key32Table& GlobalKey32Table();
