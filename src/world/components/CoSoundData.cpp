#include "world/components/CoSoundData.h"

#include "audio/SoundManager.h"
#include "reflect/Attribute.h"

RTTI_DEFINE_CLASS(CoSoundData, Component, kMem_Entity)
void CoSoundData::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoSoundData, m_soundGroups, "SoundGroups");
}

void CoSoundData::OnAttach() {
  SoundManager& sound = SoundManager::Instance();
  for (const Name& name : m_soundGroups) {
    if (name.IsEmpty()) continue;
    SoundManager::SoundGroup* group = sound.FindSoundGroup(name);
    if (!group) continue;
    // Still loaded while it waits: taking it off the list is all it needs.
    Array<SoundManager::PendingUnload>& pending = sound.PendingGroupUnloads();
    bool wasPending = false;
    for (uint32_t i = 0; i < pending.Count(); ++i)
      if (pending[i].group.name == name) {
        pending.RemoveAt(i);
        wasPending = true;
        break;
      }
    if (!wasPending && group->refCount == 0 && sound.IsRunning()) sound.LoadSoundGroup(*group);
    ++group->refCount;
  }
}

void CoSoundData::OnDetach() {
  SoundManager& sound = SoundManager::Instance();
  for (const Name& name : m_soundGroups) {
    if (name.IsEmpty()) continue;
    SoundManager::SoundGroup* group = sound.FindSoundGroup(name);
    if (!group || group->refCount <= 0) continue;
    if (--group->refCount == 0)
      sound.PendingGroupUnloads().Add(SoundManager::PendingUnload{*group, kUnloadDelay});
  }
}
