// Any bytes as the settings of one attribute modifier (kind, target attribute,
// modes, rate, value, scale, curve) and the frame times it then runs through,
// bound and unbound. Whatever the numbers, it must end, stay inside its buffers,
// leak nothing and never touch an attribute it was not bound to.
#include <cstdint>
#include <cstring>

#include "reflect/AttributeModifier.h"
#include "reflect/ReflectRegistration.h"

namespace {

class FuzzModTarget : public RTTIObject {
  RTTI_DECLARE_CLASS(FuzzModTarget)

 public:
  float m_f = 1.f;
  vec2 m_v2{1.f, 1.f};
  vec3 m_v3{1.f, 1.f, 1.f};
  vec4 m_v4{1.f, 1.f, 1.f, 1.f};
  int m_i = 7;
  bool m_b = false;
  Name m_n;
  String m_s;
};

// Reads the input front to back; past its end everything reads as zero.
struct Bytes {
  const uint8_t* data;
  size_t size;
  template <class T>
  T Take() {
    T value{};
    const size_t n = size < sizeof(T) ? size : sizeof(T);
    std::memcpy(&value, data, n);
    data += n, size -= n;
    return value;
  }
};

}  // namespace

RTTI_DEFINE_CLASS(FuzzModTarget, RTTIObject, kMem_Object)
void FuzzModTarget::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzModTarget, m_f, "F");
  REFLECT_MEMBER(list, FuzzModTarget, m_v2, "V2");
  REFLECT_MEMBER(list, FuzzModTarget, m_v3, "V3");
  REFLECT_MEMBER(list, FuzzModTarget, m_v4, "V4");
  REFLECT_MEMBER(list, FuzzModTarget, m_i, "I");
  REFLECT_MEMBER(list, FuzzModTarget, m_b, "B");
  REFLECT_MEMBER(list, FuzzModTarget, m_n, "N");
  REFLECT_MEMBER(list, FuzzModTarget, m_s, "S");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InitReflectGlobals();
  static const char* const kKinds[] = {"FloatAttributeModifier", "Vec2AttributeModifier",
                                       "Vec3AttributeModifier",  "Vec4AttributeModifier",
                                       "NameAttributeModifier",  "StringAttributeModifier",
                                       "BoolAttributeModifier"};
  static const char* const kTargets[] = {"F", "V2", "V3", "V4", "I", "B", "N", "S", "", "X"};
  Bytes in{data, size};
  const uint8_t kind = in.Take<uint8_t>() % 7;
  const uint8_t target = in.Take<uint8_t>() % 10;
  RTTIObject* object = RTTITypeRegistry::FindByName(kKinds[kind])->Create();
  if (!object) return 0;
  auto* tmpl = static_cast<AttributeModifier*>(object);
  tmpl->m_attributeName = Name(kTargets[target]);
  tmpl->m_modifierMode = AttributeModifierMode(in.Take<int32_t>());
  tmpl->m_animationMode = AttributeAnimationMode(in.Take<int32_t>());
  tmpl->m_rate = in.Take<float>();
  const vec2 line = in.Take<vec2>(), spread = in.Take<vec2>();
  tmpl->m_curve = AttributeCurve::MakeLinear(line, spread);
  const vec4 value = in.Take<vec4>(), scale = in.Take<vec4>();
  switch (kind) {
    case 0:
      static_cast<FloatAttributeModifier*>(tmpl)->m_value = value.x;
      static_cast<FloatAttributeModifier*>(tmpl)->m_scale = scale.x;
      break;
    case 1:
      static_cast<Vec2AttributeModifier*>(tmpl)->m_value = {value.x, value.y};
      static_cast<Vec2AttributeModifier*>(tmpl)->m_scale = {scale.x, scale.y};
      break;
    case 2:
      static_cast<Vec3AttributeModifier*>(tmpl)->m_value = {value.x, value.y, value.z};
      static_cast<Vec3AttributeModifier*>(tmpl)->m_scale = {scale.x, scale.y, scale.z};
      break;
    case 3:
      static_cast<Vec4AttributeModifier*>(tmpl)->m_value = value;
      static_cast<Vec4AttributeModifier*>(tmpl)->m_scale = scale;
      break;
    case 4:
      static_cast<NameAttributeModifier*>(tmpl)->m_value = Name("fuzz");
      break;
    case 5:
      static_cast<StringAttributeModifier*>(tmpl)->m_value = "fuzz";
      break;
    default:
      static_cast<BoolAttributeModifier*>(tmpl)->m_value = value.x > 0.f;
      break;
  }
  FuzzModTarget t;
  AttributeModifier* bound = tmpl->Bind(FuzzModTarget::GetAttributes());
  for (int frame = 0; frame < 64 && in.size > 0; ++frame) {
    const float dt = in.Take<float>();
    tmpl->Update(dt);
    tmpl->Apply(&t);  // unbound: must change nothing
    if (bound) {
      bound->Update(dt);
      bound->Apply(&t);
    }
  }
  if (t.m_i != 7) __builtin_trap();  // no modifier kind may reach an int
  delete bound;
  delete object;
  return 0;
}
