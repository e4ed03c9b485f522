// Category records and ducks of the sound manager.
#include <algorithm>
#include <cmath>

#include "audio/SoundManager.h"

// Makes the record on first use. A name the kit does not know gets no record, so it is asked for
// again next time; without a kit any name gets one, at design volume 1. Records are allocated
// singly and belong to the table, so a returned pointer holds until FreeCategories.
SoundCategory* SoundManager::FindCategory(const Name& name) {
  if (auto* entry = m_categories.Find(name)) return entry->value;
  if (!m_running || name.IsEmpty()) return nullptr;
  paudio::CategoryId kitCategory = 0;
  float design = 1.f;
  if (m_kit.kit) {
    if (m_kit.kit->GetCategory(name.CStr(), &kitCategory) != paudio::kOk) return nullptr;
    if (m_kit.kit->CategoryGetVolume(kitCategory, &design) != paudio::kOk) design = 1.f;
  }
  auto* record = new SoundCategory;
  record->name = name;
  record->designVolume = design;
  record->category = kitCategory;
  m_categories.Insert(name, record);
  return record;
}

// Sends the combined level, so callers change a factor first: volume 0.8 under a duck of 0.5, with
// the other factors at 1, gives 0.4.
void SoundManager::ApplyCategoryVolume(SoundCategory& category) {
  if (!m_running) return;
  const float volume = category.KitVolume();
  if (m_recordCalls) RecordKitCall("category volume %s %g", category.name.CStr(), double(volume));
  if (m_kit.kit) m_kit.kit->CategorySetVolume(category.category, volume);
}

void SoundManager::SetCategoryVolume(const Name& name, float volume) {
  SoundCategory* category = FindCategory(name);
  if (!category || !std::isfinite(volume) || category->volume == volume) return;
  category->volume = volume;
  ApplyCategoryVolume(*category);
}

void SoundManager::SetCategoryPaused(const Name& name, bool paused) {
  SoundCategory* category = FindCategory(name);
  if (!category || category->paused == paused) return;
  category->paused = paused;
  if (!m_running) return;
  if (m_recordCalls) RecordKitCall("category paused %s %s", name.CStr(), paused ? "on" : "off");
  if (m_kit.kit) m_kit.kit->CategorySetPaused(category->category, paused);
}

void SoundManager::SetCategoryMuted(const Name& name, bool muted) {
  SoundCategory* category = FindCategory(name);
  if (!category || category->muted == muted) return;
  // The volume and duck factors keep their values, so unmuting brings back the right level.
  category->muted = muted;
  ApplyCategoryVolume(*category);
}

bool SoundManager::IsCategoryMuted(const Name& name) const {
  // A plain lookup that makes no record; a category without one counts as not muted.
  const auto* entry = m_categories.Find(name);
  return entry && entry->value->muted;
}

void SoundManager::DuckCategories(const Array<Name>& categories, int32_t& id,
                                  const Array<float>& volumes, float seconds) {
  // UpdateDucking fades only categories that have a record, so each name gets one now.
  for (const Name& name : categories) FindCategory(name);
  CategoryDuck* duck = m_ducks.AddDefault();
  duck->categories = categories;
  duck->volumes = volumes;
  // A list of volumes shorter than the names ducks the rest not at all.
  while (duck->volumes.Count() < duck->categories.Count()) duck->volumes.Add(1.f);
  duck->seconds = seconds;
  duck->id = m_nextDuckId++;
  id = duck->id;
}

void SoundManager::UnduckCategories(int32_t& id) {
  if (id != -1) {
    if (m_recordCalls) RecordKitCall("unduck %d", id);
    for (uint32_t i = 0; i < m_ducks.Count(); ++i)
      if (m_ducks[i].id == id) {
        // The last duck fills the gap. Order does not matter, since UpdateDucking takes the lowest
        // volume for each name.
        if (i + 1 != m_ducks.Count()) m_ducks[i] = std::move(m_ducks[m_ducks.Count() - 1]);
        m_ducks.RemoveAt(m_ducks.Count() - 1);
        break;
      }
  }
  // The caller's id is cleared, so a second call does nothing.
  id = -1;
}

// Gathers the lowest volume asked of each category, then moves each record's duck level towards
// it, or back to 1 when no duck names it.
void SoundManager::UpdateDucking(float step) {
  HashTable<Name, float> levels(kMem_Temp1);
  for (uint32_t i = 0; i < m_ducks.Count();) {
    CategoryDuck& duck = m_ducks[i];
    if (!(duck.seconds > 0.f) && duck.seconds != -1.f) {
      if (i + 1 != m_ducks.Count()) m_ducks[i] = std::move(m_ducks[m_ducks.Count() - 1]);
      m_ducks.RemoveAt(m_ducks.Count() - 1);
      // The index stays put because another duck may have moved into this slot.
      continue;
    }
    for (uint32_t c = 0; c < duck.categories.Count(); ++c) {
      // Starts above any real volume so the first duck replaces it; ducks of 0.5 and 0.2 on one
      // category give 0.2.
      float* level = levels.FindOrInsert(duck.categories[c], 3.4028235e38f);
      if (duck.volumes[c] < *level) *level = duck.volumes[c];
    }
    if (duck.seconds != -1.f) duck.seconds -= step;
    ++i;
  }
  for (int32_t s = m_categories.NextIndex(-1); s >= 0; s = m_categories.NextIndex(s)) {
    SoundCategory& category = *m_categories.EntryAt(uint32_t(s)).value;
    const auto* entry = levels.Find(category.name);
    const float target = entry ? entry->value : 1.f;
    // A level that has arrived is left alone, which spares the kit a call each step.
    if (std::fabs(target - category.duck) <= 0.00001f) continue;
    const float most = kDuckRate * step;
    // Moves at most this far in one step: with a limit of 0.1, a level of 1 heading for 0.2
    // becomes 0.9.
    const float moved = category.duck + std::clamp(target - category.duck, -most, most);
    category.duck = std::clamp(moved, 0.f, 1.f);
    ApplyCategoryVolume(category);
  }
}

// Ends every pointer FindCategory has handed out. Ducks hold names, not records, so the two can be
// freed in either order.
void SoundManager::FreeCategories() {
  for (int32_t s = m_categories.NextIndex(-1); s >= 0; s = m_categories.NextIndex(s))
    delete m_categories.EntryAt(uint32_t(s)).value;
  m_categories = HashTable<Name, SoundCategory*>(kMem_Sound);
  m_ducks.Free();
  m_nextDuckId = 0;
}
