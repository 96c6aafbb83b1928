// A stand-in for libkiravo_bridge with the same entry points, driven by the
// client tests: it records every dispatched call and lets the test post any
// reply bytes to any port, in any order.
#include "kiravo_bridge.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// args holds just the bytes in use, capacity the buffer's full length: a 64-byte buffer with 10
// bytes written gives 10 args and capacity 64.
struct Call {
    int32_t id;
    int64_t port;
    std::vector<uint8_t> args;
    int32_t capacity;
};

std::mutex mutex;
std::vector<Call> calls;
std::vector<int32_t> resizes;
KiravoBridgePostFn post = nullptr;
int32_t hash = 0;
int released = 0;

// Takes the mutex, which isn't recursive, so no caller may hold it.
void release(KiravoBridgeMessage* m) {
    std::lock_guard lock(mutex);
    ++released;
    delete[] m->data;
    delete m;
}

}  // namespace

extern "C" {

KIRAVO_BRIDGE_EXPORT void bridge_dispatch(int32_t call_id, int64_t port, uint8_t* buffer, int32_t full_length,
                                          int32_t data_length) {
    std::lock_guard lock(mutex);
    calls.push_back({call_id, port, std::vector<uint8_t>(buffer, buffer + data_length), full_length});
    // The call owns the buffer. It was copied above and goes back with free, matching the calloc
    // and realloc below.
    std::free(buffer);
}

KIRAVO_BRIDGE_EXPORT int32_t bridge_content_hash(void) { return hash; }

KIRAVO_BRIDGE_EXPORT uint8_t* bridge_vec_u8_new(int32_t length) {
    // The extra byte keeps the request above zero when length is 0.
    return static_cast<uint8_t*>(std::calloc(size_t(length) + 1, 1));
}

KIRAVO_BRIDGE_EXPORT uint8_t* bridge_vec_u8_resize(uint8_t* buffer, int32_t old_length, int32_t new_length) {
    std::lock_guard lock(mutex);
    resizes.push_back(new_length);
    auto* grown = static_cast<uint8_t*>(std::realloc(buffer, size_t(new_length) + 1));
    // Only the added bytes are cleared: growing from 4 to 10 zeroes bytes 4 to 9, and shrinking
    // clears nothing.
    if (grown && new_length > old_length) std::memset(grown + old_length, 0, size_t(new_length - old_length));
    return grown;
}

KIRAVO_BRIDGE_EXPORT void bridge_store_post_object(KiravoBridgePostFn fn) { post = fn; }
#ifndef KIRAVO_FAKE_WITHOUT_HOST_API
KIRAVO_BRIDGE_EXPORT int32_t bridge_init_host_api(const KiravoBridgeHostApi* api) {
    // A null api or a major other than 2 is answered with -1.
    return api && api->major == 2 ? 0 : -1;
}
#endif
static void shutdown_callback() {}
KIRAVO_BRIDGE_EXPORT KiravoBridgeShutdownFn bridge_create_shutdown_callback(void) { return &shutdown_callback; }

// Test controls.
KIRAVO_BRIDGE_EXPORT void fake_set_hash(int32_t h) { hash = h; }
KIRAVO_BRIDGE_EXPORT int fake_call_count(void) {
    std::lock_guard lock(mutex);
    return int(calls.size());
}
KIRAVO_BRIDGE_EXPORT int32_t fake_call_id(int i) {
    std::lock_guard lock(mutex);
    // An index out of range throws; a negative one turns into a huge size_t and throws too.
    return calls.at(size_t(i)).id;
}
KIRAVO_BRIDGE_EXPORT int64_t fake_call_port(int i) {
    std::lock_guard lock(mutex);
    return calls.at(size_t(i)).port;
}
KIRAVO_BRIDGE_EXPORT int32_t fake_call_args(int i, uint8_t* out, int32_t max) {
    std::lock_guard lock(mutex);
    const auto& a = calls.at(size_t(i)).args;
    int32_t n = std::min<int32_t>(max, int32_t(a.size()));
    std::memcpy(out, a.data(), size_t(n));
    // Returns the full size even when max cut the copy short: 10 bytes with max 4 copies 4 and
    // returns 10.
    return int32_t(a.size());
}
KIRAVO_BRIDGE_EXPORT int32_t fake_call_capacity(int i) {
    std::lock_guard lock(mutex);
    return calls.at(size_t(i)).capacity;
}
// Posts a copy of the bytes; returns what the post function answered.
KIRAVO_BRIDGE_EXPORT bool fake_post(int64_t port, const uint8_t* data, int32_t length) {
    auto* m = new KiravoBridgeMessage;
    auto* copy = new uint8_t[size_t(length)];
    std::memcpy(copy, data, size_t(length));
    m->data = copy;
    m->length = length;
    m->release = &release;
    // Needs a function stored through bridge_store_post_object first. The mutex isn't held here,
    // since the receiver may call release at once. On true the message belongs to the receiver; on
    // false it is released here, so released counts refused messages as well.
    if (post(port, m)) return true;
    release(m);
    return false;
}
KIRAVO_BRIDGE_EXPORT int fake_released(void) {
    std::lock_guard lock(mutex);
    return released;
}
}
