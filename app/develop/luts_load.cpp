#include "develop/luts_load.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <optional>

namespace {

// The loads' own worker, one load after the other. Neither the LUT store's
// (the display's LUT loads and atlases must not wait behind a 240 MiB file)
// nor the import's.
QThreadPool& loadWorker() {
    static QThreadPool& pool = newSerialWorker(QStringLiteral("kiravo-lut-load"));
    return pool;
}

LutFileReader& fileReader() {
    static LutFileReader reader = readLutFile;
    return reader;
}

}  // namespace

LutFileError::LutFileError(safe_file::Failure failure, const QString& error)
    : std::runtime_error("Cannot read the LUT file: " + error.toStdString()), failure_(failure) {}

std::pair<QString, LookTable> readLutFile(const LutFileRequest& request, LutLoadControl& control) {
    // Parsed and stored as it is read: the text of a 256-point cube is
    // never held, only its table. The incoming LUT is made at the first
    // block, when the file's size is known.
    std::optional<LutStore::IncomingLut> incoming;
    std::exception_ptr refused;
    int64_t seen = 0;
    const safe_file::Read file = safe_file::stream(request.path, request.maxBytes, [&](QByteArrayView block, int64_t size) {
        if (control.cancelled()) return false;
        try {
            if (!incoming) incoming.emplace(request.fallbackTitle, request.folder, std::size_t(std::max<int64_t>(size, 0)));
            incoming->add(block);
        } catch (...) {
            refused = std::current_exception();
            return false;
        }
        seen += block.size();
        if (size > 0) control.setProgress(double(seen) / double(size));
        return true;
    });
    if (refused) std::rethrow_exception(refused);
    if (file.failure == safe_file::Failure::stopped) throw LutCancelled();
    if (!file.ok()) throw LutFileError(file.failure, file.reason());
    if (!incoming) incoming.emplace(request.fallbackTitle, request.folder, 0);  // an empty file
    auto kept = incoming->finish(control.cancelFlag());
    control.setProgress(1);
    return kept;
}

void setLutFileReader(LutFileReader reader) { fileReader() = reader ? std::move(reader) : readLutFile; }

LutFileLoad::LutFileLoad(QString path, QString fallbackTitle, int64_t maxBytes, QObject* parent)
    : QObject(parent), control_(std::make_shared<LutLoadControl>()) {
    connect(&watcher_, &QFutureWatcherBase::finished, this, &LutFileLoad::finish);
    if (auto* app = QCoreApplication::instance()) connect(app, &QCoreApplication::aboutToQuit, this, &LutFileLoad::cancel);
    // The folder as the UI thread sees it; the worker never reads the
    // store's state.
    LutFileRequest request{std::move(path), std::move(fallbackTitle), maxBytes, LutStore::folder()};
    watcher_.setFuture(runOnWorker<std::shared_ptr<Loaded>>(
        loadWorker(), [control = control_, request = std::move(request), reader = fileReader()] {
            if (control->cancelled()) throw LutCancelled();
            return std::make_shared<Loaded>(reader(request, *control));
        }));
}

LutFileLoad::~LutFileLoad() { control_->cancel(); }

void LutFileLoad::cancel() {
    if (ended_) return;
    control_->cancel();
    ended_ = true;
    emit ended();
}

void LutFileLoad::finish() {
    if (ended_) return;  // cancelled: what the worker read is dropped
    try {
        const std::shared_ptr<Loaded> loaded = watcher_.future().result();
        LutStore::remember(loaded->first, loaded->second);
        result_ = *loaded;
    } catch (...) {
        failure_ = std::current_exception();
    }
    ended_ = true;
    emit ended();
}

std::pair<QString, LookTable> LutFileLoad::takeResult() {
    if (failure_) std::rethrow_exception(failure_);
    if (!result_) throw std::logic_error("The LUT load has not ended, or was cancelled");
    std::pair<QString, LookTable> loaded = std::move(*result_);
    result_.reset();
    return loaded;
}
