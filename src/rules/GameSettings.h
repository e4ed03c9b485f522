#pragma once
// The game's global tuning as far as the player's health reads it: by
// difficulty (0 easy, 1 normal, 2 hard) the multiplier of a potion's health and
// the share of the maximum health a revive gives. The game's own rules hold it
// (SessionRules::GetGameSettings); its resource form comes with those rules.
class GameSettings {
 public:
  static constexpr int kDifficultyCount = 3;

  float m_playerHealthMultiplier[kDifficultyCount] = {1.f, 1.f, 1.f};
  float m_playerReviveHealthPct[kDifficultyCount] = {1.f, 1.f, 1.f};
};
