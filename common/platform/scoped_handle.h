// One owner for every kind of operating-system handle. A traits type per
// kind says which value means "no handle" and how a handle is closed, so each
// handle is closed exactly once on every path. The kinds live beside their
// platform: scoped_handle_windows.h, scoped_fd_posix.h.
#pragma once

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

}  // namespace platform
