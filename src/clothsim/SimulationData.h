#pragma once
// The "SimulationData" resource ("SimDt"): a character's authored secondary
// motion, the set-ups a CoCustomSimulation builds and the settings of the
// whole simulation. Read from text ("SimulationData{...}", the type name
// optional); shared by every component that names it and never changed by
// them (they clone its set-ups). Main thread.
#include "anim/AnimResource.h"
#include "clothsim/CoCustomSimulation.h"
#include "core/Array.h"
#include "core/Name.h"
#include "reflect/Attribute.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"

class TextOutputDataStream;

struct SimulationData : Object {
  REFLECT_DECLARE_STRUCT(SimulationData)

 public:
  SimulationData() = default;
  // Deletes the set-ups it owns.
  ~SimulationData();
  SimulationData(const SimulationData&) = delete;
  SimulationData& operator=(const SimulationData&) = delete;

  Array<CoCustomSimulation::Setup*> GetSetupList() const;
  void SetSetupList(const Array<CoCustomSimulation::Setup*>& setups);

  InlineArray<CoCustomSimulation::Setup*, 8> setups{kMem_VerletSim};
  bool debug = false;
  bool ragdollCollision = true;
  InlineArray<Name, 6> ragdollExcluded{kMem_VerletSim};
  AnimationPriority animPriority = kAP_Simulation;

  // "SimulationData{" attributes "}", or the null value for no object.
  static void WriteText(const void* object, TextOutputDataStream& stream);
  // Into the object in `*slot`, else a new one; a text with errors leaves no
  // new object behind.
  static void ReadText(void** slot, InputDataStream& stream);
};
DECLARE_CLASS_SPELLING(SimulationData, "struct SimulationData");

Rs_Descriptor* SimulationDataDescriptor();
RS_DESCRIPTOR_OF(SimulationData, SimulationDataDescriptor());
// Registers the type and the set-up classes (nothing when registered).
void RegisterSimulationDataType();
