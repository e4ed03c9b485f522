#include "world/PlayerCameraLink.h"

namespace {
PlayerCameraLink::Factory g_factory = nullptr;
}  // namespace

void PlayerCameraLink::SetFactory(Factory factory) { g_factory = factory; }

PlayerCameraLink* PlayerCameraLink::Create() { return g_factory ? g_factory() : nullptr; }

PlayerCameraLink::Factory PlayerCameraLink::GetFactory() { return g_factory; }
