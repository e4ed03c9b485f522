#pragma once
// A snapshot with nothing to submit or draw, for tests of what the frame does
// with snapshots' flags, bounds and lights.
#include "scene/SceneFrame.h"

struct PlainSnapshot : RenderSnapshot {
  void Submit(SceneFrame&, const SceneView&, TaskDispatcher*, FrameArena*) override {}
  void Draw(RenderContext&, SceneFrame&, SnapshotDraw&) override {}
  void DrawDepth(RenderContext&, SceneFrame&, SnapshotDraw&) override {}
};
