// A frame of attribute modifiers: 10,000 bound modifiers (float and vec3, every
// animation mode, every combine mode) updated and applied to their targets,
// against the same arithmetic written by hand on the target members.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "core/MemoryManager.h"
#include "core/math/Noise.h"
#include "reflect/AttributeModifier.h"
#include "reflect/ReflectRegistration.h"

namespace {

// Measures one frame of 10,000 modifiers, each updated and then applied to a lamp. SetupOf decides
// what modifier i does, and both sides build their modifiers from it before timing starts. Our
// side binds reflected modifiers to the lamp's attributes by name; the peer holds a direct pointer
// to the floats and spells out the same arithmetic in switches. Each side also compares the live
// block count before and after the loop and reports an error if it changed.
class BenchLamp : public RTTIObject {
  RTTI_DECLARE_CLASS(BenchLamp)

 public:
  float m_glow = 1.f;
  vec3 m_tint{1.f, 1.f, 1.f};
};

}  // namespace

RTTI_DEFINE_CLASS(BenchLamp, RTTIObject, kMem_Object)
void BenchLamp::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, BenchLamp, m_glow, "Glow");
  REFLECT_MEMBER(list, BenchLamp, m_tint, "Tint");
}

namespace {

constexpr int kModifiers = 10000;
constexpr int kLamps = kModifiers / 4;  // two float and two vec3 modifiers a lamp
constexpr float kDt = 1.f / 30.f;

// The settings of modifier i, shared by both sides so they do the same work.
// Combine modes are paired with values that keep the targets bounded over
// millions of frames (no drift into huge numbers or denormals).
struct Setup {
  bool vector;
  AttributeModifierMode combine;
  AttributeAnimationMode animation;
  float rate;
  float value;
  float scale;
};

// Odd indices are vec3. The animation advances every 2 indices and the combine mode every 12, so
// the pattern repeats after 48. For i = 27 that gives a vec3 with (27 / 12) % 4 = 2, multiply with
// a sine; i = 40 gives a float with flicker at rate 3 and alpha. Twelve is a multiple of the four
// modifiers on a lamp, so a lamp never mixes combine modes.
Setup SetupOf(int i) {
  static const AttributeAnimationMode kAnimations[] = {kAAM_Constant, kAAM_Sin,    kAAM_Flicker,
                                                       kAAM_Curve,    kAAM_FadeIn, kAAM_FadeOut};
  static const float kRates[] = {1.f, 90.f, 3.f, 1.5f, 2.f, 2.f};
  const int a = (i / 2) % 6;
  Setup s{(i & 1) != 0, kAMM_Replace, kAnimations[a], kRates[a], 0.5f, 0.25f};
  switch ((i / 12) % 4) {
    case 1:  // oscillates around its start
      // At 90 degrees a second and 30 frames a second a cycle takes 120 frames, over which the
      // added sine values cancel out.
      s.combine = kAMM_Add, s.animation = kAAM_Sin, s.rate = 90.f, s.value = 0.f, s.scale = 0.01f;
      break;
    case 2:
      // The factor swings between 0.999 and 1.001, so the repeated product stays near its start.
      s.combine = kAMM_Mul, s.animation = kAAM_Sin, s.rate = 45.f, s.value = 1.f, s.scale = 0.001f;
      break;
    case 3:
      s.combine = kAMM_Alpha;
      break;
    default:
      break;
  }
  return s;
}

AttributeCurve BenchCurve() { return AttributeCurve::MakeLinear(vec2{0.f, 1.f}, vec2{0.f, 0.1f}); }

// Sums the block counts of all memory categories, so a change in any of them shows unless another
// offsets it.
int64_t LiveBlocks() {
  int64_t blocks = 0;
  for (int c = 0; c < kMemoryCategoryCount; ++c)
    blocks += MemoryManager::Instance().Stats(MemoryCategory(c)).count;
  return blocks;
}

// For example, a frame of 100 microseconds is reported as 10 ns per modifier.
void SetCounters(benchmark::State& state) {
  // Inverted rate of modifiers: time per modifier, printed in ns.
  state.counters["per_modifier"] = benchmark::Counter(
      kModifiers, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ModifierFrame_Ours(benchmark::State& state) {
  InitReflectGlobals();
  BenchLamp* lamps = new (kMem_Object) BenchLamp[kLamps];
  AttributeModifier** bound = new (kMem_Attribute) AttributeModifier*[kModifiers];
  const AttributeList& list = BenchLamp::GetAttributes();
  // v and f are templates that the loop overwrites for each index. Bind returns a separate
  // modifier each time, which this function deletes after the loop.
  Vec3AttributeModifier v;
  FloatAttributeModifier f;
  v.m_attributeName = Name("Tint");
  f.m_attributeName = Name("Glow");
  v.m_curve = f.m_curve = BenchCurve();
  for (int i = 0; i < kModifiers; ++i) {
    const Setup s = SetupOf(i);
    // The shared settings go through the base reference, while the values below are written to
    // both templates because their types differ. Just the selected one is bound.
    AttributeModifier& m = s.vector ? static_cast<AttributeModifier&>(v) : f;
    m.m_modifierMode = s.combine;
    m.m_animationMode = s.animation;
    m.m_rate = s.rate;
    v.m_value = {s.value, s.value, s.value};
    v.m_scale = {s.scale, -s.scale, s.scale};
    f.m_value = s.value;
    f.m_scale = s.scale;
    bound[i] = m.Bind(list);
  }
  // Taken after binding, so the setup's own allocations do not count as frame allocations.
  const int64_t before = LiveBlocks();
  for (auto _ : state) {
    for (int i = 0; i < kModifiers; ++i) {
      // Update comes before Apply, as in the peer, so the first frame already uses an advanced
      // phase. Modifiers run in index order, and where two replace the same member the later one
      // stands.
      bound[i]->Update(kDt);
      bound[i]->Apply(&lamps[i / 4]);
    }
    benchmark::ClobberMemory();
  }
  if (LiveBlocks() != before) state.SkipWithError("a frame of modifiers allocated");
  SetCounters(state);
  for (int i = 0; i < kModifiers; ++i) delete bound[i];
  delete[] bound;
  delete[] lamps;
}

// The same modifier without reflection: the target member is addressed directly.
struct HandModifier {
  int combine;
  int animation;
  float rate;
  float phase;
  float factor;
  float value[3];
  float scale[3];
  int components;
  float* target;
};

// The negated comparison also sends NaN to 0.
float Clamp01(float x) { return !(x > 0.f) ? 0.f : x >= 1.f ? 1.f : x; }

void ModifierFrame_Peer(benchmark::State& state) {
  InitReflectGlobals();
  struct Lamp {
    float glow = 1.f;
    float tint[3] = {1.f, 1.f, 1.f};
  };
  Lamp* lamps = new (kMem_Object) Lamp[kLamps];
  HandModifier* mods = new (kMem_Attribute) HandModifier[kModifiers];
  const AttributeCurve curve = BenchCurve();
  const Noise& noise = *AttributeModifierNoise();
  for (int i = 0; i < kModifiers; ++i) {
    const Setup s = SetupOf(i);
    Lamp& lamp = lamps[i / 4];
    mods[i] = {s.combine,
               s.animation,
               s.rate,
               0.f,
               0.f,
               {s.value, s.value, s.value},
               {s.scale, s.vector ? -s.scale : s.scale, s.scale},
               s.vector ? 3 : 1,
               s.vector ? lamp.tint : &lamp.glow};
  }
  const int64_t before = LiveBlocks();
  for (auto _ : state) {
    for (int i = 0; i < kModifiers; ++i) {
      HandModifier& m = mods[i];
      switch (m.animation) {
        case kAAM_Sin:
          m.phase += kDt * m.rate;
          m.factor = std::sin(m.phase * kDegToRad);
          break;
        case kAAM_Flicker:
          m.phase += kDt * m.rate;
          m.factor = noise.Sample1D(m.phase);
          break;
        case kAAM_Curve:
          m.phase += kDt;
          // The rate is the period in seconds here. With 1.5 the curve is read from 0 to 1 during
          // the first second and held at 1 for the rest; a phase of 2.8 wraps to 1.3 and clamps to
          // 1.
          m.factor = curve.Evaluate(Clamp01(std::fmod(m.phase, m.rate)));
          break;
        case kAAM_FadeIn:
          m.phase += kDt;
          // With a rate of 2 the factor reaches 1 after 60 frames and stays there.
          m.factor = Clamp01(m.phase / m.rate);
          break;
        case kAAM_FadeOut:
          m.phase += kDt;
          m.factor = 1.f - Clamp01(m.phase / m.rate);
          break;
        default:
          // A constant modifier has factor 0, so replace writes the bare value, and alpha leaves
          // the target as it was.
          m.factor = 0.f;
          break;
      }
      const float a = m.factor;
      for (int k = 0; k < m.components; ++k) {
        const float mk = m.value[k] + m.scale[k] * a;
        float& t = m.target[k];
        switch (m.combine) {
          case kAMM_Add:
            t = t + mk;
            break;
          case kAMM_Mul:
            t = t * mk;
            break;
          case kAMM_Alpha:
            // Alpha blends toward the plain value by the factor, so the scaled mk plays no part in
            // this mode.
            t = t * (1.f - a) + m.value[k] * a;
            break;
          default:
            t = mk;
            break;
        }
      }
    }
    // Makes the compiler treat the written targets as observed, so the frame's stores are not
    // removed or merged with the next frame's.
    benchmark::ClobberMemory();
  }
  if (LiveBlocks() != before) state.SkipWithError("a frame of modifiers allocated");
  SetCounters(state);
  delete[] mods;
  delete[] lamps;
}

}  // namespace

BENCHMARK(ModifierFrame_Ours);
BENCHMARK(ModifierFrame_Peer);
