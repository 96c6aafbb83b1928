// The exported entry points of libkiravo_bridge. Each is a thin C shell over
// the runtime and the dispatcher; no exception crosses them.
#include "kiravo_bridge.h"

#include "dispatch.h"
#include "runtime.h"
#include "wire.h"

#include <fmt/format.h>

using namespace kiravo::bridge;
using kiravo::bridge::wire::Encoder;

extern "C" {

KIRAVO_BRIDGE_EXPORT void bridge_dispatch(int32_t call_id, int64_t port, uint8_t* buffer, int32_t full_length,
                                          int32_t data_length) {
    dispatch(call_id, port, buffer, full_length, data_length);
}

KIRAVO_BRIDGE_EXPORT KiravoBridgeMessage* bridge_dispatch_sync(int32_t call_id, uint8_t* buffer, int32_t full_length,
                                                               int32_t data_length) {
    buffer_free(buffer, full_length);
    try {
        // Built like a posted message, but handed back instead of posted.
        Encoder e(Action::Panic);
        wire::put(e, fmt::format("no call with the id {} is synchronous", call_id));
        return make_message(std::move(e).take());
    } catch (...) {
        return nullptr;
    }
}

KIRAVO_BRIDGE_EXPORT int32_t bridge_content_hash(void) { return wire::content_hash(); }

KIRAVO_BRIDGE_EXPORT uint8_t* bridge_vec_u8_new(int32_t length) { return buffer_new(length); }

KIRAVO_BRIDGE_EXPORT uint8_t* bridge_vec_u8_resize(uint8_t* buffer, int32_t old_length, int32_t new_length) {
    return buffer_resize(buffer, old_length, new_length);
}

KIRAVO_BRIDGE_EXPORT void bridge_store_post_object(KiravoBridgePostFn post) { store_post_function(post); }

KIRAVO_BRIDGE_EXPORT int32_t bridge_init_host_api(const KiravoBridgeHostApi* api) { return init_host_api(api); }

KIRAVO_BRIDGE_EXPORT KiravoBridgeShutdownFn bridge_create_shutdown_callback(void) {
    return create_shutdown_callback();
}

}  // extern "C"
