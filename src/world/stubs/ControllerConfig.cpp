/*
 * Reads a controls configuration from text and makes sure that each role ends up with an index in
 * range or -1. Resource loading and the direct text function share the attribute reader and Check,
 * and differ in where problems are reported: the input stream in one case, the game log in the
 * other. The type must be registered through RegisterControllerConfigType, which also enters the
 * names of the enumeration values that key the arrays.
 */
#include "world/stubs/ControllerConfig.h"

#include <cstdio>
#include <iterator>
#include <type_traits>

#include "core/Log.h"
#include "reflect/EnumRegistry.h"
#include "reflect/TextInputDataStream.h"
#include "resources/RsManager.h"
#include "resources/Rs_Descriptor.h"
#include "world/stubs/StubLog.h"

namespace {

// Indexed by the enumeration value, so the order here must follow StickInputs; the same strings
// are registered as the enumeration's names and appear in reports.
const char* const kStickNames[kSI_Num] = {"kSI_Move", "kSI_Look", "kSI_SwitchTarget",
                                          "kSI_SwitchTargetAlt"};
// The order must follow ButtonInputs. A shorter list would still compile and leave null names at
// the end.
const char* const kButtonNames[kBI_Num] = {"kBI_Accept",
                                           "kBI_Cancel",
                                           "kBI_PrimaryMeleeAttack",
                                           "kBI_PrimaryRangedAttack",
                                           "kBI_Block",
                                           "kBI_Evade",
                                           "kBI_Use",
                                           "kBI_Item",
                                           "kBI_Run",
                                           "kBI_ZTarget",
                                           "kBI_CycleWeaponUp",
                                           "kBI_CycleWeaponDown",
                                           "kBI_SelectItem0",
                                           "kBI_SelectItem1",
                                           "kBI_SelectItem2",
                                           "kBI_SelectItem3"};

// Member is the array type of the field, such as int32_t[4], from which the element type and the
// count are both taken; the attribute therefore follows a change of the array's size by itself.
template <class Member>
Attribute* KeyedArray(AttributeList& list, const char* name, ptrdiff_t offset, EnumKey key) {
  using T = std::remove_extent_t<Member>;
  return AddAttribute(list, (new (kMem_Attribute) ArrayAttribute<T>(
                                 name, offset, uint32_t(std::extent_v<Member>), key))
                                ->ReportElementsPastCount());
}

}  // namespace

// Accepts any integer: a role outside the enumeration, including -1, gives "?" instead of reading
// past the table.
const char* StickInputName(int32_t role) {
  return role >= 0 && role < kSI_Num ? kStickNames[role] : "?";
}
const char* ButtonInputName(int32_t role) {
  return role >= 0 && role < kBI_Num ? kButtonNames[role] : "?";
}

REFLECT_DEFINE_STRUCT(ControllerConfig, "class ControllerConfig")

ControllerConfig::ControllerConfig() {
  // Roles that the text does not mention keep this value, so they count as unbound and not as
  // index 0, which is a valid stick or button.
  for (int32_t& s : m_stickInputs) s = -1;
  for (int32_t& b : m_buttonInputs) b = -1;
}

void ControllerConfig::DeclareAttributes(AttributeList& list) {
  KeyedArray<decltype(m_stickInputs)>(list, "StickInputs",
                                      REFLECT_OFFSET(ControllerConfig, m_stickInputs),
                                      EnumRegistry::KeyOf<StickInputs>());
  KeyedArray<decltype(m_buttonInputs)>(list, "ButtonInputs",
                                       REFLECT_OFFSET(ControllerConfig, m_buttonInputs),
                                       EnumRegistry::KeyOf<ButtonInputs>());
}

// Corrects the arrays in place and passes one line per bad role to the callback, which may be null
// when only the count matters. A second call finds nothing left to correct and returns 0.
int ControllerConfig::Check(void (*report)(const char* line, void* context), void* context) {
  int unbound = 0;
  char line[160];
  for (int32_t i = 0; i < kSI_Num; ++i) {
    // -1 is an accepted value and passes without a report. With kStickLimit 3, a stick of 3 stays,
    // while 4 or -2 is reported, set to -1 and counted.
    if (m_stickInputs[i] >= -1 && m_stickInputs[i] <= kStickLimit) continue;
    snprintf(line, sizeof line, "StickInputs %s = %d: a stick is -1 to %d; the role stays unbound",
             kStickNames[i], int(m_stickInputs[i]), int(kStickLimit));
    if (report) report(line, context);
    m_stickInputs[i] = -1;
    ++unbound;
  }
  for (int32_t i = 0; i < kBI_Num; ++i) {
    // The same test with kButtonLimit 15: button 15 stays and 16 becomes -1.
    if (m_buttonInputs[i] >= -1 && m_buttonInputs[i] <= kButtonLimit) continue;
    snprintf(line, sizeof line,
             "ButtonInputs %s = %d: a button is -1 to %d; the role stays unbound", kButtonNames[i],
             int(m_buttonInputs[i]), int(kButtonLimit));
    if (report) report(line, context);
    m_buttonInputs[i] = -1;
    ++unbound;
  }
  return unbound;
}

namespace {

// Matches the callback of Check; context must be the InputDataStream being read.
void ReportToStream(const char* line, void* context) {
  static_cast<InputDataStream*>(context)->ReportError(String(line));
}

// The generic text read, then every role checked against the pad's range.
void ReadControllerConfig(void** slot, InputDataStream& stream) {
  static bool announced = false;
  if (!announced) {
    announced = true;
    StubLog::Record("Controls configuration", "ControllerConfig reads the roles only");
  }
  RsClassTextFunctions<ControllerConfig>::Read(slot, stream);
  // The slot is looked at after the read because the generic reader may leave it null, in which
  // case there is nothing to check.
  if (auto* config = static_cast<ControllerConfig*>(*slot)) config->Check(&ReportToStream, &stream);
}

// Carries the source name through the void pointer of Check to ReportToLog. It can live on the
// caller's stack, since Check calls back before it returns.
struct SourceLine {
  const char* source;
};

void ReportToLog(const char* line, void* context) {
  LOG_WARN(kLogCh_Game, "%s: %s", static_cast<SourceLine*>(context)->source, line);
}

// Defined ahead of the descriptor, which takes its address; within one file, objects with dynamic
// initialisation are constructed in this order.
RsObjectManager<ControllerConfig> g_controllerConfigManager(kMem_GameRsrc);
Rs_Descriptor g_controllerConfigDescriptor("ControllerConfig", "Ctrls",
                                           "Maps the player's roles to sticks and buttons",
                                           uint32_t(sizeof(ControllerConfig)), kRsCat_Game,
                                           kRsFlag_KeepExtension, 0, 1, &g_controllerConfigManager);

}  // namespace

Rs_Descriptor* ControllerConfigDescriptor() { return &g_controllerConfigDescriptor; }

Rs_Descriptor* RegisterControllerConfigType() {
  // The lambda runs on the first call alone, as the initialiser of a local static; later calls
  // return the stored descriptor.
  static Rs_Descriptor* const type = [] {
    // The names are registered before the type, so they are known by the time a configuration can
    // be read through it.
    for (int32_t i = 0; i < kSI_Num; ++i) EnumRegistry::Register(kStickNames[i], StickInputs(i));
    for (int32_t i = 0; i < kBI_Num; ++i) EnumRegistry::Register(kButtonNames[i], ButtonInputs(i));
    // A descriptor that already has a type index is returned as it is and not registered a second
    // time.
    if (g_controllerConfigDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex)
      return &g_controllerConfigDescriptor;
    return Rs_Descriptor::Register(&g_controllerConfigDescriptor, &ControllerConfig::GetAttributes,
                                   &RsClassTextFunctions<ControllerConfig>::Write,
                                   &ReadControllerConfig);
  }();
  return type;
}

// Returns a new object that the caller owns, or null when the text is empty, holds a null or fails
// to read. Out-of-range indices are no failure: they are unbound and the object is still returned.
ControllerConfig* ReadControllerConfigText(const char* text, uint32_t length, const char* source) {
  // With length 0 the text pointer is not used, so it may be null; the stream gets a valid address
  // instead.
  static const char kEmpty[1] = {0};
  TextInputDataStream stream(length ? text : kEmpty, length);
  if (stream.AtEnd() || stream.ReadNull()) {
    LOG_WARN(kLogCh_Game, "%s: no controls configuration", source);
    return nullptr;
  }
  auto* config = new (kMem_GameRsrc) ControllerConfig();
  StackString<64> className;
  // Takes the leading class name off the stream, so that the attributes come next.
  stream.ReadTokenString(className);
  // ControllerConfig does not derive from Object, so the pointer goes through void*; the
  // attributes reach the fields by their offsets from this address.
  ReadAttributes(static_cast<Object*>(static_cast<void*>(config)),
                 ControllerConfig::GetAttributes(), stream);
  // Tested before Check, so a half-read object is deleted and never handed out.
  if (stream.HasError()) {
    LOG_WARN(kLogCh_Game, "%s (line %d): the controls do not read", source, stream.GetLine());
    delete config;
    return nullptr;
  }
  SourceLine where{source};
  config->Check(&ReportToLog, &where);
  return config;
}
