#pragma once
// Replaced by: the network sessions' transport start-up.
// Network start-up as a stand-in until sessions have a transport: there is
// nothing to start; the calls are recorded on the stub log. Main thread.

// Records "NetStartup: nothing to start"; true.
bool NetStartup();
// Records "NetShutdown" when NetStartup ran.
void NetShutdown();
