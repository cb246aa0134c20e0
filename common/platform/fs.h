// The file layer for tree operations: folders, listings, status, stream
// copies that keep the mode (attributes on Windows), renames and removals.
// Every error reads "op PATH: reason".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/error.h"

namespace platform {

struct FileStat {
  bool isDir = false;
  // Seconds since 1970-01-01 00:00:00 UTC.
  std::int64_t modTime = 0;
  // Permission bits on POSIX; on Windows 0444 for a read-only entry, else 0666
  // (folders add 0111 on both).
  int mode = 0;
  std::uint64_t size = 0;
};

// The entry's status; no value and no error when nothing exists at path.
std::pair<std::optional<FileStat>, base::Error> Stat(const std::string& path);

struct DirEntry {
  std::string name;
  bool isDir = false;
  // A symbolic link, junction or other reparse point: an entry of its own,
  // never a folder to walk into (isDir is false), whatever it points at.
  bool isLink = false;
};

// The folder's entries (without "." and ".."), sorted by name. Links are
// reported as links, never as what they point at.
std::pair<std::vector<DirEntry>, base::Error> ReadDir(const std::string& path);

// Creates the folder and its missing parents with the given mode (where the
// platform has modes). An existing folder is not an error.
base::Error MakeDirs(const std::string& path, int mode);

// Copies src to dst so that dst is never cut or missing, even when the copy
// fails or the machine stops half-way: the bytes go to a new file beside dst
// (CopyTempName), which gets src's mode or attributes, is flushed to disk and
// then renamed over dst. A link at src is not followed (an error), and one
// at dst is replaced, never written through.
base::Error CopyFile(const std::string& src, const std::string& dst);

// The file a copy into dst is written to until it replaces dst.
std::string CopyTempName(const std::string& dst);

// Who may open a file that WriteAtomically writes.
enum class FileReaders {
  kAnyone,  // the platform's defaults (mode 0644 on POSIX)
  // Its owner and the administrators: mode 0600 on POSIX, on Windows a
  // protected access list for SYSTEM, Administrators and the owner.
  kOwnerAndAdministrators,
};

// Replaces path's content with bytes so that a reader sees the old file or
// the new one, never a part: written beside path (CopyTempName), flushed to
// disk, then renamed over it. A link at path is replaced, not followed.
base::Error WriteAtomically(const std::string& path, std::string_view bytes, FileReaders readers);

// The bytes this process may still write on the volume that holds path.
std::pair<std::uint64_t, base::Error> FreeBytes(const std::string& path);

// Moves from to to (same volume). Errors read "rename FROM TO: reason".
base::Error Rename(const std::string& from, const std::string& to);

// Removes one file or empty folder.
base::Error Remove(const std::string& path);

// Removes path with everything below it; nothing at path is not an error.
// Links below path are removed themselves, never followed, and a folder
// swapped for a link while the removal runs is not followed either.
base::Error RemoveAll(const std::string& path);

// Sets the permission bits (on Windows only the read-only attribute follows
// the owner's write bit).
base::Error Chmod(const std::string& path, int mode);

// Whether files carry the permission bits given to WriteFile::Open and kept
// by CopyFile (false on Windows, where only the read-only attribute exists).
bool HasFileModes();

// A file open for writing: created or truncated, or opened for appending.
// The handle is closed by Close or, ignoring errors, by the destructor.
class WriteFile {
 public:
  enum class Mode { kTruncate, kAppend };
  static std::pair<WriteFile, base::Error> Open(const std::string& path, Mode how, int mode);

  WriteFile(WriteFile&&) noexcept;
  WriteFile& operator=(WriteFile&&) noexcept;
  ~WriteFile();

  base::Error Write(std::span<const std::uint8_t> bytes);
  base::Error Close();
  const std::string& path() const { return path_; }

  struct Handle;

 private:
  WriteFile(std::unique_ptr<Handle> handle, std::string path);
  std::unique_ptr<Handle> handle_;
  std::string path_;
};

}  // namespace platform
