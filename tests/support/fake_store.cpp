/*
 * Saves captures as real files while noting each success in a FakeStoreState. The opener and the
 * writers it makes share that one state, so a test sees saves across several folders in one list.
 */
#include "fake_store.h"

#include <fstream>

namespace kiravo::testing {

Result<std::filesystem::path> FakeStore::save(std::string_view name, ptp::ByteView data) {
    // An entry without an error still uses up its turn: {none, error} lets the first save write
    // and fails the second.
    if (!s_->save_failures.empty()) {
        auto failure = std::move(s_->save_failures.front());
        s_->save_failures.pop_front();
        if (failure) return *failure;
    }
    std::filesystem::path path = dir_ / std::string(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    // Checked after close, since buffered bytes may fail only when flushed.
    if (!out) return Error::io_errno(EIO);
    s_->saves.push_back({dir_, std::string(name), data.size()});
    return path;
}

WriterOpener FakeStore::opener(std::shared_ptr<FakeStoreState> state) {
    return [state](const SessionConfig& config) -> Result<std::unique_ptr<CaptureWriter>> {
        state->opened.push_back(config);
        if (auto r = state->refuse.find(config.output_dir); r != state->refuse.end()) return r->second;
        std::error_code ec;
        std::filesystem::create_directories(config.output_dir, ec);
        if (ec) return Error::io_errno(ec.value());
        return std::unique_ptr<CaptureWriter>(std::make_unique<FakeStore>(state, config.output_dir));
    };
}

}  // namespace kiravo::testing
