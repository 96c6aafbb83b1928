// The stand-in camera library the app's tests build (bridge_client/
// fake_bridge.cpp), opened where the build put it, with the client pointed
// at it: its hooks set the identity it answers with, count and name the
// calls the client made and post their replies.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

#include <dlfcn.h>

namespace kiravo::testing {

class StandInBridge {
public:
    // `dir` holds the stand-in's libkiravo_bridge.so (KIRAVO_FAKE_BRIDGE_DIR,
    // or KIRAVO_INCOMPLETE_BRIDGE_DIR for the one that lacks an entry point).
    explicit StandInBridge(const char* dir = KIRAVO_FAKE_BRIDGE_DIR) {
        qputenv("KIRAVO_BRIDGE_LIB_DIR", dir);
        handle_ = dlopen((QByteArray(dir) + "/libkiravo_bridge.so").constData(), RTLD_NOW);
        if (!handle_) {
            error_ = QString::fromLocal8Bit(dlerror());
            return;
        }
        find(setHash_, "fake_set_hash");
        find(count_, "fake_call_count");
        find(callId_, "fake_call_id");
        find(callPort_, "fake_call_port");
        find(post_, "fake_post");
        find(released_, "fake_released");
    }

    // Whether the library opened and has every hook; else what was missing.
    bool loaded() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }

    void setHash(int32_t identity) const { setHash_(identity); }
    int count() const { return count_(); }
    int32_t callId(int call) const { return callId_(call); }
    int64_t callPort(int call) const { return callPort_(call); }
    // Whether a listener took the reply.
    bool post(int64_t port, const QByteArray& reply) const {
        return post_(port, reinterpret_cast<const uint8_t*>(reply.constData()), int32_t(reply.size()));
    }
    int released() const { return released_(); }

private:
    template <class F>
    void find(F*& hook, const char* name) {
        hook = reinterpret_cast<F*>(dlsym(handle_, name));
        if (!hook && error_.isEmpty()) error_ = QStringLiteral("no %1 in the stand-in library").arg(QLatin1String(name));
    }

    void* handle_ = nullptr;
    QString error_;
    void (*setHash_)(int32_t) = nullptr;
    int (*count_)() = nullptr;
    int32_t (*callId_)(int) = nullptr;
    int64_t (*callPort_)(int) = nullptr;
    bool (*post_)(int64_t, const uint8_t*, int32_t) = nullptr;
    int (*released_)() = nullptr;
};

}  // namespace kiravo::testing
