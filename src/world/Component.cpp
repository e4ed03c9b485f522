/*
 * Gives components their shared machinery: reflected access to the state machine's states, serial
 * numbers taken in per-thread blocks, deferred deletion through a queue, and lookup and creation
 * by class. The state machine is made on first need, so readers treat a missing one as having no
 * states and no current state. Reading the states builds the whole list first and passes it to
 * SetStates only if every element was accepted. Destructors may queue more components or start a
 * nested DeleteQueued pass, which the queue's indices allow for.
 */
#include "world/Component.h"

#include <atomic>
#include <utility>

#include "core/String.h"
#include "core/math/Random.h"
#include "reflect/Attribute.h"
#include "reflect/ObjectIO.h"
#include "world/Entity.h"
#include "world/SimWorld.h"

namespace {

std::atomic<uint32_t> g_serialCounter{0};

const RTTIType* StateType() {
  return KQ::State::CachedType ? KQ::State::CachedType : KQ::State::StaticType();
}

// "States": the machine's state objects. Reading a list takes ownership of what
// it made; an element that is not a state fails the list, which then changes
// nothing and leaves nothing behind.
class StatesAttribute : public TypedAttribute<Array<KQ::State*>> {
 public:
  StatesAttribute() : TypedAttribute("States", false) { AddFlags(kAF_Accessor | kAF_Array); }

  Array<KQ::State*> Get(const Object* object) const override {
    return attribute_detail::ObjectAs<Component>(object)->GetStates();
  }
  void Set(Object* object, const Array<KQ::State*>& value) const override {
    attribute_detail::ObjectAs<Component>(object)->SetStates(value);
  }
  Attribute* CloneWithDefault(const Array<KQ::State*>&) const override { return nullptr; }

  void Read(Object* object, InputDataStream& stream) const override {
    InlineArray<KQ::State*, 24> states(kMem_Container);
    if (ReadList(stream, states)) {
      Set(object, states);
    } else {
      for (KQ::State* state : states) delete state;
    }
  }
  void ReadAny(Any& out, InputDataStream& stream) const override {
    Array<KQ::State*> states(kMem_Container);
    if (ReadList(stream, states)) {
      // The Any carries the pointers, so the states outlive this local array; on failure out is
      // left as it came.
      out = Any(states);
    } else {
      for (KQ::State* state : states) delete state;
    }
  }

 private:
  static bool ReadList(InputDataStream& stream, Array<KQ::State*>& states) {
    if (!stream.PeekOpenBracket()) {
      stream.ReportError(String::Literal("expected token '[', got something else"));
      stream.SkipValue();
      return false;
    }
    stream.ExpectOpenBracket();
    while (!stream.ExpectToken(kToken_CloseBracket, true)) {
      if (stream.AtEnd()) {
        stream.ExpectToken(kToken_CloseBracket);  // counts the early end
        return false;
      }
      const uint32_t before = stream.GetPosition();
      RTTIObject* object = nullptr;
      if (!stream.ReadNull()) {
        Name className;
        stream.ReadTokenName(className);
        const RTTIType* type =
            className.IsEmpty() ? nullptr : RTTITypeRegistry::FindByName(className);
        // The IsA test is what makes the static_cast below valid, and an abstract class has no
        // objects to create.
        if (!type || !type->IsA(StateType()) || type->IsAbstract()) {
          stream.ReportError(String::Formatted("'%s' is not a state class", className.CStr()));
          SkipRest(stream);
          return false;
        }
        object = type->Create();
        if (!object) {
          SkipRest(stream);
          return false;
        }
        // Added before its body is read, so the caller's cleanup finds it whatever fails later.
        states.Add(static_cast<KQ::State*>(object));
        if (!stream.AtEnd() && stream.PeekOpenBrace()) {
          ReadAttributes(object, type->Attributes(), stream);
          object->OnRead(stream);
        }
      } else {
        stream.ReportError(String::Literal("a null state in \"States\""));
        SkipRest(stream);
        return false;
      }
      // An element that consumed nothing would be met again on the next round, and the loop would
      // not end.
      if (stream.GetPosition() == before) {
        stream.ReportError(String::Literal("list element could not be read; the list stops here"));
        return false;
      }
      stream.ExpectToken(kToken_Comma, true);
    }
    return true;
  }
  // Skips to the end of the list after a bad element.
  static void SkipRest(InputDataStream& stream) {
    // Takes the closing bracket along, so reading goes on after the list; a round that makes no
    // progress ends the skipping.
    while (!stream.AtEnd() && !stream.ExpectToken(kToken_CloseBracket, true)) {
      const uint32_t before = stream.GetPosition();
      stream.SkipValue();
      stream.ExpectToken(kToken_Comma, true);
      if (stream.GetPosition() == before) break;
    }
  }
};

// "CurrentState": read only, never written nor read into.
class CurrentStateAttribute : public TypedAttribute<KQ::State*> {
 public:
  CurrentStateAttribute() : TypedAttribute("CurrentState", true) {
    AddFlags(kAF_Accessor | kAF_Composite);
    SetFlags(GetFlags() & ~uint32_t(kAF_Persistent));
  }
  KQ::State* Get(const Object* object) const override {
    return attribute_detail::ObjectAs<Component>(object)->GetCurrentState();
  }
  void Set(Object*, KQ::State* const&) const override {}
  Attribute* CloneWithDefault(KQ::State* const&) const override { return nullptr; }
  // The value must still be consumed, or whatever is read next would start in the middle of it.
  void Read(Object*, InputDataStream& stream) const override { stream.SkipValue(); }
  void ReadAny(Any&, InputDataStream& stream) const override { stream.SkipValue(); }
  CompiledUse ApplyCompiled(Object*, const CompiledWord*, const uint8_t*) const override {
    return {1, 0};
  }
};

}  // namespace

RTTI_DEFINE_ABSTRACT_CLASS(Component, RTTIObject, kMem_Entity)
void Component::DeclareAttributes(AttributeList& list) {
  AddAttribute(list, new (kMem_Attribute) StatesAttribute());
  AddAttribute(list, new (kMem_Attribute) CurrentStateAttribute());
}

RTTI_DEFINE_ABSTRACT_CLASS(CoController, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoController)
RTTI_DEFINE_CLASS_EX(CoController::BaseState, KQ::State, "CoController::BaseState",
                     "class CoController::BaseState", kMem_Entity, nullptr)
RTTI_NO_ATTRIBUTES(CoController::BaseState)
RTTI_DEFINE_ABSTRACT_CLASS(CoVoiceBase, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoVoiceBase)

constinit thread_local component_detail::SerialBlock component_detail::t_serials{0, 0};

// Takes a whole block from the shared counter and returns its first number. The first block starts
// at 1 and runs up to, but not including, end: it returns 1 and leaves next at 2, and the second
// block starts at kSerialBlock + 1. Relaxed order is enough, because the numbers only have to
// differ.
uint32_t component_detail::NextSerialBlock() {
  SerialBlock& b = t_serials;
  b.next = g_serialCounter.fetch_add(kSerialBlock, std::memory_order_relaxed) + 1;
  b.end = b.next + kSerialBlock;
  return b.next++;
}

void Component::DeleteStateMachine() {
  delete m_stateMachine;
  m_stateMachine = nullptr;
}

StateMachine* Component::EnsureStateMachine() {
  if (!m_stateMachine) m_stateMachine = new (kMem_TitleMisc) StateMachine(this);
  return m_stateMachine;
}

bool Component::RefusesStateChanges() const {
  return m_owner && m_owner->RefusedWhileDeleted("a state change");
}

// Emptied and filled again every step: it keeps its storage (cleared, never
// compacted) until the process ends. A namespace-scope object: reaching it
// costs no guard.
component_detail::DeletionQueue component_detail::g_deletionQueue;

void Component::DeleteQueued() {
  component_detail::DeletionQueue& queue = component_detail::g_deletionQueue;
  ++queue.passes;
  // A pass claims what is queued when it starts; what its destructors queue
  // goes to the next pass, or to a pass one of them runs itself, which claims
  // only what was queued after its caller's claim. The list may move as it
  // grows: each element is read from it afresh.
  while (queue.taken < queue.list.Count()) {
    const uint32_t end = queue.list.Count();
    // Claims by index: with 3 queued, taken goes from 0 to 3 before the first delete. If a
    // destructor queues a fourth, the outer loop finds 3 < 4 and claims that one next.
    for (uint32_t i = std::exchange(queue.taken, end); i < end; ++i) delete queue.list[i];
  }
  // Only the outermost pass may empty the list: a nested one returns while its caller is still
  // indexing into it.
  if (--queue.passes == 0) {
    queue.list.Clear();
    queue.taken = 0;
  }
}

Random* Component::GetRandom() const {
  // Without an owner in a world the global generator answers, so the result is never null.
  if (m_owner && m_owner->GetWorld()) return &m_owner->GetWorld()->GetRandom();
  return &Random::Global(0);
}

Array<KQ::State*> Component::GetStates() const {
  Array<KQ::State*> out(kMem_Container);
  if (m_stateMachine) out = m_stateMachine->GetStates();
  return out;
}

void Component::SetStates(const Array<KQ::State*>& states) {
  // An empty list does not create a machine, but an existing machine is still given it.
  if (!m_stateMachine && states.IsEmpty()) return;
  StateMachine* machine = EnsureStateMachine();
  if (machine) machine->ReplaceStates(states);
}

KQ::State* Component::GetCurrentState() const {
  return m_stateMachine ? m_stateMachine->GetCurrent() : nullptr;
}

// Finds the ancestor directly below Component, or the type itself: CoTeam gives CoTeam, and so
// would a class derived from it. Component itself, unrelated types and null give null.
const RTTIType* GetComponentFamily(const RTTIType* type) {
  const RTTIType* base = ComponentClassType();
  for (const RTTIType* t = type; t; t = t->Parent())
    if (t->Parent() == base) return t;
  return nullptr;
}

Component* CreateComponentByType(const Name& className) {
  if (className.IsEmpty()) return nullptr;
  const RTTIType* type = RTTITypeRegistry::FindByName(className);
  if (!type || type->IsAbstract()) return nullptr;
  // The test relies on Component standing at depth 1: CoTeam, one level below, needs one step up.
  // A type from another branch ends at a different class and one of depth 0 stays put; both are
  // refused.
  const RTTIType* top = type;
  while (top && top->Depth() > 1) top = top->Parent();
  if (top != ComponentClassType()) return nullptr;
  return static_cast<Component*>(type->Create());
}
