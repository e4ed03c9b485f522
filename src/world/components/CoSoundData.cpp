/*
 * Loads the listed groups on attach and unloads them on detach, which balances only while
 * m_soundGroups stays unchanged; a name listed twice counts twice.
 */
#include "world/components/CoSoundData.h"

#include "audio/SoundManager.h"
#include "reflect/Attribute.h"

RTTI_DEFINE_CLASS(CoSoundData, Component, kMem_Entity)
void CoSoundData::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoSoundData, m_soundGroups, "SoundGroups");
}

void CoSoundData::OnAttach() {
  for (const Name& name : m_soundGroups) SoundManager::Instance().LoadGroup(name);
}

void CoSoundData::OnDetach() {
  for (const Name& name : m_soundGroups) SoundManager::Instance().UnloadGroup(name);
}
