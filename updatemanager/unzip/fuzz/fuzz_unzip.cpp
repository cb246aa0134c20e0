// libFuzzer target for the zip reader and the extraction: any input must
// fail or succeed cleanly, and nothing may be written outside the
// destination folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/base/paths.h"
#include "updatemanager/unzip/unzip.h"

namespace {

namespace fs = std::filesystem;

class MemorySource : public unzip::Source {
 public:
  MemorySource(const std::uint8_t* data, size_t size) : data_(data), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  base::Error ReadAt(std::uint64_t offset, void* buf, size_t size) override {
    if (offset > size_ || size > size_ - offset) return base::Error::New("zip: unexpected end of archive");
    if (size > 0) std::memcpy(buf, data_ + offset, size);
    return {};
  }

 private:
  const std::uint8_t* data_;
  size_t size_;
};

// How many folders lie between root and the destination. An escape up to
// this many levels lands on disk inside root, where the checks below see it;
// the formed paths are checked for escapes of any depth.
constexpr int kDepth = 64;

// root/d/d/.../d/dest, built once for the whole run. Afterwards root holds
// nothing but the folders on the way down to the destination, and the
// destination. A folder's modification time moves whenever an entry is
// created in it or removed from it, so comparing the times of the folders on
// the way down (one stat each) tells whether an input wrote anything beside
// them; only then is the tree walked to name what.
struct Folders {
  Folders() {
    std::random_device rd;
    root = fs::temp_directory_path() / ("qm_fuzz_unzip_" + std::to_string(rd()));
    fs::path p = root;
    for (int level = 0; level < kDepth; ++level) {
      p /= "d";
      way_down.insert(p);
    }
    dest = p / "dest";
    fs::create_directories(dest);
    Remember();
  }
  void Remember() {
    times.clear();
    times.emplace_back(root, fs::last_write_time(root));
    for (const auto& folder : way_down) times.emplace_back(folder, fs::last_write_time(folder));
  }
  ~Folders() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  bool Untouched() const {
    std::error_code ec;
    for (const auto& [folder, time] : times)
      if (fs::last_write_time(folder, ec) != time || ec) return false;
    return true;
  }
  fs::path root, dest;
  std::set<fs::path> way_down;
  std::vector<std::pair<fs::path, fs::file_time_type>> times;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_unzip: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static Folders folders;
  MemorySource source(data, size);
  const std::string dest = paths::ToUtf8(folders.dest);
  auto [formed, err] = unzip::UnzipFrom(source, dest);

  const std::string prefix = dest + static_cast<char>(fs::path::preferred_separator);
  for (const auto& path : formed) {
    if (!path.starts_with(prefix)) Fail("formed a path outside the destination: " + path);
  }
  // Outside the destination only the folders leading down to it may exist.
  std::error_code ec;
  if (!folders.Untouched()) {
    for (auto it = fs::recursive_directory_iterator(folders.root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path& p = it->path();
      if (p == folders.dest) {
        it.disable_recursion_pending();
        continue;
      }
      if (!folders.way_down.contains(p) || it->is_symlink())
        Fail("wrote outside the destination: " + paths::ToUtf8(p));
    }
    if (ec) Fail("cannot walk the folders: " + ec.message());
    folders.Remember();  // something came and went again: nothing is left outside
  }
  for (auto it = fs::recursive_directory_iterator(folders.dest, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink()) Fail("created a link: " + paths::ToUtf8(it->path()));
  }
  if (ec) Fail("cannot walk the destination: " + ec.message());
  // Only what the input wrote is removed, the destination's contents; the
  // destination itself stays, so its parent's time does not move.
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(folders.dest, ec)) written.push_back(entry.path());
  for (const auto& path : written) {
    fs::remove_all(path, ec);
    if (ec) Fail("cannot clean the destination: " + ec.message());
  }
  return 0;
}
