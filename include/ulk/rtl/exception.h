// The framework's exception family: where an exception was raised and a wide message.
#pragma once

#include "quiran_bridge/base.h"
#include "quiran_bridge/host_services.h"
#include "ulk/rtl/basic_string.h"
#include "ulk/rtl/ref_ptr.h"

#include <cstdint>
#include <exception>

namespace ulk {

/// The base of the family: records the throw site and carries a message. The message
/// never holds an allocator, so an exception stays valid after the host's services are
/// gone. Abstract: concrete types get `Throw` and `Clone` from `ExceptionBase`.
class Exception : public std::exception {
 public:
  /// `file` points to static text and is stored, never copied. The message is copied
  /// into a string of the process heap, whatever allocator `message` has.
  Exception(const char* file, std::int32_t line, std::uint32_t auxiliary, const wstring_t& message)
      : file_(file), line_(line), auxiliary_(auxiliary), message_(message, RefPtr<IAllocator>()) {}

  /// A copy with a message buffer of its own and, when there is a nested exception, a
  /// clone of it: each exception deletes the nested one it owns.
  Exception(const Exception& other)
      : std::exception(other),
        file_(other.file_),
        line_(other.line_),
        auxiliary_(other.auxiliary_),
        message_(other.message_, RefPtr<IAllocator>()),
        nested_(other.nested_ != nullptr ? other.nested_->Clone() : nullptr) {}

  Exception& operator=(const Exception&) = delete;

  ~Exception() override { delete nested_; }

  /// A new string holding the message, without allocator, independent of this object.
  virtual wstring_t GetMessageText() const { return wstring_t(message_, RefPtr<IAllocator>()); }

  /// Throws a copy of this object as its most derived type.
  [[noreturn]] virtual void Throw() const = 0;

  /// A copy as the most derived type on the standard free store, owned by the caller
  /// and deleted through this base.
  virtual Exception* Clone() const = 0;

  const char* file() const noexcept { return file_; }
  std::int32_t line() const noexcept { return line_; }
  /// Travels with every copy; nothing in the module reads it.
  std::uint32_t auxiliary() const noexcept { return auxiliary_; }
  const wstring_t& message() const noexcept { return message_; }
  const Exception* nested() const noexcept { return nested_; }

  /// Takes ownership of `nested` (from `new` or `Clone`), deleting any held before.
  void AdoptNested(Exception* nested) noexcept {
    delete nested_;
    nested_ = nested;
  }

 private:
  const char* file_;
  std::int32_t line_;
  std::uint32_t auxiliary_;
  wstring_t message_;
  Exception* nested_ = nullptr;
};

/// Gives `Derived` (which derives from this) `Throw` and `Clone` as `Derived`.
template <class Derived, class Base>
class ExceptionBase : public Base {
 public:
  using Base::Base;

  [[noreturn]] void Throw() const override { throw Derived(static_cast<const Derived&>(*this)); }

  /// A new-expression gives the memory back itself when the copy constructor throws.
  Exception* Clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
};

/// The one concrete exception the module throws: a host service it cannot obtain.
class RuntimeError : public ExceptionBase<RuntimeError, Exception> {
 public:
  RuntimeError(const char* file, std::int32_t line, std::uint32_t auxiliary,
               const wstring_t& message)
      : ExceptionBase(file, line, auxiliary, message) {}

  /// The class name, whatever the message.
  const char* what() const noexcept override { return "RuntimeError"; }
};

/// The throw site of a `RuntimeError`: `message` is zero-terminated static text, and
/// `auxiliary` is 0.
[[noreturn]] inline void ThrowRuntimeError(const char* file, std::int32_t line,
                                           const wchar16* message) {
  const wstring_t text(message, RefPtr<IAllocator>());
  throw RuntimeError(file, line, 0, text);
}

}  // namespace ulk
