// COM ownership for the Windows implementation files: one pointer type that
// holds one reference, and one apartment guard per thread that uses COM.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <utility>

namespace platform {

// Holds one reference to a COM object and releases it on every path.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { Reset(); }

  // Takes over a reference the caller already owns (a new object, an out
  // parameter filled elsewhere).
  static ComPtr Adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  // Adds a reference of its own to a borrowed pointer (a callback argument).
  static ComPtr Share(T* p) {
    if (p != nullptr) p->AddRef();
    return Adopt(p);
  }

  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // For an out parameter: drops what is held and hands out the slot.
  T** Out() {
    Reset();
    return &p_;
  }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr); p != nullptr) p->Release();
  }

  // The same object seen through another of its interfaces, or empty.
  template <class U>
  ComPtr<U> As(const IID& iid) const {
    ComPtr<U> other;
    if (p_ == nullptr || FAILED(p_->QueryInterface(iid, reinterpret_cast<void**>(other.Out())))) return {};
    return other;
  }

 private:
  T* p_ = nullptr;
};

// COM initialised for the current thread while the guard lives.
class ComApartment {
 public:
  enum class Kind { kMultiThreaded, kSingleThreaded };

  explicit ComApartment(Kind kind)
      : hr_(CoInitializeEx(nullptr, kind == Kind::kSingleThreaded ? COINIT_APARTMENTTHREADED
                                                                   : COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  // A thread already initialised in the other kind can still use COM.
  bool Usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT Result() const { return hr_; }

 private:
  HRESULT hr_;
};

}  // namespace platform
