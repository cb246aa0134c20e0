// The kinds of Windows handle, each owned through ScopedHandle.
#pragma once

#include <windows.h>

#include "common/platform/scoped_handle.h"

namespace platform {

// Kernel objects whose "no handle" is NULL: processes, threads, events, pipes.
struct KernelHandleTraits {
  using handle_type = HANDLE;
  static handle_type Invalid() { return nullptr; }
  static bool IsValid(handle_type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(handle_type h) { ::CloseHandle(h); }
};

// Files and Toolhelp snapshots, whose "no handle" is INVALID_HANDLE_VALUE.
struct FileHandleTraits : KernelHandleTraits {
  static handle_type Invalid() { return INVALID_HANDLE_VALUE; }
};

// Service control manager and service handles.
struct ServiceHandleTraits {
  using handle_type = SC_HANDLE;
  static handle_type Invalid() { return nullptr; }
  static bool IsValid(handle_type h) { return h != nullptr; }
  static void Close(handle_type h) { ::CloseServiceHandle(h); }
};

struct RegistryKeyTraits {
  using handle_type = HKEY;
  static handle_type Invalid() { return nullptr; }
  static bool IsValid(handle_type h) { return h != nullptr; }
  static void Close(handle_type h) { ::RegCloseKey(h); }
};

// Memory the system allocated for a result and the caller frees with
// LocalFree (FormatMessage, CryptDecodeObjectEx, CommandLineToArgvW).
inline void FreeLocalMemory(HLOCAL p) { ::LocalFree(p); }
using ScopedLocalMemory = ScopedHandle<NullableHandleTraits<HLOCAL, FreeLocalMemory>>;

using ScopedKernelHandle = ScopedHandle<KernelHandleTraits>;
using ScopedFileHandle = ScopedHandle<FileHandleTraits>;
using ScopedServiceHandle = ScopedHandle<ServiceHandleTraits>;
using ScopedRegistryKey = ScopedHandle<RegistryKeyTraits>;

}  // namespace platform
