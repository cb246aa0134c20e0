/*
 * This platform applies the Windows name rules to entry names.
 */
#include "updatemanager/unzip/entry_name.h"

namespace unzip {

bool UsesWindowsNameRules() { return true; }

}  // namespace unzip
