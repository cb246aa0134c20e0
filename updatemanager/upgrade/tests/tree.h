// Folder trees as maps from relative path to bytes, for tests that compare
// an installation before and after a change.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace upgrade_fakes {

using Tree = std::map<std::string, std::string>;

// The files below root; top-level folders named in skip are passed over.
inline Tree ReadTree(const std::filesystem::path& root, const std::set<std::string>& skip = {}) {
  namespace fs = std::filesystem;
  Tree out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (it.depth() == 0 && it->is_directory() && skip.count(rel)) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

inline void WriteTree(const std::filesystem::path& root, const Tree& files) {
  for (const auto& [name, content] : files) {
    std::filesystem::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary) << content;
  }
}

}  // namespace upgrade_fakes
