// The IObject part of every host object of the kit: exact, thread-safe counts of AddRef
// and Release, and QueryInterface for the object's own interface. The test owns the
// object; a count that reaches 0 deletes nothing.
#pragma once

#include "quiran_bridge/iobject.h"
#include "quiran_bridge/result_codes.h"

#include <atomic>
#include <cstdint>

namespace sim {

template <class Interface>
class CountedHostObject : public Interface {
 public:
  CountedHostObject(const CountedHostObject&) = delete;
  CountedHostObject& operator=(const CountedHostObject&) = delete;

  // noexcept: the module calls these through its table, across the binary boundary.
  std::int32_t ULK_CALL AddRef() noexcept override {
    ++add_refs_;
    return ++count_;
  }
  std::int32_t ULK_CALL Release() noexcept override {
    ++releases_;
    return --count_;
  }
  /// Answers for IObject and the object's own interface id, with a counted reference.
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId iid, void** out) noexcept override {
    ++query_interface_calls_;
    if (out == nullptr) {
      return ulk::ResultFailed;
    }
    if (iid == ulk::IObjectInterfaceId || (answers_own_id_ && iid == own_id_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return ulk::ResultOk;
    }
    *out = nullptr;
    return ulk::ResultNoInterface;
  }

  /// The counted references that others hold: AddRef calls minus Release calls.
  std::int32_t references() const { return count_.load(); }
  std::int32_t add_refs() const { return add_refs_.load(); }
  std::int32_t releases() const { return releases_.load(); }
  std::int32_t query_interface_calls() const { return query_interface_calls_.load(); }

 protected:
  /// An object that answers QueryInterface for IObject only.
  CountedHostObject() = default;
  explicit CountedHostObject(ulk::InterfaceId own_id) : own_id_(own_id), answers_own_id_(true) {}
  ~CountedHostObject() = default;

  /// Every count back to 0, references included.
  void ResetReferenceCounts() {
    count_ = 0;
    add_refs_ = 0;
    releases_ = 0;
    query_interface_calls_ = 0;
  }

 private:
  const ulk::InterfaceId own_id_ = ulk::IObjectInterfaceId;
  const bool answers_own_id_ = false;
  std::atomic<std::int32_t> count_{0};
  std::atomic<std::int32_t> add_refs_{0};
  std::atomic<std::int32_t> releases_{0};
  std::atomic<std::int32_t> query_interface_calls_{0};
};

}  // namespace sim
