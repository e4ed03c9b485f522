/*
 * Checks attribute modifiers: objects that hold a value, scale and animation, are bound to a named
 * attribute of a class, and then write to that attribute on a target object. The usual path is to
 * fill a template, call Bind with the target class's attribute list, then call Update to advance
 * the animation and Apply to write the result, in that order. Frame tests run bound copies beside
 * a plain reference model made of ExpectedAnimation and Combine. Further tests cover refused
 * bindings, copied state, zero rates, allocation, type and enum records, and templates read from
 * text. The fixture registers the test classes before any of this can work.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ObjectText.h"
#include "core/MemoryManager.h"
#include "core/math/Noise.h"
#include "reflect/AttributeModifier.h"
#include "reflect/CompiledAttributes.h"
#include "reflect/EnumRegistry.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "support/LogCapture.h"

namespace {

// A target with one member of each kind a modifier drives, and an integer that
// no modifier kind matches.
class ModifierTarget : public RTTIObject {
  RTTI_DECLARE_CLASS(ModifierTarget)

 public:
  float m_glow = 0.f;
  vec2 m_offset{0.f, 0.f};
  vec3 m_tint{0.f, 0.f, 0.f};
  vec4 m_colour{0.f, 0.f, 0.f, 0.f};
  int m_count = 0;
  bool m_lit = false;
  Name m_tag;
  String m_label;
};

// Owns modifier templates read from data, as an effect or a prototype would.
class ModifierHolder : public RTTIObject {
  RTTI_DECLARE_CLASS(ModifierHolder)

 public:
  ModifierHolder() = default;
  // Copying is forbidden because the holder owns its pointers: two holders with the same entries
  // would delete each modifier twice.
  ModifierHolder(const ModifierHolder&) = delete;
  ModifierHolder& operator=(const ModifierHolder&) = delete;
  ~ModifierHolder() override {
    // Entries may be null when their text could not be read as a modifier; deleting a null pointer
    // does nothing, so no check is needed.
    for (AttributeModifier* m : m_modifiers) delete m;
  }
  Array<AttributeModifier*> m_modifiers{kMem_Object};
};

}  // namespace

RTTI_DEFINE_CLASS(ModifierTarget, RTTIObject, kMem_Object)
void ModifierTarget::DeclareAttributes(AttributeList& list) {
  // These strings are the names that m_attributeName is looked up by. The tests and kHolderText
  // spell them out, so a rename here must be repeated there.
  REFLECT_MEMBER(list, ModifierTarget, m_glow, "Glow");
  REFLECT_MEMBER(list, ModifierTarget, m_offset, "Offset");
  REFLECT_MEMBER(list, ModifierTarget, m_tint, "Tint");
  REFLECT_MEMBER(list, ModifierTarget, m_colour, "Colour");
  REFLECT_MEMBER(list, ModifierTarget, m_count, "Count");
  REFLECT_MEMBER(list, ModifierTarget, m_lit, "Lit");
  REFLECT_MEMBER(list, ModifierTarget, m_tag, "Tag");
  REFLECT_MEMBER(list, ModifierTarget, m_label, "Label");
}

RTTI_DEFINE_CLASS(ModifierHolder, RTTIObject, kMem_Object)
void ModifierHolder::DeclareAttributes(AttributeList& list) {
  // This name is the key in front of the list in kHolderText.
  REFLECT_MEMBER(list, ModifierHolder, m_modifiers, "Modifiers");
}

namespace {

struct ModifierDeleter {
  void operator()(AttributeModifier* m) const { delete m; }
};
using ModifierPtr = std::unique_ptr<AttributeModifier, ModifierDeleter>;

// Binding needs just the attribute list of the class, not an instance, so one bound copy can be
// applied to any ModifierTarget. The result is a new object owned by the returned pointer, or null
// when the name is missing or the attribute has another type.
ModifierPtr BindTo(const AttributeModifier& tmpl) {
  return ModifierPtr(tmpl.Bind(ModifierTarget::GetAttributes()));
}

class AttributeModifierTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture. A failed assertion here keeps the test body from running
  // against unregistered classes.
  void SetUp() override {
    InitReflectGlobals();
    static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(ModifierTarget),
                                              RTTI_CLASS_ENTRY(ModifierHolder)};
    // A static local is initialised once per process, so the classes are registered by the first
    // test and later tests reuse the stored result.
    static const bool registered = RegisterClasses("modifier tests", kClasses);
    ASSERT_TRUE(registered);
    // Other tests of this binary may have emptied the enum registry.
    RegisterAttributeModifierModeEnum();
    RegisterAttributeAnimationModeEnum();
  }
};

// Relative closeness for values that may grow large under repeated Mul or Add.
void ExpectClose(float expected, float actual) {
  // The tolerance is absolute up to magnitude 1 and relative beyond it: an expected 0.2 allows
  // 0.0001, an expected 500 allows 0.05.
  const float tolerance = 1e-4f * std::fmax(1.f, std::fabs(expected));
  EXPECT_NEAR(expected, actual, tolerance);
}

// The curve used by the table: a straight line from 0.25 to 0.75 over t in 0..1
// (kept below 1 so sixty frames of Mul stay finite).
AttributeCurve LineCurve() {
  return AttributeCurve::MakeLinear(vec2{0.25f, 0.75f}, vec2{0.f, 0.f});
}
float LineAt(float t) { return 0.25f + 0.5f * t; }

// The animation written out plainly, one frame at a time, for comparison.
struct ExpectedAnimation {
  int mode;
  float rate;
  float phase = 0.f;
  // Built with the default seed. The flicker comparison holds because the shared noise has the
  // same seed and samples, which SharedNoiseIsBuiltAtStartupWithTheDefaultSeed checks.
  Noise noise{kMem_Attribute};

  // Time is added before the factor is worked out, so the first frame shows the animation at dt
  // and not at 0. Changing that order would put every animated comparison one frame behind.
  float Step(float dt) {
    auto clamp01 = [](float x) { return x <= 0.f ? 0.f : x >= 1.f ? 1.f : x; };
    switch (mode) {
      case kAAM_Sin:
        phase += dt * rate;
        // The phase is in degrees and the constant is pi / 180. At rate 90 and dt 0.05 each frame
        // adds 4.5 degrees.
        return std::sin(phase * 0.017453292f);
      case kAAM_Flicker:
        phase += dt * rate;
        return noise.Sample1D(phase);
      case kAAM_Curve: {
        phase += dt;
        // Wraps the phase into one period. With rate 1.33 and phase 1.4, floor gives 1 and t is
        // 0.07, so the factor is 0.285.
        const float t = phase - rate * std::floor(phase / rate);
        // The curve covers t from 0 to 1, so in a period longer than one second the rest is held
        // at the end value: t of 1.2 gives LineAt(1), which is 0.75.
        return LineAt(clamp01(t));
      }
      case kAAM_FadeIn:
        phase += dt;
        return clamp01(phase / rate);
      case kAAM_FadeOut:
        phase += dt;
        return 1.f - clamp01(phase / rate);
      // Constant and out-of-range modes land here: the factor is 0 and the phase does not move.
      default:
        return 0.f;
    }
  }
};

// Reference for one component. With cur 1.25, value 0.5, scale 0.75 and a 0.2, m is 0.65, so Add
// gives 1.9, Mul 0.8125, Alpha 1.25 * 0.8 + 0.5 * 0.2 = 1.1, and Replace 0.65.
float Combine(int mode, float cur, float value, float scale, float a) {
  const float m = value + scale * a;
  switch (mode) {
    case kAMM_Add:
      return cur + m;
    case kAMM_Mul:
      return cur * m;
    case kAMM_Alpha:
      // Alpha uses the factor as a blend weight between the current value and the target value, so
      // scale plays no part.
      return cur * (1.f - a) + value * a;
    // Replace and unknown combine modes share this result, which ignores the current value.
    default:
      return m;
  }
}

struct ModeCase {
  int combine;
  int animation;
  float rate;
};

// Every combine mode with every animation mode, out-of-range values of both included.
std::vector<ModeCase> AllModeCases() {
  // The 7 here and the 9 and -1 below name no enumerator. They pin the fallbacks: an unknown
  // combine mode replaces, an unknown animation mode gives factor 0. Five combine modes by eight
  // animations make 40 cases.
  const int combines[] = {kAMM_Replace, kAMM_Add, kAMM_Mul, kAMM_Alpha, 7};
  const struct {
    int mode;
    float rate;
  } animations[] = {{kAAM_Constant, 1.f},
                    {kAAM_Sin, 90.f},
                    {kAAM_Flicker, 3.f},
                    {kAAM_Curve, 1.33f},
                    {kAAM_FadeIn, 1.5f},
                    {kAAM_FadeOut, 1.5f},
                    {9, 2.f},
                    {-1, 2.f}};
  std::vector<ModeCase> out;
  for (int c : combines)
    for (auto a : animations) out.push_back({c, a.mode, a.rate});
  return out;
}

template <class M>
void SetModes(M& m, const ModeCase& c) {
  // The explicit casts let the out-of-range integers of the table through to the modifier.
  m.m_modifierMode = AttributeModifierMode(c.combine);
  m.m_animationMode = AttributeAnimationMode(c.animation);
  m.m_rate = c.rate;
  m.m_curve = LineCurve();
}

// Sixty frames of 0.05 s make 3 s: enough for the 1.5 s fades to finish and stay finished, for the
// 1.33 s curve to wrap twice, and for the sine to reach 270 degrees.
constexpr int kFrames = 60;
constexpr float kDt = 0.05f;

TEST_F(AttributeModifierTest, FloatModesFrameByFrame) {
  for (const ModeCase& c : AllModeCases()) {
    SCOPED_TRACE(testing::Message() << "combine " << c.combine << " animation " << c.animation);
    FloatAttributeModifier tmpl;
    tmpl.m_attributeName = Name("Glow");
    SetModes(tmpl, c);
    tmpl.m_value = 0.5f;
    tmpl.m_scale = 0.75f;
    ModifierPtr bound = BindTo(tmpl);
    ASSERT_NE(bound, nullptr);

    ModifierTarget target;
    target.m_glow = 1.25f;
    ExpectedAnimation anim{c.animation, c.rate};
    // The expected value is carried from frame to frame because Add, Mul and Alpha read what the
    // previous Apply wrote. Constant with Add gains 0.5 a frame and ends at 1.25 + 30 = 31.25.
    float expected = target.m_glow;
    for (int frame = 0; frame < kFrames; ++frame) {
      SCOPED_TRACE(frame);
      const float a = anim.Step(kDt);
      expected = Combine(c.combine, expected, 0.5f, 0.75f, a);
      // Update computes the factor that Apply then uses. Swapping the two would apply the previous
      // frame's factor, which is 0 on the first frame.
      bound->Update(kDt);
      bound->Apply(&target);
      // The cast relies on the template being a FloatAttributeModifier. The factor is checked
      // apart from the result so that a failure shows whether the animation or the combining went
      // wrong.
      ExpectClose(a, static_cast<TypedAttributeModifier<float>&>(*bound).Factor());
      ExpectClose(expected, target.m_glow);
    }
  }
}

TEST_F(AttributeModifierTest, VectorModesFrameByFramePerComponent) {
  // The components differ in size and sign, in value and scale alike, so a component combined with
  // its neighbour's numbers would give a visibly wrong result.
  const vec3 value{0.5f, -1.f, 2.f};
  const vec3 scale{1.5f, 0.25f, -0.5f};
  for (const ModeCase& c : AllModeCases()) {
    SCOPED_TRACE(testing::Message() << "combine " << c.combine << " animation " << c.animation);
    Vec3AttributeModifier tmpl;
    tmpl.m_attributeName = Name("Tint");
    SetModes(tmpl, c);
    tmpl.m_value = value;
    tmpl.m_scale = scale;
    ModifierPtr bound = BindTo(tmpl);
    ASSERT_NE(bound, nullptr);

    ModifierTarget target;
    target.m_tint = {1.f, -2.f, 0.75f};
    ExpectedAnimation anim{c.animation, c.rate};
    float expected[3] = {target.m_tint.x, target.m_tint.y, target.m_tint.z};
    for (int frame = 0; frame < kFrames; ++frame) {
      SCOPED_TRACE(frame);
      const float a = anim.Step(kDt);
      // One factor drives all three components; the value, scale and current number are taken per
      // component.
      for (int k = 0; k < 3; ++k)
        expected[k] = Combine(c.combine, expected[k], value[k], scale[k], a);
      bound->Update(kDt);
      bound->Apply(&target);
      for (int k = 0; k < 3; ++k) ExpectClose(expected[k], target.m_tint[k]);
    }
  }
}

TEST_F(AttributeModifierTest, Vec2AndVec4ComponentsCombineSeparately) {
  Vec2AttributeModifier two;
  two.m_attributeName = Name("Offset");
  // The animation mode is left at constant and the scale at zero, so the operand is the value
  // itself: 1.5 * 2 = 3 and 2 * -3 = -6. These numbers are exact in floating point, which allows
  // EXPECT_EQ.
  two.m_modifierMode = kAMM_Mul;
  two.m_value = {2.f, -3.f};
  Vec4AttributeModifier four;
  four.m_attributeName = Name("Colour");
  four.m_modifierMode = kAMM_Add;
  four.m_value = {1.f, 2.f, 3.f, 4.f};
  ModifierPtr b2 = BindTo(two), b4 = BindTo(four);
  ASSERT_NE(b2, nullptr);
  ASSERT_NE(b4, nullptr);
  ModifierTarget target;
  target.m_offset = {1.5f, 2.f};
  target.m_colour = {0.5f, 0.5f, 0.5f, 0.5f};
  b2->Update(kDt);
  b2->Apply(&target);
  b4->Update(kDt);
  b4->Apply(&target);
  EXPECT_EQ(target.m_offset, (vec2{3.f, -6.f}));
  EXPECT_EQ(target.m_colour, (vec4{1.5f, 2.5f, 3.5f, 4.5f}));
}

TEST_F(AttributeModifierTest, BindRefusesMissingOrMismatchedAttributes) {
  struct Case {
    const char* what;
    AttributeModifier* tmpl;
    const char* attribute;
    bool binds;
  };
  FloatAttributeModifier f;
  Vec3AttributeModifier v3;
  BoolAttributeModifier b;
  NameAttributeModifier n;
  StringAttributeModifier s;
  // The attribute type must match exactly. An int is not converted to float or bool, a vec3 does
  // not take the first part of a vec4, and a name does not stand in for a string.
  const Case cases[] = {
      {"float at float", &f, "Glow", true},    {"float at missing", &f, "Shine", false},
      {"float at int", &f, "Count", false},    {"float at vec3", &f, "Tint", false},
      {"float with no name", &f, "", false},   {"vec3 at vec3", &v3, "Tint", true},
      {"vec3 at vec4", &v3, "Colour", false},  {"vec3 at float", &v3, "Glow", false},
      {"bool at bool", &b, "Lit", true},       {"bool at int", &b, "Count", false},
      {"name at name", &n, "Tag", true},       {"name at string", &n, "Label", false},
      {"string at string", &s, "Label", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Templates are shared between cases, so the name is rewritten before every binding and no
    // case depends on the one before.
    c.tmpl->m_attributeName = Name(c.attribute);
    ModifierPtr bound = BindTo(*c.tmpl);
    EXPECT_EQ(bound != nullptr, c.binds);
  }
  // A template never binds itself: applying it changes nothing.
  f.m_attributeName = Name("Glow");
  f.m_value = 9.f;
  ModifierTarget target;
  target.m_glow = 4.f;
  f.Update(kDt);
  f.Apply(&target);
  EXPECT_EQ(target.m_glow, 4.f);
  EXPECT_EQ(f.BoundAttribute(), nullptr);
}

// Separates what a bound copy takes from its template (name, modes, rate, phase, factor, values)
// from what it gets fresh (memory category, type record, script reference, attribute pointer).
TEST_F(AttributeModifierTest, BoundCopyKeepsTemplateStateAndAnswersTheBaseRecord) {
  const RTTIType* floatType = RTTITypeRegistry::FindByName("FloatAttributeModifier");
  ASSERT_NE(floatType, nullptr);
  RTTIObject* created = floatType->Create();
  ASSERT_NE(created, nullptr);
  auto* tmpl = static_cast<FloatAttributeModifier*>(created);
  EXPECT_EQ(MemoryManager::BlockCategory(created), kMem_Object);
  EXPECT_EQ(tmpl->GetType(), floatType);
  tmpl->m_attributeName = Name("Glow");
  tmpl->m_animationMode = kAAM_FadeIn;
  tmpl->m_rate = 4.f;
  tmpl->m_value = 3.f;
  tmpl->m_scale = 2.f;
  // Any value other than -2 would do: both copies below must show -2, which proves that this field
  // is reset and not copied.
  tmpl->m_scriptRef = 17;
  tmpl->Update(1.f);  // phase 1, factor 0.25

  ModifierPtr bound = BindTo(*tmpl);
  ASSERT_NE(bound, nullptr);
  auto& typed = static_cast<TypedAttributeModifier<float>&>(*bound);
  EXPECT_EQ(MemoryManager::BlockCategory(bound.get()), kMem_Attribute);
  // A bound copy reports the abstract base record instead of the kind it was made from, so its
  // kind can't be found through GetType. The plain copy further down does report the float type.
  EXPECT_EQ(bound->GetType(), AttributeModifier::StaticType());
  EXPECT_EQ(bound->m_typeOverride, nullptr);
  EXPECT_EQ(bound->m_scriptRef, -2);
  EXPECT_EQ(bound->m_attributeName, Name("Glow"));
  EXPECT_EQ(bound->m_animationMode, kAAM_FadeIn);
  EXPECT_EQ(bound->m_rate, 4.f);
  EXPECT_EQ(bound->Phase(), 1.f);
  EXPECT_EQ(typed.Factor(), 0.25f);
  EXPECT_EQ(typed.m_value, 3.f);
  EXPECT_EQ(typed.m_scale, 2.f);
  EXPECT_NE(typed.BoundAttribute(), nullptr);
  EXPECT_EQ(tmpl->BoundAttribute(), nullptr);

  // A plain copy keeps the kind but, like any new object, no script table or override.
  FloatAttributeModifier copy(*tmpl);
  EXPECT_EQ(copy.m_scriptRef, -2);
  EXPECT_EQ(copy.m_typeOverride, nullptr);
  EXPECT_EQ(copy.GetType(), floatType);
  EXPECT_EQ(copy.Phase(), 1.f);
  EXPECT_EQ(copy.m_value, 3.f);

  bound->Update(1.f);  // continues: phase 2, factor 0.5
  EXPECT_EQ(bound->Phase(), 2.f);
  ModifierTarget target;
  bound->Apply(&target);
  // Default Replace mode: 3 + 2 * 0.5 = 4.
  EXPECT_EQ(target.m_glow, 4.f);
  // Updating the bound copy leaves the template's phase alone, so each binding runs on its own
  // clock from the point where it was made.
  EXPECT_EQ(tmpl->Phase(), 1.f);
  // The bound copy is destroyed after this, at the end of the scope, so it must not need its
  // template any more.
  delete created;
}

// Update works without a binding, so the factor is read straight from the template. At 90 degrees
// per second one second gives sin 90 = 1; a negative rate runs backwards and gives -1.
TEST_F(AttributeModifierTest, SinePeriods) {
  struct Case {
    float rate;
    float seconds;
    float factor;
  } cases[] = {
      {90.f, 1.f, 1.f}, {90.f, 2.f, 0.f},   {90.f, 3.f, -1.f}, {90.f, 4.f, 0.f},
      {1.f, 90.f, 1.f}, {1.f, 270.f, -1.f}, {1.f, 360.f, 0.f}, {-90.f, 1.f, -1.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " after " << c.seconds);
    FloatAttributeModifier m;
    m.m_animationMode = kAAM_Sin;
    m.m_rate = c.rate;
    m.Update(c.seconds);
    // The degree conversion rounds, so the sine at 180 or 360 degrees is merely close to 0 and
    // can't be compared exactly.
    EXPECT_NEAR(m.Factor(), c.factor, 1e-5f);
  }
}

TEST_F(AttributeModifierTest, CurveOverEachPeriodThenHeld) {
  FloatAttributeModifier m;
  m.m_animationMode = kAAM_Curve;
  m.m_rate = 2.f;
  m.m_curve = LineCurve();
  const struct {
    float dt;
    float factor;
  } steps[] = {{0.25f, LineAt(0.25f)}, {0.5f, LineAt(0.75f)}, {0.5f, LineAt(1.f)},
               {0.5f, LineAt(1.f)},    {0.5f, LineAt(0.25f)}, {0.5f, LineAt(0.75f)}};
  for (const auto& s : steps) {
    m.Update(s.dt);
    SCOPED_TRACE(m.Phase());
    EXPECT_NEAR(m.Factor(), s.factor, 1e-5f);
  }
}

TEST_F(AttributeModifierTest, RateZeroGivesDefinedFactors) {
  struct Case {
    AttributeAnimationMode mode;
    float dt;
    float factor;
  } cases[] = {
      // A fade of no length is over as soon as any time has passed...
      {kAAM_FadeIn, 0.1f, 1.f},
      {kAAM_FadeOut, 0.1f, 0.f},
      // ...and not yet begun before (0 / 0 is no factor).
      {kAAM_FadeIn, 0.f, 0.f},
      {kAAM_FadeOut, 0.f, 1.f},
      // A curve with no period stays at its start.
      {kAAM_Curve, 0.7f, LineAt(0.f)},
      {kAAM_Curve, 0.f, LineAt(0.f)},
      {kAAM_Sin, 5.f, 0.f},
      {kAAM_Flicker, 5.f, 0.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " dt " << c.dt);
    FloatAttributeModifier m;
    m.m_attributeName = Name("Glow");
    m.m_animationMode = c.mode;
    m.m_rate = 0.f;
    m.m_curve = LineCurve();
    // Alpha multiplies the current value by one minus the factor, so a factor that is not a number
    // would reach the target and be caught by the last check.
    m.m_modifierMode = kAMM_Alpha;
    m.m_value = 10.f;
    ModifierPtr bound = BindTo(m);
    ASSERT_NE(bound, nullptr);
    // Repeated updates must keep giving the same factor, even where the elapsed time goes on
    // growing.
    for (int i = 0; i < 3; ++i) {
      bound->Update(c.dt);
      const float a = static_cast<TypedAttributeModifier<float>&>(*bound).Factor();
      EXPECT_FALSE(std::isnan(a));
      EXPECT_NEAR(a, c.factor, 1e-6f);
    }
    ModifierTarget target;
    target.m_glow = 2.f;
    bound->Apply(&target);
    EXPECT_FALSE(std::isnan(target.m_glow));
  }
}

TEST_F(AttributeModifierTest, AlphaFadeInReachesMidpointThenValue) {
  FloatAttributeModifier m;
  m.m_attributeName = Name("Glow");
  m.m_modifierMode = kAMM_Alpha;
  m.m_animationMode = kAAM_FadeIn;
  m.m_rate = 2.f;
  m.m_value = 10.f;
  m.m_scale = 100.f;  // not used by the blend
  ModifierPtr bound = BindTo(m);
  ASSERT_NE(bound, nullptr);
  ModifierTarget target;
  // Four steps of 0.25 s make 1 s of a 2 s fade, so the factor is 0.5 and the blend is 4 * 0.5 +
  // 10 * 0.5 = 7.
  for (int i = 0; i < 4; ++i) bound->Update(0.25f);
  target.m_glow = 4.f;
  bound->Apply(&target);
  EXPECT_FLOAT_EQ(target.m_glow, 7.f);
  for (int i = 0; i < 4; ++i) bound->Update(0.25f);
  // Alpha blends from whatever the target holds, so the start value is put back before each Apply;
  // otherwise the blend would begin at 7.
  target.m_glow = 4.f;
  bound->Apply(&target);
  EXPECT_FLOAT_EQ(target.m_glow, 10.f);
  // The elapsed time is now 7 s, well past the fade. The factor stays clamped at 1, so the
  // starting -3 has no influence.
  bound->Update(5.f);
  target.m_glow = -3.f;
  bound->Apply(&target);
  EXPECT_FLOAT_EQ(target.m_glow, 10.f);
}

TEST_F(AttributeModifierTest, StoringKindsSetTheirValueWhateverTheModes) {
  BoolAttributeModifier b;
  b.m_attributeName = Name("Lit");
  b.m_value = true;
  NameAttributeModifier n;
  n.m_attributeName = Name("Tag");
  n.m_value = Name("ember");
  StringAttributeModifier s;
  s.m_attributeName = Name("Label");
  s.m_value = "warm glow";
  AttributeModifier* all[] = {&b, &n, &s};
  for (AttributeModifier* m : all) {
    // These modes would change a number on every frame. Here they must have no effect: three
    // applies still leave a single "warm glow", not a text appended to itself.
    m->m_modifierMode = kAMM_Add;
    m->m_animationMode = kAAM_Sin;
    m->m_rate = 90.f;
  }
  ModifierTarget target;
  target.m_label = "old";
  for (AttributeModifier* m : all) {
    ModifierPtr bound = BindTo(*m);
    ASSERT_NE(bound, nullptr);
    for (int frame = 0; frame < 3; ++frame) {
      bound->Update(1.f);
      bound->Apply(&target);
    }
    // A sine at this rate would have reached 270 after three updates of one second; the storing
    // kinds never advance their phase.
    EXPECT_EQ(bound->Phase(), 0.f);  // nothing animates
  }
  EXPECT_TRUE(target.m_lit);
  EXPECT_EQ(target.m_tag, Name("ember"));
  EXPECT_STREQ(target.m_label.CStr(), "warm glow");
}

TEST_F(AttributeModifierTest, UpdateAndApplyAllocateNothing) {
  Vec3AttributeModifier v;
  v.m_attributeName = Name("Tint");
  v.m_value = {1.f, 2.f, 3.f};
  v.m_scale = {0.5f, 0.5f, 0.5f};
  FloatAttributeModifier f;
  f.m_attributeName = Name("Glow");
  f.m_value = 1.f;
  f.m_scale = 2.f;
  f.m_curve = LineCurve();
  // Two kinds by six animation modes by four combine modes. The loops below must fill every slot,
  // since an empty one fails the null check in the frame loop.
  ModifierPtr bound[2 * 6 * 4];
  int n = 0;
  for (int anim = kAAM_Constant; anim <= kAAM_FadeOut; ++anim)
    for (int combine = kAMM_Replace; combine <= kAMM_Alpha; ++combine) {
      // The two templates are changed and bound again on each turn. That works because every bound
      // copy keeps the modes it was made with.
      v.m_animationMode = f.m_animationMode = AttributeAnimationMode(anim);
      v.m_modifierMode = f.m_modifierMode = AttributeModifierMode(combine);
      bound[n++] = BindTo(v);
      bound[n++] = BindTo(f);
    }
  ModifierTarget target;
  auto liveTotals = [] {
    // Bytes are summed as well as blocks, so a block swapped for a larger one shows up although
    // the count is unchanged.
    int64_t blocks = 0, bytes = 0;
    for (int c = 0; c < kMemoryCategoryCount; ++c) {
      const MemoryCategoryStats s = MemoryManager::Instance().Stats(MemoryCategory(c));
      blocks += s.count;
      bytes += s.bytes;
    }
    return std::pair{blocks, bytes};
  };
  // Taken after all bindings are made, because Bind itself allocates.
  const auto before = liveTotals();
  for (int frame = 0; frame < kFrames; ++frame) {
    for (ModifierPtr& m : bound) {
      ASSERT_NE(m, nullptr);
      m->Update(kDt);
      m->Apply(&target);
    }
    // Compared after each frame, so a failure names the first frame at which the totals moved.
    ASSERT_EQ(liveTotals(), before) << "frame " << frame;
  }
}

TEST_F(AttributeModifierTest, RecordsAttributesAndEnumerations) {
  const RTTIType* base = RTTITypeRegistry::FindByName("AttributeModifier");
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(base->IsAbstract());
  // An abstract record can't create an object and answers null. Text that names the base class
  // therefore yields an empty entry, as the test on bad template text shows.
  EXPECT_EQ(base->Create(), nullptr);
  EXPECT_EQ(base->Parent(), RTTIObject::StaticType());
  const char* kinds[] = {"FloatAttributeModifier", "Vec2AttributeModifier",
                         "Vec3AttributeModifier",  "Vec4AttributeModifier",
                         "NameAttributeModifier",  "StringAttributeModifier",
                         "BoolAttributeModifier"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    const RTTIType* t = RTTITypeRegistry::FindByName(kind);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Parent(), base);
    EXPECT_FALSE(t->IsAbstract());
    EXPECT_EQ(t->Category(), kMem_Object);
    // The list of a derived kind also finds the attributes declared on the base, which lets text
    // set them on any kind.
    for (const char* inherited :
         {"AttributeName", "ModifierMode", "AnimationMode", "Curve", "Rate"})
      EXPECT_NE(FindAttribute(inherited, t->Attributes()), nullptr) << inherited;
  }

  struct FlagCase {
    const char* kind;
    const char* attribute;
    uint32_t flags;
  } flagCases[] = {
      {"FloatAttributeModifier", "AttributeName", 0x1E | kAF_Member | kAF_Handle},
      {"FloatAttributeModifier", "ModifierMode", 0x1E | kAF_Member | kAF_Plain},
      {"FloatAttributeModifier", "AnimationMode", 0x1E | kAF_Member | kAF_Plain},
      {"FloatAttributeModifier", "Curve", 0x1E | kAF_Member | kAF_Composite},
      {"FloatAttributeModifier", "Rate", 0x1E | kAF_Member | kAF_Plain},
      {"FloatAttributeModifier", "Value", 0x1E | kAF_Member | kAF_Plain},
      {"Vec3AttributeModifier", "Scale", 0x1E | kAF_Member | kAF_Plain},
      {"StringAttributeModifier", "Value", 0x1E | kAF_Member},
      {"NameAttributeModifier", "Value", 0x1E | kAF_Member | kAF_Handle},
  };
  for (const FlagCase& c : flagCases) {
    SCOPED_TRACE(testing::Message() << c.kind << "." << c.attribute);
    const Attribute* a =
        FindAttribute(c.attribute, RTTITypeRegistry::FindByName(c.kind)->Attributes());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetFlags(), c.flags);
  }
  // The storing kinds take their value as it is, so they expose no scale.
  for (const char* kind :
       {"NameAttributeModifier", "StringAttributeModifier", "BoolAttributeModifier"})
    EXPECT_EQ(FindAttribute("Scale", RTTITypeRegistry::FindByName(kind)->Attributes()), nullptr)
        << kind;

  const struct {
    EnumKey key;
    int value;
    const char* name;
  } names[] = {
      {EnumRegistry::KeyOf<AttributeModifierMode>(), 0, "kAMM_Replace"},
      {EnumRegistry::KeyOf<AttributeModifierMode>(), 1, "kAMM_Add"},
      {EnumRegistry::KeyOf<AttributeModifierMode>(), 2, "kAMM_Mul"},
      {EnumRegistry::KeyOf<AttributeModifierMode>(), 3, "kAMM_Alpha"},
      {EnumRegistry::KeyOf<AttributeAnimationMode>(), 0, "kAAM_Constant"},
      {EnumRegistry::KeyOf<AttributeAnimationMode>(), 1, "kAAM_Sin"},
      {EnumRegistry::KeyOf<AttributeAnimationMode>(), 2, "kAAM_Flicker"},
      {EnumRegistry::KeyOf<AttributeAnimationMode>(), 3, "kAAM_Curve"},
      {EnumRegistry::KeyOf<AttributeAnimationMode>(), 4, "kAAM_FadeIn"},
      {EnumRegistry::KeyOf<AttributeAnimationMode>(), 5, "kAAM_FadeOut"},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    ASSERT_NE(EnumRegistry::NameOf(n.key, n.value), nullptr);
    EXPECT_STREQ(EnumRegistry::NameOf(n.key, n.value), n.name);
  }
  // One past the last enumerator has no name and gives null.
  EXPECT_EQ(EnumRegistry::NameOf(EnumRegistry::KeyOf<AttributeAnimationMode>(), 6), nullptr);
}

TEST_F(AttributeModifierTest, SharedNoiseIsBuiltAtStartupWithTheDefaultSeed) {
  const Noise* noise = AttributeModifierNoise();
  ASSERT_NE(noise, nullptr);
  EXPECT_EQ(MemoryManager::BlockCategory(noise), kMem_Attribute);
  EXPECT_EQ(MemoryManager::BlockCategory(noise->Gradients()), kMem_Attribute);
  Noise fresh(kMem_Attribute);
  EXPECT_EQ(noise->GetSeed(), fresh.GetSeed());
  // Exact equality is right here: the same seed must build the same gradients, and the same
  // arithmetic then gives the same bits.
  for (float x : {0.3f, 1.7f, 12.25f}) EXPECT_EQ(noise->Sample1D(x), fresh.Sample1D(x));
}

TEST_F(AttributeModifierTest, DefaultsOfANewModifier) {
  Vec3AttributeModifier v;
  // An empty name matches no attribute, so a new modifier can't be bound until it is given one.
  // Once bound with these defaults it would write zero, as Replace with zero value and scale does.
  EXPECT_TRUE(v.m_attributeName.IsEmpty());
  EXPECT_EQ(v.m_modifierMode, kAMM_Replace);
  EXPECT_EQ(v.m_animationMode, kAAM_Constant);
  EXPECT_EQ(v.m_rate, 1.f);
  EXPECT_EQ(v.Phase(), 0.f);
  EXPECT_EQ(v.Factor(), 0.f);
  EXPECT_EQ(v.m_value, (vec3{0.f, 0.f, 0.f}));
  EXPECT_EQ(v.m_scale, (vec3{0.f, 0.f, 0.f}));
  for (float t : {0.f, 0.5f, 1.f}) EXPECT_EQ(v.m_curve.Evaluate(t), 0.f);
  StringAttributeModifier s;
  EXPECT_EQ(s.m_value.Length(), 0u);
  BoolAttributeModifier b;
  EXPECT_FALSE(b.m_value);
}

// The class name before each brace chooses the kind to create, and modes are given by enumerator
// name. The curve has a single key, which makes it flat at 0.5 wherever it is evaluated.
const char kHolderText[] =
    "ModifierHolder{Modifiers=["
    "FloatAttributeModifier{AttributeName=Glow;ModifierMode=kAMM_Add;AnimationMode=kAAM_FadeIn;"
    "Rate=2;Value=1.5;Scale=0.5;},"
    "Vec3AttributeModifier{AttributeName=Tint;ModifierMode=kAMM_Mul;AnimationMode=kAAM_Curve;"
    "Rate=4;Value=<1,2,3>;Scale=<1,1,1>;Curve=AttributeCurve{Timeline=["
    "CurveKeyframe{Time=0;Value=0.5;Tangent=0;Variance=0;}];};},"
    "BoolAttributeModifier{AttributeName=Lit;Value=true;},"
    "StringAttributeModifier{AttributeName=Label;Value=\"soft light\";}];}";

// Binds every template of the holder to the target class, runs one frame of
// 0.5 s and applies it to a fresh target.
ModifierTarget RunOneFrame(const ModifierHolder& holder) {
  ModifierTarget target;
  target.m_glow = 1.f;
  // The tint must not start at zero, since the modifier in the text multiplies it.
  target.m_tint = {1.f, 1.f, 1.f};
  for (const AttributeModifier* tmpl : holder.m_modifiers) {
    // Entries that failed to read are null and are passed over, so the remaining templates still
    // run.
    if (!tmpl) continue;
    ModifierPtr bound = BindTo(*tmpl);
    // An ASSERT can't be used in a function that returns a value, so the failure is recorded here
    // and the next line skips the null pointer.
    EXPECT_NE(bound, nullptr);
    if (!bound) continue;
    bound->Update(0.5f);
    bound->Apply(&target);
  }
  return target;
}

TEST_F(AttributeModifierTest, TemplatesReadByClassNameFromText) {
  ModifierHolder holder;
  ASSERT_TRUE(ReadInto(kHolderText, &holder));
  ASSERT_EQ(holder.m_modifiers.Count(), 4u);
  const char* kinds[] = {"FloatAttributeModifier", "Vec3AttributeModifier", "BoolAttributeModifier",
                         "StringAttributeModifier"};
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_NE(holder.m_modifiers[i], nullptr);
    EXPECT_STREQ(holder.m_modifiers[i]->GetType()->GetName().CStr(), kinds[i]);
  }
  // The static downcasts depend on the order of the entries in kHolderText; moving an entry there
  // means changing the indices here.
  const auto& f = static_cast<const FloatAttributeModifier&>(*holder.m_modifiers[0]);
  EXPECT_EQ(f.m_modifierMode, kAMM_Add);
  EXPECT_EQ(f.m_animationMode, kAAM_FadeIn);
  EXPECT_EQ(f.m_rate, 2.f);
  EXPECT_EQ(f.m_value, 1.5f);
  const auto& v = static_cast<const Vec3AttributeModifier&>(*holder.m_modifiers[1]);
  EXPECT_EQ(v.m_value, (vec3{1.f, 2.f, 3.f}));
  EXPECT_NEAR(v.m_curve.Evaluate(0.3f), 0.5f, 1e-3f);

  // Fade-in at a quarter: 1 + (1.5 + 0.5 * 0.25); the curve is flat at 0.5, so
  // the tint is multiplied by value + 0.5.
  const ModifierTarget target = RunOneFrame(holder);
  EXPECT_FLOAT_EQ(target.m_glow, 2.625f);
  EXPECT_NEAR(target.m_tint.x, 1.5f, 1e-3f);
  EXPECT_NEAR(target.m_tint.y, 2.5f, 1e-3f);
  EXPECT_NEAR(target.m_tint.z, 3.5f, 1e-3f);
  EXPECT_TRUE(target.m_lit);
  EXPECT_STREQ(target.m_label.CStr(), "soft light");

  // Written, read again and compiled, the templates come back the same.
  const std::string once = Written(&holder);
  EXPECT_NE(once.find("kAMM_Mul"), std::string::npos) << once;
  ModifierHolder reread;
  ASSERT_TRUE(ReadInto(once, &reread)) << once;
  EXPECT_EQ(Written(&reread), once);
  // The second route parses the text into a record first and then applies the record to an object.
  // It must end in the same written text as reading directly into the object.
  TextInputDataStream in(kHolderText, 0);
  CompiledAttributes record;
  ASSERT_TRUE(record.Read(in, TypeIdOf<ModifierHolder>(), ModifierHolder::StaticType()));
  ModifierHolder applied;
  ASSERT_TRUE(record.Apply(&applied, applied.GetType()));
  EXPECT_EQ(Written(&applied), once);
}

TEST_F(AttributeModifierTest, BadTemplateTextIsReportedAndTheRestStillBinds) {
  // The capture has to exist before the text is read, or the message about the unknown mode would
  // be missed.
  LogCapture log;
  ModifierHolder holder;
  // The abstract base and an unknown class leave empty entries; an unknown mode
  // name is logged and reads as the first mode.
  ReadInto(
      "ModifierHolder{Modifiers=[AttributeModifier{AttributeName=Glow;},"
      "GlowModifier{AttributeName=Glow;},"
      "FloatAttributeModifier{AttributeName=Glow;ModifierMode=kAMM_Sideways;Value=3;}];}",
      &holder);
  uint32_t kept = 0;
  for (AttributeModifier* m : holder.m_modifiers) {
    if (!m) continue;
    ++kept;
    EXPECT_EQ(m->GetType(), FloatAttributeModifier::StaticType());
    EXPECT_EQ(m->m_modifierMode, kAMM_Replace);
  }
  // Failed entries keep their place as null instead of being dropped, so the count stays at three
  // with one usable modifier.
  EXPECT_EQ(holder.m_modifiers.Count(), 3u);
  EXPECT_EQ(kept, 1u);
  EXPECT_TRUE(log.Contains("kAMM_Sideways"));

  const ModifierTarget target = RunOneFrame(holder);
  // The fallback to Replace is visible in the result: 3 overwrites the starting 1, where Add would
  // have given 4.
  EXPECT_EQ(target.m_glow, 3.f);
}

}  // namespace
