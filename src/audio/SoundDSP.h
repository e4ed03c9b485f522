#pragma once
// Filter objects: a chain of kit DSP effects described as reflected data, each
// able to put its own effect on a kit channel, and the reflected record of
// positional filter settings. Any thread for the data; AttachTo on the main
// thread.
#include <cstdint>

#include "core/String.h"
#include "platform/audio/AudioKit.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"

// The first filter of a chain owns the rest through NextDSP.
class SoundDSP : public RTTIObject {
  RTTI_DECLARE_CLASS(SoundDSP)

 public:
  static constexpr int kMaxChain = 16;
  SoundDSP() = default;
  SoundDSP(const SoundDSP&) = delete;
  SoundDSP& operator=(const SoundDSP&) = delete;
  ~SoundDSP() override;

  // A new filter of the same class and parameters, with a copy of the rest of
  // the chain (a copied pointer would be deleted twice). Null for a chain
  // deeper than kMaxChain or cyclic.
  SoundDSP* Clone() const;
  // Puts this filter's own effect (not the chain's) on the channel: the
  // channel, or 0 when the kit refuses.
  paudio::ChannelId AttachTo(paudio::ChannelId channel) const;

  virtual int KitType() const = 0;
  virtual int ParameterCount() const = 0;
  // The kit's index of parameter i, and its value.
  virtual int KitIndex(int i) const = 0;
  virtual float& Parameter(int i) = 0;
  float ParameterValue(int i) const { return const_cast<SoundDSP*>(this)->Parameter(i); }

  SoundDSP* next = nullptr;
};

class LowpassDSP : public SoundDSP {
  RTTI_DECLARE_CLASS(LowpassDSP)

 public:
  int KitType() const override { return paudio::kDsp_Lowpass; }
  int ParameterCount() const override { return 2; }
  int KitIndex(int i) const override { return i; }
  float& Parameter(int i) override { return i == 0 ? cutoffFrequency : resonance; }
  float cutoffFrequency = 5000.f;
  float resonance = 1.f;
};

class HighpassDSP : public SoundDSP {
  RTTI_DECLARE_CLASS(HighpassDSP)

 public:
  int KitType() const override { return paudio::kDsp_Highpass; }
  int ParameterCount() const override { return 2; }
  int KitIndex(int i) const override { return i; }
  float& Parameter(int i) override { return i == 0 ? cutoffFrequency : resonance; }
  float cutoffFrequency = 5000.f;
  float resonance = 1.f;
};

class NormalizeDSP : public SoundDSP {
  RTTI_DECLARE_CLASS(NormalizeDSP)

 public:
  int KitType() const override { return paudio::kDsp_Normalize; }
  int ParameterCount() const override { return 3; }
  int KitIndex(int i) const override { return i; }
  float& Parameter(int i) override { return i == 0 ? fadeTime : i == 1 ? threshold : maxAmp; }
  float fadeTime = 0.f;
  float threshold = 0.f;
  float maxAmp = 0.f;
};

class CompressorDSP : public SoundDSP {
  RTTI_DECLARE_CLASS(CompressorDSP)

 public:
  int KitType() const override { return paudio::kDsp_Compressor; }
  int ParameterCount() const override { return 4; }
  // Field order MakeUpGain, Threshold, Attack, Release; the kit's 3, 0, 1, 2.
  int KitIndex(int i) const override { return i == 0 ? 3 : i - 1; }
  float& Parameter(int i) override {
    return i == 0 ? makeUpGain : i == 1 ? threshold : i == 2 ? attack : release;
  }
  float makeUpGain = 0.f;
  float threshold = 0.f;
  float attack = 50.f;
  float release = 50.f;
};

class PitchShiftDSP : public SoundDSP {
  RTTI_DECLARE_CLASS(PitchShiftDSP)

 public:
  int KitType() const override { return paudio::kDsp_PitchShift; }
  int ParameterCount() const override { return 2; }
  int KitIndex(int i) const override { return i; }
  float& Parameter(int i) override { return i == 0 ? pitch : fftSize; }
  float pitch = 1.f;
  float fftSize = 256.f;
};

// Why a chain cannot be used: deeper than kMaxChain, cyclic, or a parameter
// that is not finite, naming the class and parameter; empty when it can.
String CheckSoundDSPChain(const SoundDSP* first);
// A chain read from text (a nested object by class name); null, with `why`
// set, for text that names no filter class or a chain CheckSoundDSPChain
// refuses. The caller owns the chain.
SoundDSP* ReadSoundDSPText(const char* text, uint32_t size, String* why);
// Enters the six classes in the class registry (once).
void RegisterSoundDSPClasses();

// Positional filter settings as data: per effect whether it is global, its
// radii and its envelope.
struct SoundFilterData : Object {
  REFLECT_DECLARE_STRUCT(SoundFilterData)

 public:
  bool pitchShiftGlobal = false, lowpassGlobal = false, highpassGlobal = false,
       emphasisGlobal = false;
  float pitchShiftRadius = 0.f, pitchShiftInnerRadius = 0.f;
  float lowpassRadius = 0.f, lowpassInnerRadius = 0.f;
  float highpassRadius = 0.f, highpassInnerRadius = 0.f;
  float emphasisRadius = 0.f, emphasisInnerRadius = 0.f;
  float pitchShiftTarget = 0.f, pitchShiftAttack = 0.f, pitchShiftSustain = 0.f,
        pitchShiftRelease = 0.f;
  float lowpassTarget = 0.f, lowpassAttack = 0.f, lowpassSustain = 0.f, lowpassRelease = 0.f;
  float highpassTarget = 0.f, highpassAttack = 0.f, highpassSustain = 0.f, highpassRelease = 0.f;
  float emphasisTarget = 0.f, emphasisAttack = 0.f, emphasisSustain = 0.f, emphasisRelease = 0.f;
};
DECLARE_CLASS_SPELLING(SoundFilterData, "class SoundFilterData");
