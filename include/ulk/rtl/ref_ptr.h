// A counted reference to an interface: the holder owns one reference and releases it
// when it goes away. Every interface pointer that the module keeps lives in one.
#pragma once

#include <cstddef>
#include <utility>

namespace ulk {

template <class T>
class RefPtr {
 public:
  constexpr RefPtr() noexcept = default;
  constexpr RefPtr(std::nullptr_t) noexcept {}
  /// Takes a reference of its own: `AddRef` on a non-null pointer.
  explicit RefPtr(T* object) noexcept : object_(object) { AddRefIfSet(); }
  RefPtr(const RefPtr& other) noexcept : object_(other.object_) { AddRefIfSet(); }
  RefPtr(RefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ~RefPtr() { ReleaseIfSet(); }

  /// `AddRef` on the new pointer, then `Release` on the old one. Every assignment takes
  /// the new pointer before it releases the old, which may own `other` (`head = head->next`),
  /// and the old object finds this holder already changed when it goes.
  RefPtr& operator=(const RefPtr& other) noexcept {
    Assign(other.object_);
    return *this;
  }
  RefPtr& operator=(RefPtr&& other) noexcept {
    if (this != &other) {
      ReleaseOld(std::exchange(object_, std::exchange(other.object_, nullptr)));
    }
    return *this;
  }
  RefPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  /// Takes over a reference that the caller already owns (an out parameter's result).
  static RefPtr Adopt(T* object) noexcept {
    RefPtr holder;
    holder.object_ = object;
    return holder;
  }

  /// Gives up the reference without releasing it.
  T* Detach() noexcept { return std::exchange(object_, nullptr); }

  void Reset() noexcept { ReleaseOld(std::exchange(object_, nullptr)); }

  T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  void swap(RefPtr& other) noexcept { std::swap(object_, other.object_); }

 private:
  void AddRefIfSet() noexcept {
    if (object_ != nullptr) {
      object_->AddRef();
    }
  }
  void ReleaseIfSet() noexcept {
    if (object_ != nullptr) {
      object_->Release();
    }
  }
  void Assign(T* object) noexcept {
    if (object != nullptr) {
      object->AddRef();
    }
    ReleaseOld(std::exchange(object_, object));
  }
  static void ReleaseOld(T* old) noexcept {
    if (old != nullptr) {
      old->Release();
    }
  }

  T* object_ = nullptr;
};

}  // namespace ulk
