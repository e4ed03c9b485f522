/*
 * Counts updates and records the health, stamina and potion values on the first only.
 */
#include "world/stubs/TrelHUD.h"

#include "world/stubs/StubLog.h"

void TrelHUD::Update(float dt) {
  (void)dt;
  if (m_updates++ == 0)
    StubLog::Record("Heads-up display", "TrelHUD keeps health %d stamina %g potions %d",
                    int(m_healthPercent), double(m_stamina), int(m_potions));
}
