// The sound manager's mix shaping: distance occlusion and the near blend to
// 2D, reverb presets and zones, the category highpass filters and the four
// filter envelopes.
#include <algorithm>
#include <cmath>

#include "audio/SoundManager.h"
#include "core/Log.h"

namespace {

// A range under about 0.00001, zero and negative ones included, gives 0 instead of a division by
// zero or a reversed ramp; a range of 40 gives 0.025.
float InverseRange(float range) { return range - 0.00001f < 0.f ? 0.f : 1.f / range; }

}  // namespace

void SoundManager::SetDistantOcclusion(float start, float end, float maximum) {
  m_distance.lowpassStart = start;
  m_distance.lowpassEnd = end;
  m_distance.maxOcclusion = maximum;
}

// Linear ramp from 0 at the start distance to maxOcclusion at the end distance. With start 10, end
// 50 and maximum 0.8, a distance of 30 gives k = 0.025, t = 0.5 and an occlusion of 0.4. When the
// end is not beyond the start, k is 0 and nothing is occluded at any distance.
float SoundManager::OcclusionAt(const DistanceFilters& f, float d) {
  const float k = InverseRange(f.lowpassEnd - f.lowpassStart);
  const float t = (d - f.lowpassStart) * k;
  float occlusion = f.maxOcclusion * t;
  if (occlusion <= 0.f) occlusion = 0.f;  // -0 too
  if (occlusion > f.maxOcclusion) occlusion = f.maxOcclusion;
  return occlusion;
}

// Gives nearLevel at nearEnd and closer, and rises to 1 at nearStart and beyond. With nearStart
// 10, nearEnd 2 and nearLevel 0.25, a distance of 6 gives t = 0.5 and a level of 0.625. An empty
// range leaves t at 0, so the level stays at nearLevel.
float SoundManager::PanLevelAt(const DistanceFilters& f, float d) {
  // The blend starts at the larger distance.
  const float k = InverseRange(f.nearStart - f.nearEnd);
  const float t = (d - f.nearEnd) * k;
  const float level = t + f.nearLevel * (1.f - t);
  return std::min(std::max(level, f.nearLevel), 1.f);
}

// Walks every virtual channel of the kit, not the manager's records, so the sub-channels of an
// event are each set by their own position. A channel the kit refuses to describe is passed over.
void SoundManager::UpdateDistanceFilters() {
  paudio::EventSystem* kit = m_kit.kit;
  if (!m_running || !kit || !(m_config.distantLowpass || m_config.near2DBlend)) return;
  for (int32_t i = 0; i < m_config.virtualChannels; ++i) {
    paudio::ChannelId channel = 0;
    uint32_t mode = 0;
    if (kit->GetChannel(i, &channel) != paudio::kOk ||
        kit->ChannelGetMode(channel, &mode) != paudio::kOk)
      continue;
    // A head-relative position is already measured from the listener, so subtracting the
    // listener's world position would give a false distance; a channel that is not 3D has no
    // distance to use.
    if (!(mode & paudio::kChannelMode_3D) || (mode & paudio::kChannelMode_HeadRelative)) continue;
    paudio::vec3k at;
    if (kit->ChannelGet3DAttributes(channel, &at) != paudio::kOk) continue;
    const float dx = at.x - m_listener.x, dy = at.y - m_listener.y, dz = at.z - m_listener.z;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (m_config.distantLowpass) kit->ChannelSetOcclusion(channel, OcclusionAt(m_distance, d), 0.f);
    if (m_config.near2DBlend) kit->ChannelSetPanLevel(channel, PanLevelAt(m_distance, d));
  }
}

// Answers 0 only on success. The last line keeps that true even for a refusal whose own code is 0,
// because the callers test the answer against 0.
int32_t SoundManager::GetReverbPreset(const Name& name, paudio::ReverbProperties* out) {
  const int32_t preset = FindReverb(name);
  if (preset < 0) return kReverbUnknown;
  if (!m_kit.kit) return kReverbUnknown;
  const paudio::Result r = m_kit.kit->GetReverbPreset(preset, out);
  return r == paudio::kOk ? 0 : (r != 0 ? r : kReverbUnknown);
}

// The name is stored only after its preset was read, so an unknown name leaves the current ambient
// reverb in place.
void SoundManager::SetAmbientReverb(const Name& name) {
  if (!m_running || !m_config.environmentalReverb) return;
  paudio::ReverbProperties properties;
  if (GetReverbPreset(name, &properties) != 0) return;
  m_ambientReverb = name;
  if (m_recordCalls) RecordKitCall("ambient reverb %s", name.CStr());
  // No test for a null kit is needed here: GetReverbPreset has already failed when there is none.
  m_kit.kit->SetReverbAmbientProperties(properties);
}

void SoundManager::ClearAmbientReverb() {
  if (!m_running || !m_config.environmentalReverb) return;
  m_ambientReverb = Name();
  if (m_recordCalls) RecordKitCall("ambient reverb off");
  if (m_kit.kit) m_kit.kit->SetReverbAmbientProperties(paudio::kReverbOff);
}

// The out value is zeroed before the first test, so each failure leaves 0 both there and in the
// answer. On success both carry the same id.
paudio::ReverbId SoundManager::CreateReverb(const Name& name, paudio::ReverbId* out, vec3 position,
                                            float minDistance, float maxDistance) {
  if (out) *out = 0;
  if (!m_running || name.IsEmpty() || !m_config.environmentalReverb || !m_kit.kit) return 0;
  paudio::ReverbProperties properties;
  if (GetReverbPreset(name, &properties) != 0) return 0;
  paudio::ReverbId reverb = 0;
  if (m_kit.kit->CreateReverb3D(&reverb) != paudio::kOk) return 0;
  if (m_kit.kit->Reverb3DSetProperties(reverb, properties) != paudio::kOk ||
      m_kit.kit->Reverb3DSetAttributes(reverb, paudio::vec3k{position.x, position.y, position.z},
                                       minDistance, maxDistance) != paudio::kOk) {
    // A reverb that took its properties but not its place is released here, since no id for it
    // goes back to the caller.
    m_kit.kit->Reverb3DRelease(reverb);
    return 0;
  }
  if (out) *out = reverb;
  return reverb;
}

// Answers the new filter's index in m_highpass, or -1. The filter joins the list only once it sits
// on the category's bus, so the envelope and reset loops do not meet an unattached one.
int32_t SoundManager::AddCategoryHighpass(const char* category) {
  paudio::EventSystem* kit = m_kit.kit;
  if (!kit || !category) return -1;
  paudio::DspId dsp = 0;
  if (kit->CreateDsp(paudio::kDsp_Highpass, &dsp) != paudio::kOk) return -1;
  paudio::CategoryId id = 0;
  paudio::BusId bus = 0;
  if (kit->GetCategory(category, &id) != paudio::kOk ||
      kit->CategoryGetChannelGroup(id, &bus) != paudio::kOk ||
      kit->BusAddDsp(bus, dsp) != paudio::kOk) {
    kit->DspRelease(dsp);
    return -1;
  }
  m_highpass.Add(dsp);
  return int32_t(m_highpass.Count() - 1);
}

// Puts filters, pitch and emphasis back to neutral. The kit parts are skipped without a running
// kit, but the emphasis in the category records is reset either way.
void SoundManager::ResetFilters() {
  paudio::EventSystem* kit = m_running ? m_kit.kit : nullptr;
  if (kit)
    for (paudio::DspId dsp : m_lowpass) {
      kit->DspSetParameter(dsp, 0, 22000.f);
      kit->DspSetBypass(dsp, true);
    }
  for (const Name& name : m_pitchList)
    if (SoundCategory* category = FindCategory(name))
      if (kit) kit->CategorySetPitch(category->category, 1.f);
  if (kit)
    for (paudio::DspId dsp : m_highpass) {
      kit->DspSetParameter(dsp, 0, 0.f);
      kit->DspSetBypass(dsp, true);
    }
  for (const Name& name : m_emphasisList)
    if (SoundCategory* category = FindCategory(name)) {
      category->emphasis = 1.f;
      ApplyCategoryVolume(*category);
    }
}

// Starts or retargets one envelope. States run 1 attack, 2 hold, 3 release, 0 at rest; an index
// outside the table is ignored.
void SoundManager::StartEnvelope(int which, float target, float attackRate, float holdTime,
                                 float releaseRate) {
  if (which < 0 || which >= kEnvCount) return;
  FilterEnvelope& e = m_envelopes[which];
  // Only an envelope at rest begins from its rest value. One already moving goes on from where it
  // is, so a retarget makes no jump.
  if (e.state == 0) e.value = kEnvelopeRest[which];
  e.target = target;
  e.attackRate = attackRate;
  e.holdTime = holdTime;
  e.releaseRate = releaseRate;
  e.state = 1;
}

void SoundManager::ApplyEnvelope(int which, float value) {
  paudio::EventSystem* kit = m_running ? m_kit.kit : nullptr;
  switch (which) {
    case kEnv_Highpass:
    case kEnv_Lowpass:
      if (kit)
        for (paudio::DspId dsp : which == kEnv_Highpass ? m_highpass : m_lowpass)
          kit->DspSetParameter(dsp, 0, value);
      break;
    // A value of 12 gives a ratio of 2, 0 gives 1 and -12 gives 0.5.
    case kEnv_Pitch:
      // Pitch in semitones over the category's own: the kit takes a ratio.
      for (const Name& name : m_pitchList)
        if (SoundCategory* category = FindCategory(name))
          if (kit) kit->CategorySetPitch(category->category, std::pow(2.f, value / 12.f));
      break;
    case kEnv_Emphasis:
      for (const Name& name : m_emphasisList)
        if (SoundCategory* category = FindCategory(name)) {
          category->emphasis = value;
          ApplyCategoryVolume(*category);
        }
      break;
    default:
      break;
  }
}

// The two filters are bypassed at rest, while pitch and emphasis have no bypass and are written
// back to their rest value.
void SoundManager::RestEnvelope(int which) {
  paudio::EventSystem* kit = m_running ? m_kit.kit : nullptr;
  if (which == kEnv_Highpass || which == kEnv_Lowpass) {
    if (kit)
      for (paudio::DspId dsp : which == kEnv_Highpass ? m_highpass : m_lowpass)
        kit->DspSetBypass(dsp, true);
  } else {
    ApplyEnvelope(which, kEnvelopeRest[which]);
  }
}

// Advances each envelope by one step in seconds; those in state 0 cost nothing and write nothing.
void SoundManager::UpdateFilterEnvelopes(float step) {
  for (int which = 0; which < kEnvCount; ++which) {
    FilterEnvelope& e = m_envelopes[which];
    const float rest = kEnvelopeRest[which];
    switch (e.state) {
      case 1: {
        // The highpass only rises in its attack; the others go either way.
        const bool up = which == kEnv_Highpass || e.target >= e.value;
        // Rates are units per second: from 0 towards 600 at a rate of 2000, a step of 0.1 adds
        // 200, so the target is met on the third step.
        e.value += (up ? 1.f : -1.f) * e.attackRate * step;
        if (up ? e.value >= e.target : e.value <= e.target) {
          // An overshoot is cut back to the target, so a long step cannot push the value past it.
          e.value = e.target;
          e.state = 2;
          e.holdLeft = e.holdTime;
        }
        ApplyEnvelope(which, e.value);
        break;
      }
      case 2:
        e.holdLeft -= step;
        // The test is strictly below zero and the surplus time is dropped: release begins on the
        // following step, and even a hold time of 0 spends one step here.
        if (e.holdLeft < 0.f) e.state = 3;
        break;
      case 3: {
        // The highpass only falls in its release, the mirror of its attack; the others move
        // towards rest from either side.
        const bool up = which != kEnv_Highpass && rest >= e.value;
        e.value += (up ? 1.f : -1.f) * e.releaseRate * step;
        if (up ? e.value >= rest : e.value <= rest) {
          e.value = rest;
          e.state = 0;
          RestEnvelope(which);
        }
        ApplyEnvelope(which, e.value);
        break;
      }
      default:
        break;
    }
  }
}
