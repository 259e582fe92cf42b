// The read-only storage view through which the host's sink reads a kernel structure by
// dot-separated field paths. Built on ForwardMessage's stack for one message; it counts
// nothing, owns nothing and is valid only during the sink's OnMessage.
#pragma once

#include "quiran_bridge/kernel.h"
#include "quiran_bridge/storage.h"

namespace kd {

class CQuiranParam final : public ulk::IStorage {
 public:
  /// `structure` is the message's structure object, at whatever address the kernel chose.
  CQuiranParam(quiran::KernelObject* root, void* structure) : root_(root), structure_(structure) {}
  CQuiranParam(const CQuiranParam&) = delete;
  CQuiranParam& operator=(const CQuiranParam&) = delete;
  ~CQuiranParam() = default;

  std::int32_t ULK_CALL AddRef() override { return 0; }
  std::int32_t ULK_CALL Release() override { return 0; }
  /// The view hands out no interfaces and leaves `out` as it is.
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId iid, void** out) override;

  // Storage operations the view does not support: they read nothing.
  ulk::Result ULK_CALL CreateStorage(const ulk::wchar16* path, ulk::IStorage** out) override;
  ulk::Result ULK_CALL OpenStorage(const ulk::wchar16* path, ulk::IStorage** out) override;
  ulk::Result ULK_CALL DeleteStorage(const ulk::wchar16* path) override;
  ulk::Result ULK_CALL EnumStorages(const ulk::wchar16* path, ulk::IObject** out) override;
  ulk::Result ULK_CALL EnumValues(const ulk::wchar16* path, ulk::IObject** out) override;
  ulk::Result ULK_CALL HasValue(const ulk::wchar16* path) override;
  ulk::Result ULK_CALL GetValueKind(const ulk::wchar16* path, std::uint32_t* kind) override;
  ulk::Result ULK_CALL SetValue(const ulk::wchar16* path, const ulk::variant_t* value) override;
  ulk::Result ULK_CALL DeleteValue(const ulk::wchar16* path) override;
  ulk::Result ULK_CALL Flush() override;
  ulk::Result ULK_CALL Revert() override;
  ulk::Result ULK_CALL Close() override;

  /// Reads the field that `path` names into `*out`: 0, ResultFailed when the path does
  /// not name a readable field, ResultOutOfMemory when memory runs out. Throws nothing.
  ulk::Result ULK_CALL GetValue(const ulk::wchar16* path, ulk::variant_t* out) override;

 private:
  ulk::Result ReadValue(const ulk::wchar16* path, ulk::variant_t& out) const;

  /// The entry named `component` in the field table of the structure at `object`, found
  /// after `previous` (the previous component's entry, or null for the first), or null.
  const quiran::FieldDescriptor* FindField(const ulk::wchar16* component, unsigned char* object,
                                           const quiran::FieldDescriptor* previous) const;

  quiran::KernelObject* root_;
  void* structure_;
};

}  // namespace kd
