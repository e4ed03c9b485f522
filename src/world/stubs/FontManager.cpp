/*
 * Keeps one height per slot in a single process-wide table. A height of 0 marks an empty slot, and
 * the font's name is not kept, it goes only to the log.
 */
#include "world/stubs/FontManager.h"

#include "world/stubs/StubLog.h"

FontManager& FontManager::Get() {
  static FontManager manager;
  return manager;
}

bool FontManager::CreateFont(int slot, const char* name, int height) {
  if (slot < 0 || slot >= kSlots) {
    LOG_ERROR(kLogCh_Render, "FontManager: font slot %d is outside 0-%d", slot, kSlots - 1);
    return false;
  }
  StubLog::Record("FontManager", "CreateFont %d %s %d", slot, name ? name : "", height);
  m_heights[slot] = height;
  return true;
}

void FontManager::ReleaseAll() {
  StubLog::Record("FontManager", "ReleaseAll");
  for (int& height : m_heights) height = 0;
}
