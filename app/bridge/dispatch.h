// The call table: the thirteen API functions as interface.def declares them,
// and the dispatcher that decodes a call's arguments, queues the call on the
// worker pool and posts its one reply.
#pragma once

#include "report.h"
#include "wire.h"

#include <cstdint>
#include <type_traits>

namespace kiravo::bridge::api {

using namespace kiravo::bridge::wire;

enum class Errors { Report, None };

template <class T, Errors E>
struct ReturnOf {
    using type = T;
};
template <class T>
struct ReturnOf<T, Errors::Report> {
    using type = Reported<T>;
};

// The API functions, defined in camera.cpp and photos.cpp; each runs on a
// pool worker. Report calls return Reported<T>, the others T itself.
#define KIRAVO_CALL_BEGIN(id, name, ResultType, errors) \
    typename ReturnOf<ResultType, Errors::errors>::type name(name##_args args);
#include "interface.def"

}  // namespace kiravo::bridge::api

namespace kiravo::bridge {

// Decodes and queues call `call_id`; see bridge_dispatch. Never throws.
void dispatch(int32_t call_id, int64_t port, uint8_t* buffer, int32_t full_length, int32_t data_length) noexcept;

// Runs `body`; a panic it throws is posted to `port` as action 3 with its
// text and written to the log. Nothing escapes.
template <class F>
void guard(int64_t port, std::string_view what, F&& body) noexcept;

void post_panic(int64_t port, std::string_view what, std::exception_ptr panic) noexcept;

template <class F>
void guard(int64_t port, std::string_view what, F&& body) noexcept {
    try {
        body();
    } catch (...) {
        post_panic(port, what, std::current_exception());
    }
}

// The argument buffers of bridge_vec_u8_new and bridge_vec_u8_resize.
uint8_t* buffer_new(int32_t length) noexcept;
uint8_t* buffer_resize(uint8_t* buffer, int32_t old_length, int32_t new_length) noexcept;
void buffer_free(uint8_t* buffer, int32_t full_length) noexcept;

}  // namespace kiravo::bridge
