/*
 * Keeps one process-wide map from names to values of any type behind a single mutex. Each function
 * holds that mutex for its whole body, so writers and readers on different threads never
 * interleave, and lookups hand back copies rather than references into the map.
 */
#include "common/registry/memory.h"

#include <map>
#include <mutex>

namespace registry {
namespace {

struct Memory {
  std::mutex lock;
  std::map<std::string, std::any> values;
};

// A function-local static is built on first use, whatever the order of static initialisation
// across files.
Memory& TovrinMemory() {
  static Memory memory;
  return memory;
}

}  // namespace

void AddMemory(const std::string& name, std::any data) {
  Memory& m = TovrinMemory();
  std::lock_guard hold(m.lock);
  m.values[name] = std::move(data);
}

std::any GetMemory(const std::string& name) {
  Memory& m = TovrinMemory();
  std::lock_guard hold(m.lock);
  auto it = m.values.find(name);
  return it == m.values.end() ? std::any() : it->second;
}

std::optional<std::string> GetMemoryText(const std::string& name) {
  Memory& m = TovrinMemory();
  std::lock_guard hold(m.lock);
  auto it = m.values.find(name);
  if (it == m.values.end()) return std::nullopt;
  // any_cast on a pointer gives null instead of throwing when the stored type is not std::string,
  // which is how a stored integer yields none.
  const auto* text = std::any_cast<std::string>(&it->second);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

void ClearMemory() {
  Memory& m = TovrinMemory();
  std::lock_guard hold(m.lock);
  m.values.clear();
}

}  // namespace registry
