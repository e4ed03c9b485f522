#pragma once
// Replaced by: the Flash user interface, system dialogs and editor widgets subsystem.
// The least of the controls configuration a player controller reads: which stick
// and which button of the input record each logical role of the player takes.
// Read from ".Ctrls" text; an index outside the pad's range leaves its role
// unbound (-1) with a line. Loaded on the resource thread, read on the
// simulation thread.
#include <cstdint>

#include "reflect/Attribute.h"
#include "resources/RsRef.h"

enum StickInputs : int32_t {
  kSI_Move = 0,
  kSI_Look = 1,
  kSI_SwitchTarget = 2,
  kSI_SwitchTargetAlt = 3,
  kSI_Num = 4,
};

enum ButtonInputs : int32_t {
  kBI_Accept = 0,
  kBI_Cancel,
  kBI_PrimaryMeleeAttack,
  kBI_PrimaryRangedAttack,
  kBI_Block,
  kBI_Evade,
  kBI_Use,
  kBI_Item,
  kBI_Run,
  kBI_ZTarget,
  kBI_CycleWeaponUp,
  kBI_CycleWeaponDown,
  kBI_SelectItem0,
  kBI_SelectItem1,
  kBI_SelectItem2,
  kBI_SelectItem3,
  kBI_Num,
};

struct ControllerConfig {
  REFLECT_DECLARE_STRUCT(ControllerConfig)

  static constexpr int32_t kStickLimit = 3;
  static constexpr int32_t kButtonLimit = 15;

  ControllerConfig();
  // Every role outside its range becomes -1; each is named on `report` (file,
  // role and value). Answers how many were unbound.
  int Check(void (*report)(const char* line, void* context), void* context);

  int32_t m_stickInputs[kSI_Num];
  int32_t m_buttonInputs[kBI_Num];
};

DECLARE_CLASS_SPELLING(ControllerConfig, "class ControllerConfig");
Rs_Descriptor* ControllerConfigDescriptor();
RS_DESCRIPTOR_OF(ControllerConfig, ControllerConfigDescriptor());
// Start-up: the enumerations and the "ControllerConfig" resource type.
Rs_Descriptor* RegisterControllerConfigType();
// A configuration from its text (tools, tests): null, with a "Game" line naming
// `source`, when the text does not read; an index out of range is unbound with a
// line naming the source, the role and the value.
ControllerConfig* ReadControllerConfigText(const char* text, uint32_t length, const char* source);
// The role names, "kSI_Move" ... and "kBI_Accept" ...
const char* StickInputName(int32_t role);
const char* ButtonInputName(int32_t role);
