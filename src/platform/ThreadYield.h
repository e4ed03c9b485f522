#pragma once
// Handing the processor to other threads.

namespace platform::thread {

// Lets another thread that is ready to run on this processor go first; returns at
// once when there is none.
void GiveWay();

}  // namespace platform::thread
