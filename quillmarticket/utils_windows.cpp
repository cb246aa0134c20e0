/*
 * Reads a string value under HKEY_LOCAL_MACHINE through the wide registry API. The key is opened
 * for query only, and a first query asks for the value's type and size. The value is then read
 * into a buffer sized from that answer, and the read is retried while the registry reports the
 * buffer too small. Every failure is logged with the system's error text and answered with an
 * empty string.
 */
#include <windows.h>

#include <string>

#include "common/base/text.h"
#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"
#include "quillmarticket/utils.h"

namespace quillmarticket {

std::string GetValueFromRegistry(const std::string& key_path, const std::string& value_name, const Println& out) {
  HKEY raw = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, platform::Widen(key_path).c_str(), 0, KEY_QUERY_VALUE, &raw);
  if (rc != ERROR_SUCCESS) {
    out(text::Join("E! Error while opening registry", platform::ErrorText(static_cast<unsigned long>(rc))));
    return {};
  }
  platform::ScopedRegistryKey key(raw);
  const std::wstring name = platform::Widen(value_name);
  DWORD type = 0;
  DWORD size = 0;
  rc = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size);
  // Only a value that exists with another type is refused here. A failed first query skips the
  // loop and is logged below with its own error text.
  if (rc == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) {
    out(text::Join("E! Error while GetStringValue", "unexpected key value type"));
    return {};
  }
  std::wstring value;
  // The value may grow between the size query and the read.
  while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
    // One wide character beyond the reported byte count leaves room for a terminator when the
    // stored value has none; for example, 10 bytes gives a buffer of 6 characters.
    value.assign(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    rc = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes);
    if (rc == ERROR_MORE_DATA) {
      size = bytes;
      continue;
    }
    if (rc == ERROR_SUCCESS) {
      value.resize(bytes / sizeof(wchar_t));
      while (!value.empty() && value.back() == L'\0') value.pop_back();  // stored terminators
      return platform::Narrow(value);
    }
  }
  out(text::Join("E! Error while GetStringValue", platform::ErrorText(static_cast<unsigned long>(rc))));
  return {};
}

}  // namespace quillmarticket
