#include "common/registry/memory.h"

#include <map>

namespace registry {
namespace {

std::map<std::string, std::any>& TovrinMemory() {
  static std::map<std::string, std::any> memory;
  return memory;
}

}  // namespace

void AddMemory(const std::string& name, std::any data) { TovrinMemory()[name] = std::move(data); }

std::any GetMemory(const std::string& name) {
  auto it = TovrinMemory().find(name);
  return it == TovrinMemory().end() ? std::any() : it->second;
}

const std::string* GetMemoryText(const std::string& name) {
  auto it = TovrinMemory().find(name);
  return it == TovrinMemory().end() ? nullptr : std::any_cast<std::string>(&it->second);
}

void ClearMemory() { TovrinMemory().clear(); }

}  // namespace registry
