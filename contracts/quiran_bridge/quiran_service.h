/* The bridge's interface to the host. */
#ifndef QUIRAN_BRIDGE_QUIRAN_SERVICE_H
#define QUIRAN_BRIDGE_QUIRAN_SERVICE_H

#include "quiran_bridge/iobject.h"
#include "quiran_bridge/message_key.h"

ULK_C_BEGIN

/* Subscribe adds count keys to the messages the bridge forwards to the host's sink and
 * registers a kernel handler for each new message class: 0, or ULK_RESULT_FAILED at the
 * first refusal. Thread: a host thread, or the sink inside OnMessage. A call that starts
 * while another on the same bridge has not returned fails at once and changes nothing;
 * each waits for a message that is being forwarded. */
typedef struct kd_IQuiranService kd_IQuiranService;
typedef struct kd_IQuiranServiceVtbl {
  int32_t(ULK_CALL* AddRef)(kd_IQuiranService* self);
  int32_t(ULK_CALL* Release)(kd_IQuiranService* self);
  int32_t(ULK_CALL* QueryInterface)(kd_IQuiranService* self, uint32_t iid, void** out);
  int32_t(ULK_CALL* Subscribe)(kd_IQuiranService* self, uint32_t count, const kd_MessageKey* keys);
} kd_IQuiranServiceVtbl;
struct kd_IQuiranService {
  const kd_IQuiranServiceVtbl* lpVtbl;
};

ULK_C_END

#ifdef __cplusplus
// kd: the names of this module and the Quiran side it bridges; ulk is the framework's.
namespace kd {

class IQuiranService : public ulk::IObject {
 public:
  virtual ulk::Result ULK_CALL Subscribe(uint32_t count, const MessageKey* keys) = 0;

 protected:
  ~IQuiranService() = default;
};

}  // namespace kd

ULK_SAME_INTERFACE_SHAPE(kd::IQuiranService, kd_IQuiranService);
#endif

#endif /* QUIRAN_BRIDGE_QUIRAN_SERVICE_H */
