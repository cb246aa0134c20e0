/*
 * Windows side of the command-line helpers: the arguments are parsed again from the wide command
 * line and narrowed to UTF-8, and the module path is fetched into a buffer that doubles until the
 * whole path fits.
 */
#include "common/platform/args.h"

#include <windows.h>
#include <shellapi.h>

#include "common/platform/wide.h"

namespace platform {

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // If the system cannot parse the command line, argv is returned as the C runtime delivered it.
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

std::pair<std::string, base::Error> ExecutablePath() {
  // The path may be longer than MAX_PATH: grow until it fits.
  for (DWORD size = MAX_PATH;; size *= 2) {
    std::wstring path(size, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), size);
    if (n == 0) return {"", base::Error::New("GetModuleFileNameW: " + ErrorText(GetLastError()))};
    // A count equal to size means the path was cut. The sizes tried are 260, 520 and so on up to
    // 33280, the first past the 32768 cap, and then the loop gives up.
    if (n < size) {
      path.resize(n);
      return {Narrow(path), {}};
    }
    if (size >= 32768) return {"", base::Error::New("GetModuleFileNameW: path too long")};
  }
}

}  // namespace platform
