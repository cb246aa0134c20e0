// Machine settings the window program reads from the registry.
#pragma once

#include <string>

#include "quillmarticket/console.h"

namespace quillmarticket {

// The text of a string value (plain or expandable, unexpanded) under
// HKEY_LOCAL_MACHINE, or empty on any failure, which is logged.
// Linux has no registry: there the machine-wide folders that the program asks
// for are answered from a fixed table (see utils_posix.cpp).
std::string GetValueFromRegistry(const std::string& key_path, const std::string& value_name, const Println& out);

}  // namespace quillmarticket
