#include "updatemanager/unzip/unzip.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "common/base/paths.h"
#include "common/base/text.h"
#include "common/platform/fs.h"
#include "updatemanager/unzip/entry_name.h"

namespace unzip {
namespace {

constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
// Folders of the package: only their owner writes into them.
constexpr int kDirMode = 0755;

base::Error Illegal(const std::string& path) {
  return base::Error::New(text::Sprintf("%s is an illegal filepath", path));
}

// Writes one file entry: parent folders, the file with the entry's mode,
// then its data as it is decompressed.
base::Error WriteEntry(Reader& reader, const Entry& entry, const std::string& path) {
  if (auto err = platform::MakeDirs(paths::Dir(path), kDirMode)) return err;
  auto created = platform::WriteFile::Open(path, platform::WriteFile::Mode::kTruncate, entry.Mode());
  if (created.second) return created.second;
  platform::WriteFile& out = created.first;
  const base::Error copy_err =
      reader.Extract(entry, [&out](std::span<const std::uint8_t> bytes) { return out.Write(bytes); });
  const base::Error close_err = out.Close();
  return copy_err ? copy_err : close_err;
}

}  // namespace

std::pair<std::vector<std::string>, base::Error> Unzip(const std::string& src, const std::string& destination,
                                                       std::uint64_t maxBytes) {
  auto [source, err] = OpenFileSource(src);
  if (err) return {{}, err};
  return UnzipFrom(*source, destination, maxBytes);
}

std::pair<std::vector<std::string>, base::Error> UnzipFrom(Source& source, const std::string& destination,
                                                           std::uint64_t maxBytes) {
  std::vector<std::string> formed;
  try {
    auto [reader, err] = Reader::Open(source);
    if (err) return {formed, err};
    // Each entry is held to its recorded size, so their sum bounds what is
    // written.
    if (reader->TotalSize() > maxBytes) {
      return {formed, base::Error::New(text::Sprintf("zip: entries hold %d bytes, more than the %d allowed",
                                                     reader->TotalSize(), maxBytes))};
    }

    const std::string root = paths::Clean(destination);
    const std::string prefix = root + kSeparator;
    Entry entry;
    for (;;) {
      auto [more, next_err] = reader->Next(&entry);
      if (next_err) return {formed, next_err};
      if (!more) break;

      // Both slash kinds separate parts, whatever system made the archive.
      std::string name = entry.name;
      std::replace(name.begin(), name.end(), '\\', '/');
      // A NUL would cut the name short in the system's calls; names Windows
      // would read differently never reach the path functions there.
      if (name.find('\0') != std::string::npos || (UsesWindowsNameRules() && IsUnsafeWindowsName(name))) {
        std::string shown = prefix + name;
        std::replace(shown.begin(), shown.end(), '/', kSeparator);
        return {formed, Illegal(shown)};
      }
      const std::string path = paths::Clean(root + "/" + name);
      if (!path.starts_with(prefix)) return {formed, Illegal(path)};
      formed.push_back(path);

      if (entry.IsDir()) {
        // A folder that cannot be made surfaces with the first file inside it.
        (void)platform::MakeDirs(path, kDirMode);
        continue;
      }
      if (auto write_err = WriteEntry(*reader, entry, path)) return {formed, write_err};
    }
    return {formed, {}};
  } catch (const std::exception& e) {
    // Path conversions and allocations may throw on hostile input; the
    // archive then fails like any other damaged one.
    return {formed, base::Error::New(std::string("zip: ") + e.what())};
  }
}

}  // namespace unzip
