/*
 * Describes sound filters as reflected objects linked into chains, and turns one into a kit unit
 * on a channel. ReadSoundDSPText builds a chain from text and hands it over only after
 * CheckSoundDSPChain accepts it; Clone applies the same check before copying. Each filter owns the
 * one after it, so deleting the first frees the chain. The check, Clone and AttachTo reach a
 * filter's values by parameter index and need no knowledge of its class.
 */
#include "audio/SoundDSP.h"

#include <cmath>

#include "audio/SoundManager.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"

RTTI_DEFINE_ABSTRACT_CLASS(SoundDSP, RTTIObject, kMem_TitleMisc)
RTTI_DEFINE_CLASS(LowpassDSP, SoundDSP, kMem_TitleMisc)
RTTI_DEFINE_CLASS(HighpassDSP, SoundDSP, kMem_TitleMisc)
RTTI_DEFINE_CLASS(NormalizeDSP, SoundDSP, kMem_TitleMisc)
RTTI_DEFINE_CLASS(CompressorDSP, SoundDSP, kMem_TitleMisc)
RTTI_DEFINE_CLASS(PitchShiftDSP, SoundDSP, kMem_TitleMisc)
REFLECT_DEFINE_STRUCT(SoundFilterData, "class SoundFilterData")

void SoundDSP::DeclareAttributes(AttributeList& list) {
  // With the link reflected, one object read from text can bring the filters behind it along.
  REFLECT_MEMBER(list, SoundDSP, next, "NextDSP");
}
void LowpassDSP::DeclareAttributes(AttributeList& list) {
  // The quoted strings are the attribute names, so changing one stops existing text from matching
  // the member.
  REFLECT_MEMBER(list, LowpassDSP, cutoffFrequency, "CutoffFrequency")->SetDefault(Any(5000.f));
  REFLECT_MEMBER(list, LowpassDSP, resonance, "Resonance")->SetDefault(Any(1.f));
}
void HighpassDSP::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, HighpassDSP, cutoffFrequency, "CutoffFrequency")->SetDefault(Any(5000.f));
  REFLECT_MEMBER(list, HighpassDSP, resonance, "Resonance")->SetDefault(Any(1.f));
}
void NormalizeDSP::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, NormalizeDSP, fadeTime, "FadeTime");
  REFLECT_MEMBER(list, NormalizeDSP, threshold, "Threshold");
  REFLECT_MEMBER(list, NormalizeDSP, maxAmp, "MaxAmp");
}
void CompressorDSP::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CompressorDSP, makeUpGain, "MakeUpGain");
  REFLECT_MEMBER(list, CompressorDSP, threshold, "Threshold");
  REFLECT_MEMBER(list, CompressorDSP, attack, "Attack")->SetDefault(Any(50.f));
  REFLECT_MEMBER(list, CompressorDSP, release, "Release")->SetDefault(Any(50.f));
}
void PitchShiftDSP::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, PitchShiftDSP, pitch, "Pitch")->SetDefault(Any(1.f));
  REFLECT_MEMBER(list, PitchShiftDSP, fftSize, "FFTSize")->SetDefault(Any(256.f));
}

void SoundFilterData::DeclareAttributes(AttributeList& list) {
  using D = SoundFilterData;
  // Four effects (pitch shift, lowpass, highpass, emphasis) with the same seven values each: a
  // global flag or level, two radii, a target, and attack, sustain and release. A new effect needs
  // the full seven.
  REFLECT_MEMBER(list, D, pitchShiftGlobal, "PitchShiftGlobal");
  REFLECT_MEMBER(list, D, lowpassGlobal, "LowpassGlobal");
  REFLECT_MEMBER(list, D, highpassGlobal, "HighpassGlobal");
  REFLECT_MEMBER(list, D, emphasisGlobal, "EmphasisGlobal");
  REFLECT_MEMBER(list, D, pitchShiftRadius, "PitchShiftRadius");
  REFLECT_MEMBER(list, D, pitchShiftInnerRadius, "PitchShiftInnerRadius");
  REFLECT_MEMBER(list, D, lowpassRadius, "LowpassRadius");
  REFLECT_MEMBER(list, D, lowpassInnerRadius, "LowpassInnerRadius");
  REFLECT_MEMBER(list, D, highpassRadius, "HighpassRadius");
  REFLECT_MEMBER(list, D, highpassInnerRadius, "HighpassInnerRadius");
  REFLECT_MEMBER(list, D, emphasisRadius, "EmphasisRadius");
  REFLECT_MEMBER(list, D, emphasisInnerRadius, "EmphasisInnerRadius");
  REFLECT_MEMBER(list, D, pitchShiftTarget, "PitchShiftTarget");
  REFLECT_MEMBER(list, D, pitchShiftAttack, "PitchShiftAttack");
  REFLECT_MEMBER(list, D, pitchShiftSustain, "PitchShiftSustain");
  REFLECT_MEMBER(list, D, pitchShiftRelease, "PitchShiftRelease");
  REFLECT_MEMBER(list, D, lowpassTarget, "LowpassTarget");
  REFLECT_MEMBER(list, D, lowpassAttack, "LowpassAttack");
  REFLECT_MEMBER(list, D, lowpassSustain, "LowpassSustain");
  REFLECT_MEMBER(list, D, lowpassRelease, "LowpassRelease");
  REFLECT_MEMBER(list, D, highpassTarget, "HighpassTarget");
  REFLECT_MEMBER(list, D, highpassAttack, "HighpassAttack");
  REFLECT_MEMBER(list, D, highpassSustain, "HighpassSustain");
  REFLECT_MEMBER(list, D, highpassRelease, "HighpassRelease");
  REFLECT_MEMBER(list, D, emphasisTarget, "EmphasisTarget");
  REFLECT_MEMBER(list, D, emphasisAttack, "EmphasisAttack");
  REFLECT_MEMBER(list, D, emphasisSustain, "EmphasisSustain");
  REFLECT_MEMBER(list, D, emphasisRelease, "EmphasisRelease");
}

SoundDSP::~SoundDSP() {
  // Iteratively, so a long chain does not recurse; a cycle is cut first.
  SoundDSP* rest = next;
  next = nullptr;
  int guard = 0;
  while (rest && rest != this && guard++ < 1 << 20) {
    SoundDSP* after = rest->next;
    // Unlinked before the delete, so the nested destructor finds nothing further to free.
    rest->next = nullptr;
    delete rest;
    // A chain that leads back to this object ends here: deleting A in A, B, C, A frees B and C and
    // does not delete A twice.
    if (after == this) break;
    rest = after;
  }
}

// An empty string means the chain is good, and a null chain is. Otherwise the first fault met is
// described.
String CheckSoundDSPChain(const SoundDSP* first) {
  String why;
  int depth = 0;
  for (const SoundDSP* at = first; at; at = at->next) {
    // Counted before the test, so exactly kMaxChain filters pass and one more fails. The limit
    // also ends the walk on a cycle.
    if (++depth > SoundDSP::kMaxChain) {
      why.Format("a chain of more than %d filters (or a cycle)", SoundDSP::kMaxChain);
      return why;
    }
    for (int i = 0; i < at->ParameterCount(); ++i)
      if (!std::isfinite(at->ParameterValue(i))) {
        why.Format("%s: parameter %d is %g", at->GetType()->GetName().CStr(), i,
                   double(at->ParameterValue(i)));
        return why;
      }
  }
  return why;
}

SoundDSP* SoundDSP::Clone() const {
  // Checked first because the loop below would never end on a cycle.
  if (!CheckSoundDSPChain(this).IsEmpty()) return nullptr;
  SoundDSP* first = nullptr;
  // Points at the slot the next copy goes into: first the result, then each copy's own link, which
  // keeps the order without a special case for the head.
  SoundDSP** link = &first;
  for (const SoundDSP* at = this; at; at = at->next) {
    // Created through the runtime type, so each copy has its original's class. Copying starts at
    // this filter; any before it are left out.
    auto* copy = static_cast<SoundDSP*>(at->GetType()->Create());
    if (!copy) {
      // Frees the copies made so far, as each owns the next.
      delete first;
      return nullptr;
    }
    for (int i = 0; i < at->ParameterCount(); ++i) copy->Parameter(i) = at->ParameterValue(i);
    *link = copy;
    link = &copy->next;
  }
  return first;
}

// Adds this one filter and does not follow the link, so a caller with a chain must call it for
// each. Returns the channel on success and 0 without a kit or when the kit refuses.
paudio::ChannelId SoundDSP::AttachTo(paudio::ChannelId channel) const {
  paudio::EventSystem* kit = SoundManager::Instance().Kit();
  if (!kit) return 0;
  paudio::DspId dsp = 0;
  if (kit->CreateDsp(KitType(), &dsp) != paudio::kOk) return 0;
  // Set before the unit joins the channel, so it is never heard with other settings. KitIndex maps
  // the filter's own parameter number to the kit's.
  for (int i = 0; i < ParameterCount(); ++i)
    kit->DspSetParameter(dsp, KitIndex(i), ParameterValue(i));
  if (kit->ChannelAddDsp(channel, dsp) != paudio::kOk) {
    // A unit that did not join a channel has no other holder and must be released here.
    kit->DspRelease(dsp);
    return 0;
  }
  return channel;
}

// The caller owns the result. On null the reason goes to why, which may itself be null and is left
// untouched on success.
SoundDSP* ReadSoundDSPText(const char* text, uint32_t size, String* why) {
  RegisterSoundDSPClasses();
  TextInputDataStream in(text, size);
  RTTIObject* object = nullptr;
  if (!ReadObject(in, object) || !object) {
    // A failed read may still have produced an object; deleting null does nothing.
    delete object;
    if (why) *why = "not a filter object";
    return nullptr;
  }
  // The text may name any registered class, so the type is tested before the cast.
  if (!object->GetType()->IsA(SoundDSP::StaticType())) {
    // The message reads the object's type, so it is built before the delete.
    if (why) why->Format("'%s' is not a filter class", object->GetType()->GetName().CStr());
    delete object;
    return nullptr;
  }
  auto* dsp = static_cast<SoundDSP*>(object);
  const String fault = CheckSoundDSPChain(dsp);
  if (!fault.IsEmpty()) {
    if (why) *why = fault;
    delete dsp;
    return nullptr;
  }
  // Asked last, so a chain fault is reported in preference to the general message.
  if (in.HasError()) {
    if (why) *why = "the text has errors";
    delete dsp;
    return nullptr;
  }
  return dsp;
}

namespace {

const RTTIClassEntry kSoundDSPClasses[] = {
    RTTI_CLASS_ENTRY(SoundDSP),      RTTI_CLASS_ENTRY(LowpassDSP),
    RTTI_CLASS_ENTRY(HighpassDSP),   RTTI_CLASS_ENTRY(NormalizeDSP),
    RTTI_CLASS_ENTRY(CompressorDSP), RTTI_CLASS_ENTRY(PitchShiftDSP),
};

}  // namespace

// Cheap to repeat: the static's initialiser enters the classes on the first call only. Must run
// before filter text is read, which is why ReadSoundDSPText starts with it.
void RegisterSoundDSPClasses() {
  static const bool done = RegisterClasses("audio", kSoundDSPClasses);
  (void)done;
  (void)SoundFilterData::GetAttributes();
}
