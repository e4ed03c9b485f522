#pragma once
// The "domain" library and its "debug" companions.

// Binds the functions. Run once, by the script start-up.
void BindDomainLibraryFunctions();
