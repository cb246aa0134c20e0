// TovrinMemory: the updater's process-wide map of values that pass between
// parts sharing no record (service names, encryption type, ids).
//
// All writes happen on the main task before any second task exists; later
// there are only reads, so the map takes no lock.
#pragma once

#include <any>
#include <string>

namespace registry {

// Stores data under name, replacing what was there.
void AddMemory(const std::string& name, std::any data);
// The value stored under name, or an empty value; the caller checks the type.
std::any GetMemory(const std::string& name);
// The text stored under name, or nullptr when absent or not text.
const std::string* GetMemoryText(const std::string& name);
// Empties the map (tests only; the programs never forget a value).
void ClearMemory();

}  // namespace registry
