#pragma once
// scenedemo passes: one frame on the recording device with a snapshot in each
// list, its passes printed in the order they run.
namespace passdemo {
// world false: the scene graph's world rendering is off.
int Run(bool world);
}  // namespace passdemo
