// TovrinMemory: the updater's map of values that pass between parts sharing
// no record (service names, encryption type, ids).
//
// The entry and the run write it; the upgrade engine (through its agent name
// source) and the log shipping worker read it from their own tasks. Every
// access takes the map's lock, and readers get copies, never references into
// the map.
#pragma once

#include <any>
#include <optional>
#include <string>

namespace registry {

// Stores data under name, replacing what was there.
void AddMemory(const std::string& name, std::any data);
// A copy of the value stored under name, or an empty value; the caller checks the type.
std::any GetMemory(const std::string& name);
// A copy of the text stored under name; none when absent or not text.
std::optional<std::string> GetMemoryText(const std::string& name);
// Empties the map (tests only; the programs never forget a value).
void ClearMemory();

}  // namespace registry
