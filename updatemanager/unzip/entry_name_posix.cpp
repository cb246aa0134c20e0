#include "updatemanager/unzip/entry_name.h"

namespace unzip {

// Every byte but '/' and NUL is allowed in a name here.
bool UsesWindowsNameRules() { return false; }

}  // namespace unzip
