#pragma once
// Replaced by: the game's missions (their data, scripts, states and notifications).
// The least mission tree the rules keep: a named mission with its mission code,
// its state flags and its children, which it owns. A mission is started only
// when its data "Missions/Campaign/NAME.lua" exists; the tree is written and
// read as object text inside a save. Main (simulation) thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "core/String.h"
#include "reflect/RTTIType.h"
#include "reflect/ValueCodec.h"

class Mission;

// The children of a mission: owned, deleted with the list (and when a read
// replaces them).
class MissionList {
 public:
  MissionList() = default;
  ~MissionList() { Clear(); }
  // Deep copies: each list owns its missions.
  MissionList(const MissionList& other) { CopyFrom(other); }
  MissionList& operator=(const MissionList& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  void CopyFrom(const MissionList& other);
  void Clear();
  void Add(Mission* mission) { m_missions.Add(mission); }
  // Takes the mission out without deleting it; false when absent.
  bool Take(Mission* mission);
  uint32_t Count() const { return m_missions.Count(); }
  Mission* operator[](uint32_t index) const { return m_missions[index]; }

 private:
  Array<Mission*> m_missions{kMem_Gameplay};
};
DECLARE_TYPE_SPELLING(MissionList, "class MissionList");

template <>
struct ValueCodec<MissionList> {
  static void Write(OutputDataStream& stream, const MissionList& value);
  static void Read(InputDataStream& stream, MissionList& value);
  // Missions are never compiled into prototypes.
  static bool Compile(CompiledWords&, Array<uint8_t>&, InputDataStream& stream);
  static CompiledUse Apply(MissionList&, const CompiledWord*, const uint8_t*) { return {}; }
};

class Mission : public RTTIObject {
  RTTI_DECLARE_CLASS(Mission)

 public:
  static constexpr const char* kDataFolder = "Missions/Campaign/";

  Mission() = default;
  Mission(Mission* parent, const Name& name);
  ~Mission() override = default;
  Mission(const Mission&) = delete;
  Mission& operator=(const Mission&) = delete;

  // Whether "Missions/Campaign/NAME.lua" resolves under the read root. The
  // lookup may be replaced (tests; null: the file system's).
  static bool HasData(const char* name);
  using DataLookup = bool (*)(const char* name);
  static void SetDataLookup(DataLookup lookup);

  // A running child with that name (its code the name's last part), or null
  // (logged) when the name has no data.
  Mission* StartChild(const char* name, int32_t number, const char* argument);
  // The mission of the subtree (this one included) with that name or code.
  Mission* FindByName(const Name& name);
  Mission* FindByCode(const Name& code);
  // The deepest running mission below this one, or null.
  Mission* FindRunningLeaf();
  // The first child neither ended nor cancelled, or null.
  Mission* HasRunningChild();
  // A copy of the subtree without a parent.
  Mission* Clone() const;
  void Cancel();
  void End();
  // Ends every child and deletes it.
  void EndAllChildren();
  // Parent links of the subtree, after a read.
  void LinkChildren();
  // "name" followed by the children, indented by depth, one a line.
  void Print(String& out, int depth = 0) const;

  const Name& GetName() const { return m_name; }
  const Name& GetCode() const { return m_code; }
  Mission* GetParent() const { return m_parent; }
  bool IsRunning() const { return m_running && !m_ended && !m_cancelled; }
  bool IsEnded() const { return m_ended; }
  bool IsCancelled() const { return m_cancelled; }
  bool IsPrimaryMission() const { return m_primary; }
  bool IsSkirmishMission() const { return m_skirmish; }
  void SetPrimary(bool primary) { m_primary = primary; }
  void SetSkirmish(bool skirmish) { m_skirmish = skirmish; }
  void SetRunning(bool running) { m_running = running; }
  uint32_t GetChildCount() const { return m_children.Count(); }
  Mission* GetChild(uint32_t index) const { return m_children[index]; }
  int32_t GetNumber() const { return m_number; }
  const String& GetArgument() const { return m_argument; }

 private:
  Name m_name;
  Name m_code;
  int32_t m_number = 0;
  String m_argument;
  bool m_running = false;
  bool m_ended = false;
  bool m_cancelled = false;
  bool m_primary = false;
  bool m_skirmish = false;
  MissionList m_children;
  Mission* m_parent = nullptr;
};
