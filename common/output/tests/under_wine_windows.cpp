#include <windows.h>

#include "common/output/tests/test_server.h"
#include "common/output/winhttp_request_windows.h"

namespace testing_support {

// Wine's ntdll exports wine_get_version; Windows' does not.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

unsigned long RefusedHandleCloses() { return output::winhttp::RefusedCloses(); }

}  // namespace testing_support
