#include "runtime.h"

#include "log.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace kiravo::bridge {

namespace {

// The message as the library allocates it; the C view is its base, so
// `release` gets back to the bytes with a static_cast.
struct OwnedMessage : KiravoBridgeMessage {
    std::vector<uint8_t> bytes;
};

void release_owned(KiravoBridgeMessage* message) { delete static_cast<OwnedMessage*>(message); }

// Stands in for the post function once the application's runtime is gone:
// takes every message and drops it.
bool drop_message(int64_t, KiravoBridgeMessage* message) {
    message->release(message);
    return true;
}

std::atomic<KiravoBridgePostFn> g_post{nullptr};
std::atomic<int64_t> g_instances{0};

std::mutex g_host_mutex;
KiravoBridgeHostApi g_host_api{0, 0};

void on_shutdown() {
    int64_t left = g_instances.load();
    // Never below zero, even when a runtime runs its callback twice.
    while (left > 0 && !g_instances.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 1) g_post.store(&drop_message);
}

}  // namespace

KiravoBridgeMessage* make_message(std::vector<uint8_t> bytes) {
    auto* message = new OwnedMessage;
    message->bytes = std::move(bytes);
    message->data = message->bytes.data();
    message->length = static_cast<int64_t>(message->bytes.size());
    message->release = &release_owned;
    return message;
}

namespace {

void post_message(int64_t port, std::vector<uint8_t> bytes, bool warn) {
    KiravoBridgeMessage* message = make_message(std::move(bytes));
    KiravoBridgePostFn fn = g_post.load();
    if (fn == nullptr) {
        if (warn) log::warn(log::target::bridge, "cannot post to port {}: no post function is stored", port);
        message->release(message);
        return;
    }
    if (!fn(port, message)) {
        if (warn) log::warn(log::target::bridge, "cannot post to port {}: the port refused the message", port);
        message->release(message);
    }
}

}  // namespace

void post(int64_t port, std::vector<uint8_t> bytes) { post_message(port, std::move(bytes), true); }
void post_quietly(int64_t port, std::vector<uint8_t> bytes) { post_message(port, std::move(bytes), false); }

void store_post_function(KiravoBridgePostFn fn) { g_post.store(fn); }

int32_t init_host_api(const KiravoBridgeHostApi* api) {
    {
        std::lock_guard lock(g_host_mutex);
        if (api == nullptr || api->major != 2) {
            g_host_api = {0, 0};
            return -1;
        }
        g_host_api = *api;
    }
    // The runtime is connected once, at the application's start, before its
    // first call: the pool's threads are made now, on the caller's thread,
    // rather than by that call.
    try {
        WorkerPool::instance();
    } catch (const std::system_error& e) {
        // Not even one thread could be made. The connection stands; the
        // first call makes the pool again, and reports it if it still fails.
        log::warn(log::target::bridge, "the call pool could not start its threads: {}", e.what());
    }
    return 0;
}

KiravoBridgeHostApi host_api() {
    std::lock_guard lock(g_host_mutex);
    return g_host_api;
}

KiravoBridgeShutdownFn create_shutdown_callback() {
    g_instances.fetch_add(1);
    return &on_shutdown;
}

StreamSink::StreamSink(int64_t port) : closer_(std::make_shared<Closer>(port)) {}

int64_t StreamSink::port() const { return closer_ ? closer_->port : 0; }

void StreamSink::add(std::vector<uint8_t> message) const {
    if (closer_) post_quietly(closer_->port, std::move(message));
}

StreamSink::Closer::~Closer() {
    try {
        post(port, {static_cast<uint8_t>(Action::EndOfStream)});
    } catch (...) {
        // Out of memory while ending a stream: nothing can be posted then.
    }
}

struct WorkerPool::State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::unique_ptr<Task>> queue;
    size_t workers = 0;
};

WorkerPool& WorkerPool::instance() {
    // Leaked on purpose: workers may still run a call while the process exits.
    static WorkerPool* pool = new WorkerPool;
    return *pool;
}

namespace {

[[noreturn]] void work(WorkerPool::State* state) {
    for (;;) {
        std::unique_ptr<Task> task;
        {
            std::unique_lock lock(state->mutex);
            state->ready.wait(lock, [&] { return !state->queue.empty(); });
            task = std::move(state->queue.front());
            state->queue.pop_front();
        }
        task->run();  // tasks guard themselves; nothing escapes run()
    }
}

}  // namespace

WorkerPool::WorkerPool() : state_(new State) {
    state_->workers = available_parallelism();
    // The first call comes from the application's UI thread, at its start:
    // it makes one thread, which makes the others and then works too. Making
    // a thread costs up to a millisecond while the program's other threads
    // are starting, and the UI thread paid that for every processor.
    std::thread([state = state_] {
        try {
            for (size_t i = 1; i < state->workers; ++i) std::thread(work, state).detach();
        } catch (const std::system_error& e) {
            // Out of threads: the calls share the workers made so far.
            log::warn(log::target::bridge, "the call pool has fewer workers than processors: {}", e.what());
        }
        work(state);
    }).detach();
}

void WorkerPool::submit(std::unique_ptr<Task> task) {
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(task));
    }
    state_->ready.notify_one();
}

size_t WorkerPool::size() const { return state_->workers; }

namespace {

// The quota of a cgroup v2 "cpu.max" ("max 100000" or "200000 100000") or of
// cgroup v1's quota and period files, as whole processors; 0 when unlimited.
size_t quota_cpus(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    return static_cast<size_t>(std::max<long long>(1, quota / period));
}

size_t cgroup_quota() {
    std::ifstream cgroups("/proc/self/cgroup");
    std::string line;
    while (std::getline(cgroups, line)) {
        if (line.rfind("0::", 0) == 0) {  // the unified (v2) hierarchy
            std::string path = line.substr(3);
            if (path.find("..") != std::string::npos) return 0;
            std::ifstream max("/sys/fs/cgroup" + path + "/cpu.max");
            std::string quota;
            long long period = 0;
            if (max >> quota >> period && quota != "max") {
                try {
                    return quota_cpus(std::stoll(quota), period);
                } catch (...) {
                    return 0;
                }
            }
            return 0;
        }
    }
    long long quota = 0, period = 0;
    std::ifstream q("/sys/fs/cgroup/cpu/cpu.cfs_quota_us"), p("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    if (q >> quota && p >> period) return quota_cpus(quota, period);
    return 0;
}

}  // namespace

size_t available_parallelism() {
    if (size_t quota = cgroup_quota(); quota > 0) return quota;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<size_t>(count);
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<size_t>(online) : 1;
}

}  // namespace kiravo::bridge
