#pragma once
// The script order's storage (see Entity::GetScriptOrderKey): emptied lists keep
// theirs for the next entity; the entity layer's shutdown gives it back.

// Frees the storage of the lists that are empty. Main thread, once every entity
// is gone.
void ReleaseScriptOrderStorage();
