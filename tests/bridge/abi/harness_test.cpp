// The harness itself (loading, recording, argument buffers) and the tests of
// the library's runtime entry points.
#include "bridge_abi.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace kiravo::testing {

namespace {

// F is deduced from the field passed as out, so the symbol is cast to the signature that field
// declares. An entry point the library does not export throws here, before a test can call it.
template <class F>
void lookup(void* handle, const char* name, F& out) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("missing entry point ") + name);
    out = reinterpret_cast<F>(symbol);
}

}  // namespace

BridgeLibrary& BridgeLibrary::get() {
    // The lambda runs on the first call, and concurrent first callers wait for it. If it throws,
    // the static stays unset and the next call tries again.
    static BridgeLibrary* lib = [] {
        auto* l = new BridgeLibrary;
        l->handle = dlopen(KIRAVO_BRIDGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (l->handle == nullptr) throw std::runtime_error(dlerror());
        lookup(l->handle, "bridge_dispatch", l->dispatch);
        lookup(l->handle, "bridge_dispatch_sync", l->dispatch_sync);
        lookup(l->handle, "bridge_content_hash", l->content_hash);
        lookup(l->handle, "bridge_vec_u8_new", l->vec_new);
        lookup(l->handle, "bridge_vec_u8_resize", l->vec_resize);
        lookup(l->handle, "bridge_store_post_object", l->store_post);
        lookup(l->handle, "bridge_init_host_api", l->init_host_api);
        lookup(l->handle, "bridge_create_shutdown_callback", l->create_shutdown_callback);
        // Stored before the library is handed out, so a dispatch made through get() already has
        // somewhere to post its reply.
        l->store_post(&Recorder::post);
        return l;
    }();
    return *lib;
}

Recorder& Recorder::get() {
    // Never deleted, so a post that arrives from a library thread during process exit still finds
    // a live mutex and map.
    static Recorder* r = new Recorder;
    return *r;
}

// Returning true means the message was copied and released here; returning false leaves it with
// the library. seq_ runs across ports, so it also orders messages sent to different ports.
bool Recorder::post(int64_t port, KiravoBridgeMessage* message) {
    Recorder& r = get();
    // Copied before release, which ends the message's hold on its data, and before the lock, which
    // is then held briefly.
    std::vector<uint8_t> bytes(message->data, message->data + message->length);
    {
        std::lock_guard lock(r.mutex_);
        if (r.refusing_) return false;  // the library keeps and releases it
        r.ports_[port].push_back({r.seq_++, std::move(bytes)});
    }
    message->release(message);
    // Waiters for different ports share changed_, so all are woken to check their own port. Waking
    // one could pick a waiter this message does not concern.
    r.changed_.notify_all();
    return true;
}

void Recorder::set_refusing(bool refusing) {
    std::lock_guard lock(mutex_);
    refusing_ = refusing;
}

int64_t Recorder::new_port() {
    std::lock_guard lock(mutex_);
    return next_port_++;
}

bool Recorder::wait_for(int64_t port, size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first wait, so messages that came early count. On timeout
    // the result is the predicate's last value.
    return changed_.wait_for(lock, timeout, [&] { return ports_[port].size() >= n; });
}

bool Recorder::wait_for_end(int64_t port, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        for (const auto& m : ports_[port])
            if (m.action() == KIRAVO_BRIDGE_ACTION_END_OF_STREAM) return true;
        return false;
    });
}

std::vector<Received> Recorder::messages(int64_t port) {
    std::lock_guard lock(mutex_);
    return ports_[port];
}

size_t Recorder::total() {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [port, messages] : ports_) n += messages.size();
    return n;
}

Args::Args(int32_t capacity) : data_(BridgeLibrary::get().vec_new(capacity)), capacity_(capacity) {}

void Args::reserve(size_t n) {
    // As the application does: double, or grow to what is needed.
    if (static_cast<size_t>(length_) + n < static_cast<size_t>(capacity_)) return;
    // With capacity 16, length 10 and 8 bytes to add, this gives max(32, 18) = 32; with capacity
    // 4, length 4 and 12 to add, max(8, 16) = 16. The resize may move the buffer, so data_ takes
    // its result.
    int32_t wanted = std::max<int32_t>(capacity_ * 2, length_ + static_cast<int32_t>(n));
    data_ = BridgeLibrary::get().vec_resize(data_, capacity_, wanted);
    capacity_ = wanted;
}

Args& Args::raw(const void* data, size_t n) {
    reserve(n);
    // An empty string_view may carry a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(data_ + length_, data, n);
    length_ += static_cast<int32_t>(n);
    return *this;
}

Args& Args::byte(uint8_t v) { return raw(&v, 1); }
Args& Args::i32(int32_t v) { return raw(&v, 4); }
Args& Args::i64(int64_t v) { return raw(&v, 8); }
Args& Args::string(std::string_view s) {
    i32(static_cast<int32_t>(s.size()));
    return raw(s.data(), s.size());
}

void Args::dispatch(int32_t call_id, int64_t port, std::optional<int32_t> data_length) {
    // data_length lets a test declare a length other than the one it wrote. The library owns the
    // buffer from here on, so an Args serves one dispatch.
    BridgeLibrary::get().dispatch(call_id, port, data_, capacity_, data_length.value_or(length_));
    data_ = nullptr;
}

void Reply::read(void* out, size_t n) {
    // A short read makes the failure stick: later reads give zeros and leave pos_ alone. Callers
    // can read a whole record and check failed() once at the end.
    if (failed_ || bytes_.size() - pos_ < n) {
        failed_ = true;
        std::memset(out, 0, n);
        return;
    }
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
}

uint8_t Reply::byte() {
    uint8_t v;
    read(&v, 1);
    return v;
}
int32_t Reply::i32() {
    int32_t v;
    read(&v, 4);
    return v;
}
int64_t Reply::i64() {
    int64_t v;
    read(&v, 8);
    return v;
}
uint64_t Reply::u64() {
    uint64_t v;
    read(&v, 8);
    return v;
}
std::string Reply::string() {
    int32_t n = i32();
    // The sign is tested before the cast, which would turn -1 into a huge size. If the length
    // itself could not be read, i32 gave 0, so the result is empty and failed_ stays set.
    if (n < 0 || bytes_.size() - pos_ < static_cast<size_t>(n)) {
        failed_ = true;
        return {};
    }
    std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return s;
}

std::string reply_text(const Received& message) {
    Reply r(message.bytes);
    std::string text = r.string();
    return r.failed() || !r.at_end() ? "<malformed reply>" : text;
}

namespace {

TEST(BridgeRuntime, ContentHashIsTheBuildsIdentity) {
    auto& lib = BridgeLibrary::get();
    // Going through uint32_t turns a hash with its top bit set into the negative int32_t of the
    // same bits.
    EXPECT_EQ(lib.content_hash(), static_cast<int32_t>(static_cast<uint32_t>(KIRAVO_BRIDGE_EXPECTED_HASH)));
}

TEST(BridgeRuntime, BuffersAreZeroFilledAndKeepTheirPrefixWhenResized) {
    auto& lib = BridgeLibrary::get();
    uint8_t* p = lib.vec_new(16);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0) << i;
    // Values 1 to 16, none of them zero, so a lost prefix cannot pass for zero fill.
    for (int i = 0; i < 16; ++i) p[i] = static_cast<uint8_t>(i + 1);
    p = lib.vec_resize(p, 16, 4096);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], i + 1) << i;
    for (int i = 16; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
    p = lib.vec_resize(p, 4096, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[2], 3);
    // The library frees what it is handed: an init_app call owns it now.
    int64_t port = Recorder::get().new_port();
    // Ids count from 1, so init_app, at index 4 of the call table, is 5. It takes no arguments,
    // hence the data length 0.
    lib.dispatch(5, port, p, 3, 0);
    ASSERT_TRUE(Recorder::get().wait_for(port, 1));
    EXPECT_EQ(lib.vec_new(-1), nullptr);
    EXPECT_EQ(lib.vec_resize(nullptr, 0, -5), nullptr);
}

TEST(BridgeRuntime, HostApiOfAnotherMajorVersionIsRefused) {
    auto& lib = BridgeLibrary::get();
    KiravoBridgeHostApi v2{2, 7}, v3{3, 0};
    EXPECT_EQ(lib.init_host_api(&v3), -1);
    EXPECT_EQ(lib.init_host_api(nullptr), -1);
    EXPECT_EQ(lib.init_host_api(&v2), 0);
}

TEST(BridgeRuntime, SynchronousDispatchServesNoCall) {
    auto& lib = BridgeLibrary::get();
    KiravoBridgeMessage* m = lib.dispatch_sync(5, lib.vec_new(4), 4, 0);
    ASSERT_NE(m, nullptr);
    Received r{0, std::vector<uint8_t>(m->data, m->data + m->length)};
    m->release(m);
    EXPECT_EQ(r.action(), KIRAVO_BRIDGE_ACTION_PANIC);
    EXPECT_EQ(reply_text(r), "no call with the id 5 is synchronous");
}

TEST(BridgeRuntime, RefusedPostIsReleasedAndTheLibraryCarriesOn) {
    auto& rec = Recorder::get();
    int64_t refused = rec.new_port();
    rec.set_refusing(true);
    // A decoding failure posts on the calling thread, so the refusal is over
    // when dispatch returns.
    Args().byte(1).dispatch(1, refused);
    rec.set_refusing(false);
    EXPECT_TRUE(rec.messages(refused).empty());
    int64_t port = rec.new_port();
    Args().string("a.png").dispatch(6, port);
    ASSERT_TRUE(rec.wait_for(port, 1));
    EXPECT_EQ(rec.messages(port)[0].bytes, (std::vector<uint8_t>{0, 1}));
}

TEST(BridgeRuntime, PostsAfterTheLastShutdownCallbackAreDropped) {
    auto& lib = BridgeLibrary::get();
    auto& rec = Recorder::get();
    KiravoBridgeShutdownFn first = lib.create_shutdown_callback();
    KiravoBridgeShutdownFn second = lib.create_shutdown_callback();
    ASSERT_NE(first, nullptr);

    first();  // one instance is left: posting goes on
    int64_t still = rec.new_port();
    Args().byte(1).dispatch(1, still);
    // No wait is needed: a decoding failure posts on the calling thread, before dispatch returns.
    EXPECT_EQ(rec.messages(still).size(), 1u);

    second();  // the last one: the runtime is gone
    // Counted over all ports, so a late post to a port other than dropped would show as well.
    size_t before = rec.total();
    int64_t dropped = rec.new_port();
    Args().byte(1).dispatch(1, dropped);  // panics while decoding, posted at once
    Args().byte(1).dispatch(10, dropped);
    EXPECT_EQ(rec.total(), before);

    // A runtime that starts again stores its post function again.
    lib.store_post(&Recorder::post);
    int64_t again = rec.new_port();
    Args().byte(1).dispatch(1, again);
    EXPECT_EQ(rec.messages(again).size(), 1u);
}

}  // namespace
}  // namespace kiravo::testing
