/* The C interface of libkiravo_bridge, the Kiravo camera library.
 *
 * Every call is asynchronous: bridge_dispatch decodes the call's arguments,
 * queues the call on the library's worker pool and returns at once. The call
 * then posts exactly one reply message to its reply port through the post
 * function stored with bridge_store_post_object. A camera connection also
 * posts the items of its event stream, and one end-of-stream message, to the
 * port given as its last argument.
 *
 * A message's data is one reply-action byte followed by the payload:
 *   0  success, or one item of an event stream: the encoded result or event
 *   1  error: the error report text, as a length-prefixed UTF-8 string
 *   2  end of stream: no payload
 *   3  panic: the panic text, as a length-prefixed UTF-8 string
 */
#ifndef KIRAVO_BRIDGE_H
#define KIRAVO_BRIDGE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KIRAVO_BRIDGE_EXPORT __attribute__((visibility("default")))

/* The reply-action byte at the start of every posted message. */
enum {
    KIRAVO_BRIDGE_ACTION_SUCCESS = 0,
    KIRAVO_BRIDGE_ACTION_ERROR = 1,
    KIRAVO_BRIDGE_ACTION_END_OF_STREAM = 2,
    KIRAVO_BRIDGE_ACTION_PANIC = 3,
};

/* One posted reply or stream item. `data` holds `length` bytes: the action
 * byte, then the payload. Whoever owns the message calls `release` once with
 * the message itself; afterwards neither the message nor `data` may be used. */
struct KiravoBridgeMessage {
    const uint8_t *data;
    int64_t length;
    void (*release)(struct KiravoBridgeMessage *);
};

/* Posts a message to a port of the application's runtime. Returning true
 * hands the message over: the receiver calls `release` when done with it.
 * Returning false (the port is closed) leaves it with the library, which
 * releases it. May be called from any thread. */
typedef bool (*KiravoBridgePostFn)(int64_t port, struct KiravoBridgeMessage *message);

/* The native interface table of the application's runtime. */
struct KiravoBridgeHostApi {
    int32_t major;
    int32_t minor;
};

/* Run by the application's runtime when it shuts down. */
typedef void (*KiravoBridgeShutdownFn)(void);

/* Queues call `call_id` (1 to 13) with reply port `port`. `buffer` was
 * allocated by bridge_vec_u8_new or bridge_vec_u8_resize with `full_length`
 * bytes, of which the first `data_length` hold the arguments; the library owns
 * it from this call on and frees it. Never blocks on the call itself. A call
 * whose arguments cannot be decoded replies with a panic (action 3). */
KIRAVO_BRIDGE_EXPORT void bridge_dispatch(int32_t call_id, int64_t port, uint8_t *buffer, int32_t full_length,
                                          int32_t data_length);

/* No call of this interface is synchronous: frees the buffer and returns a
 * panic message (action 3) naming the call id, which the caller releases. */
KIRAVO_BRIDGE_EXPORT struct KiravoBridgeMessage *bridge_dispatch_sync(int32_t call_id, uint8_t *buffer,
                                                                     int32_t full_length, int32_t data_length);

/* The interface identity: equal in both halves exactly when they were built
 * from the same interface file and codec. */
KIRAVO_BRIDGE_EXPORT int32_t bridge_content_hash(void);

/* A new zero-filled argument buffer of exactly `length` bytes; NULL when
 * `length` is negative or memory is exhausted. A buffer of length 0 holds no
 * allocation. */
KIRAVO_BRIDGE_EXPORT uint8_t *bridge_vec_u8_new(int32_t length);

/* Resizes a buffer of `old_length` bytes to `new_length`, possibly moving it:
 * the first min(old, new) bytes are kept and the bytes beyond `old_length`
 * are zero. Returns NULL, leaving the old buffer untouched, when a length is
 * negative or memory is exhausted. */
KIRAVO_BRIDGE_EXPORT uint8_t *bridge_vec_u8_resize(uint8_t *buffer, int32_t old_length, int32_t new_length);

/* Stores the post function used for every later reply and event, replacing
 * any stored before. */
KIRAVO_BRIDGE_EXPORT void bridge_store_post_object(KiravoBridgePostFn post);

/* Copies the runtime's interface table. Returns 0, or -1 (the table stays
 * empty) when `api` is NULL or its major version is not 2. */
KIRAVO_BRIDGE_EXPORT int32_t bridge_init_host_api(const struct KiravoBridgeHostApi *api);

/* Counts one more application instance and returns the callback its runtime
 * runs at shut-down. Once every callback handed out has run, replies and
 * events are dropped without error. */
KIRAVO_BRIDGE_EXPORT KiravoBridgeShutdownFn bridge_create_shutdown_callback(void);

#ifdef __cplusplus
}
#endif

#endif
