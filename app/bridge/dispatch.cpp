/*
 * Turns a call id and a byte buffer into a run of the matching API function and posts the encoded
 * reply to the call's port. The calling thread decodes the arguments in dispatch, whose switch
 * cases are generated from interface.def; a task on the worker pool then runs the function and
 * replies. The reply's first byte is the action, chosen from the function's result type and
 * outcome. Argument buffers are malloc memory, except that length 0 shares one static address
 * which must never reach free or realloc.
 */
#include "dispatch.h"

#include "log.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kiravo::bridge {

using wire::Decoder;
using wire::Encoder;

namespace {

// Stands for every buffer of length 0, which holds no allocation.
uint8_t g_empty_buffer[1];

template <class T>
void reply_value(int64_t port, T&& value) {
    post(port, wire::message(Action::Success, value));
}

void reply_report(int64_t port, const ErrorReport& report) { post(port, wire::message(Action::Error, report.text())); }

// Runs the API function and posts its reply, whatever its result type.
template <class Fn, class Args>
void run_and_reply(int64_t port, Fn fn, Args args) {
    using R = decltype(fn(std::move(args)));
    // A void result cannot be held in a variable, so this case comes first and replies with the
    // action byte alone.
    if constexpr (std::is_void_v<R>) {
        fn(std::move(args));
        post(port, {static_cast<uint8_t>(Action::Success)});
    } else if constexpr (std::is_same_v<R, Reported<void>>) {
        // Tested before the general case below, which it would also match: it has a report but no
        // value to encode.
        R result = fn(std::move(args));
        if (result.ok()) post(port, {static_cast<uint8_t>(Action::Success)});
        else reply_report(port, result.report());
    } else if constexpr (requires(R r) { r.report(); }) {
        R result = fn(std::move(args));
        if (result.ok()) reply_value(port, result.value());
        else reply_report(port, result.report());
    } else {
        reply_value(port, fn(std::move(args)));
    }
}

template <class Fn, class Args>
class CallTask final : public Task {
public:
    CallTask(int64_t port, std::string_view name, Fn fn, Args args)
        : port_(port), name_(name), fn_(fn), args_(std::move(args)) {}

    // Moves the arguments out, so a task can run only once.
    void run() override {
        guard(port_, name_, [&] { run_and_reply(port_, fn_, std::move(args_)); });
    }

private:
    int64_t port_;
    // A view, so the text must outlive the task; dispatch passes a string literal.
    std::string_view name_;
    Fn fn_;
    Args args_;
};

template <class Fn, class Args>
std::unique_ptr<Task> make_task(int64_t port, std::string_view name, Fn fn, Args args) {
    return std::make_unique<CallTask<Fn, Args>>(port, name, fn, std::move(args));
}

struct BufferFree {
    int32_t full_length;
    void operator()(uint8_t* p) const { buffer_free(p, full_length); }
};

}  // namespace

void post_panic(int64_t port, std::string_view what, std::exception_ptr panic) noexcept {
    try {
        std::string text = panic_text(std::move(panic));
        log::error(log::target::bridge, "bridge call panicked ({}): {}", what, text);
        Encoder e(Action::Panic);
        wire::put(e, text);
        post(port, std::move(e).take());
    } catch (...) {
        // Out of memory while reporting: the reply is lost, the library goes on.
    }
}

// Takes ownership of `buffer` at once, so it is freed on every path, a panic included.
void dispatch(int32_t call_id, int64_t port, uint8_t* buffer, int32_t full_length, int32_t data_length) noexcept {
    std::unique_ptr<uint8_t, BufferFree> owned(buffer, BufferFree{full_length});
    guard(port, "arguments", [&] {
        WorkerPool& pool = WorkerPool::instance();
        // Checked before the decoder is built, where a negative length cast to size_t would become
        // a huge span. Lengths of 16 full and 20 data are refused.
        if (full_length < 0 || data_length < 0 || data_length > full_length)
            panic(fmt::format("argument buffer of full length {} cannot hold a data length of {}", full_length,
                              data_length));
        if (buffer == nullptr && full_length > 0) panic("argument buffer is missing");
        // Reads may run up to the full length: those bytes were zero-filled.
        Decoder d(std::span<const uint8_t>(buffer, buffer ? static_cast<size_t>(full_length) : 0));
        // Each case frees the buffer before it queues the task, so decoded arguments must not
        // point into it.
        switch (call_id) {
#define KIRAVO_CALL_BEGIN(id, name, ResultType, errors)                                  \
    case id: {                                                                            \
        wire::name##_args args;                                                           \
        wire::get(d, args);                                                               \
        d.expect_end(static_cast<size_t>(data_length));                                   \
        owned.reset();                                                                    \
        pool.submit(make_task(port, #name, &api::name, std::move(args)));                 \
        return;                                                                           \
    }
#include "interface.def"
        default:
            panic(fmt::format("no call has the id {}", call_id));
        }
    });
}

// Null means a negative length or no memory; length 0 gives the shared address instead.
uint8_t* buffer_new(int32_t length) noexcept {
    if (length < 0) return nullptr;
    if (length == 0) return g_empty_buffer;
    return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(length), 1));
}

uint8_t* buffer_resize(uint8_t* buffer, int32_t old_length, int32_t new_length) noexcept {
    if (old_length < 0 || new_length < 0) return nullptr;
    if (buffer == nullptr || buffer == g_empty_buffer || old_length == 0) {
        // Nothing to keep; a non-empty buffer of old length 0 cannot exist.
        return buffer_new(new_length);
    }
    // Handled apart because realloc with size 0 is not portable.
    if (new_length == 0) {
        std::free(buffer);
        return g_empty_buffer;
    }
    auto* grown = static_cast<uint8_t*>(std::realloc(buffer, static_cast<size_t>(new_length)));
    // The old buffer is still valid here and remains the caller's to free.
    if (grown == nullptr) return nullptr;
    // Keeps the added bytes zero as buffer_new does: growing 8 to 12 clears bytes 8 to 11.
    if (new_length > old_length) std::memset(grown + old_length, 0, static_cast<size_t>(new_length - old_length));
    return grown;
}

void buffer_free(uint8_t* buffer, int32_t full_length) noexcept {
    if (buffer == nullptr || buffer == g_empty_buffer || full_length <= 0) return;
    std::free(buffer);
}

}  // namespace kiravo::bridge
