// One owner for every kind of Windows handle. A traits type per kind says
// which value means "no handle" and how a handle is closed, so each handle is
// closed exactly once on every path.
#pragma once

#include <windows.h>

namespace platform {

template <typename Traits>
class ScopedHandle {
 public:
  using handle_type = typename Traits::handle_type;

  ScopedHandle() = default;
  explicit ScopedHandle(handle_type h) : h_(h) {}
  ~ScopedHandle() { reset(); }

  ScopedHandle(ScopedHandle&& other) noexcept : h_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  handle_type get() const { return h_; }
  explicit operator bool() const { return Traits::IsValid(h_); }

  handle_type release() {
    handle_type h = h_;
    h_ = Traits::Invalid();
    return h;
  }
  void reset(handle_type h = Traits::Invalid()) {
    if (Traits::IsValid(h_)) Traits::Close(h_);
    h_ = h;
  }

 private:
  handle_type h_ = Traits::Invalid();
};

// Kinds whose "no handle" is a null pointer or zero and that are closed by
// one call: ScopedHandle<NullableHandleTraits<HINTERNET, CloseInternet>>.
template <typename Handle, void (*CloseFunction)(Handle)>
struct NullableHandleTraits {
  using handle_type = Handle;
  static handle_type Invalid() { return handle_type{}; }
  static bool IsValid(handle_type h) { return h != handle_type{}; }
  static void Close(handle_type h) { CloseFunction(h); }
};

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
