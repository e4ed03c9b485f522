#pragma once
// Combinators: nodes that own children and hand each a share of their weight.
// They never register with the skeleton; their leaves do, with the product of
// the weights along the path. Blend and Overlap are named kinds of the general
// list (bosses build the one, cutscenes and locomotion the other); CrossFade keeps
// two children whose weights add up to one.
#include "anim/BlendNode.h"

class BlendNode_BlendBase : public BlendNode {
 public:
  struct Child {
    BlendNode* node;  // owned; null where a mirrored child could not be made
    float weight;
  };

  BlendNode_BlendBase() : BlendNode(kBNK_Combinator) {}
  ~BlendNode_BlendBase() override;

  // Appends the child; a bound combinator binds it at once. A weight that is not
  // finite counts as 0 (logged).
  void AddChild(BlendNode* node, float weight);
  uint32_t ChildCount() const { return m_children.Count(); }
  Child& ChildAt(uint32_t i) { return m_children[i]; }
  const Child& ChildAt(uint32_t i) const { return m_children[i]; }

  NodeIterator* CreateIterator() const override;
  // The first child's; 1 without one.
  float GetTime() const override;
  void SetTime(float fraction) override;
  // A plain, empty list with this node's id, marked as a mirror.
  BlendNode* CloneRemapped(const AnimMap* map) const override;
  // Rebuilds the clone's children when their number differs, then copies each
  // child's state; a child that no longer matches is dropped from the clone.
  bool CopyStateTo(const AnimMap* map, BlendNode* clone) const override;
  // Every child with its share; the first child's answer.
  bool Advance(float weight, float dt) override;
  // The heaviest child first (the earlier of equals), until one drives every joint.
  bool PostEvents(uint8_t* claims) override;
  void ReleaseEvents() override;
  void Bind(Skeleton* skeleton) override;
  void Unbind() override;

 protected:
  BlendNode_BlendBase(const BlendNode& source, bool) : BlendNode(kBNK_Combinator, source) {}

 private:
  InlineArray<Child, 2> m_children{kMem_AnimRuntime};
};

class BlendNode_Blend : public BlendNode_BlendBase {};

class BlendNode_Overlap : public BlendNode_BlendBase {};

class BlendNode_CrossFade : public BlendNode_BlendBase {
 public:
  // The first child starts at full weight, the second at none.
  BlendNode_CrossFade(BlendNode* first, BlendNode* second) {
    AddChild(first, 1.0f);
    AddChild(second, 0.0f);
  }
  // The second child's share; the first has the rest.
  void SetBlend(float x);
};

class BlendNode_Control;

// Locomotion: of clips sorted by the ground speed their resources record, the
// two that bracket the wanted speed play blended, their rates set so that the
// feet match the ground. Negative speeds use the backward list. Never finishes.
class BlendNode_Motion : public BlendNode {
 public:
  struct Clip {
    BlendNode_Control* node;  // owned
    float speed;              // the resource's motion speed
  };

  BlendNode_Motion() : BlendNode(kBNK_Combinator) {}
  ~BlendNode_Motion() override;

  // Takes the clip into the forward or backward list, kept in ascending speed.
  // False (logged on "Anim", the clip still the caller's) for a clip without a
  // resource or whose motion speed is at most the threshold.
  bool AddClip(BlendNode_Control* clip, bool backward);
  // Chooses the clips for the speed and their rates. Refused (logged) when not
  // finite; nothing chosen from an empty list.
  void SetSpeed(float speed);
  float GetMaxSpeed() const;
  void DisableRootTranslation();

  BlendNode_Control* Primary() const { return m_primary; }
  BlendNode_Control* Secondary() const { return m_secondary; }
  float PrimaryWeight() const { return m_primaryWeight; }
  float SecondaryWeight() const { return m_secondaryWeight; }
  const Array<Clip>& Forward() const { return m_forward; }
  const Array<Clip>& Backward() const { return m_backward; }

  NodeIterator* CreateIterator() const override;
  float GetTime() const override;
  void SetTime(float fraction) override;
  // A Motion of the clips' clones; null when any clip cannot be cloned.
  BlendNode* CloneRemapped(const AnimMap* map) const override;
  bool CopyStateTo(const AnimMap* map, BlendNode* clone) const override;
  // The primary, then the secondary at the primary's phase. Nothing before the
  // first SetSpeed.
  bool Advance(float weight, float dt) override;
  bool PostEvents(uint8_t* claims) override;
  void ReleaseEvents() override;
  void Bind(Skeleton* skeleton) override;
  void Unbind() override;

 private:
  Array<Clip> m_forward{kMem_AnimRuntime};
  Array<Clip> m_backward{kMem_AnimRuntime};
  BlendNode_Control* m_primary = nullptr;
  BlendNode_Control* m_secondary = nullptr;
  float m_primaryWeight = 0.0f;
  float m_secondaryWeight = 0.0f;
  float m_speed = 0.0f;
};
