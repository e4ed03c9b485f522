#pragma once
// scenedemo frame: one frame of N render meshes and a cache of N statics.
namespace framedemo {
// Prints "batches B snapshots S casters K occluders O lights L faded F tasks T".
int Run(long meshes, int workers, int lights);
}  // namespace framedemo
