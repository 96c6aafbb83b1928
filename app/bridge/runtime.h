// The bridge runtime's native half: posting messages to the application's
// ports, the event-stream sink, the host interface table, the shut-down
// callback and the worker pool the calls run on.
#pragma once

#include "kiravo_bridge.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kiravo::bridge {

enum class Action : uint8_t { Success = 0, Error = 1, EndOfStream = 2, Panic = 3 };

// Posts one message (action byte and payload) to `port`, handing the bytes
// over without a copy. A message that cannot be posted (no post function
// stored, or the port refused it) is released and a warning is logged; after
// the last shut-down callback has run it is dropped silently.
void post(int64_t port, std::vector<uint8_t> message);
// The same without the warning: for stream items, which the application may
// refuse once it has stopped listening while the session goes on.
void post_quietly(int64_t port, std::vector<uint8_t> message);
// The C view of `message`, owned by whoever receives it until `release`.
KiravoBridgeMessage* make_message(std::vector<uint8_t> message);

// The stored post function; replacing it affects every later post.
void store_post_function(KiravoBridgePostFn post);
int32_t init_host_api(const KiravoBridgeHostApi* api);
// The runtime's table as last initialised; major 0 while it is empty.
KiravoBridgeHostApi host_api();
KiravoBridgeShutdownFn create_shutdown_callback();

// An application event stream. Copies share one closer: when the last copy
// is destroyed, one end-of-stream message (action 2) goes to the port. A
// default-constructed sink names no stream and posts nothing.
class StreamSink {
public:
    StreamSink() = default;
    explicit StreamSink(int64_t port);

    bool valid() const { return closer_ != nullptr; }
    int64_t port() const;
    // Posts one stream item; `message` already starts with its action byte.
    // An item that cannot be posted is dropped without a word.
    void add(std::vector<uint8_t> message) const;

private:
    struct Closer {
        explicit Closer(int64_t p) : port(p) {}
        Closer(const Closer&) = delete;
        Closer& operator=(const Closer&) = delete;
        ~Closer();
        int64_t port;
    };
    std::shared_ptr<Closer> closer_;
};

// One queued call.
class Task {
public:
    virtual ~Task() = default;
    virtual void run() = 0;
};

// The pool the calls run on: one worker per processor available to the
// process, created on first use and alive until the process ends. The queue
// is unbounded, first in first out.
class WorkerPool {
public:
    static WorkerPool& instance();
    void submit(std::unique_ptr<Task> task);
    size_t size() const;

    struct State;

private:
    WorkerPool();
    State* state_;  // never freed: workers run until the process ends
};

// Processors available to this process: the control group's CPU quota when
// one is set, else the CPU affinity mask, else the online processors; at
// least one.
size_t available_parallelism();

}  // namespace kiravo::bridge
