#pragma once
// Attribute modifiers: small reflected objects that drive one named attribute of
// another reflected object with a value, an optional animation of it over time
// and a rule for combining the result with the attribute's current value.
// Modifiers read from data are unbound templates; Bind resolves the attribute
// against a target class's list and gives a bound copy, which its owner updates
// once a frame and applies to each target object. No locks: a bound modifier
// belongs to the one thread that owns its targets.
#include <cstdint>

#include "core/Name.h"
#include "core/String.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/AttributeCurve.h"
#include "reflect/RTTIType.h"

class Noise;

// How the modifier's result meets the attribute's current value. 32-bit.
enum AttributeModifierMode : int32_t {
  kAMM_Replace = 0,
  kAMM_Add = 1,
  kAMM_Mul = 2,
  kAMM_Alpha = 3,
};

// How the animated factor evolves over time. 32-bit.
enum AttributeAnimationMode : int32_t {
  kAAM_Constant = 0,
  kAAM_Sin = 1,
  kAAM_Flicker = 2,
  kAAM_Curve = 3,
  kAAM_FadeIn = 4,
  kAAM_FadeOut = 5,
};

DECLARE_TYPE_SPELLING(AttributeModifierMode, "enum AttributeModifierMode");
DECLARE_TYPE_SPELLING(AttributeAnimationMode, "enum AttributeAnimationMode");

// Register the two enumerations' names with EnumRegistry. Main thread, start-up
// (repeating them is harmless).
void RegisterAttributeModifierModeEnum();
void RegisterAttributeAnimationModeEnum();

// Builds the noise generator shared by every flickering modifier, once. Start-up.
void CreateAttributeModifierNoise();
// The shared generator; null before start-up. Read-only afterwards, any thread.
const Noise* AttributeModifierNoise();

class AttributeModifier : public RTTIObject {
  RTTI_DECLARE_CLASS(AttributeModifier)

 public:
  AttributeModifier() = default;
  // Copies every field, phase included; the copy has no script table and no type
  // override, like any new object.
  AttributeModifier(const AttributeModifier& other);
  AttributeModifier& operator=(const AttributeModifier&) = delete;
  ~AttributeModifier() override;

  // Advances the animation by dt seconds. Allocates nothing.
  virtual void Update(float dt) = 0;
  // Writes the combined value into the bound attribute of `target` (the object's
  // Object part); nothing when unbound. Allocates nothing for the numeric kinds.
  virtual void Apply(Object* target) = 0;
  // A new bound copy (category Attribute, owned by the caller) for the class whose
  // list is given, or null when the list lacks the attribute or its value type
  // differs. The template stays unbound.
  virtual AttributeModifier* Bind(const AttributeList& list) const = 0;

  // Accumulated animation time: seconds, degrees for the sine, noise units for
  // the flicker. Never reset; a bound copy continues from its template's.
  float Phase() const { return m_phase; }

  Name m_attributeName;
  AttributeModifierMode m_modifierMode = kAMM_Replace;
  AttributeAnimationMode m_animationMode = kAAM_Constant;
  AttributeCurve m_curve;
  // Speed of the sine and the flicker, period of the curve, length of the fades.
  float m_rate = 1.0f;
  // Share of the combined value that Apply writes (numeric kinds): the attribute
  // moves from its current value toward the result by this much. Set by the owner
  // that blends several weighted modifiers; not reflected.
  float m_blendWeight = 1.0f;

 protected:
  // Advances the phase by the animation mode and gives the new animated factor.
  float Animate(float dt);

 private:
  float m_phase = 0.0f;
};

// The modifier of one value type. Numeric kinds (float and the vectors) animate
// and combine; the others store their value whatever the modes say.
template <class T>
class TypedAttributeModifier : public AttributeModifier {
 public:
  static constexpr bool kNumeric = std::is_same_v<T, float> || std::is_same_v<T, vec2> ||
                                   std::is_same_v<T, vec3> || std::is_same_v<T, vec4>;

  TypedAttributeModifier() = default;
  TypedAttributeModifier(const TypedAttributeModifier& other) = default;

  void Update(float dt) override;
  void Apply(Object* target) override;
  AttributeModifier* Bind(const AttributeList& list) const override;

  // Result of the last Update; 0 until then.
  float Factor() const { return m_factor; }
  // The attribute this copy drives; null in a template.
  const TypedAttribute<T>* BoundAttribute() const { return m_bound; }

  T m_value{};
  // Multiplier of the animated factor (numeric kinds).
  T m_scale{};

 private:
  float m_factor = 0.0f;
  const TypedAttribute<T>* m_bound = nullptr;
};

// The registered kinds, created by name from data.
class FloatAttributeModifier : public TypedAttributeModifier<float> {
  RTTI_DECLARE_CLASS(FloatAttributeModifier)
};
class Vec2AttributeModifier : public TypedAttributeModifier<vec2> {
  RTTI_DECLARE_CLASS(Vec2AttributeModifier)
};
class Vec3AttributeModifier : public TypedAttributeModifier<vec3> {
  RTTI_DECLARE_CLASS(Vec3AttributeModifier)
};
class Vec4AttributeModifier : public TypedAttributeModifier<vec4> {
  RTTI_DECLARE_CLASS(Vec4AttributeModifier)
};
class NameAttributeModifier : public TypedAttributeModifier<Name> {
  RTTI_DECLARE_CLASS(NameAttributeModifier)
};
class StringAttributeModifier : public TypedAttributeModifier<String> {
  RTTI_DECLARE_CLASS(StringAttributeModifier)
};
class BoolAttributeModifier : public TypedAttributeModifier<bool> {
  RTTI_DECLARE_CLASS(BoolAttributeModifier)
};

extern template class TypedAttributeModifier<float>;
extern template class TypedAttributeModifier<vec2>;
extern template class TypedAttributeModifier<vec3>;
extern template class TypedAttributeModifier<vec4>;
extern template class TypedAttributeModifier<Name>;
extern template class TypedAttributeModifier<String>;
extern template class TypedAttributeModifier<bool>;
