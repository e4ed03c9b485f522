#pragma once
// The lockstep world's navigation service after its tile focus: while the path
// system runs and is not suspended, the path obstructions are flushed into the
// navigation tiles' patches. Main thread.

void ServicePathObstructions();
