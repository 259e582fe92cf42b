/* The host's storage interface, of which the module implements a read-only view of one
 * kernel message: only GetValue reads; every other slot returns ULK_RESULT_NOT_IMPLEMENTED
 * and touches nothing. Thread: the view is valid only inside the sink's OnMessage, on the
 * kernel thread that runs it, under the bridge's lock; keep neither it nor its key. */
#ifndef QUIRAN_BRIDGE_STORAGE_H
#define QUIRAN_BRIDGE_STORAGE_H

#include "quiran_bridge/iobject.h"

#ifdef __cplusplus
namespace ulk {
class variant_t;
}
#endif

ULK_C_BEGIN

typedef struct ulk_variant_t ulk_variant_t;

typedef struct ulk_IStorage ulk_IStorage;
typedef struct ulk_IStorageVtbl {
  int32_t(ULK_CALL* AddRef)(ulk_IStorage* self);
  int32_t(ULK_CALL* Release)(ulk_IStorage* self);
  int32_t(ULK_CALL* QueryInterface)(ulk_IStorage* self, uint32_t iid, void** out);
  int32_t(ULK_CALL* CreateStorage)(ulk_IStorage* self, const ulk_wchar16* path, ulk_IStorage** out);
  int32_t(ULK_CALL* OpenStorage)(ulk_IStorage* self, const ulk_wchar16* path, ulk_IStorage** out);
  int32_t(ULK_CALL* DeleteStorage)(ulk_IStorage* self, const ulk_wchar16* path);
  int32_t(ULK_CALL* EnumStorages)(ulk_IStorage* self, const ulk_wchar16* path, ulk_IObject** out);
  int32_t(ULK_CALL* EnumValues)(ulk_IStorage* self, const ulk_wchar16* path, ulk_IObject** out);
  int32_t(ULK_CALL* HasValue)(ulk_IStorage* self, const ulk_wchar16* path);
  int32_t(ULK_CALL* GetValueKind)(ulk_IStorage* self, const ulk_wchar16* path, uint32_t* kind);
  int32_t(ULK_CALL* SetValue)(ulk_IStorage* self, const ulk_wchar16* path,
                              const ulk_variant_t* value);
  int32_t(ULK_CALL* DeleteValue)(ulk_IStorage* self, const ulk_wchar16* path);
  int32_t(ULK_CALL* Flush)(ulk_IStorage* self);
  int32_t(ULK_CALL* Revert)(ulk_IStorage* self);
  /* Reads the field that the dot-separated, zero-terminated path names into *out, an
   * empty variant (kind 0) that the caller owns and disposes of afterwards. */
  int32_t(ULK_CALL* GetValue)(ulk_IStorage* self, const ulk_wchar16* path, ulk_variant_t* out);
  int32_t(ULK_CALL* Close)(ulk_IStorage* self);
} ulk_IStorageVtbl;
struct ulk_IStorage {
  const ulk_IStorageVtbl* lpVtbl;
};

ULK_C_END

#ifdef __cplusplus
namespace ulk {

class IStorage : public IObject {
 public:
  virtual Result ULK_CALL CreateStorage(const wchar16* path, IStorage** out) = 0;
  virtual Result ULK_CALL OpenStorage(const wchar16* path, IStorage** out) = 0;
  virtual Result ULK_CALL DeleteStorage(const wchar16* path) = 0;
  virtual Result ULK_CALL EnumStorages(const wchar16* path, IObject** out) = 0;
  virtual Result ULK_CALL EnumValues(const wchar16* path, IObject** out) = 0;
  virtual Result ULK_CALL HasValue(const wchar16* path) = 0;
  virtual Result ULK_CALL GetValueKind(const wchar16* path, uint32_t* kind) = 0;
  virtual Result ULK_CALL SetValue(const wchar16* path, const variant_t* value) = 0;
  virtual Result ULK_CALL DeleteValue(const wchar16* path) = 0;
  virtual Result ULK_CALL Flush() = 0;
  virtual Result ULK_CALL Revert() = 0;
  virtual Result ULK_CALL GetValue(const wchar16* path, variant_t* out) = 0;
  virtual Result ULK_CALL Close() = 0;

 protected:
  ~IStorage() = default;
};

}  // namespace ulk

ULK_SAME_INTERFACE_SHAPE(ulk::IStorage, ulk_IStorage);
#endif

ULK_STATIC_ASSERT(sizeof(ulk_IStorageVtbl) == 16 * sizeof(void*), "IStorage has 16 slots");

#endif /* QUIRAN_BRIDGE_STORAGE_H */
