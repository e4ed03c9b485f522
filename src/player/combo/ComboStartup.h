#pragma once
// The combo library's start-up: the combat globals, the combo resource types,
// the enumeration and the message class. Main thread; repeated calls change nothing.
void InitComboGlobals();
