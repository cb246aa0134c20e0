#include "common/platform/fs.h"

#include <windows.h>
#include <sddl.h>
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

// A new file beside dst for the copy, created fresh and never through a
// link: a file or link left there by an earlier cut copy is removed first.
std::pair<ScopedFileHandle, base::Error> CreateBeside(const std::wstring& temp, const std::string& dst,
                                                     SECURITY_ATTRIBUTES* security = nullptr) {
  for (int attempt = 0;; ++attempt) {
    ScopedFileHandle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
    if (out) return {std::move(out), base::Error()};
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS || attempt > 0) return {ScopedFileHandle(), CodeError("open", dst, code)};
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(temp.c_str()) && !RemoveDirectoryW(temp.c_str())) return {ScopedFileHandle(), CodeError("open", dst, code)};
  }
}

// Fills the open temp from in and makes it durable before it may replace
// anything.
base::Error FillCopy(HANDLE in, ScopedFileHandle out, const std::string& src, const std::string& dst) {
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) return LastError("read", src);
    if (n == 0) break;
    if (base::Error err = WriteAll(out.get(), buf.data(), n, dst)) return err;
  }
  if (!FlushFileBuffers(out.get())) return LastError("sync", dst);
  if (!CloseHandle(out.release())) return LastError("close", dst);
  return {};
}

// Renames temp over dst. A read-only dst refuses to be replaced, so it loses
// the attribute first (it is replaced in the next step anyway).
base::Error ReplaceWith(const std::wstring& temp, const std::string& dst) {
  const std::wstring wdst = Widen(dst);
  const DWORD old = GetFileAttributesW(wdst.c_str());
  if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(wdst.c_str(), old & ~FILE_ATTRIBUTE_READONLY);
  }
  if (MoveFileExW(temp.c_str(), wdst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
  const base::Error err = LastError("rename", Narrow(temp) + " " + dst);
  if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY)) SetFileAttributesW(wdst.c_str(), old);
  return err;
}

// The names in the open folder dir, without "." and "..".
std::pair<std::vector<std::string>, base::Error> NamesIn(HANDLE dir, const std::string& path) {
  std::vector<std::string> names;
  alignas(8) std::uint8_t buf[64 * 1024];
  for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;; kind = FileIdBothDirectoryInfo) {
    if (!GetFileInformationByHandleEx(dir, kind, buf, sizeof buf)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_FILES) return {std::move(names), {}};
      return {std::move(names), CodeError("readdir", path, code)};
    }
    for (std::size_t at = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf + at);
      const std::string name = Narrow({info->FileName, info->FileNameLength / sizeof(wchar_t)});
      if (name != "." && name != "..") names.push_back(name);
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
}

// Deletes the open entry once its handle closes. A read-only entry loses
// the attribute first, which the deletion needs.
base::Error DeleteOpen(HANDLE entry, FILE_BASIC_INFO basic, const std::string& path) {
  if (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) {
    basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic)) return LastError("remove", path);
  }
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (!SetFileInformationByHandle(entry, FileDispositionInfo, &dispose, sizeof dispose)) {
    return LastError("remove", path);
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
    const bool link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entries.push_back({name, !link && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, link});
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
      if (code == ERROR_ALREADY_EXISTS) continue;
      // Some existing folders answer "access denied" rather than "exists";
      // a folder that could not be made is an error.
      const DWORD attrs = GetFileAttributesW(Widen(part).c_str());
      if (code != ERROR_ACCESS_DENIED || attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        return CodeError("mkdir", part, code);
      }
    }
  }
  const DWORD attrs = GetFileAttributesW(Widen(clean).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return LastError("mkdir", clean);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return base::Error::New("mkdir " + clean + ": not a directory");
  return {};
}

std::string CopyTempName(const std::string& dst) { return dst + ".copying"; }

base::Error CopyFile(const std::string& src, const std::string& dst) {
  // A link is an entry of its own, never a way to some other file's bytes.
  ScopedFileHandle in(CreateFileW(Widen(src).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!in) return LastError("open", src);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(in.get(), &info)) return LastError("stat", src);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return base::Error::New("read " + src + ": is a directory");
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return base::Error::New("read " + src + ": is a link");

  const std::wstring temp = Widen(CopyTempName(dst));
  auto [out, open_err] = CreateBeside(temp, dst);
  if (open_err) return open_err;
  if (base::Error err = FillCopy(in.get(), std::move(out), src, dst)) {
    DeleteFileW(temp.c_str());
    return err;
  }
  const DWORD attrs = info.dwFileAttributes & kCopiedAttributes;
  if (!SetFileAttributesW(temp.c_str(), attrs == 0 ? FILE_ATTRIBUTE_NORMAL : attrs)) {
    const base::Error err = LastError("chmod", dst);
    DeleteFileW(temp.c_str());
    return err;
  }
  // The one step that changes dst: before it the old file is whole, after
  // it the new one is.
  if (base::Error err = ReplaceWith(temp, dst)) {
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temp.c_str());
    return err;
  }
  return {};
}

base::Error WriteAtomically(const std::string& path, std::string_view bytes, FileReaders readers) {
  // Full access for SYSTEM, the Administrators and the owner; nothing
  // inherited from the folder.
  ScopedLocalMemory descriptor;
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
  if (readers == FileReaders::kOwnerAndAdministrators) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)",
                                                              SDDL_REVISION_1, &sd, nullptr)) {
      return LastError("open", path);
    }
    descriptor.reset(sd);
    security.lpSecurityDescriptor = sd;
  }
  const std::wstring temp = Widen(CopyTempName(path));
  auto [out, open_err] = CreateBeside(temp, path, descriptor ? &security : nullptr);
  if (open_err) return open_err;
  base::Error err = WriteAll(out.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), path);
  if (!err && !FlushFileBuffers(out.get())) err = LastError("sync", path);
  if (!err && !CloseHandle(out.release())) err = LastError("close", path);
  if (!err) err = ReplaceWith(temp, path);
  if (err) DeleteFileW(temp.c_str());
  return err;
}

std::pair<std::uint64_t, base::Error> FreeBytes(const std::string& path) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(Widen(path).c_str(), &available, nullptr, nullptr)) return {0, LastError("statfs", path)};
  return {available.QuadPart, {}};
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
  // The entry is opened once, itself and not what a link names, and stays
  // open without delete sharing while its contents go, so it cannot be
  // swapped for a link in the meantime; it is then deleted through that
  // handle.
  ScopedFileHandle entry(CreateFileW(Widen(path).c_str(),
                                     DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry) {
    const DWORD code = GetLastError();
    return IsAbsence(code) ? base::Error() : CodeError("remove", path, code);
  }
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &basic, sizeof basic)) return LastError("remove", path);
  if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Listed through the handle: opening the folder again by path would
    // collide with the deletion access held here.
    auto [names, err] = NamesIn(entry.get(), path);
    if (err) return err;
    for (const std::string& name : names) {
      if (base::Error child_err = RemoveAll(path + "\\" + name)) return child_err;
    }
  }
  return DeleteOpen(entry.get(), basic, path);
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
