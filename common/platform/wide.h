// UTF-8 <-> UTF-16 conversion for the Windows implementation files.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace platform

namespace platform {

// The system's text for a Win32 error code, without the trailing line break.
std::string ErrorText(unsigned long code);

}  // namespace platform
