#pragma once
// The entity system's answers to the physics regions: names, liveness, counted
// handles and transform change stamps. Installed at start-up. Main thread.

// Makes the regions of every physics world see entities through the handle
// table, and gives each player controller its region (see CoControllerPlayer).
void InstallRegionEntities();
