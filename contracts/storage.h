// The host's storage interface, implemented by the module's read-only view.
#pragma once

#include "contracts/iobject.h"

namespace ulk {

class variant_t;

class IStorage : public IObject {
 public:
  virtual Result ULK_CALL CreateStorage(const wchar16* path, IStorage** out) = 0;
  virtual Result ULK_CALL OpenStorage(const wchar16* path, IStorage** out) = 0;
  virtual Result ULK_CALL DeleteStorage(const wchar16* path) = 0;
  virtual Result ULK_CALL EnumStorages(const wchar16* path, IObject** out) = 0;
  virtual Result ULK_CALL EnumValues(const wchar16* path, IObject** out) = 0;
  virtual Result ULK_CALL HasValue(const wchar16* path) = 0;
  virtual Result ULK_CALL GetValueKind(const wchar16* path, std::uint32_t* kind) = 0;
  virtual Result ULK_CALL SetValue(const wchar16* path, const variant_t* value) = 0;
  virtual Result ULK_CALL DeleteValue(const wchar16* path) = 0;
  virtual Result ULK_CALL Flush() = 0;
  virtual Result ULK_CALL Revert() = 0;
  /// Reads the field that the dot-separated `path` names into `out`.
  virtual Result ULK_CALL GetValue(const wchar16* path, variant_t* out) = 0;
  virtual Result ULK_CALL Close() = 0;

 protected:
  ~IStorage() = default;
};

}  // namespace ulk
