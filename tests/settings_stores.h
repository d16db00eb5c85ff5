// Empties the program's settings store and the one an earlier version left,
// so that a test starts with no stored choice (the test programs keep both
// in a configuration folder of their own).
#pragma once

#include "settings_store.h"

inline void clearSettingsStores()
{
    ProgramSettings().clear();
    LegacySettings().clear();
}
