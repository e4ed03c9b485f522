#include "reflect/AttributeModifier.h"

#include <cmath>

#include "core/math/Noise.h"
#include "reflect/EnumRegistry.h"

namespace {

// Owns the shared flicker noise; frees it at exit.
struct NoiseHolder {
  Noise* noise = nullptr;
  ~NoiseHolder() {
    delete noise;
    noise = nullptr;
  }
};

NoiseHolder& GetNoiseHolder() {
  static NoiseHolder holder;
  return holder;
}

// Limits to 0..1; anything not above 0, NaN included, gives 0.
float Clamp01OrZero(float x) {
  if (!(x > 0.0f)) return 0.0f;
  return x >= 1.0f ? 1.0f : x;
}

float MulComponents(float a, float b) { return a * b; }
vec2 MulComponents(vec2 a, vec2 b) { return {a.x * b.x, a.y * b.y}; }
vec3 MulComponents(vec3 a, vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
vec4 MulComponents(vec4 a, vec4 b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }

}  // namespace

void RegisterAttributeModifierModeEnum() {
  EnumRegistry::Register("kAMM_Replace", kAMM_Replace);
  EnumRegistry::Register("kAMM_Add", kAMM_Add);
  EnumRegistry::Register("kAMM_Mul", kAMM_Mul);
  EnumRegistry::Register("kAMM_Alpha", kAMM_Alpha);
}

void RegisterAttributeAnimationModeEnum() {
  EnumRegistry::Register("kAAM_Constant", kAAM_Constant);
  EnumRegistry::Register("kAAM_Sin", kAAM_Sin);
  EnumRegistry::Register("kAAM_Flicker", kAAM_Flicker);
  EnumRegistry::Register("kAAM_Curve", kAAM_Curve);
  EnumRegistry::Register("kAAM_FadeIn", kAAM_FadeIn);
  EnumRegistry::Register("kAAM_FadeOut", kAAM_FadeOut);
}

void CreateAttributeModifierNoise() {
  NoiseHolder& holder = GetNoiseHolder();
  if (!holder.noise) holder.noise = new (kMem_Attribute) Noise(kMem_Attribute);
}

const Noise* AttributeModifierNoise() { return GetNoiseHolder().noise; }

RTTI_DEFINE_ABSTRACT_CLASS(AttributeModifier, RTTIObject, kMem_Object)
void AttributeModifier::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AttributeModifier, m_attributeName, "AttributeName");
  REFLECT_MEMBER(list, AttributeModifier, m_modifierMode, "ModifierMode");
  REFLECT_MEMBER(list, AttributeModifier, m_animationMode, "AnimationMode");
  REFLECT_MEMBER(list, AttributeModifier, m_curve, "Curve");
  REFLECT_MEMBER(list, AttributeModifier, m_rate, "Rate");
}

AttributeModifier::AttributeModifier(const AttributeModifier& other)
    : RTTIObject(),
      m_attributeName(other.m_attributeName),
      m_modifierMode(other.m_modifierMode),
      m_animationMode(other.m_animationMode),
      m_curve(other.m_curve),
      m_rate(other.m_rate),
      m_phase(other.m_phase) {}

AttributeModifier::~AttributeModifier() = default;

float AttributeModifier::Animate(float dt) {
  switch (m_animationMode) {
    case kAAM_Sin:
      m_phase += dt * m_rate;
      return std::sin(m_phase * kDegToRad);
    case kAAM_Flicker: {
      m_phase += dt * m_rate;
      const Noise* noise = AttributeModifierNoise();
      return noise ? noise->Sample1D(m_phase) : 0.0f;
    }
    case kAAM_Curve: {
      m_phase += dt;
      // A period of 0 leaves no remainder (NaN); Clamp01 reads it as the curve's start.
      return m_curve.Evaluate(Clamp01OrZero(std::fmod(m_phase, m_rate)));
    }
    case kAAM_FadeIn:
      m_phase += dt;
      // A length of 0 gives 0/0 at phase 0: read as not started, not as NaN.
      return Clamp01OrZero(m_phase / m_rate);
    case kAAM_FadeOut:
      m_phase += dt;
      return 1.0f - Clamp01OrZero(m_phase / m_rate);
    case kAAM_Constant:
    default:
      return 0.0f;
  }
}

template <class T>
void TypedAttributeModifier<T>::Update(float dt) {
  if constexpr (kNumeric) m_factor = Animate(dt);
  else (void)dt;
}

template <class T>
void TypedAttributeModifier<T>::Apply(Object* target) {
  if (!m_bound) return;
  if constexpr (kNumeric) {
    const float a = m_factor;
    const T m = m_value + m_scale * a;
    const T current = m_bound->Get(target);
    T result;
    switch (m_modifierMode) {
      case kAMM_Add:
        result = current + m;
        break;
      case kAMM_Mul:
        result = MulComponents(current, m);
        break;
      case kAMM_Alpha:
        result = current * (1.0f - a) + m_value * a;
        break;
      case kAMM_Replace:
      default:
        result = m;
        break;
    }
    // An unblended modifier writes its result exactly.
    if (m_blendWeight != 1.0f) result = current + (result - current) * m_blendWeight;
    m_bound->Set(target, result);
  } else {
    m_bound->Set(target, m_value);
  }
}

template <class T>
AttributeModifier* TypedAttributeModifier<T>::Bind(const AttributeList& list) const {
  const Attribute* attribute = FindAttribute(m_attributeName, list);
  if (!attribute || attribute->GetValueType() != TypeIdOf<T>()) return nullptr;
  // Exact identity only; the cast also refuses an attribute family that reports
  // the type without the typed operations.
  const auto* typed = dynamic_cast<const TypedAttribute<T>*>(attribute);
  if (!typed) return nullptr;
  auto* copy = new (kMem_Attribute) TypedAttributeModifier<T>(*this);
  copy->m_bound = typed;
  return copy;
}

template class TypedAttributeModifier<float>;
template class TypedAttributeModifier<vec2>;
template class TypedAttributeModifier<vec3>;
template class TypedAttributeModifier<vec4>;
template class TypedAttributeModifier<Name>;
template class TypedAttributeModifier<String>;
template class TypedAttributeModifier<bool>;

#define DEFINE_NUMERIC_MODIFIER(Class)                     \
  RTTI_DEFINE_CLASS(Class, AttributeModifier, kMem_Object) \
  void Class::DeclareAttributes(AttributeList& list) {     \
    REFLECT_MEMBER(list, Class, m_value, "Value");         \
    REFLECT_MEMBER(list, Class, m_scale, "Scale");         \
  }
#define DEFINE_STORING_MODIFIER(Class)                     \
  RTTI_DEFINE_CLASS(Class, AttributeModifier, kMem_Object) \
  void Class::DeclareAttributes(AttributeList& list) {     \
    REFLECT_MEMBER(list, Class, m_value, "Value");         \
  }

DEFINE_NUMERIC_MODIFIER(FloatAttributeModifier)
DEFINE_NUMERIC_MODIFIER(Vec2AttributeModifier)
DEFINE_NUMERIC_MODIFIER(Vec3AttributeModifier)
DEFINE_NUMERIC_MODIFIER(Vec4AttributeModifier)
DEFINE_STORING_MODIFIER(NameAttributeModifier)
DEFINE_STORING_MODIFIER(StringAttributeModifier)
DEFINE_STORING_MODIFIER(BoolAttributeModifier)
