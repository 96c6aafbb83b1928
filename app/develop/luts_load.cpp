#include "develop/luts_load.h"

#include "develop/luts_text.h"

#include <QCoreApplication>
#include <QPromise>
#include <QThreadPool>

#include <string_view>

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

LutFileError::LutFileError(UserFile::Failure failure, const QString& error)
    : std::runtime_error(error.isEmpty() ? "Cannot read the LUT file" : error.toStdString()), failure_(failure) {}

std::pair<QString, LookTable> readLutFile(const LutFileRequest& request, LutLoadControl& control) {
    luts_text::LineLengthWatch lines;
    int64_t seen = 0;
    const UserFile file = readUserFile(request.path, request.maxBytes, [&](QByteArrayView block, int64_t size) {
        if (control.cancelled() || !lines.add(std::string_view(block.data(), std::size_t(block.size())))) return false;
        seen += block.size();
        if (size > 0) control.setProgress(0.5 * double(seen) / double(size));
        return true;
    });
    if (file.failure == UserFile::Failure::stopped) {
        if (lines.tooLong()) throw LutFormatError(QStringLiteral("Line too long"));
        throw LutCancelled();
    }
    if (!file.ok()) throw LutFileError(file.failure, file.error);
    const CubeParseWatch watch{control.cancelFlag(), [&control](double share) { control.setProgress(0.5 + 0.5 * share); }};
    auto kept = LutStore::keep(QByteArrayView(file.bytes), request.fallbackTitle, request.folder, watch);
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
    auto promise = std::make_shared<QPromise<std::shared_ptr<Loaded>>>();
    watcher_.setFuture(promise->future());
    promise->start();
    loadWorker().start([promise, control = control_, request = std::move(request), reader = fileReader()] {
        try {
            if (control->cancelled()) throw LutCancelled();
            promise->addResult(std::make_shared<Loaded>(reader(request, *control)));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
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
