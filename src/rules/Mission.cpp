/*
 * Keeps missions as a tree in which each mission holds its children in a MissionList, and the list
 * deletes what it holds. StartChild grows the tree when the data lookup finds the mission's name,
 * the Find methods search it depth first, and End and Cancel change flags without removing
 * anything. Parent pointers are not among the declared attributes; LinkChildren sets them from the
 * child lists.
 */
#include "rules/Mission.h"

#include <cstring>

#include "core/Log.h"
#include "reflect/Attribute.h"
#include "reflect/DataStream.h"
#include "reflect/ObjectIO.h"
#include "resources/FileSystem.h"

namespace {

bool DataFileExists(const char* name) {
  String path(Mission::kDataFolder);
  path.Append(name);
  path.Append(".lua");
  String resolved;
  FileSystem::ResolveToString(path, &resolved);
  // An empty resolved path is taken to mean that there is no such file.
  return resolved.Length() > 0;
}

Mission::DataLookup g_dataLookup = &DataFileExists;

}  // namespace

void MissionList::Clear() {
  for (Mission* mission : m_missions) delete mission;
  m_missions.Clear();
}

void MissionList::CopyFrom(const MissionList& other) {
  Clear();
  // Clones rather than shares, since each list deletes its own missions in Clear.
  for (Mission* mission : other.m_missions) m_missions.Add(mission->Clone());
}

bool MissionList::Take(Mission* mission) {
  const int at = m_missions.Find(mission);
  if (at < 0) return false;
  // Removed without a delete, so the mission is now the caller's to delete. Only this list is
  // searched, not the children of its missions.
  m_missions.RemoveAt(uint32_t(at));
  return true;
}

void ValueCodec<MissionList>::Write(OutputDataStream& stream, const MissionList& value) {
  stream.WriteToken(kToken_OpenBracket);
  for (uint32_t i = 0; i < value.Count(); ++i) WriteObject(stream, value[i]);
  stream.WriteToken(kToken_CloseBracket);
}

void ValueCodec<MissionList>::Read(InputDataStream& stream, MissionList& value) {
  value.Clear();
  if (!stream.ExpectToken(kToken_OpenBracket)) {
    stream.SkipValue();
    return;
  }
  const ObjectNesting nesting;
  if (!nesting.Check(stream)) return;
  while (!stream.ExpectToken(kToken_CloseBracket, true)) {
    if (stream.AtEnd() || stream.HasError()) break;
    const uint32_t before = stream.GetPosition();
    Mission* mission = nullptr;
    ValueCodec<Mission*>::Read(stream, mission);
    if (mission) value.Add(mission);
    // An element that consumed no input would be met again without end, so the loop stops when the
    // position has not moved. Missions read before that stay in the list.
    if (stream.GetPosition() == before || stream.HasError()) break;
  }
}

bool ValueCodec<MissionList>::Compile(CompiledWords&, Array<uint8_t>&, InputDataStream& stream) {
  codec_detail::ReportNoForm(stream, TypeIdOf<MissionList>());
  return false;
}

RTTI_DEFINE_CLASS(Mission, RTTIObject, kMem_Gameplay)

void Mission::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, Mission, m_name, "Name");
  REFLECT_MEMBER(list, Mission, m_code, "MissionCode");
  REFLECT_MEMBER(list, Mission, m_number, "Number");
  REFLECT_MEMBER(list, Mission, m_argument, "Argument");
  REFLECT_MEMBER(list, Mission, m_running, "Running");
  REFLECT_MEMBER(list, Mission, m_ended, "Ended");
  REFLECT_MEMBER(list, Mission, m_cancelled, "Cancelled");
  REFLECT_MEMBER(list, Mission, m_primary, "Primary");
  REFLECT_MEMBER(list, Mission, m_skirmish, "Skirmish");
  REFLECT_MEMBER(list, Mission, m_children, "Children");
}

Mission::Mission(Mission* parent, const Name& name) : m_name(name), m_parent(parent) {
  // The code is the name's last part: "Harbour/Harbour" is coded "Harbour".
  const char* text = name.CStr();
  const char* slash = strrchr(text, '/');
  // With no slash the whole name is the code. Only the last slash counts: "North/Docks/Gate" gives
  // "Gate", so two missions can share a code.
  m_code = Name(slash ? slash + 1 : text);
}

bool Mission::HasData(const char* name) { return g_dataLookup(name); }

void Mission::SetDataLookup(DataLookup lookup) { g_dataLookup = lookup ? lookup : &DataFileExists; }

Mission* Mission::StartChild(const char* name, int32_t number, const char* argument) {
  if (!name || !name[0] || !HasData(name)) {
    LOG_WARN(kLogCh_Game, "mission \"%s\" has no data at %s%s.lua: not started", name ? name : "",
             kDataFolder, name ? name : "");
    return nullptr;
  }
  auto* child = new (kMem_Gameplay) Mission(this, Name(name));
  child->m_number = number;
  child->m_argument.Assign(argument ? argument : "");
  child->m_running = true;
  // The list owns the child, and the returned pointer is good only until EndAllChildren. Names are
  // not compared, so starting the same one twice gives two children.
  m_children.Add(child);
  return child;
}

Mission* Mission::FindByName(const Name& name) {
  // The mission itself is tested first, then each child's whole subtree in turn; the first match
  // wins, even one that has ended.
  if (m_name == name) return this;
  for (uint32_t i = 0; i < m_children.Count(); ++i)
    if (Mission* found = m_children[i]->FindByName(name)) return found;
  return nullptr;
}

Mission* Mission::FindByCode(const Name& code) {
  if (m_code == code) return this;
  for (uint32_t i = 0; i < m_children.Count(); ++i)
    if (Mission* found = m_children[i]->FindByCode(code)) return found;
  return nullptr;
}

Mission* Mission::FindRunningLeaf() {
  for (uint32_t i = 0; i < m_children.Count(); ++i) {
    Mission* child = m_children[i];
    if (!child->IsRunning()) continue;
    Mission* deeper = child->FindRunningLeaf();
    // The first running child decides, and its later siblings are not looked at. With nothing
    // running below it, that child is the leaf; a mission without a running child answers null,
    // not itself.
    return deeper ? deeper : child;
  }
  return nullptr;
}

Mission* Mission::HasRunningChild() {
  for (uint32_t i = 0; i < m_children.Count(); ++i)
    if (!m_children[i]->m_ended && !m_children[i]->m_cancelled) return m_children[i];
  return nullptr;
}

Mission* Mission::Clone() const {
  auto* copy = new (kMem_Gameplay) Mission(nullptr, m_name);
  // The constructor has derived a code from the name, but the source's code is an attribute of its
  // own and may differ.
  copy->m_code = m_code;
  copy->m_number = m_number;
  copy->m_argument = m_argument;
  copy->m_running = m_running;
  copy->m_ended = m_ended;
  copy->m_cancelled = m_cancelled;
  copy->m_primary = m_primary;
  copy->m_skirmish = m_skirmish;
  copy->m_children = m_children;
  copy->LinkChildren();
  return copy;
}

void Mission::Cancel() {
  m_cancelled = true;
  m_running = false;
}

void Mission::End() {
  m_ended = true;
  m_running = false;
}

void Mission::EndAllChildren() {
  // End is called on the direct children only; Clear then deletes them, so pointers to them must
  // not be used afterwards.
  for (uint32_t i = 0; i < m_children.Count(); ++i) m_children[i]->End();
  m_children.Clear();
}

void Mission::LinkChildren() {
  for (uint32_t i = 0; i < m_children.Count(); ++i) {
    m_children[i]->m_parent = this;
    m_children[i]->LinkChildren();
  }
}

void Mission::Print(String& out, int depth) const {
  for (int i = 0; i < depth; ++i) out.Append("  ");
  out.Append(m_name.CStr());
  // Cancelled is tested before ended, so a mission with both flags prints as cancelled.
  out.Append(IsRunning()   ? " running\n"
             : m_cancelled ? " cancelled\n"
             : m_ended     ? " ended\n"
                           : "\n");
  for (uint32_t i = 0; i < m_children.Count(); ++i) m_children[i]->Print(out, depth + 1);
}
