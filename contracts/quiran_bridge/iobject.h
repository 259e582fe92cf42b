/* The base of every interface: two counting operations and the interface query.
 *
 * An interface is an object whose first word points to a table of functions; each takes
 * the object first. In C the tables are spelled out as structs (every table repeats the
 * slots of the ones it extends, in order); in C++ they are the classes' virtual tables.
 * No interface has a virtual destructor: it would add slots that a host built with
 * another compiler, or in C, does not have. */
#ifndef QUIRAN_BRIDGE_IOBJECT_H
#define QUIRAN_BRIDGE_IOBJECT_H

#include "quiran_bridge/base.h"
#include "quiran_bridge/identifiers.h"

ULK_C_BEGIN

typedef struct ulk_IObject ulk_IObject;
typedef struct ulk_IObjectVtbl {
  /* Slots 0-2 of every table. AddRef and Release return the new count; statically
   * held objects count nothing and return 0. */
  int32_t(ULK_CALL* AddRef)(ulk_IObject* self);
  int32_t(ULK_CALL* Release)(ulk_IObject* self);
  int32_t(ULK_CALL* QueryInterface)(ulk_IObject* self, uint32_t iid, void** out);
} ulk_IObjectVtbl;
struct ulk_IObject {
  const ulk_IObjectVtbl* lpVtbl;
};

ULK_C_END

#ifdef __cplusplus
namespace ulk {

class IObject {
 public:
  virtual int32_t ULK_CALL AddRef() = 0;
  virtual int32_t ULK_CALL Release() = 0;
  virtual Result ULK_CALL QueryInterface(InterfaceId iid, void** out) = 0;

 protected:
  IObject() = default;
  IObject(const IObject&) = default;
  IObject& operator=(const IObject&) = default;
  ~IObject() = default;
};

}  // namespace ulk

/* A C++ interface and its C form are one table pointer of the same size; the slot
 * positions are checked by calling through both forms (tests/abi). */
#define ULK_SAME_INTERFACE_SHAPE(cxx, c_form)                                    \
  static_assert(sizeof(cxx) == sizeof(void*) && sizeof(c_form) == sizeof(void*), \
                #cxx " and " #c_form " are one table pointer");                  \
  static_assert(alignof(cxx) == alignof(c_form), #cxx " aligns like " #c_form)

ULK_SAME_INTERFACE_SHAPE(ulk::IObject, ulk_IObject);
#endif

ULK_STATIC_ASSERT(sizeof(ulk_IObjectVtbl) == 3 * sizeof(void*), "IObject has 3 slots");

#endif /* QUIRAN_BRIDGE_IOBJECT_H */
