#pragma once
// CoEffect: an entity's lasting effect. It plays one Effect at the entity's
// transform, follows the entity, fades and hides with it, and when the effect
// ends destroys the entity, removes itself, plays again or does nothing. On the
// lockstep world the end is the timeline's (every peer sees it alike); elsewhere
// it is the instance's own. Main thread.
#include <cstdint>

#include "core/math/Color.h"
#include "effects/EffectManager.h"
#include "resources/RsRef.h"
#include "scene/VisualTypes.h"
#include "world/Component.h"

struct lua_State;
struct ScriptMethod;

enum EffectBehaviors : int32_t {
  kEB_DestroyOnComplete = 0,
  kEB_RemoveOnComplete = 1,
  kEB_LoopOnComplete = 2,
  kEB_DoNothingOnComplete = 3,
};
DECLARE_TYPE_SPELLING(EffectBehaviors, "enum EffectBehaviors");

class CoEffect : public Component {
  RTTI_DECLARE_CLASS(CoEffect)

 public:
  CoEffect() = default;
  // For gameplay code adding the component at run time: it dies at once on detach.
  CoEffect(const RsRef<Effect>& effect, EffectBehaviors behavior, float scale);
  ~CoEffect() override;

  void OnMessage(Message* message) override;
  void OnWrite(OutputDataStream&) override {}
  void OnRead(InputDataStream&) override {}
  void OnDetach() override;
  void Tick(float dt) override;
  void OnComponentAdded(Component* other) override;
  void OnComponentRemoved(Component* other) override;

  // Plays the effect at the entity's transform; nothing without effect, entity
  // or transform.
  void Start();
  // Ends the current instance at once and plays the effect anew.
  void Restart();
  void SetAlpha(float alpha);
  void SetMaxAlpha(float alpha);

  // The "Effect" attribute: the old effect plays out and the new one starts.
  const RsRef<Effect>& GetEffect() const { return m_effect; }
  void SetEffect(const RsRef<Effect>& effect);

  EffectInstance* GetInstance() const { return m_effectHandle.Resolve(); }
  const EffectHandle& GetHandle() const { return m_effectHandle; }
  bool IsEnabled() const { return m_enabled; }
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  // Releases the running instance (script "StopEffect").
  void Release(bool letFinish);

  static void AddScriptMethods(Array<ScriptMethod>& methods);
  // The hooks the entity's render mesh calls.
  static void InstallRenderMeshHooks();

  EffectHandle m_effectHandle;
  RsRef<Effect> m_effect;
  EffectBehaviors m_behavior = kEB_RemoveOnComplete;
  VisualType m_visualType = kVT_ParticleSystem;
  float m_scale = 1.f;
  bool m_destroyImmediately = false;
  uint64_t m_seenMoveCount = 0;
  float m_alpha = 1.f;
  float m_maxAlpha = 1.f;
  Color m_color{1.f, 1.f, 1.f, 1.f};
  bool m_enabled = true;
  bool m_setAtTerrainHeight = false;
  bool m_enableUniformScaling = true;

 private:
  // The effect has run its course for this component's behaviour.
  bool HasEnded(EffectInstance& instance) const;
  void ActOnBehavior();
  // Once per component: a looping effect that cannot play is not asked again.
  bool m_loadFailed = false;
  bool m_missingLogged = false;
};

// The "game" library's effect functions and CoEffect's script method.
void BindEffectScriptFunctions();
