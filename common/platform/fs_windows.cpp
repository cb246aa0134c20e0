#include "common/platform/fs.h"

#include <windows.h>
// Our CopyFile, not the Win32 macro of that name.
#undef CopyFile

#include <algorithm>

#include "common/base/paths.h"
#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"

namespace platform {
namespace {

struct FindHandleTraits {
  using handle_type = HANDLE;
  static handle_type Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(handle_type h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static void Close(handle_type h) { ::FindClose(h); }
};

base::Error CodeError(const std::string& op, const std::string& path, DWORD code) {
  return base::Error::New(op + " " + path + ": " + ErrorText(code));
}

base::Error LastError(const std::string& op, const std::string& path) {
  return CodeError(op, path, GetLastError());
}

bool IsAbsence(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

std::int64_t UnixSeconds(const FILETIME& ft) {
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  // FILETIME counts 100 ns steps since 1601-01-01.
  return static_cast<std::int64_t>(t.QuadPart / 10000000ULL) - 11644473600LL;
}

// Attributes that travel with a copied file.
constexpr DWORD kCopiedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

base::Error WriteAll(HANDLE h, const std::uint8_t* data, size_t size, const std::string& path) {
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 0x40000000));
    if (!::WriteFile(h, data, chunk, &written, nullptr)) return LastError("write", path);
    data += written;
    size -= written;
  }
  return {};
}

// Deleting a read-only entry needs the attribute cleared first.
bool ClearReadOnlyAndRetry(const std::wstring& wide, BOOL (*remove)(LPCWSTR)) {
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY)) return false;
  SetFileAttributesW(wide.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  return remove(wide.c_str()) != 0;
}

BOOL DeleteOneFile(LPCWSTR p) { return DeleteFileW(p); }
BOOL DeleteOneFolder(LPCWSTR p) { return RemoveDirectoryW(p); }

}  // namespace

std::pair<std::optional<FileStat>, base::Error> Stat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = GetLastError();
    if (IsAbsence(code)) return {std::nullopt, {}};
    return {std::nullopt, CodeError("stat", path, code)};
  }
  FileStat out;
  out.isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.modTime = UnixSeconds(data.ftLastWriteTime);
  out.mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (out.isDir) out.mode |= 0111;
  out.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return {out, {}};
}

std::pair<std::vector<DirEntry>, base::Error> ReadDir(const std::string& path) {
  WIN32_FIND_DATAW fd{};
  ScopedHandle<FindHandleTraits> find(FindFirstFileW(Widen(path + "\\*").c_str(), &fd));
  if (!find) return {{}, LastError("open", path)};
  std::vector<DirEntry> entries;
  do {
    const std::string name = Narrow(fd.cFileName);
    if (name == "." || name == "..") continue;
    entries.push_back({name, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(find.get(), &fd));
  const DWORD code = GetLastError();
  if (code != ERROR_NO_MORE_FILES) return {std::move(entries), CodeError("readdir", path, code)};
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return {std::move(entries), {}};
}

base::Error MakeDirs(const std::string& path, int /*mode*/) {
  const std::string clean = paths::Clean(path);
  // Each missing folder from the top down; a drive or share root exists.
  for (size_t pos = 1; pos <= clean.size(); ++pos) {
    if (pos != clean.size() && clean[pos] != '\\') continue;
    const std::string part = clean.substr(0, pos);
    if (part.size() <= 3 && part.find(':') != std::string::npos) continue;
    if (!CreateDirectoryW(Widen(part).c_str(), nullptr)) {
      const DWORD code = GetLastError();
      if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED) return CodeError("mkdir", part, code);
    }
  }
  const DWORD attrs = GetFileAttributesW(Widen(clean).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return LastError("mkdir", clean);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return base::Error::New("mkdir " + clean + ": not a directory");
  return {};
}

base::Error CopyFile(const std::string& src, const std::string& dst) {
  const std::wstring wsrc = Widen(src);
  ScopedFileHandle in(CreateFileW(wsrc.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return LastError("open", src);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(in.get(), &info)) return LastError("stat", src);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return base::Error::New("read " + src + ": is a directory");

  const std::wstring wdst = Widen(dst);
  {
    ScopedFileHandle out(CreateFileW(wdst.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!out) return LastError("open", dst);
    std::vector<std::uint8_t> buf(1 << 20);
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(in.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) return LastError("read", src);
      if (n == 0) break;
      if (base::Error err = WriteAll(out.get(), buf.data(), n, dst)) return err;
    }
    if (!CloseHandle(out.release())) return LastError("close", dst);
  }
  const DWORD attrs = info.dwFileAttributes & kCopiedAttributes;
  if (!SetFileAttributesW(wdst.c_str(), attrs == 0 ? FILE_ATTRIBUTE_NORMAL : attrs)) return LastError("chmod", dst);
  return {};
}

base::Error Rename(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return LastError("rename", from + " " + to);
  }
  return {};
}

base::Error Remove(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (DeleteFileW(wide.c_str())) return {};
  const DWORD file_code = GetLastError();
  if (RemoveDirectoryW(wide.c_str())) return {};
  const DWORD dir_code = GetLastError();
  if (ClearReadOnlyAndRetry(wide, DeleteOneFile) || ClearReadOnlyAndRetry(wide, DeleteOneFolder)) return {};
  // A file's own error says more than "not a directory" from the folder call.
  return CodeError("remove", path, dir_code == ERROR_DIRECTORY ? file_code : dir_code);
}

base::Error RemoveAll(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(Widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    return IsAbsence(code) ? base::Error() : CodeError("remove", path, code);
  }
  // A link to a folder is removed itself, never followed.
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    auto [entries, err] = ReadDir(path);
    if (err) return err;
    for (const DirEntry& e : entries) {
      if (base::Error child_err = RemoveAll(path + "\\" + e.name)) return child_err;
    }
  }
  return Remove(path);
}

base::Error Chmod(const std::string& path, int mode) {
  const std::wstring wide = Widen(path);
  DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return LastError("chmod", path);
  attrs = (mode & 0200) ? (attrs & ~FILE_ATTRIBUTE_READONLY) : (attrs | FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(wide.c_str(), attrs)) return LastError("chmod", path);
  return {};
}

bool HasFileModes() { return false; }

struct WriteFile::Handle {
  ScopedFileHandle file;
};

WriteFile::WriteFile(std::unique_ptr<Handle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}
WriteFile::WriteFile(WriteFile&&) noexcept = default;
WriteFile& WriteFile::operator=(WriteFile&&) noexcept = default;
WriteFile::~WriteFile() = default;

std::pair<WriteFile, base::Error> WriteFile::Open(const std::string& path, Mode how, int /*mode*/) {
  auto handle = std::make_unique<Handle>();
  if (how == Mode::kAppend) {
    // Appending only: every write lands at the end, even with other writers.
    handle->file.reset(CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  } else {
    handle->file.reset(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!handle->file) return {WriteFile(nullptr, path), LastError("open", path)};
  return {WriteFile(std::move(handle), path), base::Error()};
}

base::Error WriteFile::Write(std::span<const std::uint8_t> bytes) {
  if (!handle_ || !handle_->file) return base::Error::New("write " + path_ + ": file already closed");
  return WriteAll(handle_->file.get(), bytes.data(), bytes.size(), path_);
}

base::Error WriteFile::Close() {
  if (!handle_ || !handle_->file) return {};
  return CloseHandle(handle_->file.release()) ? base::Error() : LastError("close", path_);
}

}  // namespace platform
