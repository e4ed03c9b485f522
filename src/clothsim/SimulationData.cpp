/*
 * Describes a simulation's authored settings to the reflection system, owns the set-up objects
 * behind them, and reads and writes them as text. The set-up list passes through GetSetupList and
 * SetSetupList, so storing a new list also takes over its pointers, while the other attributes
 * name their members directly. RegisterSimulationDataType hands the attribute list and both text
 * functions to the resource descriptor.
 */
#include "clothsim/SimulationData.h"

#include <algorithm>
#include <utility>

#include "reflect/ObjectIO.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"

REFLECT_DEFINE_STRUCT(SimulationData, "struct SimulationData")

void SimulationData::DeclareAttributes(AttributeList& list) {
  AddAttribute(list,
               new (kMem_Attribute)
                   AccessorAttribute<Array<CoCustomSimulation::Setup*>, SimulationData>(
                       "Setups", &SimulationData::GetSetupList, &SimulationData::SetSetupList));
  REFLECT_MEMBER(list, SimulationData, debug, "Debug");
  REFLECT_MEMBER(list, SimulationData, ragdollCollision, "RagdollCollision")->SetDefault(Any(true));
  AddAttribute(list, new (kMem_Attribute) ReferenceAttribute<Array<Name>>(
                         "RagdollExcluded", REFLECT_OFFSET(SimulationData, ragdollExcluded)));
  REFLECT_MEMBER(list, SimulationData, animPriority, "AnimPriority")
      ->SetDefault(Any(kAP_Simulation));
}

SimulationData::~SimulationData() {
  for (CoCustomSimulation::Setup* setup : setups) delete setup;
}

Array<CoCustomSimulation::Setup*> SimulationData::GetSetupList() const {
  Array<CoCustomSimulation::Setup*> out(kMem_Container);
  out.Append(setups.Data(), setups.Count());
  return out;
}

void SimulationData::SetSetupList(const Array<CoCustomSimulation::Setup*>& list) {
  // A read list holds a hundred set-ups or more: the checks for one given twice
  // and for an old one kept go through sorted copies, not a scan per element.
  using Setup = CoCustomSimulation::Setup;
  // Copied out before setups is cleared, since the old pointers are still needed to find those the
  // new list drops.
  Array<Setup*> old(kMem_Container);
  old.Append(setups.Data(), setups.Count());
  Array<std::pair<Setup*, uint32_t>> byAddress(kMem_Container);
  byAddress.Reserve(list.Count());
  for (uint32_t i = 0; i < list.Count(); ++i)
    if (list[i]) byAddress.Add({list[i], i});
  // Sorts by address, then by index, so the lowest index of a repeated pointer comes first and the
  // later ones are marked. A list {A, B, A} with A below B sorts to (A,0), (A,2), (B,1); index 2
  // is marked and setups becomes {A, B}.
  std::sort(byAddress.begin(), byAddress.end());
  Array<bool> repeated(kMem_Container);
  repeated.Resize(list.Count());  // all false
  for (uint32_t i = 1; i < byAddress.Count(); ++i)
    if (byAddress[i].first == byAddress[i - 1].first) repeated[byAddress[i].second] = true;
  setups.Clear();
  for (uint32_t i = 0; i < list.Count(); ++i)
    if (list[i] && !repeated[i]) setups.Add(list[i]);
  for (Setup* setup : old) {
    // Index 0 is the smallest partner an address can have, so the search lands on the first entry
    // of that address if there is one.
    const auto at = std::lower_bound(byAddress.begin(), byAddress.end(), std::pair(setup, 0u));
    if (at == byAddress.end() || at->first != setup) delete setup;
  }
}

void SimulationData::WriteText(const void* object, TextOutputDataStream& stream) {
  if (!object) {
    stream.WriteNull();
    return;
  }
  stream.BeginObject("SimulationData");
  WriteAttributes(stream, static_cast<const Object*>(object), GetAttributes(), kAF_Persistent);
  stream.EndObject();
}

void SimulationData::ReadText(void** slot, InputDataStream& stream) {
  // An empty or null text leaves the slot as it was, with no object made.
  if (stream.AtEnd() || stream.ReadNull()) return;
  auto* data = static_cast<SimulationData*>(*slot);
  const bool made = !data;
  if (made) data = new (kMem_VerletSim) SimulationData();
  // The type name is optional and not compared.
  if (!stream.PeekOpenBrace()) {
    String typeName;
    stream.ReadTokenString(typeName);
  }
  ReadAttributes(data, GetAttributes(), stream);
  // An object that was already in the slot is kept even after an error, with whatever was read
  // into it.
  if (made && stream.HasError()) {
    delete data;
    return;
  }
  *slot = data;
}

namespace {

class SimulationDataManager : public RsObjectManager<SimulationData> {
 public:
  SimulationDataManager() : RsObjectManager<SimulationData>(kMem_VerletSim) {}
};
SimulationDataManager g_simDataManager;
Rs_Descriptor g_simDataDescriptor("SimulationData", "SimDt", "Simulation Data",
                                  uint32_t(sizeof(SimulationData)), kRsCat_Animation,
                                  kRsFlag_KeepExtension, 1, 0, &g_simDataManager);

}  // namespace

Rs_Descriptor* SimulationDataDescriptor() { return &g_simDataDescriptor; }

void RegisterSimulationDataType() {
  // A type index means the descriptor is registered already, so a second call does nothing.
  if (g_simDataDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor::Register(&g_simDataDescriptor, &SimulationData::GetAttributes,
                          &SimulationData::WriteText, &SimulationData::ReadText);
}
