// Loads the built libkiravo_bridge with dlopen and drives it only through its
// exported C entry points, with a post function that records every message.
#pragma once

#include "kiravo_bridge.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kiravo::testing {

struct BridgeLibrary {
    void* handle = nullptr;
    void (*dispatch)(int32_t, int64_t, uint8_t*, int32_t, int32_t) = nullptr;
    KiravoBridgeMessage* (*dispatch_sync)(int32_t, uint8_t*, int32_t, int32_t) = nullptr;
    int32_t (*content_hash)() = nullptr;
    uint8_t* (*vec_new)(int32_t) = nullptr;
    uint8_t* (*vec_resize)(uint8_t*, int32_t, int32_t) = nullptr;
    void (*store_post)(KiravoBridgePostFn) = nullptr;
    int32_t (*init_host_api)(const KiravoBridgeHostApi*) = nullptr;
    KiravoBridgeShutdownFn (*create_shutdown_callback)() = nullptr;

    // Loaded once per process; never closed, as the application does.
    static BridgeLibrary& get();
};

// One received message: its bytes, copied out, and the order of arrival.
struct Received {
    uint64_t seq = 0;
    std::vector<uint8_t> bytes;
    uint8_t action() const { return bytes.empty() ? 0xFF : bytes[0]; }
};

// Every message posted to every port, in arrival order.
class Recorder {
public:
    static Recorder& get();
    static bool post(int64_t port, KiravoBridgeMessage* message);

    // Refuse every post (the port is closed) while set.
    void set_refusing(bool refusing);
    int64_t new_port();
    // Waits until `port` has at least `n` messages; false after `timeout`.
    bool wait_for(int64_t port, size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until `port` receives an end of stream (action 2).
    bool wait_for_end(int64_t port, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::vector<Received> messages(int64_t port);
    size_t total();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int64_t, std::vector<Received>> ports_;
    uint64_t seq_ = 0;
    int64_t next_port_ = 1000;
    bool refusing_ = false;
};

// Builds an argument buffer as the application does: memory from the
// library, grown through its resizer.
class Args {
public:
    explicit Args(int32_t capacity = 8);
    Args& boolean(bool v) { return byte(v ? 1 : 0); }
    Args& byte(uint8_t v);
    Args& i32(int32_t v);
    Args& i64(int64_t v);
    Args& string(std::string_view s);
    Args& raw(const void* data, size_t n);

    // Hands the buffer to bridge_dispatch; `data_length` overrides the count
    // of bytes written.
    void dispatch(int32_t call_id, int64_t port, std::optional<int32_t> data_length = std::nullopt);

private:
    void reserve(size_t n);
    uint8_t* data_ = nullptr;
    int32_t capacity_ = 0;
    int32_t length_ = 0;
};

// Reads a reply's payload (after the action byte).
class Reply {
public:
    explicit Reply(const std::vector<uint8_t>& bytes) : bytes_(bytes), pos_(1) {}
    bool boolean() { return byte() != 0; }
    uint8_t byte();
    int32_t i32();
    int64_t i64();
    uint64_t u64();
    std::string string();
    bool at_end() const { return pos_ == bytes_.size(); }
    bool failed() const { return failed_; }

private:
    void read(void* out, size_t n);
    const std::vector<uint8_t>& bytes_;
    size_t pos_;
    bool failed_ = false;
};

// The text of an error or panic reply.
std::string reply_text(const Received& message);

}  // namespace kiravo::testing
