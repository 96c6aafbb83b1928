// A capture writer that writes each file under the camera's name into a real
// folder, or fails when told to; for the capture session's tests.
#pragma once

#include "session.h"

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace kiravo::testing {

struct FakeStoreState {
    // Folders for which opening the writer fails with this error.
    std::map<std::filesystem::path, Error> refuse;
    // One per save; a save with none queued writes the file.
    std::deque<std::optional<Error>> save_failures;
    // The name the store's naming would have given (intended_name); empty:
    // none, the camera's name is used.
    std::string intended_name;
    struct Saved {
        std::filesystem::path dir;
        std::string name;
        size_t size = 0;
    };
    std::vector<Saved> saves;          // successful saves, in order
    std::vector<SessionConfig> opened;  // every writer opened, in order
};

class FakeStore final : public CaptureWriter {
public:
    FakeStore(std::shared_ptr<FakeStoreState> state, std::filesystem::path dir)
        : s_(std::move(state)), dir_(std::move(dir)) {}
    Result<std::filesystem::path> save(std::string_view name, ptp::ByteView data) override;
    const std::filesystem::path& dir() const override { return dir_; }
    std::string intended_name() const override { return s_->intended_name; }

    // The opener the session takes: records the config, refuses as told.
    static WriterOpener opener(std::shared_ptr<FakeStoreState> state);

private:
    std::shared_ptr<FakeStoreState> s_;
    std::filesystem::path dir_;
};

}  // namespace kiravo::testing
