#pragma once
// Interned shader names. The built-in shaders keep ids 0-109 (their positions); every
// other interned name gets 110 + the number of names held at that moment, so later ids
// are unique. Records live until Destroy, so holders may keep the pointers.
#include <cstdint>
#include <unordered_map>

struct ShaderNameRecord {
  const char* name;
  uint32_t id;
};

constexpr uint32_t kBuiltInShaderCount = 110;
extern const ShaderNameRecord g_builtInShaders[kBuiltInShaderCount];

namespace ShaderNameTable {
// Enters the built-in records (the first look-up does too); names interned earlier
// keep their records and ids. Any thread.
void Init();
// Empties the table and frees the records and name copies it made.
void Destroy();
}  // namespace ShaderNameTable

// The record of the name, entered when new; null for a null or empty text. The table
// keeps a copy of the text whatever noCopy says, so the caller's may go at any time.
const ShaderNameRecord* InternShaderName(const char* text, bool noCopy);

// InternShaderName for the few texts a thread names every frame (a blit's pass, a
// step's technique): remembered by address and checked by content, since a
// caller's buffer may change, they skip the table's lock and hash.
const ShaderNameRecord* InternShaderNameRemembered(const char* text);

// The record of a name interned earlier, or null; never enters the name.
const ShaderNameRecord* FindShaderName(const char* text);

class EffectRegistry;
// Interned pass name -> registry entry index.
using EffectNameTable = std::unordered_map<const ShaderNameRecord*, uint32_t>;
// Maps every entry's pass name to its index; a later entry of the same name wins.
void BuildEffectNameTable(EffectNameTable* table, const EffectRegistry& registry);
